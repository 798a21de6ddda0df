// --follow: a log read as it grows, as tail -F reads it, and a wait for the next period that
// ends early on SIGTERM or SIGINT. Costs nothing while it waits: no polling between periods.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace report {

class Tail {
 public:
  explicit Tail(std::string path) : path_(std::move(path)) {}
  Tail(const Tail&) = delete;
  Tail& operator=(const Tail&) = delete;
  ~Tail();

  // Hands each whole line added since the last call to `line`, without its line feed. A file
  // that got shorter (truncated) or another file under the name (replaced) is read from its
  // start; a file that is gone for now is waited for. A line still being written waits for
  // its line feed.
  void Read(const std::function<void(std::string_view)>& line);

 private:
  bool Open();
  void Drain(const std::function<void(std::string_view)>& line);

  std::string path_;
  std::FILE* file_ = nullptr;
  std::uint64_t offset_ = 0;  // bytes read from the file open now
  std::uint64_t device_ = 0, inode_ = 0;
  std::string partial_;
};

// Takes SIGTERM and SIGINT from the moment it is made, so that they end the wait instead of
// the program.
class StopSignals {
 public:
  StopSignals();
  // Waits up to `period`; true as soon as SIGTERM or SIGINT came (now or before).
  bool Wait(std::chrono::milliseconds period);
};

}  // namespace report
