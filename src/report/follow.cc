#include "report/follow.h"

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <ctime>
#endif

namespace report {
namespace {

constexpr std::size_t kChunk = 1 << 16;

#ifdef _WIN32
volatile std::sig_atomic_t stopped = 0;
void Stop(int) { stopped = 1; }
#else
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
#endif

}  // namespace

Tail::~Tail() {
  if (file_) std::fclose(file_);
}

bool Tail::Open() {
  file_ = std::fopen(path_.c_str(), "rb");
  offset_ = 0;
  partial_.clear();
  if (!file_) return false;
#ifndef _WIN32
  struct stat status;
  if (fstat(fileno(file_), &status) == 0) {
    device_ = status.st_dev;
    inode_ = status.st_ino;
  }
#endif
  return true;
}

void Tail::Read(const std::function<void(std::string_view)>& line) {
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(path_, error);
  bool replaced = false;
#ifndef _WIN32
  struct stat status;
  replaced = file_ && stat(path_.c_str(), &status) == 0 &&
             (static_cast<std::uint64_t>(status.st_dev) != device_ ||
              static_cast<std::uint64_t>(status.st_ino) != inode_);
#endif
  if (file_ && !replaced && !error && size < offset_) {  // truncated
    std::fseek(file_, 0, SEEK_SET);
    offset_ = 0;
    partial_.clear();
  }
  // What was added to a replaced file before it went is read first, as tail -F does.
  if (file_) Drain(line);
  if (file_ && replaced) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!file_ && Open()) Drain(line);
}

void Tail::Drain(const std::function<void(std::string_view)>& line) {
  std::vector<char> buffer(kChunk);
  std::clearerr(file_);  // the end of the file last time is not the end now
  for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file_)) > 0;) {
    offset_ += got;
    std::string_view chunk(buffer.data(), got);
    for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos;) {
      if (partial_.empty()) {
        line(chunk.substr(0, end));
      } else {
        partial_.append(chunk.substr(0, end));
        line(partial_);
        partial_.clear();
      }
      chunk.remove_prefix(end + 1);
    }
    // A line far longer than any report line is kept only as far as needed to see that.
    if (partial_.size() < kChunk) partial_.append(chunk.substr(0, kChunk));
  }
}

StopSignals::StopSignals() {
#ifdef _WIN32
  std::signal(SIGINT, Stop);
  std::signal(SIGTERM, Stop);
#else
  const sigset_t set = StopSet();
  sigprocmask(SIG_BLOCK, &set, nullptr);
#endif
}

bool StopSignals::Wait(std::chrono::milliseconds period) {
  const auto end = std::chrono::steady_clock::now() + period;
#ifdef _WIN32
  // Windows has no wait for a signal: a look every tenth of a second.
  while (!stopped && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return stopped;
#else
  const sigset_t set = StopSet();
  for (;;) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds(0)) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<std::time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    if (sigtimedwait(&set, nullptr, &timeout) > 0) return true;
    if (errno != EINTR && errno != EAGAIN) return false;
  }
#endif
}

}  // namespace report
