/*
 * Builds the plain-text report from a Figures summary as one string, section by section: the
 * period and any UTC offset changes, request counts and loss, round-trip statistics, answers by
 * address, TTLs and their changes, then outages and unreadable lines. FormatSpan renders durations
 * both here and in the chart's heading and axis note. Counts are cast to unsigned long long so one
 * printf format fits every integer width.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "report/instant.h"
#include "report/printf.h"
#include "report/render.h"

namespace report {
namespace {

// A stamp, or "-" where the log starts or ends; padded to a stamp's width when `pad`.
std::string StampOrDash(const std::optional<Stamp>& stamp, bool pad) {
  if (stamp) return Format(*stamp);
  // The dash plus 18 spaces is 19 characters, so the "before" column lines up only while Format
  // gives stamps of that length.
  return pad ? "-" + std::string(18, ' ') : "-";
}

}  // namespace

// Splits the magnitude into days, hours, minutes and seconds and drops only leading zero parts, so
// 90061 gives "1 d 1 h 1 min 1 s" and 3601 gives "1 h 0 min 1 s".
std::string FormatSpan(std::int64_t seconds) {
  const bool negative = seconds < 0;
  // Negating in unsigned arithmetic gives the magnitude even for the most negative int64, where
  // signed negation would overflow.
  std::uint64_t s = negative ? -static_cast<std::uint64_t>(seconds) : seconds;
  const std::uint64_t parts[] = {s / 86400, s / 3600 % 24, s / 60 % 60, s % 60};
  const char* units[] = {"d", "h", "min", "s"};
  std::string text = negative ? "-" : "";
  bool started = false;
  for (int i = 0; i < 4; ++i) {
    // Seconds are never skipped, so a span of 0 still prints "0 s" instead of an empty string.
    if (!started && parts[i] == 0 && i < 3) continue;
    if (started) text += ' ';
    text += std::to_string(parts[i]) + ' ' + units[i];
    started = true;
  }
  return text;
}

std::string RenderText(const Figures& f) {
  std::string out;
  // f.last is dereferenced without its own check, so Figures must set it whenever f.first is set.
  if (f.first) {
    out += "period      " + Format(*f.first) + " to " + Format(*f.last) + ", " +
           FormatSpan(f.SpanSeconds()) + "\n";
  } else {
    out += "period      unknown: no answered request, so no time stamp\n";
  }
  for (const OffsetChange& change : f.offsetChanges) {
    out += "offset      " + FormatOffset(change.from) + " until " + Format(change.last) + ", " +
           FormatOffset(change.to) + " from " + Format(change.first) + "\n";
  }
  out += Printf("requests    %llu\n", static_cast<unsigned long long>(f.requests));
  out += Printf("answered    %llu\n", static_cast<unsigned long long>(f.answered));
  out += Printf("unanswered  %llu (%.2f %% loss)\n", static_cast<unsigned long long>(f.unanswered),
                f.LossPercent());
  if (f.rtt) {
    const RoundTrip& r = *f.rtt;
    out += Printf("round trip  min %u ms, median %u ms, p95 %u ms, p99 %u ms, max %u ms\n", r.min,
                  r.median, r.p95, r.p99, r.max);
    // Jitter is optional; the text shows it is missing when there was only one answer.
    out += Printf("            mean %.2f ms, jitter ", r.mean) +
           (r.jitter ? Printf("%.2f ms", *r.jitter) : std::string("none (one answer)")) + "\n";
  } else {
    out += "round trip  none: nothing was answered\n";
  }

  out += "\nanswers by address\n";
  for (const auto& [address, count] : f.byAddress) {
    out += Printf("  %-15s %llu\n", FormatAddress(address).c_str(),
                  static_cast<unsigned long long>(count));
  }
  if (f.byAddress.empty()) out += "  none\n";
  out += "\nTTLs\n";
  for (const auto& [ttl, count] : f.ttls) {
    out += Printf("  %-15u %llu\n", ttl, static_cast<unsigned long long>(count));
  }
  if (f.ttls.empty()) out += "  none\n";
  if (f.ttlChangeCount != 0) {
    out += Printf("TTL changes: %llu\n", static_cast<unsigned long long>(f.ttlChangeCount));
    for (const TtlChange& change : f.ttlChanges) {
      out += Printf("  at %s  %u -> %u\n", Format(change.at).c_str(), change.from, change.to);
    }
    // ttlChanges may hold fewer entries than ttlChangeCount; the rest are only counted.
    if (f.ttlChangeCount > f.ttlChanges.size()) {
      out += Printf("  and %llu more\n",
                    static_cast<unsigned long long>(f.ttlChangeCount - f.ttlChanges.size()));
    }
  }

  // No newline yet: when there are outages, the same line goes on to say how many of them are
  // listed.
  out += Printf("\noutages     %llu", static_cast<unsigned long long>(f.outages.Count()));
  if (f.outages.Empty()) {
    out += "\n";
  } else {
    // The longest first; among equals, the earlier first.
    const std::vector<Outage> longest = f.outages.Longest();
    // Longest may return fewer outages than Count, and the header then says so.
    out += longest.size() < f.outages.Count()
               ? Printf(", the %zu longest (--json lists all)\n", longest.size())
               : std::string(", longest first\n");
    out +=
        "  (a \"Failed to get response.\" line has no time of its own: an outage lies\n"
        "  between the answered lines around it; \"-\" where the log starts or ends)\n";
    out += "    requests  after                before\n";
    for (const Outage& outage : longest) {
      out += Printf("  %10llu  %s  %s\n", static_cast<unsigned long long>(outage.requests),
                    StampOrDash(outage.after, true).c_str(),
                    StampOrDash(outage.before, false).c_str());
    }
  }
  out += Printf("\nunreadable lines  %llu\n", static_cast<unsigned long long>(f.unreadableLines));
  return out;
}

}  // namespace report
