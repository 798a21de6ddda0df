#include "report/spool.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

namespace report {
namespace {

// Past 2 GiB on every system: long has 32 bits on Windows.
bool SeekTo(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// A file no other program sees and that goes when it is closed or the program ends: unlinked at
// once on POSIX, opened to be deleted on close on Windows (where tmpfile() writes to the root
// of the drive, which a user may not write to).
std::FILE* AnonymousFile(const std::optional<std::filesystem::path>& directory) {
  std::error_code error;
  const std::filesystem::path folder =
      directory ? *directory : std::filesystem::temp_directory_path(error);
  if (error) return nullptr;
#ifdef _WIN32
  wchar_t name[MAX_PATH];
  if (GetTempFileNameW(folder.c_str(), L"vkt", 0, name) == 0) return nullptr;
  std::FILE* file = _wfopen(name, L"w+bTD");
  if (!file) DeleteFileW(name);
  return file;
#else
  std::string name = (folder / "vakto-report.XXXXXX").string();
  const int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  unlink(name.c_str());
  std::FILE* file = fdopen(fd, "w+b");
  if (!file) close(fd);
  return file;
#endif
}

}  // namespace

ByteSpool::ByteSpool(std::size_t recordSize, std::size_t blockRecords,
                     std::optional<std::filesystem::path> directory)
    : size_(recordSize), blockBytes_(recordSize * blockRecords), directory_(std::move(directory)) {}

ByteSpool::~ByteSpool() {
  if (file_) std::fclose(file_);
}

void ByteSpool::Append(const void* record) {
  if (block_.size() >= blockBytes_ && !failed_ && !Spill()) failed_ = true;
  if (block_.capacity() == 0) block_.reserve(blockBytes_ + size_);
  const auto* bytes = static_cast<const unsigned char*>(record);
  block_.insert(block_.end(), bytes, bytes + size_);
}

bool ByteSpool::Spill() {
  if (!file_) file_ = AnonymousFile(directory_);
  if (!file_ || !SeekTo(file_, filed_ * size_)) return false;
  // Written whole or not at all, as far as the records' count goes: what a failed write left
  // in the file lies past filed_ and is never read.
  if (std::fwrite(block_.data(), 1, block_.size(), file_) != block_.size()) return false;
  filed_ += block_.size() / size_;
  block_.clear();
  return true;
}

std::size_t ByteSpool::Read(std::uint64_t index, std::size_t count, void* out) const {
  auto* to = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  if (index < filed_) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, filed_ - index));
    if (!SeekTo(file_, index * size_)) return 0;
    done = std::fread(to, size_, want, file_);
    if (done != want) return done;
    index += done;
  }
  const std::uint64_t kept = block_.size() / size_;
  if (index < filed_ || index - filed_ >= kept) return done;
  const std::size_t left =
      static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kept - (index - filed_)));
  std::memcpy(to + done * size_, block_.data() + (index - filed_) * size_, left * size_);
  return done + left;
}

}  // namespace report
