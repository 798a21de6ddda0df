#include "report/incidents.h"

#include <algorithm>
#include <queue>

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
  if (!run_ || run_->address != request.address || unansweredSince_ != 0) {
    Begin({request.address, unansweredSince_, 0, t, t, now, now});
    lastCount_ = &byAddress_[request.address];
  }
  Run& run = *run_;
  ++run.requests;
  run.last = t;
  run.lastAt = now;
  ++*lastCount_;
  lastAnswered_ = t;
  lastInstant_ = now;
  unansweredSince_ = 0;
}

void EvidenceAccumulator::Begin(const Run& run) {
  if (run_) runs_.Append(*run_);
  run_ = run;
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

std::vector<Gap> EvidenceAccumulator::Gaps() const {
  const std::int64_t usual = UsualStep();
  std::vector<Gap> gaps;
  for (const Gap& gap : candidates_) {
    if (IsGap(gap.to - gap.from, gap.unanswered, usual)) gaps.push_back(gap);
  }
  return gaps;
}

Evidence EvidenceAccumulator::Result() const {
  Evidence e;
  e.usualStepSeconds = UsualStep();
  e.gaps = Gaps();
  std::uint64_t most = 0;
  for (const auto& [address, count] : byAddress_) {
    if (count > most) {
      most = count;
      e.target = address;
    }
  }
  std::uint64_t missed = 0;  // requests since the last line that reached the target
  const auto walk = [&](const Run& run) {
    missed += run.unansweredBefore;
    if (!e.first) {
      e.first = run.first;
      e.firstAt = run.firstAt;
    }
    e.last = run.last;
    e.lastAt = run.lastAt;
    if (run.address != *e.target) {
      missed += run.requests;
      return;
    }
    if (missed != 0) {
      std::optional<std::int64_t> from;
      if (e.lastReached) from = e.lastReachedAt;
      e.outages.Add({{missed, e.lastReached, run.first,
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
  };
  runs_.ForEach(runs_.Count(), walk);
  if (run_) walk(*run_);
  missed += unansweredSince_;
  if (missed != 0) {
    std::optional<std::int64_t> from;
    if (e.lastReached) from = e.lastReachedAt;
    e.outages.Add({{missed, e.lastReached, std::nullopt, std::nullopt}, from, std::nullopt});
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

namespace {

// An outage's window on the time axis, with where it comes from.
struct Window {
  std::int64_t start = 0, end = 0;
  std::optional<Stamp> after, before;
  std::size_t series = 0;
  std::uint64_t index = 0;  // in its series, in log order
};

// The order the windows are taken in: by their start; among equal starts, a window from a log's
// start first, so that the incident keeps it; then in the order of the series and the log.
bool Earlier(const Window& a, const Window& b) {
  if (a.start != b.start) return a.start < b.start;
  if (a.after.has_value() != b.after.has_value()) return !a.after;
  return a.series != b.series ? a.series < b.series : a.index < b.index;
}

Window WindowOf(const Silence& o, std::size_t series, std::uint64_t index, std::int64_t earliest,
                std::int64_t latest) {
  std::int64_t start = o.from.value_or(earliest);
  std::int64_t end = o.to.value_or(latest);
  if (start > end) std::swap(start, end);  // a clock set back: still the lines around it
  return {start, end, o.after, o.before, series, index};
}

// Windows of a series, read back in log order from one of its outages up to another: as far
// as they go forward in time.
class WindowReader {
 public:
  WindowReader(const Evidence& e, std::size_t series, std::uint64_t from, std::uint64_t to,
               std::int64_t earliest, std::int64_t latest)
      : reader_(e.outages.Read(from, to, 32)),
        series_(series),
        index_(from),
        earliest_(earliest),
        latest_(latest) {
    Next();
  }
  const Window& Now() const { return now_; }
  bool Done() const { return done_; }
  void Next() {
    const Silence* o = reader_.Next();
    done_ = o == nullptr;
    if (o) now_ = WindowOf(*o, series_, index_++, earliest_, latest_);
  }

 private:
  Spool<Silence>::Reader reader_;
  std::size_t series_;
  std::uint64_t index_;
  std::int64_t earliest_, latest_;
  Window now_;
  bool done_ = false;
};

// Whether any gap of a series overlaps an interval, for intervals that come in time order
// (their ends never go down): the gaps by their start, with the latest end so far, and how
// far the intervals have come through them.
class GapIndex {
 public:
  explicit GapIndex(const std::vector<Gap>& gaps) {
    for (const Gap& gap : gaps) gaps_.push_back({gap.from, gap.to});
    std::sort(gaps_.begin(), gaps_.end());
    for (std::size_t i = 1; i < gaps_.size(); ++i) {
      gaps_[i].second = std::max(gaps_[i].second, gaps_[i - 1].second);
    }
  }
  bool Overlaps(std::int64_t start, std::int64_t end) {
    while (passed_ < gaps_.size() && gaps_[passed_].first < end) ++passed_;
    return passed_ != 0 && gaps_[passed_ - 1].second > start;
  }

 private:
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps_;  // from, the latest `to` so far
  std::size_t passed_ = 0;                                   // those that start before the end
};

}  // namespace

std::vector<Incident> FindIncidents(const std::vector<Evidence>& series,
                                    const std::vector<std::string>& labels) {
  std::vector<const Evidence*> pointers;
  for (const Evidence& e : series) pointers.push_back(&e);
  return FindIncidents(pointers, labels);
}

std::vector<Incident> FindIncidents(const std::vector<const Evidence*>& series,
                                    const std::vector<std::string>& labels) {
  std::vector<Incident> incidents;
  FindIncidents(series, labels, [&](const Incident& incident) { incidents.push_back(incident); });
  return incidents;
}

void FindIncidents(const std::vector<const Evidence*>& series,
                   const std::vector<std::string>& labels,
                   const std::function<void(const Incident&)>& take) {
  std::optional<std::int64_t> earliest, latest;
  for (const Evidence* e : series) {
    if (e->first) earliest = std::min(earliest.value_or(INT64_MAX), e->firstAt);
    if (e->last) latest = std::max(latest.value_or(INT64_MIN), e->lastAt);
  }
  const std::int64_t from = earliest.value_or(0), to = latest.value_or(0);

  // Each series' windows come in log order, which is time order but where the clock went back:
  // a reader up to there and another from there, and all of them merged by their start.
  std::vector<WindowReader> readers;
  for (std::size_t s = 0; s < series.size(); ++s) {
    const Evidence& e = *series[s];
    std::uint64_t index = 0, begun = 0;
    std::optional<std::int64_t> last;
    e.outages.ForEach([&](const Silence& o) {
      const std::int64_t start = WindowOf(o, s, index, from, to).start;
      if (last && start < *last) {
        readers.emplace_back(e, s, begun, index, from, to);
        begun = index;
      }
      last = start;
      ++index;
    });
    if (index != begun) readers.emplace_back(e, s, begun, index, from, to);
  }
  const auto later = [&](std::size_t a, std::size_t b) {
    return Earlier(readers[b].Now(), readers[a].Now());
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> next(later);
  for (std::size_t r = 0; r < readers.size(); ++r) {
    if (!readers[r].Done()) next.push(r);
  }

  std::vector<GapIndex> gaps;
  for (const Evidence* e : series) gaps.emplace_back(e->gaps);
  std::optional<Incident> incident;
  std::vector<bool> silent(series.size()), unknown(series.size());
  const auto finish = [&] {
    for (std::size_t s = 0; s < series.size(); ++s) {
      const Evidence& e = *series[s];
      if (silent[s]) {
        incident->silent.push_back(s);
        unknown[s] = false;
        continue;
      }
      const bool answering = e.firstReached && e.firstReachedAt <= incident->start &&
                             e.lastReachedAt >= incident->end &&
                             !gaps[s].Overlaps(incident->start, incident->end);
      (answering ? incident->answering : incident->unknown).push_back(s);
      unknown[s] = !answering;
    }
    incident->where = Where(labels, silent, unknown);
    take(*incident);
  };
  while (!next.empty()) {
    const std::size_t r = next.top();
    next.pop();
    const Window w = readers[r].Now();
    readers[r].Next();
    if (!readers[r].Done()) next.push(r);
    // Windows come by their start, so one that starts before the incident ends overlaps it.
    if (!incident || w.start >= incident->end) {
      if (incident) finish();
      incident = Incident{w.after, w.before, w.start, w.end, {}, {}, {}, {}};
      silent.assign(series.size(), false);
    }
    if (w.end > incident->end || (w.end == incident->end && !w.before)) {
      incident->end = w.end;
      incident->before = w.before;
    }
    silent[w.series] = true;
  }
  if (incident) finish();
}

}  // namespace report
