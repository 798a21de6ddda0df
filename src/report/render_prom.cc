#include <algorithm>
#include <charconv>
#include <cstdio>

#include "report/metrics.h"

namespace report {
namespace {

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

std::string MetricLabel(std::string_view path) {
  if (path == "-") return "stdin";
  const std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && dot != 0) path = path.substr(0, dot);
  return std::string(path);
}

std::string RenderProm(const Figures& f, const std::string& label) {
  const std::string log = "{log=\"" + Escaped(label) + "\"}";
  std::string out;
  Family(out, "vakto_requests_total", "counter", "Echo requests in the log, answered or not.");
  out += "vakto_requests_total" + log + " " + Number(f.requests) + "\n";
  Family(out, "vakto_answers_total", "counter", "Echo requests that were answered.");
  out += "vakto_answers_total" + log + " " + Number(f.answered) + "\n";
  Family(out, "vakto_rtt_seconds", "histogram", "Round-trip times of the answered requests.");
  const std::string bucket = "vakto_rtt_seconds_bucket{log=\"" + Escaped(label) + "\",le=\"";
  for (std::size_t i = 0; i < kRttBucketsMs.size(); ++i) {
    out += bucket + Bound(kRttBucketsMs[i]) + "\"} " + Number(f.rttBuckets[i]) + "\n";
  }
  out += bucket + "+Inf\"} " + Number(f.answered) + "\n";
  out += "vakto_rtt_seconds_sum" + log + " " + MsAsSeconds(f.rttSumMs) + "\n";
  out += "vakto_rtt_seconds_count" + log + " " + Number(f.answered) + "\n";
  Family(out, "vakto_outages_total", "counter",
         "Runs of unanswered requests, the one going on included.");
  out += "vakto_outages_total" + log + " " + Number(f.outages.size()) + "\n";
  const bool down = !f.outages.empty() && !f.outages.back().before;
  Family(out, "vakto_unanswered_run", "gauge",
         "Unanswered requests since the last answered one; 0 while answers come.");
  out += "vakto_unanswered_run" + log + " " + Number(down ? f.outages.back().requests : 0) + "\n";
  if (f.lastInstant) {
    Family(out, "vakto_last_answer_timestamp_seconds", "gauge",
           "When the last answered request was sent, in seconds since 1970 (UTC).");
    out +=
        "vakto_last_answer_timestamp_seconds" + log + " " + std::to_string(*f.lastInstant) + "\n";
  }
  Family(out, "vakto_unreadable_lines_total", "counter", "Lines that are not report lines.");
  out += "vakto_unreadable_lines_total" + log + " " + Number(f.unreadableLines) + "\n";
  return out;
}

namespace {

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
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

History::History(std::string label) : label_(std::move(label)) {
  const std::string escaped = Escaped(label_);
  for (std::uint32_t ms : kRttBucketsMs) {
    bucketPrefixes_.push_back("vakto_rtt_seconds_bucket{log=\"" + escaped + "\",le=\"" + Bound(ms) +
                              "\"} ");
  }
  bucketPrefixes_.push_back("vakto_rtt_seconds_bucket{log=\"" + escaped + "\",le=\"+Inf\"} ");
  bucketPrefixes_.push_back("vakto_rtt_seconds_count{log=\"" + escaped + "\"} ");
  bucketPrefixes_.push_back("vakto_rtt_seconds_sum{log=\"" + escaped + "\"} ");
  Family(text_, "vakto_rtt_seconds", "histogram", "Round-trip times of the answered requests.");
}

void History::Add(const Request& request) {
  if (request.kind == LineKind::kUnanswered) {
    ++run_;
    return;
  }
  if (request.kind != LineKind::kAnswered || !request.instant) return;
  // A log whose clock went back is taken as standing still, so that no series goes back.
  const std::int64_t at = std::max(*request.instant * 1000, lastMs_);
  if (run_ != 0) {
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
  ms = std::max(ms, lastMs_);
  const std::int64_t minute = FloorDiv(ms, 60000);
  if (pending_ && minute != minute_) {
    Point(lastMs_);
    for (std::int64_t m = minute_ + 1; m < minute; ++m) Point(m * 60000);
  }
  minute_ = minute;
  pending_ = true;
  lastMs_ = ms;
  ++now_.requests;
  if (!answered) return;
  ++now_.answers;
  sumMs_ += rttMs;
  for (std::size_t i = kRttBucketsMs.size(); i-- > 0 && rttMs <= kRttBucketsMs[i];) ++buckets_[i];
}

void History::Point(std::int64_t ms) {
  std::string time;
  AppendTime(time, ms);
  for (std::size_t i = 0; i < kRttBucketsMs.size(); ++i) {
    text_ += bucketPrefixes_[i];
    Append(text_, buckets_[i]);
    text_ += time;
  }
  for (std::size_t i = kRttBucketsMs.size(); i < kRttBucketsMs.size() + 2; ++i) {
    text_ += bucketPrefixes_[i];
    Append(text_, now_.answers);
    text_ += time;
  }
  text_ += bucketPrefixes_.back();
  text_ += MsAsSeconds(sumMs_);
  text_ += time;
  now_.ms = ms;
  counts_.push_back(now_);
}

void History::Take(std::string& out) {
  out += text_;
  text_.clear();
}

void History::Finish(std::size_t piece, const std::function<void(std::string&)>& write) {
  // Unanswered requests after the last answered line: at that line, the latest they can be.
  if (run_ != 0 && answeredOnce_) {
    for (; run_ != 0; --run_) Event(lastAnswerMs_, false, 0);
  }
  if (pending_) Point(lastMs_);
  pending_ = false;
  std::string out;
  Take(out);
  const std::string log = "{log=\"" + Escaped(label_) + "\"} ";
  const std::string requests = "vakto_requests_total" + log, answers = "vakto_answers_total" + log;
  Family(out, "vakto_requests", "counter", "Echo requests in the log, answered or not.");
  for (const Counts& c : counts_) {
    out += requests;
    Append(out, c.requests);
    AppendTime(out, c.ms);
    if (out.size() >= piece) write(out);
  }
  Family(out, "vakto_answers", "counter", "Echo requests that were answered.");
  for (const Counts& c : counts_) {
    out += answers;
    Append(out, c.answers);
    AppendTime(out, c.ms);
    if (out.size() >= piece) write(out);
  }
  out += "# EOF\n";
  write(out);
  counts_.clear();
}

}  // namespace report
