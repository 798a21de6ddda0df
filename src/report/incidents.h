// Where a fault lies, from several logs of targets along one path, nearest first. Each log is
// read once into its evidence (what reached the target, when, and where it had no requests at
// all); the incidents and their `where` follow from the evidence of all logs alone.
//
// The rules, in the words the output and the manual use:
// - A series' outages are its runs of requests that did not reach the target: unanswered, or
//   answered from another address than the one that answered most in that log.
// - An outage's window is the open interval between the lines around it that reached the
//   target (from the earliest time stamp in any log, or to the latest, where one is missing).
//   Windows that overlap, directly or through others, form one incident; windows that only
//   touch do not.
// - Per incident, in the order of the logs: silent, the series with an outage in it;
//   answering, the others whose lines that reached the target reach from at or before its
//   start to at or after its end, without a stretch without requests in it; unknown, the rest.
// - where, over the series that are not unknown: "at or before X" when the silent ones are all
//   of them from the first (X) on, "between X and Y" when they are all of them from Y on (X the
//   one before Y), else "only X, Y" (the silent ones).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/figures.h"
#include "report/instant.h"
#include "report/log_line.h"
#include "report/outage_list.h"
#include "report/spool.h"

namespace report {

// A stretch of a log without requests: between two answered lines further apart than the
// requests in it can explain: each at most the wait for an answer plus the log's usual step (the
// median, over the stretches between adjacent answered lines, of a request's share of the
// stretch once the unanswered requests' waits are taken off). Drawn grey, never red; a series with
// one in an incident is unknown there.
struct Gap {
  Stamp after, before;            // the answered lines around it
  std::int64_t from = 0, to = 0;  // where they lie on the time axis (AxisClock)
  std::uint64_t unanswered = 0;
};

// An outage, with where the lines around it lie on the time axis; `seconds` from one to the
// other.
struct Silence : Outage {
  std::optional<std::int64_t> from, to;
};

// The rows of a table of outages or incidents in the HTML report, so that the page stays small.
inline constexpr std::size_t kListedRows = 200;

// The longest an unanswered request takes: vakto waits this long for an answer.
inline constexpr std::int64_t kAnswerWaitSeconds = 5;

struct Evidence {
  std::optional<std::uint32_t> target;  // the address that answered most; none if none did
  // Runs that did not reach the target, in log order; the kListedRows longest kept apart.
  OutageList<Silence> outages = OutageList<Silence>(kListedRows);
  std::optional<Stamp> firstReached, lastReached;
  std::optional<Stamp> first, last;  // the first and last time stamp of any line
  // Where those lie on the time axis (AxisClock), where they are.
  std::int64_t firstReachedAt = 0, lastReachedAt = 0, firstAt = 0, lastAt = 0;
  std::vector<Gap> gaps;              // in log order
  std::int64_t usualStepSeconds = 0;  // the median share of a request, as above
};

// Requests in, in log order; the evidence out. Memory: one entry per stretch that may be a
// gap; the runs of answered requests (a new one where the answering address changes or a request
// went unanswered) and the outages made of them go to spools.
class EvidenceAccumulator {
 public:
  explicit EvidenceAccumulator(AxisClock axis = AxisClock()) : axis_(axis) {}
  const AxisClock& Axis() const { return axis_; }
  void Add(const Request& request);
  Evidence Result() const;
  // The gaps alone, as Result() has them: the chart needs no more.
  std::vector<Gap> Gaps() const;

 private:
  // A run of adjacent requests answered from one address, and how many went unanswered just
  // before it.
  struct Run {
    std::uint32_t address = 0;
    std::uint64_t unansweredBefore = 0, requests = 0;
    Stamp first, last;
    std::int64_t firstAt = 0, lastAt = 0;
  };
  // Steps of up to kSteps - 1 seconds are counted one by one, longer ones together.
  static constexpr std::size_t kSteps = 4096;
  // Past this many kept stretches, the ones the usual step so far explains are dropped.
  static constexpr std::size_t kKeptCandidates = 4096;
  std::size_t pruneAt_ = kKeptCandidates;

  void Prune(std::int64_t usual);
  std::int64_t UsualStep() const;
  void Begin(const Run& run);

  Spool<Run> runs_;  // but the last, which is still growing
  std::optional<Run> run_;
  std::map<std::uint32_t, std::uint64_t> byAddress_;
  std::uint64_t* lastCount_ = nullptr;  // byAddress_'s entry of the last run's address
  std::vector<std::uint64_t> steps_ = std::vector<std::uint64_t>(kSteps);
  std::uint64_t stepCount_ = 0;
  std::vector<Gap> candidates_;
  AxisClock axis_;
  std::optional<Stamp> lastAnswered_;
  std::int64_t lastInstant_ = 0;       // of lastAnswered_, on the time axis
  std::uint64_t unansweredSince_ = 0;  // unanswered requests since the last answered one
};

// Whether the stretch between two answered lines, with `unanswered` requests between them, is
// longer than those requests can explain.
bool IsGap(std::int64_t seconds, std::uint64_t unanswered, std::int64_t usualStep);

struct Incident {
  std::optional<Stamp> after, before;  // none where a window reaches a log's start or end
  std::int64_t start = 0, end = 0;     // on the time axis; the earliest and latest for none
  std::vector<std::size_t> silent, answering, unknown;  // series, in the order given
  std::string where;
};

// The incidents of the series, one by one in time order, to `take`. `labels` name the series in
// `where`. Memory: a few records per series, and one more per time a log's clock went back
// between two of its outages (its outages are read back in runs that go forward in time).
void FindIncidents(const std::vector<const Evidence*>& series,
                   const std::vector<std::string>& labels,
                   const std::function<void(const Incident&)>& take);
// All of them.
std::vector<Incident> FindIncidents(const std::vector<const Evidence*>& series,
                                    const std::vector<std::string>& labels);
std::vector<Incident> FindIncidents(const std::vector<Evidence>& series,
                                    const std::vector<std::string>& labels);

// `where` for one incident: which series are silent, among those that are not unknown.
std::string Where(const std::vector<std::string>& labels, const std::vector<bool>& silent,
                  const std::vector<bool>& unknown);

}  // namespace report
