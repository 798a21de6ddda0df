/*
 * Renders Figures as one JSON object. The fixed members go through an ordered nlohmann object,
 * which keeps insertion order. The outages are appended as text and handed to write whenever
 * kWritePiece bytes gather, so a long list never becomes one DOM. The string form of RenderJson
 * collects the pieces.
 */
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "report/render.h"

namespace report {
namespace {

using Json = nlohmann::ordered_json;

// Rounds to two decimals for output: 3.14159 gives 3.14.
double Hundredths(double value) { return std::round(value * 100) / 100; }

Json StampOrNull(const std::optional<Stamp>& stamp) {
  return stamp ? Json(Format(*stamp)) : Json(nullptr);
}

}  // namespace

void AppendJsonNumber(std::string& out, std::int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void AppendJsonNumber(std::string& out, std::uint64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void AppendJsonStamp(std::string& out, const std::optional<Stamp>& stamp) {
  // A stamp's characters need no escaping.
  out += stamp ? '"' + Format(*stamp) + '"' : std::string("null");
}

void RenderJsonMembers(const Figures& f, const Write& write) {
  Json json;
  json["requests"] = f.requests;
  json["answered"] = f.answered;
  json["unanswered"] = f.unanswered;
  json["lossPercent"] = Hundredths(f.LossPercent());
  json["first"] = StampOrNull(f.first);
  json["last"] = StampOrNull(f.last);
  if (!f.zone.empty()) {
    json["zone"] = f.zone;
    // Seconds are given only when a zone is known, and are null when there is no first stamp.
    json["spanSeconds"] = f.first ? Json(f.SpanSeconds()) : Json(nullptr);
  }
  if (f.rtt) {
    json["rttMs"] = {{"min", f.rtt->min}, {"median", f.rtt->median},
                     {"p95", f.rtt->p95}, {"p99", f.rtt->p99},
                     {"max", f.rtt->max}, {"mean", Hundredths(f.rtt->mean)}};
  } else {
    json["rttMs"] = nullptr;
  }
  json["byAddress"] = Json::object();
  for (const auto& [address, count] : f.byAddress)
    json["byAddress"][FormatAddress(address)] = count;
  json["ttls"] = Json::object();
  for (const auto& [ttl, count] : f.ttls) json["ttls"][std::to_string(ttl)] = count;
  // The outages may be many: written one by one, as the DOM would have written them.
  std::string out = json.dump();
  // dump yields "{...}". Dropping the opening brace and turning the closing one into a comma lets
  // "outages" follow as a further member; RenderJson writes the braces itself.
  out.erase(0, 1);
  out.back() = ',';
  out += "\"outages\":[";
  bool more = false;
  f.outages.ForEach([&](const Outage& outage) {
    if (more) out += ',';
    more = true;
    out += "{\"requests\":";
    AppendJsonNumber(out, outage.requests);
    out += ",\"after\":";
    AppendJsonStamp(out, outage.after);
    out += ",\"before\":";
    AppendJsonStamp(out, outage.before);
    if (!f.zone.empty()) {
      out += ",\"seconds\":";
      if (outage.seconds) {
        AppendJsonNumber(out, *outage.seconds);
      } else {
        out += "null";
      }
    }
    out += '}';
    // The buffer goes out once it reaches kWritePiece, so memory stays bounded however many
    // outages there are.
    if (out.size() >= kWritePiece) {
      write(out);
      out.clear();
    }
  });
  out += "],\"unreadableLines\":";
  AppendJsonNumber(out, f.unreadableLines);
  write(out);
}

void RenderJson(const Figures& f, const Write& write) {
  write("{");
  RenderJsonMembers(f, write);
  write("}\n");
}

std::string RenderJson(const Figures& f) {
  std::string text;
  // Collects every piece into one string, for callers that want the whole text.
  RenderJson(f, [&](std::string_view piece) { text += piece; });
  return text;
}

}  // namespace report
