#include "report/incidents.h"

#include <algorithm>

namespace report {

bool IsGap(std::int64_t seconds, std::uint64_t unanswered, std::int64_t usualStep) {
  // Stamps are whole seconds, so a stretch may read up to one second longer than it was.
  const std::int64_t explained =
      static_cast<std::int64_t>(unanswered + 1) * (usualStep + kAnswerWaitSeconds) + 1;
  return seconds > explained;
}

void EvidenceAccumulator::Add(const Request& request) {
  if (request.kind == LineKind::kUnreadable) return;
  if (request.kind == LineKind::kUnanswered) {
    ++unansweredSince_;
    if (runs_.empty() || runs_.back().answered) runs_.push_back({});
    ++runs_.back().requests;
    return;
  }
  const Stamp& t = request.sent;
  const std::int64_t now = axis_.At(request);
  if (lastAnswered_) {
    const std::int64_t step = now - lastInstant_;
    if (step >= 0) {  // a request's share of the stretch, besides the unanswered ones' waits
      const std::int64_t k = static_cast<std::int64_t>(unansweredSince_);
      const std::int64_t share = std::max<std::int64_t>(0, step - k * kAnswerWaitSeconds) / (k + 1);
      ++steps_[std::min<std::size_t>(static_cast<std::size_t>(share), kSteps - 1)];
      ++stepCount_;
    }
    // Kept if even a usual step of 0 would not explain it; judged by the final step at the end.
    if (IsGap(step, unansweredSince_, 0)) {
      candidates_.push_back({*lastAnswered_, t, lastInstant_, now, unansweredSince_});
      if (candidates_.size() > pruneAt_) {
        Prune(UsualStep());
        pruneAt_ = std::max(kKeptCandidates, 2 * candidates_.size());  // never a prune a line
      }
    }
  }
  if (runs_.empty() || !runs_.back().answered || runs_.back().address != request.address) {
    runs_.push_back({true, request.address, 0, t, t, now, now});
    lastCount_ = &byAddress_[request.address];
  }
  Run& run = runs_.back();
  ++run.requests;
  run.last = t;
  run.lastAt = now;
  ++*lastCount_;
  lastAnswered_ = t;
  lastInstant_ = now;
  unansweredSince_ = 0;
}

std::int64_t EvidenceAccumulator::UsualStep() const {
  if (stepCount_ == 0) return 0;
  const std::uint64_t rank = (stepCount_ + 1) / 2;
  std::uint64_t seen = 0;
  for (std::size_t step = 0; step < kSteps; ++step) {
    seen += steps_[step];
    if (seen >= rank) return static_cast<std::int64_t>(step);
  }
  return kSteps - 1;
}

void EvidenceAccumulator::Prune(std::int64_t usual) {
  std::erase_if(candidates_,
                [&](const Gap& gap) { return !IsGap(gap.to - gap.from, gap.unanswered, usual); });
}

Evidence EvidenceAccumulator::Result() const {
  Evidence e;
  e.usualStepSeconds = UsualStep();
  for (const Gap& gap : candidates_) {
    if (IsGap(gap.to - gap.from, gap.unanswered, e.usualStepSeconds)) {
      e.gaps.push_back(gap);
    }
  }
  std::uint64_t most = 0;
  for (const auto& [address, count] : byAddress_) {
    if (count > most) {
      most = count;
      e.target = address;
    }
  }
  std::uint64_t missed = 0;  // requests since the last line that reached the target
  for (const Run& run : runs_) {
    if (run.answered) {
      if (!e.first) {
        e.first = run.first;
        e.firstAt = run.firstAt;
      }
      e.last = run.last;
      e.lastAt = run.lastAt;
    }
    if (!run.answered || run.address != *e.target) {
      missed += run.requests;
      continue;
    }
    if (missed != 0) {
      std::optional<std::int64_t> from;
      if (e.lastReached) from = e.lastReachedAt;
      e.outages.push_back({{missed, e.lastReached, run.first,
                            from ? std::optional(run.firstAt - *from) : std::nullopt},
                           from,
                           run.firstAt});
    }
    missed = 0;
    if (!e.firstReached) {
      e.firstReached = run.first;
      e.firstReachedAt = run.firstAt;
    }
    e.lastReached = run.last;
    e.lastReachedAt = run.lastAt;
  }
  if (missed != 0) {
    std::optional<std::int64_t> from;
    if (e.lastReached) from = e.lastReachedAt;
    e.outages.push_back({{missed, e.lastReached, std::nullopt, std::nullopt}, from, std::nullopt});
  }
  return e;
}

std::string Where(const std::vector<std::string>& labels, const std::vector<bool>& silent,
                  const std::vector<bool>& unknown) {
  std::vector<std::size_t> known;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (!unknown[i]) known.push_back(i);
  }
  const auto firstSilent =
      std::find_if(known.begin(), known.end(), [&](std::size_t i) { return silent[i]; });
  const bool tail = std::all_of(firstSilent, known.end(), [&](std::size_t i) { return silent[i]; });
  if (firstSilent != known.end() && tail) {
    if (firstSilent == known.begin()) return "at or before " + labels[*firstSilent];
    return "between " + labels[*(firstSilent - 1)] + " and " + labels[*firstSilent];
  }
  std::string text = "only ";
  bool more = false;
  for (std::size_t i : known) {
    if (!silent[i]) continue;
    if (more) text += ", ";
    text += labels[i];
    more = true;
  }
  return text;
}

