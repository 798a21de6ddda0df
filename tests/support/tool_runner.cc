/*
 * Starts the tool, or any command, as a child process for the tests and collects its output and
 * exit status within kRunLimit. RunTool reads both output pipes itself in a poll loop. StartTool
 * sends them to files and leaves the wait to WaitTool, and every run ends in WaitTool. ToolCommand
 * and LineEnd read the environment that points the tests at another build. IsolateNetwork moves
 * the process into a network namespace of its own and, when VAKTO_WINESERVER is set, starts the
 * one persistent Wine server that later runs share.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "proc_files.h"
#include "wait_until.h"

namespace {

// The char pointers point into *keep, so keep must outlive the returned vector; the final null
// entry is the end marker execvp needs.
std::vector<char*> Argv(const std::vector<std::string>& command,
                        const std::vector<std::string>& args, std::vector<std::string>* keep) {
  *keep = command;
  keep->insert(keep->end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : *keep) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  return argv;
}

// Runs only in a forked child; status 127 reports a program that could not be started, which
// StartWineServer tests for.
[[noreturn]] void ExecChild(std::vector<char*>& argv) {
  int null = open("/dev/null", O_RDONLY);
  dup2(null, 0);
  execvp(argv[0], argv.data());
  _exit(127);
}

// For example, a child ended by SIGKILL (signal 9) gives 137; a status that is neither an exit nor
// a signal gives -1.
int DecodeStatus(int raw) {
  if (WIFEXITED(raw)) {
    return WEXITSTATUS(raw);
  }
  return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

bool WriteLo(int sock, short flags) {
  ifreq request = {};
  // The name is copied with room left for its terminating zero, and the zeroed request supplies
  // that zero.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  request.ifr_flags = flags;
  return ioctl(sock, SIOCSIFFLAGS, &request) == 0;
}

// Runs argv to its end with every standard stream on /dev/null; returns its status.
int RunQuietly(const std::vector<std::string>& argv) {
  std::vector<std::string> keep;
  std::vector<char*> args = Argv(argv, {}, &keep);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid < 0 ? -1 : WaitTool(pid);
}

void StopWineServer() {
  if (const char* server = std::getenv("VAKTO_WINESERVER")) {
    RunQuietly({server, "-k"});
  }
}

// A Wine run that finds no server starts one, and with it Wine's system processes, which keep
// the standard handles of that run until they end, seconds after it: a run timed on its pipes
// would wait for them. So one persistent server is started here, in this process's namespaces
// (requests must not travel through another's), and warmed by a run of the tool with nothing
// to hold, before any run that is measured. Without it every Wine case would be skipped or
// wrong, so a failure ends the test program.
void StartWineServer(const char* server) {
  // One from an earlier call lives in the namespace this process has just left.
  RunQuietly({server, "-k"});
  if (RunQuietly({server, "-p"}) != 0) {
    std::fprintf(stderr, "cannot start a persistent Wine server: %s -p failed\n", server);
    std::exit(1);
  }
  // Registered only once per process, because IsolateNetwork, and with it this function, may be
  // called again.
  static bool stopRegistered = false;
  if (!stopRegistered) {
    std::atexit(StopWineServer);
    stopRegistered = true;
  }
  // Only 127, a tool that could not be started, is fatal; any other status of this warming run is
  // accepted.
  if (RunQuietly(ToolCommand()) == 127) {
    std::fprintf(stderr, "cannot start the tool to warm the Wine server\n");
    std::exit(1);
  }
}

}  // namespace

std::vector<std::string> ToolCommand() {
  const char* command = std::getenv("VAKTO_COMMAND");
  if (command == nullptr || *command == '\0') {
    return {VAKTO_BINARY};
  }
  std::vector<std::string> words;
  std::istringstream in(command);
  // Splits on whitespace only, so no word of the command can contain a blank.
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

bool TestsOtherBuild() {
  const char* command = std::getenv("VAKTO_COMMAND");
  return command != nullptr && *command != '\0';
}

std::string LineEnd() {
  const char* end = std::getenv("VAKTO_LINE_END");
  return end != nullptr && std::strcmp(end, "crlf") == 0 ? "\r\n" : "\n";
}

ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& command) {
  std::vector<std::string> keep;
  std::vector<char*> argv = Argv(command, args, &keep);
  int out[2], err[2];
  // If either pipe fails, nothing is started and the run comes back with status -1 and no output.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    return {};
  }
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + kRunLimit;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    ExecChild(argv);
  }
  // Once the parent's write ends are closed, a read returns 0 only when every process holding the
  // child's output has let go of it.
  close(out[1]);
  close(err[1]);
  ToolRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The timeout shrinks to what is left of kRunLimit; past the deadline poll gets 0 and returns
    // at once.
    int ready = poll(fds, 2, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready == 0) {
      // Hung, or something it started still holds its output.
      ADD_FAILURE() << "still running after " << kRunLimit.count() << " s: killed";
      kill(pid, SIGKILL);
      for (pollfd& fd : fds) {
        if (fd.fd >= 0) {
          close(fd.fd);
        }
      }
      break;
    }
    // EINTR goes round the loop again; any other poll error stops reading, but the child is still
    // waited for.
    if (ready < 0 && errno != EINTR) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0) {
        char buffer[4096];
        // A hang-up also sets revents; the read then returns 0 and that stream counts as closed.
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, n);
        } else if (n == 0 || errno != EINTR) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
  }
  // After a timeout the child has been killed, and WaitTool reaps it here.
  run.status = WaitTool(pid);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

int StartTool(const std::vector<std::string>& args, const std::string& outPath,
              const std::string& errPath, const std::vector<std::string>& command) {
  std::vector<std::string> keep;
  std::vector<char*> argv = Argv(command, args, &keep);
  pid_t pid = fork();
  if (pid == 0) {
    // The files are opened in the child, so the parent holds no descriptor for them, and each
    // start truncates them.
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    ExecChild(argv);
  }
  return pid;
}

int WaitTool(int pid) {
  // A failed fork (negative pid) or a zero pid returns -1 without waiting.
  if (pid <= 0) {
    return -1;
  }
  int raw = 0;
  pid_t waited = 0;
  // waitpid with WNOHANG is polled every millisecond and retried on EINTR; any nonzero result, the
  // pid or an error, ends the wait.
  bool ended = WaitUntil(
      [&] {
        do {
          waited = waitpid(pid, &raw, WNOHANG);
        } while (waited < 0 && errno == EINTR);
        return waited != 0;
      },
      kRunLimit, std::chrono::milliseconds(1));
  if (!ended) {
    ADD_FAILURE() << "pid " << pid << " still running after " << kRunLimit.count() << " s: killed";
    kill(pid, SIGKILL);
    // After SIGKILL, the blocking waitpid reaps the child so that none is left behind.
    while ((waited = waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
    }
  }
  return waited < 0 ? -1 : DecodeStatus(raw);
}

std::string MaskTimes(const std::string& text) {
  static const std::regex kTime("time:[0-9]+ms");
  static const std::regex kWhen("[0-9]{4}/[0-9]{2}/[0-9]{2}-[0-9]{2}:[0-9]{2}:[0-9]{2}");
  // For example, "time:12ms" becomes "time:#ms".
  return std::regex_replace(std::regex_replace(text, kTime, "time:#ms"), kWhen, "<when>");
}

std::string WithLineEnds(const std::string& text) {
  std::string end = LineEnd();
  std::string result;
  for (char c : text) {
    // Every line feed is replaced, so a "\r\n" already present in text becomes "\r\r\n" under
    // crlf.
    if (c == '\n') {
      result += end;
    } else {
      result += c;
    }
  }
  return result;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty string; binary mode keeps "\r\n" as it was
  // written.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string IsolateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    // Without root, a user namespace of our own still gives a private network.
    uid_t uid = getuid();
    gid_t gid = getgid();
    // With both flags in one call, the new user namespace supplies the right to create the network
    // namespace.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      return std::string("cannot make a network namespace: ") + std::strerror(errno);
    }
    // The kernel refuses an unprivileged write to gid_map while setgroups is still allowed, so
    // this write must come first.
    WriteProcFile("/proc/self/setgroups", "deny");
    // Maps id 0 inside the namespace to this user and this group, one id each.
    if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "cannot map this user into a user namespace";
    }
  }
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Any socket can carry the interface ioctl; loopback is down in a new network namespace until it
  // is raised here.
  bool up = sock >= 0 && WriteLo(sock, IFF_UP | IFF_RUNNING);
  if (sock >= 0) {
    close(sock);
  }
  if (!up) {
    return "cannot bring loopback up in the test's network namespace";
  }
  // The server is started only after the namespace is in place, so it runs inside that namespace.
  const char* wineServer = std::getenv("VAKTO_WINESERVER");
  if (wineServer != nullptr && *wineServer != '\0') {
    StartWineServer(wineServer);
  }
  return "";
}

std::string WineServerRestartScript() {
  const char* server = std::getenv("VAKTO_WINESERVER");
  if (server == nullptr || *server == '\0') {
    return "";
  }
  std::string quoted = std::string("'") + server + "'";
  std::string tool;
  for (const std::string& word : ToolCommand()) {
    tool += "'" + word + "' ";
  }
  // Exit status 98 tells the caller that the server did not start; the tool run that follows warms
  // the server, as StartWineServer does.
  return quoted + " -k; " + quoted + " -p </dev/null >/dev/null 2>&1 || exit 98\n" + tool +
         "</dev/null >/dev/null 2>&1\n";
}
