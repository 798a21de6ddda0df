// SHA-256 (FIPS 180-4), fed in pieces as a log is read. Written here rather than taken from a
// library: the Windows builds may import system DLLs alone, and Debian has no mingw build of a
// hashing library; the algorithm is a page long.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace report {

class Sha256 {
 public:
  // `portable`: never the processor's SHA instructions, so that tests check both ways.
  explicit Sha256(bool portable = false);
  void Update(const void* data, std::size_t size);
  // The digest as 64 lower-case hex digits. Call once, after the last Update.
  std::string Hex();

 private:
  // Compresses `count` whole blocks of 64 bytes, with the processor's SHA instructions where
  // it has them (several times faster: the HTML report hashes every log it reads).
  void Blocks(const std::uint8_t* blocks, std::size_t count);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t bytes_ = 0;
  bool portable_;
};

}  // namespace report
