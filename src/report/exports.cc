#include "report/exports.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace report {
namespace {

constexpr std::size_t kChunk = 1 << 20;

std::string Temporary(const std::string& path) { return path + ".tmp"; }

// Renames over an existing file on every system (std::rename does not on Windows).
bool Rename(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) errno = error.value();
  return !error;
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::string& text) {
  const std::string temporary = Temporary(path);
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) {
    const int saved = errno;
    std::remove(temporary.c_str());
    errno = saved;
    return false;
  }
  return Rename(temporary, path);
}

Exports::~Exports() {
  if (!historyFile_) return;
  std::fclose(historyFile_);
  std::remove(Temporary(historyPath_).c_str());
}

bool Exports::Open(std::string promPath, std::string openMetricsPath, std::string label,
                   std::string& failed) {
  promPath_ = std::move(promPath);
  historyPath_ = std::move(openMetricsPath);
  label_ = std::move(label);
  if (historyPath_.empty()) return true;
  historyFile_ = std::fopen(Temporary(historyPath_).c_str(), "wb");
  if (!historyFile_) {
    failed = historyPath_;
    return false;
  }
  history_.emplace(label_);
  return true;
}

void Exports::Add(const Request& request) {
  if (!history_) return;
  history_->Add(request);
  if (history_->Pending() >= kChunk) {
    history_->Take(buffer_);
    Flush();
  }
}

bool Exports::Flush() {
  historyOk_ =
      historyOk_ && std::fwrite(buffer_.data(), 1, buffer_.size(), historyFile_) == buffer_.size();
  buffer_.clear();
  return historyOk_;
}

bool Exports::WriteSnapshot(const Figures& figures, std::string& failed) const {
  if (promPath_.empty() || ReplaceFile(promPath_, RenderProm(figures, label_))) return true;
  failed = promPath_;
  return false;
}

bool Exports::Finish(const Figures& figures, std::string& failed) {
  if (!WriteSnapshot(figures, failed)) return false;
  if (!history_) return true;
  history_->Take(buffer_);
  Flush();
  history_->Finish(kChunk, [this](std::string& text) {
    buffer_.swap(text);
    text.clear();
    Flush();
  });
  history_.reset();
  bool ok = Flush();
  int saved = errno;
  if (std::fclose(historyFile_) != 0) {
    ok = false;
    saved = errno;
  }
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
