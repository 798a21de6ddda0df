/*
 * Renders round-trip figures as OpenMetrics text in two ways. RenderProm writes each log's current
 * totals, one family at a time with a sample per log. History turns a log's requests, given in
 * order through Add, into time-stamped points, one per minute at its last event's time. It keeps
 * cumulative histogram lines in text_ and counter totals in counts_. Close ends each log before
 * History::Finish joins the histograms of all logs with the counter families and the closing EOF
 * line.
 */
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "report/metrics.h"

#include <functional>
#include <optional>

#include "report/compare.h"

namespace report {
namespace {

// Backslash, double quote and newline are escaped, as label values inside double quotes need;
// other bytes pass as they are.
std::string Escaped(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Number(std::uint64_t value) { return std::to_string(value); }

// Milliseconds as seconds, exactly: 1234 as "1.234".
std::string MsAsSeconds(std::uint64_t ms) {
  // Integer arithmetic keeps the value exact, and %03u pads the milliseconds, so 5 gives "0.005".
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03u", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned>(ms % 1000));
  return text;
}

// A bucket's bound as OpenMetrics spells it: 0.005, 1.0.
std::string Bound(std::uint32_t ms) {
  std::string text = MsAsSeconds(ms);
  while (text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
  return text;
}

void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

// The path "-" is labelled stdin; any other path takes LabelOf.
std::string MetricLabel(std::string_view path) { return path == "-" ? "stdin" : LabelOf(path); }

std::string RenderProm(const std::vector<Labelled>& logs) {
  std::vector<std::string> tags;  // {log="..."}
  for (const Labelled& l : logs) tags.push_back("{log=\"" + Escaped(l.label) + "\"}");
  std::string out;
  // Each family once, with a sample per log in it.
  const auto family = [&](const char* name, const char* type, const char* help,
                          const std::function<std::optional<std::string>(const Figures&)>& value) {
    std::string samples;
    for (std::size_t i = 0; i < logs.size(); ++i) {
      if (const auto v = value(*logs[i].figures)) samples += name + tags[i] + " " + *v + "\n";
    }
    // A family that no log has a value for is left out, with no HELP or TYPE lines.
    if (samples.empty()) return;
    Family(out, name, type, help);
    out += samples;
  };
  family("vakto_requests_total", "counter", "Echo requests in the log, answered or not.",
         [](const Figures& f) { return Number(f.requests); });
  family("vakto_answers_total", "counter", "Echo requests that were answered.",
         [](const Figures& f) { return Number(f.answered); });
  // The histogram is written directly, per log: one line per bound from f.rttBuckets, then +Inf
  // and count, both the answered requests, and the sum as seconds.
  Family(out, "vakto_rtt_seconds", "histogram", "Round-trip times of the answered requests.");
  for (std::size_t l = 0; l < logs.size(); ++l) {
    const Figures& f = *logs[l].figures;
    const std::string bucket =
        "vakto_rtt_seconds_bucket{log=\"" + Escaped(logs[l].label) + "\",le=\"";
    for (std::size_t i = 0; i < kRttBucketsMs.size(); ++i) {
      out += bucket + Bound(kRttBucketsMs[i]) + "\"} " + Number(f.rttBuckets[i]) + "\n";
    }
    out += bucket + "+Inf\"} " + Number(f.answered) + "\n";
    out += "vakto_rtt_seconds_sum" + tags[l] + " " + MsAsSeconds(f.rttSumMs) + "\n";
    out += "vakto_rtt_seconds_count" + tags[l] + " " + Number(f.answered) + "\n";
  }
  family("vakto_outages_total", "counter",
         "Runs of unanswered requests, the one going on included.",
         [](const Figures& f) { return Number(f.outages.Count()); });
  family("vakto_unanswered_run", "gauge",
         "Unanswered requests since the last answered one; 0 while answers come.",
         [](const Figures& f) {
           const std::optional<Outage>& last = f.outages.Last();
           // An outage without a before stamp is still going on, and its requests are the current
           // run; otherwise the gauge is 0.
           return Number(last && !last->before ? last->requests : 0);
         });
  family("vakto_last_answer_timestamp_seconds", "gauge",
         "When the last answered request was sent, in seconds since 1970 (UTC).",
         [](const Figures& f) -> std::optional<std::string> {
           // No sample when no answered line has a time, and family then leaves this log out.
           if (!f.lastInstant) return std::nullopt;
           return std::to_string(*f.lastInstant);
         });
  family("vakto_unreadable_lines_total", "counter", "Lines that are not report lines.",
         [](const Figures& f) { return Number(f.unreadableLines); });
  return out;
}

namespace {

// Minutes without requests get a sample each for a day at most: a stretch longer than that is
// left without samples after it, rather than a time stamp damaged to centuries ahead making
// the history a sample a minute up to it.
constexpr std::int64_t kFilledMinutes = 24 * 60;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  // Division rounding toward minus infinity: -1500 / 1000 gives -2, not -1, so the fraction below
  // stays between 0 and 999.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void Append(std::string& out, std::uint64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// " <seconds>\n", to the millisecond where there is a fraction.
void AppendTime(std::string& out, std::int64_t ms) {
  char text[32];
  char* end = std::to_chars(text, text + sizeof text, FloorDiv(ms, 1000)).ptr;
  // For -1500 ms the seconds are -2 and the fraction 500, written " -2.500"; 3000 ms writes " 3".
  const int fraction = static_cast<int>(ms - FloorDiv(ms, 1000) * 1000);
  if (fraction != 0) {
    *end++ = '.';
    *end++ = static_cast<char>('0' + fraction / 100);
    *end++ = static_cast<char>('0' + fraction / 10 % 10);
    *end++ = static_cast<char>('0' + fraction % 10);
  }
  out += ' ';
  out.append(text, end);
  out += '\n';
}

}  // namespace

// The prefixes are built once per log, in the order Point reads them: one per bucket bound, then
// +Inf, count, and sum last. Only the history built with first set writes the histogram's HELP and
// TYPE, so the family appears once.
History::History(std::string label, bool first) : label_(std::move(label)) {
  const std::string escaped = Escaped(label_);
  for (std::uint32_t ms : kRttBucketsMs) {
    bucketPrefixes_.push_back("vakto_rtt_seconds_bucket{log=\"" + escaped + "\",le=\"" + Bound(ms) +
                              "\"} ");
  }
  bucketPrefixes_.push_back("vakto_rtt_seconds_bucket{log=\"" + escaped + "\",le=\"+Inf\"} ");
  bucketPrefixes_.push_back("vakto_rtt_seconds_count{log=\"" + escaped + "\"} ");
  bucketPrefixes_.push_back("vakto_rtt_seconds_sum{log=\"" + escaped + "\"} ");
  if (first) {
    Family(text_, "vakto_rtt_seconds", "histogram", "Round-trip times of the answered requests.");
  }
}

void History::Add(const Request& request) {
  // An unanswered line has no time of its own; it is only counted until the next answered line
  // places it.
  if (request.kind == LineKind::kUnanswered) {
    ++run_;
    return;
  }
  // Other kinds of line, and answered lines without an instant, leave the history unchanged.
  if (request.kind != LineKind::kAnswered || !request.instant) return;
  // A log whose clock went back is taken as standing still, so that no series goes back.
  const std::int64_t at = std::max(*request.instant * 1000, lastMs_);
  if (run_ != 0) {
    // The run is spread evenly between the previous answer and this one: three unanswered between
    // 0 and 4000 ms land at 1000, 2000 and 3000. Before any answer, they all take this answer's
    // time.
    const std::int64_t from = answeredOnce_ ? lastAnswerMs_ : at;
    for (std::uint64_t i = 1; i <= run_; ++i) {
      const double share = static_cast<double>(i) / static_cast<double>(run_ + 1);
      Event(from + static_cast<std::int64_t>(static_cast<double>(at - from) * share), false, 0);
    }
    run_ = 0;
  }
  Event(at, true, request.timeMs);
  lastAnswerMs_ = at;
  answeredOnce_ = true;
}

void History::Event(std::int64_t ms, bool answered, std::uint32_t rttMs) {
  // Clamping keeps times from going back, which the minute check below relies on.
  ms = std::max(ms, lastMs_);
  // Times never go back, so an event before the next minute's start is in this minute: a
  // division per request cost a tenth of the history's time.
  if (!pending_ || ms >= (minute_ + 1) * 60000) {
    // Entering a new minute closes the pending one with a point at its last event. It then repeats
    // the unchanged totals at the start of each empty minute in between, for a day at most: from
    // minute 10 to minute 13, points fall at 660000 and 720000 ms.
    const std::int64_t minute = FloorDiv(ms, 60000);
    if (pending_) {
      Point(lastMs_);
      const std::int64_t filled = std::min(minute, minute_ + 1 + kFilledMinutes);
      for (std::int64_t m = minute_ + 1; m < filled; ++m) Point(m * 60000);
    }
    minute_ = minute;
  }
  pending_ = true;
  lastMs_ = ms;
  ++now_.requests;
  if (!answered) return;
  ++now_.answers;
  sumMs_ += rttMs;
  // lower_bound picks the first bound not below the round trip, so a time equal to a bound falls
  // into that bound's bucket.
  ++inBucket_[std::lower_bound(kRttBucketsMs.begin(), kRttBucketsMs.end(), rttMs) -
              kRttBucketsMs.begin()];
}

// The totals run from the log's start and are never reset. Point sums the per-bucket counts into
// cumulative buckets, writes +Inf and count as the answers, then the sum, and records the counts
// for the counters Finish writes.
void History::Point(std::int64_t ms) {
  std::string time;
  AppendTime(time, ms);
  std::uint64_t within = 0;  // the buckets are cumulative
  for (std::size_t i = 0; i < kRttBucketsMs.size(); ++i) {
    within += inBucket_[i];
    text_ += bucketPrefixes_[i];
    Append(text_, within);
    text_ += time;
  }
  // Indices size and size + 1 are the +Inf and count prefixes.
  for (std::size_t i = kRttBucketsMs.size(); i < kRttBucketsMs.size() + 2; ++i) {
    text_ += bucketPrefixes_[i];
    Append(text_, now_.answers);
    text_ += time;
  }
  text_ += bucketPrefixes_.back();
  text_ += MsAsSeconds(sumMs_);
  text_ += time;
  now_.ms = ms;
  counts_.Append(now_);
}

void History::Take(std::string& out) {
  if (out.empty()) {
    out.swap(text_);  // a copy of each piece of the history cost a tenth of writing it
  } else {
    out += text_;
  }
  text_.clear();
}

void History::Close() {
  // Unanswered requests after the last answered line: at that line, the latest they can be.
  if (run_ != 0 && answeredOnce_) {
    for (; run_ != 0; --run_) Event(lastAnswerMs_, false, 0);
  }
  // The last minute's point, at its last event. Clearing pending_ means a second Close writes no
  // further point.
  if (pending_) Point(lastMs_);
  pending_ = false;
}

// Writes the histograms of all logs in the order of histories, then each counter family once with
// every log's points. write gets out whenever it reaches piece bytes, and once more at the end.
void History::Finish(std::deque<History>& histories, std::size_t piece,
                     const std::function<void(std::string&)>& write) {
  std::string out;
  for (History& h : histories) h.Take(out);
  // Each counter's family once, the points of one log after the other.
  const auto counter = [&](const char* family, const char* name, const char* help,
                           std::uint64_t Counts::*value) {
    Family(out, family, "counter", help);
    for (const History& h : histories) {
      const std::string series = std::string(name) + "{log=\"" + Escaped(h.label_) + "\"} ";
      h.counts_.ForEach(h.counts_.Count(), [&](const Counts& c) {
        out += series;
        Append(out, c.*value);
        AppendTime(out, c.ms);
        if (out.size() >= piece) write(out);
      });
    }
  };
  counter("vakto_requests", "vakto_requests_total", "Echo requests in the log, answered or not.",
          &Counts::requests);
  counter("vakto_answers", "vakto_answers_total", "Echo requests that were answered.",
          &Counts::answers);
  // OpenMetrics text ends with this line.
  out += "# EOF\n";
  write(out);
}

}  // namespace report