std::vector<Incident> FindIncidents(const std::vector<Evidence>& series,
                                    const std::vector<std::string>& labels) {
  std::vector<const Evidence*> pointers;
  for (const Evidence& e : series) pointers.push_back(&e);
  return FindIncidents(pointers, labels);
}

std::vector<Incident> FindIncidents(const std::vector<const Evidence*>& series,
                                    const std::vector<std::string>& labels) {
  std::optional<std::int64_t> earliest, latest;
  for (const Evidence* e : series) {
    if (e->first) earliest = std::min(earliest.value_or(INT64_MAX), e->firstAt);
    if (e->last) latest = std::max(latest.value_or(INT64_MIN), e->lastAt);
  }
  struct Window {
    std::int64_t start, end;
    const Outage* outage;
    std::size_t series;
  };
  std::vector<Window> windows;
  for (std::size_t s = 0; s < series.size(); ++s) {
    for (const Silence& o : series[s]->outages) {
      std::int64_t start = o.from.value_or(earliest.value_or(0));
      std::int64_t end = o.to.value_or(latest.value_or(0));
      if (start > end) std::swap(start, end);  // a clock set back: still the lines around it
      windows.push_back({start, end, &o, s});
    }
  }
  // Among equal starts, a window from a log's start first, so that the incident keeps it.
  std::sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) {
    if (a.start != b.start) return a.start < b.start;
    return !a.outage->after && b.outage->after;
  });

  std::vector<Incident> incidents;
  std::vector<std::vector<bool>> silent;
  for (const Window& w : windows) {
    // Windows come by their start, so one that starts before the incident ends overlaps it.
    const bool overlaps = !incidents.empty() && w.start < incidents.back().end;
    if (!overlaps) {
      incidents.push_back({w.outage->after, w.outage->before, w.start, w.end, {}, {}, {}, {}});
      silent.emplace_back(series.size());
    }
    Incident& incident = incidents.back();
    if (w.end > incident.end || (w.end == incident.end && !w.outage->before)) {
      incident.end = w.end;
      incident.before = w.outage->before;
    }
    silent.back()[w.series] = true;
  }

  for (std::size_t i = 0; i < incidents.size(); ++i) {
    Incident& incident = incidents[i];
    std::vector<bool> unknown(series.size());
    for (std::size_t s = 0; s < series.size(); ++s) {
      const Evidence& e = *series[s];
      if (silent[i][s]) {
        incident.silent.push_back(s);
        continue;
      }
      bool answering =
          e.firstReached && e.firstReachedAt <= incident.start && e.lastReachedAt >= incident.end;
      for (const Gap& gap : e.gaps) {
        if (gap.from < incident.end && incident.start < gap.to) {
          answering = false;
        }
      }
      (answering ? incident.answering : incident.unknown).push_back(s);
      unknown[s] = !answering;
    }
    incident.where = Where(labels, silent[i], unknown);
  }
  return incidents;
}

}  // namespace report
