// The files a monitoring system reads: the snapshot (--prom) and the history (--openmetrics).
// Each is written beside its place under a temporary name and renamed into place, so that a
// reader never sees half a file.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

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
  // errno set and the failing path in `failed`, when it cannot be.
  bool Open(std::string promPath, std::string openMetricsPath, std::string label,
            std::string& failed);
  void Add(const Request& request);
  // Writes the snapshot; a no-op without --prom.
  bool WriteSnapshot(const Figures& figures, std::string& failed) const;
  // The snapshot and the whole history.
  bool Finish(const Figures& figures, std::string& failed);

 private:
  bool Flush();

  std::string promPath_, historyPath_, label_;
  std::optional<History> history_;
  std::FILE* historyFile_ = nullptr;
  std::string buffer_;
  bool historyOk_ = true;
};

}  // namespace report
