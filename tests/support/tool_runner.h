// Runs the built tool as a child process and captures what it writes, for tests that compare
// a whole run against the text it should produce.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// No run of the tool (or of another program through these functions) may outlast this: one
// that does is killed and fails the test, so a hung tool costs a test, not the whole suite.
constexpr std::chrono::seconds kRunLimit{120};

struct ToolRun {
  std::string out;
  std::string err;
  int status = -1;     // exit status, or 128 + signal number when a signal ended it
  double seconds = 0;  // wall time from start to exit
};

// The command that starts the tool: VAKTO_COMMAND split on blanks when set (a Windows build
// under Wine, say), else the binary this test was built with.
std::vector<std::string> ToolCommand();

// Whether VAKTO_COMMAND points the tests at another build than this one (a Windows build under
// Wine), whose files they cannot lay out as the Linux build's.
bool TestsOtherBuild();

// What the tool ends its lines with: VAKTO_LINE_END ("crlf") or a plain line feed.
std::string LineEnd();

// Runs command + args with standard input closed and waits for it to end, kRunLimit at most.
ToolRun RunTool(const std::vector<std::string>& args,
                const std::vector<std::string>& command = ToolCommand());

// Starts command + args with standard output sent to outPath; returns the child's pid.
int StartTool(const std::vector<std::string>& args, const std::string& outPath,
              const std::string& errPath, const std::vector<std::string>& command = ToolCommand());
// Waits for pid, kRunLimit at most, and returns its status as RunTool does.
int WaitTool(int pid);

// Masks what changes from run to run: each "time:<n>ms" becomes "time:#ms" and each
// timestamp "YYYY/MM/DD-hh:mm:ss" becomes "<when>".
std::string MaskTimes(const std::string& text);

// Replaces each "\n" in text with LineEnd().
std::string WithLineEnds(const std::string& text);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// Moves this process into a network namespace of its own with only loopback up, so that no
// request of the tool's can leave the machine. Where VAKTO_WINESERVER names a Wine server
// program, also starts a persistent server for WINEPREFIX in that namespace, which serves every
// Wine run after it and is stopped when this process exits (or isolates itself again); a
// server that cannot be started ends this process. Returns "" on success, else why it could not.
std::string IsolateNetwork();

// Shell commands that start the persistent Wine server of IsolateNetwork anew in the shell's
// own namespaces, for a shell that makes a mount namespace of its own: the server opens the
// files of every Wine run. "" when VAKTO_WINESERVER is not set.
std::string WineServerRestartScript();
