// The files a monitoring system reads: the snapshot (--prom) and the history (--openmetrics).
// Each is written beside its place under a temporary name and renamed into place, so that a
// reader never sees half a file.
#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report/figures.h"
#include "report/log_line.h"
#include "report/metrics.h"

namespace report {

// Writes `text` to `path` by way of a temporary file in the same folder. False, with errno
// set, when it cannot.
bool ReplaceFile(const std::string& path, const std::string& text);

class Exports {
 public:
  Exports() = default;
  Exports(const Exports&) = delete;
  Exports& operator=(const Exports&) = delete;
  // Without Finish(), the history's temporary file is removed and nothing is renamed.
  ~Exports();

  // Either path may be empty. The history's temporary file is opened at once; false, with
  // errno set and the failing path in `failed`, when it cannot be. The requests that follow
  // are the log of that label.
  bool Open(std::string promPath, std::string openMetricsPath, std::string label,
            std::string& failed);
  // The requests that follow are another log's, of that label.
  void Next(std::string label);
  void Add(const Request& request);
  // Whether Add() has anything to do: the history alone takes the requests one by one.
  bool TakesRequests() const { return !histories_.empty(); }
  // Writes the snapshot, the figures of each log in the order of their labels; a no-op
  // without --prom.
  bool WriteSnapshot(const std::vector<const Figures*>& figures, std::string& failed) const;
  // The snapshot and the whole history.
  bool Finish(const std::vector<const Figures*>& figures, std::string& failed);

 private:
  bool Flush();

  std::string promPath_, historyPath_;
  std::vector<std::string> labels_;
  std::deque<History> histories_;
  std::FILE* historyFile_ = nullptr;
  std::string buffer_;
  bool historyOk_ = true;
};

}  // namespace report
