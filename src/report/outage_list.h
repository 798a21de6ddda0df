// What the outputs show of things a log may hold without bound (outages, incidents), kept as
// they come in fixed memory: how many, the longest few, the last; the whole list only where an
// output lists them all, and then in a spool.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "report/spool.h"

namespace report {

// The `keep` longest items of a sequence: longest first, the earlier first among equals.
template <typename T>
class Longest {
 public:
  explicit Longest(std::size_t keep) : keep_(keep) {}

  void Add(std::int64_t length, const T& item) {
    Entry entry{length, added_++, item};
    if (heap_.size() < keep_) {
      heap_.push_back(std::move(entry));
      std::push_heap(heap_.begin(), heap_.end(), Before);
    } else if (keep_ != 0 && Before(entry, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), Before);
      heap_.back() = std::move(entry);
      std::push_heap(heap_.begin(), heap_.end(), Before);
    }
  }

  // With the number each had among all added (from 0).
  std::vector<std::pair<std::uint64_t, T>> Sorted() const {
    std::vector<Entry> entries = heap_;
    std::sort(entries.begin(), entries.end(), Before);
    std::vector<std::pair<std::uint64_t, T>> sorted;
    for (Entry& entry : entries) sorted.emplace_back(entry.order, std::move(entry.item));
    return sorted;
  }

 private:
  struct Entry {
    std::int64_t length;
    std::uint64_t order;
    T item;
  };
  // The heap keeps the one that would go first out on top: the shortest, the later among equals.
  static bool Before(const Entry& a, const Entry& b) {
    return a.length != b.length ? a.length > b.length : a.order < b.order;
  }

  std::size_t keep_;
  std::vector<Entry> heap_;
  std::uint64_t added_ = 0;
};

// A log's outages, in log order. Copies share the list, which only grows: a copy made while
// reading sees the outages up to then.
template <typename T>
class OutageList {
 public:
  // `listAll`: keep every outage for ForEach(), not only the longest `longest` and the last.
  explicit OutageList(std::size_t longest = 0, bool listAll = true)
      : longest_(longest), all_(listAll ? std::make_shared<Spool<T>>() : nullptr) {}

  void Add(const T& outage) {
    Count(outage);
    if (all_) all_->Append(outage);
    listed_ = all_ ? all_->Count() : 0;
  }
  // The outage still going on where the log ends: counted and shown, but kept apart from the
  // list, so that a copy taken while the log is read never adds to it.
  void SetOpen(const T& outage) {
    Count(outage);
    open_ = outage;
  }

  std::uint64_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  // The longest, longest first and the earlier first among equals; the last in log order.
  std::vector<T> Longest() const {
    std::vector<T> items;
    for (auto& [order, item] : longest_.Sorted()) items.push_back(item);
    return items;
  }
  const std::optional<T>& Last() const { return last_; }
  // Each outage in log order, where made with listAll.
  template <typename F>
  void ForEach(F&& f) const {
    if (all_) all_->ForEach(listed_, f);
    if (open_) f(*open_);
  }
  // The outages added, [from, to) of them in log order: not the open one. Where made with
  // listAll.
  typename Spool<T>::Reader Read(std::uint64_t from, std::uint64_t to, std::size_t buffered) const {
    return typename Spool<T>::Reader(*all_, from, std::min(to, listed_), buffered);
  }
  std::vector<T> All() const {
    std::vector<T> all;
    ForEach([&](const T& outage) { all.push_back(outage); });
    return all;
  }

 private:
  void Count(const T& outage) {
    ++count_;
    longest_.Add(static_cast<std::int64_t>(outage.requests), outage);
    last_ = outage;
  }

  report::Longest<T> longest_;
  std::optional<T> last_, open_;
  std::uint64_t count_ = 0, listed_ = 0;
  std::shared_ptr<Spool<T>> all_;
};

}  // namespace report
