// The figures in a monitoring system's own terms: a snapshot in the Prometheus text format,
// and the whole history as OpenMetrics text with time stamps. Pure: no files.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/figures.h"
#include "report/log_line.h"
#include "report/spool.h"

namespace report {

// The value of the log="..." label: the file name without its folder and last extension
// ("link" for /var/log/link.log); "stdin" for standard input ("-").
std::string MetricLabel(std::string_view path);

// One log's figures and the label its series carry.
struct Labelled {
  std::string label;
  const Figures* figures = nullptr;
};

// The snapshot: counters, the round-trip histogram and a few gauges, one set per log, each
// labelled log="<label>", for node_exporter's textfile collector.
std::string RenderProm(const std::vector<Labelled>& logs);

// The history: requests in, in log order, answered ones with their instants; OpenMetrics text
// out. A point of every series at the last request of each minute of log time (or at the
// minute's start, for a minute without requests) and at the last request. An unanswered
// request has no time of its own: the run of them is spread evenly between the answered lines
// around it, or put at the one answered line there is. Several logs share one file: their
// histories are taken one after the other, and only the first names the histogram's family.
class History {
 public:
  History(std::string label, bool first);
  void Add(const Request& request);
  // The text settled so far, to be written out while the log is read: its size, and moved to
  // the end of `out`.
  std::size_t Pending() const { return text_.size(); }
  void Take(std::string& out);
  // The last points settled; the history takes no requests after it.
  void Close();
  // The rest of the text of all the histories, closed, up to "# EOF", handed to `write` in
  // pieces of about `piece` bytes, each to be taken from the string it gets.
  static void Finish(std::deque<History>& histories, std::size_t piece,
                     const std::function<void(std::string&)>& write);

 private:
  struct Counts {
    std::int64_t ms = 0;  // Unix time in milliseconds
    std::uint64_t requests = 0, answers = 0;
  };

  void Event(std::int64_t ms, bool answered, std::uint32_t rttMs);
  void Point(std::int64_t ms);

  std::string label_;
  std::string text_;      // the round-trip histogram's family, written as the points come
  Spool<Counts> counts_;  // the two counters' points, written at the end
  Counts now_;
  // Answers in each bucket alone, the last one beyond the greatest bound: one count per answer,
  // summed into the cumulative buckets at each point.
  std::array<std::uint64_t, kRttBucketsMs.size() + 1> inBucket_{};
  std::uint64_t sumMs_ = 0;
  std::uint64_t run_ = 0;  // unanswered requests since the last answered one
  std::int64_t lastAnswerMs_ = 0, lastMs_ = INT64_MIN, minute_ = 0;
  bool answeredOnce_ = false, pending_ = false;
  std::vector<std::string> bucketPrefixes_;
};

}  // namespace report
