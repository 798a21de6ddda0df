/*
 * Reads PNG bytes into an RGBA picture for tests to inspect. ReadPng checks the signature, then
 * walks the chunks: it takes size and format from IHDR, joins every IDAT chunk's data, and skips
 * all other chunks. It inflates the joined data with zlib, undoes each row's filter using the row
 * above, and widens RGB to RGBA. Picture::At then shows a pixel composed over white. A file of
 * another kind comes back as a picture of width 0, with the reason in problem.
 */
#include "png.h"

#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace {

// Reads four bytes as a big-endian number, the byte order PNG lengths and sizes use. Each char
// goes through unsigned char first, so a byte of 0x80 or above is not sign-extended into the upper
// bits.
std::uint32_t Big32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<unsigned char>(s[at + 3]);
}

// The Paeth predictor: of left (a), above (b) and upper-left (c), it returns the one closest to a
// + b - c, and ties favour a, then b. For example, a=10, b=20, c=15 gives p=15, pa=5, pb=5 and
// pc=0, so it returns c.
int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

// Pixels are stored row-major at four bytes each, so pixel (x, y) starts at byte (y * width + x) *
// 4.
Rgb Picture::At(int x, int y) const {
  const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  // Composed over white, as a viewer shows it.
  const auto over = [&](int c) { return (c * p[3] + 255 * (255 - p[3])) / 255; };
  return {over(p[0]), over(p[1]), over(p[2])};
}

Picture ReadPng(const std::string& bytes, std::string& problem) {
  Picture picture;
  if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    problem = "not a PNG file";
    return picture;
  }
  int width = 0, height = 0, channels = 0;
  std::string packed;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte check, hence the 12 +
  // length step. The loop stops once fewer than 12 bytes remain.
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = Big32(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    // A chunk whose stated length runs past the end of the bytes ends the walk, and the chunks
    // read so far are kept.
    if (at + 12 + length > bytes.size()) break;
    if (type == "IHDR") {
      width = static_cast<int>(Big32(bytes, at + 8));
      height = static_cast<int>(Big32(bytes, at + 12));
      const int depth = bytes[at + 16], colour = bytes[at + 17], interlace = bytes[at + 20];
      // Colour type 6 is RGBA (four channels) and type 2 is RGB (three). Any other type leaves
      // channels at 0 and is refused just below.
      channels = colour == 6 ? 4 : colour == 2 ? 3 : 0;
      if (depth != 8 || channels == 0 || interlace != 0) {
        problem = "a PNG kind this reader does not know";
        return picture;
      }
    } else if (type == "IDAT") {
      packed += bytes.substr(at + 8, length);
    }
    at += 12 + length;
  }
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  // Each unpacked row starts with one filter-type byte, so a row takes stride + 1 bytes.
  std::vector<std::uint8_t> raw((stride + 1) * height);
  uLongf rawSize = raw.size();
  // Width 0 means no IHDR chunk was seen. The unpacked size must match exactly, so a short or long
  // stream counts as a failure too.
  if (width == 0 ||
      uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(packed.data()),
                 packed.size()) != Z_OK ||
      rawSize != raw.size()) {
    problem = "the PNG's image data do not unpack";
    return picture;
  }
  std::vector<std::uint8_t> pixels(stride * height);
  for (int y = 0; y < height; ++y) {
    // Filter 0 adds nothing, 1 adds the byte to the left, 2 adds the byte above, 3 adds their
    // average and 4 adds the Paeth choice. Any other value adds nothing.
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* out = &pixels[y * stride];
    const std::uint8_t* up = y > 0 ? &pixels[(y - 1) * stride] : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      // Here "left" means the same channel of the previous pixel, so it lies channels bytes back.
      // Neighbours outside the image count as 0.
      const int a = i >= static_cast<std::size_t>(channels) ? out[i - channels] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i >= static_cast<std::size_t>(channels) ? up[i - channels] : 0;
      const int predicted = filter == 1   ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                            : filter == 4 ? Paeth(a, b, c)
                                          : 0;
      // The sum wraps modulo 256 through the cast, as the PNG filters require.
      out[i] = static_cast<std::uint8_t>(in[i] + predicted);
    }
  }
  picture.width = width;
  picture.height = height;
  picture.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    for (int k = 0; k < 4; ++k) {
      // RGB pixels get alpha 255, so At shows them unchanged.
      picture.rgba[i * 4 + k] = k < channels ? pixels[i * channels + k] : 255;
    }
  }
  return picture;
}
