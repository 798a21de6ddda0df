// Records that only a few outputs list in full (every outage, every run of alike requests):
// appended in log order, read back in that order, in fixed memory however many there are. A
// block of them stays in memory; the rest goes to an anonymous temporary file, gone when the
// program ends however it ends. Where no such file can be made, they stay in memory: the
// figures stay true, only the memory grows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <type_traits>
#include <vector>

namespace report {

// The untyped core: records of one size, as bytes.
class ByteSpool {
 public:
  // `directory`: where the temporary file goes; the system's temporary folder if none.
  ByteSpool(std::size_t recordSize, std::size_t blockRecords,
            std::optional<std::filesystem::path> directory);
  ByteSpool(const ByteSpool&) = delete;
  ByteSpool& operator=(const ByteSpool&) = delete;
  ~ByteSpool();

  void Append(const void* record);
  std::uint64_t Count() const { return filed_ + block_.size() / size_; }
  // Whether the records past the block went to a file (false: kept in memory instead).
  bool OnFile() const { return file_ != nullptr; }
  // Copies up to `count` records from record `index` on into `out`; how many it copied.
  std::size_t Read(std::uint64_t index, std::size_t count, void* out) const;

 private:
  bool Spill();

  std::size_t size_, blockBytes_;
  std::optional<std::filesystem::path> directory_;
  std::vector<unsigned char> block_;  // the records from filed_ on
  std::FILE* file_ = nullptr;
  bool failed_ = false;  // no file could be made: the block grows instead
  std::uint64_t filed_ = 0;
};

template <typename T>
class Spool {
  static_assert(std::is_trivially_copyable_v<T>, "records are copied as bytes");

 public:
  static constexpr std::size_t kBlockBytes = 64 * 1024;

  explicit Spool(std::optional<std::filesystem::path> directory = std::nullopt)
      : bytes_(sizeof(T), std::max<std::size_t>(1, kBlockBytes / sizeof(T)), std::move(directory)) {
  }

  void Append(const T& record) { bytes_.Append(&record); }
  std::uint64_t Count() const { return bytes_.Count(); }
  bool OnFile() const { return bytes_.OnFile(); }

  // Reads records [from, to) in order, a bufferful at a time.
  class Reader {
   public:
    Reader(const Spool& spool, std::uint64_t from, std::uint64_t to, std::size_t buffered = 256)
        : spool_(&spool), next_(from), to_(to), buffer_(buffered) {}
    // The next record, or none past the end.
    const T* Next() {
      if (at_ == got_) {
        if (next_ >= to_) return nullptr;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), to_ - next_));
        got_ = spool_->bytes_.Read(next_, want, buffer_.data());
        next_ += got_;
        at_ = 0;
        if (got_ == 0) return nullptr;
      }
      return &buffer_[at_++];
    }

   private:
    const Spool* spool_;
    std::uint64_t next_, to_;
    std::vector<T> buffer_;
    std::size_t at_ = 0, got_ = 0;
  };

  Reader Read(std::uint64_t from = 0) const { return Reader(*this, from, Count()); }

  template <typename F>
  void ForEach(std::uint64_t count, F&& f) const {
    Reader reader(*this, 0, count);
    while (const T* record = reader.Next()) f(*record);
  }

 private:
  ByteSpool bytes_;
};

}  // namespace report
