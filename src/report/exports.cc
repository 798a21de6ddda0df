/*
 * Feeds the snapshot and the history from the logs' requests. Open starts the history's temporary
 * file, and each Next closes the previous log's History, writes out its text and begins another.
 * Add passes each request to the newest History and writes its text whenever at least kChunk is
 * pending. Finish writes the snapshot, lets History::Finish stream the rest through buffer_ and
 * renames the file into place. A failed write sets historyOk_ to false for good, so later writes
 * are skipped.
 */
#include "report/exports.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace report {
namespace {

// One MiB: Add writes a History's text once this much is pending, and History::Finish is given the
// same size.
constexpr std::size_t kChunk = 1 << 20;

std::string Temporary(const std::string& path) { return path + ".tmp"; }

// Renames over an existing file on every system (std::rename does not on Windows).
bool Rename(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  // errno takes the error's value, so callers can report it as they do the stdio failures.
  if (error) errno = error.value();
  return !error;
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::string& text) {
  const std::string temporary = Temporary(path);
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose is checked as well as fwrite, since buffered data may only fail to reach the disk when
  // the file is closed.
  if (std::fclose(file) != 0 || !written) {
    // errno is saved across remove() so the caller sees the write's error, not that of the
    // cleanup.
    const int saved = errno;
    std::remove(temporary.c_str());
    errno = saved;
    return false;
  }
  return Rename(temporary, path);
}

Exports::~Exports() {
  // There is no file when there was no --openmetrics, or after Finish has closed it and set it to
  // null.
  if (!historyFile_) return;
  std::fclose(historyFile_);
  std::remove(Temporary(historyPath_).c_str());
}

bool Exports::Open(std::string promPath, std::string openMetricsPath, std::string label,
                   std::string& failed) {
  promPath_ = std::move(promPath);
  historyPath_ = std::move(openMetricsPath);
  if (!historyPath_.empty()) {
    historyFile_ = std::fopen(Temporary(historyPath_).c_str(), "wb");
    if (!historyFile_) {
      failed = historyPath_;
      return false;
    }
  }
  Next(std::move(label));
  return true;
}

void Exports::Next(std::string label) {
  if (historyFile_) {
    // The log before is complete: its histogram's points go out before the next log's.
    if (!histories_.empty()) {
      histories_.back().Close();
      histories_.back().Take(buffer_);
      Flush();
    }
    // The second argument is true only for the first log's History.
    histories_.emplace_back(label, histories_.empty());
  }
  labels_.push_back(std::move(label));
}

void Exports::Add(const Request& request) {
  // histories_ stays empty without a history file, so then requests cost nothing here.
  if (histories_.empty()) return;
  History& history = histories_.back();
  history.Add(request);
  if (history.Pending() >= kChunk) {
    history.Take(buffer_);
    Flush();
  }
}

bool Exports::Flush() {
  // Once a write fails, && skips every later fwrite; the buffer is still cleared so it does not
  // grow.
  historyOk_ =
      historyOk_ && std::fwrite(buffer_.data(), 1, buffer_.size(), historyFile_) == buffer_.size();
  buffer_.clear();
  return historyOk_;
}

bool Exports::WriteSnapshot(const std::vector<const Figures*>& figures, std::string& failed) const {
  if (promPath_.empty()) return true;
  std::vector<Labelled> logs;
  // Figures and labels are paired by position; any beyond the shorter list are left out.
  for (std::size_t i = 0; i < figures.size() && i < labels_.size(); ++i) {
    logs.push_back({labels_[i], figures[i]});
  }
  if (ReplaceFile(promPath_, RenderProm(logs))) return true;
  failed = promPath_;
  return false;
}

bool Exports::Finish(const std::vector<const Figures*>& figures, std::string& failed) {
  if (!WriteSnapshot(figures, failed)) return false;
  if (histories_.empty()) return true;
  histories_.back().Close();
  History::Finish(histories_, kChunk, [this](std::string& text) {
    // The swap moves each piece into buffer_ without copying, and the callback hands back an empty
    // string.
    buffer_.swap(text);
    text.clear();
    Flush();
  });
  histories_.clear();
  // Flush's result also covers every earlier failed write, through historyOk_.
  bool ok = Flush();
  int saved = errno;
  if (std::fclose(historyFile_) != 0) {
    ok = false;
    saved = errno;
  }
  // Null, so the destructor neither closes the file again nor removes anything.
  historyFile_ = nullptr;
  if (!ok) {
    std::remove(Temporary(historyPath_).c_str());
    errno = saved;
  }
  if (ok && Rename(Temporary(historyPath_), historyPath_)) return true;
  failed = historyPath_;
  return false;
}

}  // namespace report
