#include <cmath>

#include <nlohmann/json.hpp>

#include "report/render.h"

namespace report {
namespace {

using Json = nlohmann::ordered_json;

double Hundredths(double value) { return std::round(value * 100) / 100; }

Json StampOrNull(const std::optional<Stamp>& stamp) {
  return stamp ? Json(Format(*stamp)) : Json(nullptr);
}

}  // namespace

std::string RenderJson(const Figures& f) {
  Json json;
  json["requests"] = f.requests;
  json["answered"] = f.answered;
  json["unanswered"] = f.unanswered;
  json["lossPercent"] = Hundredths(f.LossPercent());
  json["first"] = StampOrNull(f.first);
  json["last"] = StampOrNull(f.last);
  if (!f.zone.empty()) {
    json["zone"] = f.zone;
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
  json["outages"] = Json::array();
  for (const Outage& outage : f.outages) {
    json["outages"].push_back({{"requests", outage.requests},
                               {"after", StampOrNull(outage.after)},
                               {"before", StampOrNull(outage.before)}});
    if (!f.zone.empty()) {
      json["outages"].back()["seconds"] = outage.seconds ? Json(*outage.seconds) : Json(nullptr);
    }
  }
  json["unreadableLines"] = f.unreadableLines;
  return json.dump() + "\n";
}

}  // namespace report
