#include "host_names.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace {

// The C library answers these forms before its resolver: only digits and dots, starting with a
// digit and not ending in a dot (a trailing dot makes a name of it).
bool DigitsAndDots(const char* name) {
  if (name[0] < '0' || name[0] > '9') {
    return false;
  }
  const char* c = name;
  for (; *c != '\0'; ++c) {
    if ((*c < '0' || *c > '9') && *c != '.') {
      return false;
    }
  }
  return c[-1] != '.';
}

constexpr size_t kNameSize = 256;
char answeredName[kNameSize];
in_addr answeredAddress;
char* answeredAddresses[] = {reinterpret_cast<char*>(&answeredAddress), nullptr};
char* noAliases[] = {nullptr};
hostent answered = {answeredName, noAliases, AF_INET, sizeof(in_addr), answeredAddresses};

}  // namespace

hostent* WinsockGetHostByName(const char* name) {
  // A longer name of digits costs the resolver nothing either, and no target is this long.
  if (!DigitsAndDots(name) || std::strlen(name) >= kNameSize) {
    return gethostbyname(name);
  }
  // On digits and dots inet_aton is exactly as strict as the resolver's own check: it stops at
  // the first character that is no part of a number and fails there.
  if (inet_aton(name, &answeredAddress) == 0) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
  }
  std::strcpy(answeredName, name);
  return &answered;
}
