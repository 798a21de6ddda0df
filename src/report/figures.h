// The accumulator: requests in, in log order; the figures of the whole log out. Memory stays
// fixed however long the log is, but for one entry per answering address and (up to
// kKeptTtlChanges) per TTL change; the outages, where all are listed, go to a spool.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/log_line.h"
#include "report/outage_list.h"

namespace report {

struct Outage {
  std::uint64_t requests = 0;
  std::optional<Stamp> after;   // the answered line before the run; none at the log's start
  std::optional<Stamp> before;  // the answered line after the run; none at the log's end
  // From after to before, as instants, where both are known.
  std::optional<std::int64_t> seconds;
};

// Where the UTC offset of the log's times changes: the last line under the old one and the
// first under the new.
struct OffsetChange {
  Stamp last, first;
  std::int64_t from = 0, to = 0;
};

struct TtlChange {
  Stamp at;  // the first line with the new TTL
  std::uint8_t from = 0, to = 0;
};

// The outages the text lists, longest first.
inline constexpr std::size_t kListedOutages = 10;

// Round-trip times of the answered requests, in whole milliseconds. Nearest-rank percentiles:
// the value at rank ceil(q x n) of the sorted times.
struct RoundTrip {
  std::uint32_t min = 0, median = 0, p95 = 0, p99 = 0, max = 0;
  double mean = 0;
  std::optional<double> jitter;  // needs two answered requests
};

// The upper bounds of the round-trip histogram the metrics export, in milliseconds: from a
// loopback answer to vakto's longest wait.
inline constexpr std::array<std::uint32_t, 12> kRttBucketsMs = {1,   2,   5,   10,   20,   50,
                                                                100, 200, 500, 1000, 2000, 5000};

struct Figures {
  std::uint64_t requests = 0, answered = 0, unanswered = 0, unreadableLines = 0;
  std::optional<Stamp> first, last;
  std::optional<RoundTrip> rtt;  // none when nothing was answered
  std::map<std::uint32_t, std::uint64_t> byAddress;
  std::map<std::uint8_t, std::uint64_t> ttls;
  std::vector<TtlChange> ttlChanges;  // the first kKeptTtlChanges, in log order
  std::uint64_t ttlChangeCount = 0;
  // In log order: the count, the kListedOutages longest and the last; all where listed.
  OutageList<Outage> outages;

  // The instants of first and last, where known; the changes of the UTC offset (the first
  // kKeptTtlChanges); the zone the user named for the log's times, empty when not named.
  std::optional<std::int64_t> firstInstant, lastInstant;
  std::vector<OffsetChange> offsetChanges;
  std::string zone;
  // Answered requests within each of kRttBucketsMs (cumulative), and all their times summed.
  std::array<std::uint64_t, kRttBucketsMs.size()> rttBuckets{};
  std::uint64_t rttSumMs = 0;

  double LossPercent() const;
  // Seconds from first to last, as instants where known; 0 without time stamps.
  std::int64_t SpanSeconds() const;
};

inline constexpr std::size_t kKeptTtlChanges = 100;

class Accumulator {
 public:
  // `listOutages`: keep every outage, for an output that lists them all (--json).
  explicit Accumulator(bool listOutages = true);
  void Add(const Request& request);
  Figures Result() const;

 private:
  // Times below kDirectMs are counted in an array; larger ones (beyond any wait vakto does)
  // in a map, so that a garbled huge value costs one entry, not gigabytes.
  static constexpr std::uint32_t kDirectMs = 65536;

  std::uint32_t Percentile(std::uint64_t num, std::uint64_t den) const;

  Figures figures_;
  std::vector<std::uint64_t> timeCounts_;
  std::map<std::uint32_t, std::uint64_t> largeTimeCounts_;
  std::array<std::uint64_t, 256> ttlCounts_{};
  std::uint64_t timeSum_ = 0, jitterSum_ = 0;
  std::uint32_t minMs_ = UINT32_MAX, maxMs_ = 0;
  std::optional<std::uint32_t> lastMs_;
  std::optional<std::uint8_t> lastTtl_;
  std::uint64_t runLength_ = 0;  // unanswered requests since the last answered one
  std::int64_t lastOffset_ = 0;
  DaySeconds seconds_;
  // The answering address of the lines since the last change of address, and how many: counted
  // into byAddress when it changes, rather than a look-up in the map per line.
  std::uint32_t address_ = 0;
  std::uint64_t addressCount_ = 0;
};

}  // namespace report
