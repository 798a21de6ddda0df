/*
 * Turns the requests of one log, in order, into its Figures. Counts go straight into figures_,
 * while round-trip times, TTLs, the current unanswered run and the current address are kept in
 * private counters. Result copies figures_ and folds those counters in, so it may be called at any
 * point.
 */
#include "report/figures.h"

#include <algorithm>

namespace report {

double Figures::LossPercent() const {
  // No requests gives 0 rather than a division by zero; 3 unanswered of 200 gives 1.5.
  return requests == 0 ? 0.0 : 100.0 * static_cast<double>(unanswered) / requests;
}

std::int64_t Figures::SpanSeconds() const {
  if (firstInstant && lastInstant) return *lastInstant - *firstInstant;
  return first && last ? Seconds(*last) - Seconds(*first) : 0;
}

// Sized kDirectMs, so every time below 65536 ms indexes it directly.
Accumulator::Accumulator(bool listOutages) : timeCounts_(kDirectMs) {
  figures_.outages = OutageList<Outage>(kListedOutages, listOutages);
}

void Accumulator::Add(const Request& request) {
  Figures& f = figures_;
  switch (request.kind) {
    case LineKind::kUnreadable:
      ++f.unreadableLines;
      return;
    case LineKind::kUnanswered:
      // The run is only counted here; the outage is recorded when an answered line ends it, or
      // marked open by Result.
      ++f.requests;
      ++f.unanswered;
      ++runLength_;
      return;
    case LineKind::kAnswered:
      break;
  }
  ++f.requests;
  ++f.answered;
  if (runLength_ > 0) {
    Outage outage{runLength_, f.last, request.sent, std::nullopt};
    if (request.instant && f.lastInstant) outage.seconds = *request.instant - *f.lastInstant;
    f.outages.Add(outage);
    runLength_ = 0;
  }
  if (request.instant) {
    // If the offset changes between answered lines, the old and new values are kept. The
    // f.lastInstant check skips the first line, where lastOffset_ still holds its initial 0.
    const std::int64_t offset = seconds_(request.sent) - *request.instant;
    if (f.lastInstant && offset != lastOffset_ && f.offsetChanges.size() < kKeptTtlChanges) {
      f.offsetChanges.push_back({*f.last, request.sent, lastOffset_, offset});
    }
    lastOffset_ = offset;
    if (!f.firstInstant) f.firstInstant = request.instant;
    f.lastInstant = request.instant;
  }
  if (!f.first) f.first = request.sent;
  f.last = request.sent;

  const std::uint32_t ms = request.timeMs;
  if (ms < kDirectMs) {
    ++timeCounts_[ms];
  } else {
    ++largeTimeCounts_[ms];
  }
  timeSum_ += ms;
  minMs_ = std::min(minMs_, ms);
  maxMs_ = std::max(maxMs_, ms);
  // Sum of absolute steps between consecutive times: 10, 14, 11 gives 4 + 3 = 7, and a jitter of 7
  // / 2 = 3.5 in Result.
  if (lastMs_) jitterSum_ += ms > *lastMs_ ? ms - *lastMs_ : *lastMs_ - ms;
  lastMs_ = ms;

  if (request.address != address_ && addressCount_ != 0) {
    f.byAddress[address_] += addressCount_;
    addressCount_ = 0;
  }
  address_ = request.address;
  ++addressCount_;
  ++ttlCounts_[request.ttl];
  if (lastTtl_ && *lastTtl_ != request.ttl) {
    if (f.ttlChanges.size() < kKeptTtlChanges) {
      f.ttlChanges.push_back({request.sent, *lastTtl_, request.ttl});
    }
    // Every change is counted, even those beyond the kept list.
    ++f.ttlChangeCount;
  }
  lastTtl_ = request.ttl;
}

std::uint32_t Accumulator::Percentile(std::uint64_t num, std::uint64_t den) const {
  const std::uint64_t n = figures_.answered;
  // The rank is ceil(num × n / den), at least 1. With n = 7, the median rank is (350 + 99) / 100 =
  // 4 and p95 is (665 + 99) / 100 = 7, the largest.
  const std::uint64_t rank = std::max<std::uint64_t>(1, (num * n + den - 1) / den);
  std::uint64_t seen = 0;
  for (std::uint32_t ms = 0; ms < kDirectMs; ++ms) {
    seen += timeCounts_[ms];
    if (seen >= rank) return ms;
  }
  // The map runs in ascending order, so the cumulative count goes on past kDirectMs.
  for (const auto& [ms, count] : largeTimeCounts_) {
    seen += count;
    if (seen >= rank) return ms;
  }
  return maxMs_;
}

Figures Accumulator::Result() const {
  Figures f = figures_;
  // A run still open at the log's end has no answered line after it.
  if (runLength_ > 0) f.outages.SetOpen({runLength_, f.last, std::nullopt, std::nullopt});
  if (addressCount_ != 0) f.byAddress[address_] += addressCount_;
  for (int ttl = 0; ttl < 256; ++ttl) {
    if (ttlCounts_[ttl] != 0) f.ttls[static_cast<std::uint8_t>(ttl)] = ttlCounts_[ttl];
  }
  if (f.answered != 0) {
    RoundTrip rtt;
    rtt.min = minMs_;
    rtt.max = maxMs_;
    rtt.median = Percentile(50, 100);
    rtt.p95 = Percentile(95, 100);
    rtt.p99 = Percentile(99, 100);
    rtt.mean = static_cast<double>(timeSum_) / static_cast<double>(f.answered);
    if (f.answered > 1) {
      rtt.jitter = static_cast<double>(jitterSum_) / static_cast<double>(f.answered - 1);
    }
    f.rtt = rtt;
  }
  std::uint64_t within = 0;
  std::uint32_t ms = 0;
  for (std::size_t i = 0; i < kRttBucketsMs.size(); ++i) {
    // ms carries over from one bucket to the next, so each count includes the smaller buckets:
    // bucket 1 holds 0–1 ms, and bucket 2 adds 2 ms.
    for (; ms <= kRttBucketsMs[i]; ++ms) within += timeCounts_[ms];
    f.rttBuckets[i] = within;
  }
  f.rttSumMs = timeSum_;
  return f;
}

}  // namespace report
