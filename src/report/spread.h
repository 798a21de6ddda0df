// The spread of round-trip times in one chart column, in fixed memory: a count per bucket,
// exact below 16 ms, then eight buckets per doubling (each within 12.5 % of its times).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace report {

class Spread {
 public:
  static constexpr int kExact = 16, kPerDoubling = 8, kLastDoubling = 20;  // 2^20 ms and up: one
  static constexpr int kBuckets = kExact + (kLastDoubling - 4) * kPerDoubling + 1;

  static int BucketOf(std::uint32_t ms) {
    if (ms < kExact) return static_cast<int>(ms);
    const int doubling = std::bit_width(ms) - 1;
    if (doubling >= kLastDoubling) return kBuckets - 1;
    const int sub = static_cast<int>(ms >> (doubling - 3)) & (kPerDoubling - 1);
    return kExact + (doubling - 4) * kPerDoubling + sub;
  }
  // The least time a bucket holds.
  static std::uint32_t Low(int bucket) {
    if (bucket < kExact) return static_cast<std::uint32_t>(bucket);
    const int doubling = 4 + (bucket - kExact) / kPerDoubling;
    return static_cast<std::uint32_t>(kPerDoubling + (bucket - kExact) % kPerDoubling)
           << (doubling - 3);
  }

  void Add(std::uint32_t ms) { ++counts_[BucketOf(ms)]; }
  void Merge(const Spread& other) {
    for (int i = 0; i < kBuckets; ++i) counts_[i] += other.counts_[i];
  }
  // The nearest-rank quantile num/den of the times counted, as its bucket's least time, kept
  // within [least, greatest], the column's exact ends.
  std::uint32_t Quantile(std::uint64_t num, std::uint64_t den, std::uint32_t least,
                         std::uint32_t greatest) const {
    std::uint64_t n = 0;
    for (std::uint32_t count : counts_) n += count;
    const std::uint64_t rank = std::max<std::uint64_t>(1, (num * n + den - 1) / den);
    std::uint64_t seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
      seen += counts_[i];
      if (seen >= rank) return std::clamp(Low(i), least, greatest);
    }
    return greatest;
  }

 private:
  std::array<std::uint32_t, kBuckets> counts_{};
};

}  // namespace report
