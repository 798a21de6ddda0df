/*
 * Reads and writes kernel files under /proc for the tests. SnmpCounter scans /proc/self/net/snmp
 * two lines at a time for a named counter. WriteProcFile puts a whole text into a file in a single
 * write call.
 */
#include "proc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

long SnmpCounter(const std::string& group, const std::string& name) {
  // Each group is a line of names followed by a line of values, both led by "Group:".
  std::ifstream snmp("/proc/self/net/snmp");
  std::string names, values;
  std::string lead = group + ":";
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    if (names.rfind(lead + " ", 0) != 0) {
      continue;
    }
    std::istringstream n(names), v(values);
    // Names and values are paired by position, and the "Group:" lead itself is the first pair.
    for (std::string word, value; n >> word && v >> value;) {
      if (word == name) {
        return std::stol(value);
      }
    }
  }
  return -1;
}

bool WriteProcFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close may change errno, so the write's errno is saved and restored for the caller to read.
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}
