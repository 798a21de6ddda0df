// Reads the pixels of a PNG file as rsvg-convert writes it (8-bit RGB or RGBA, not
// interlaced), so that a test can look at what a chart shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // four bytes a pixel, rows top to bottom
  Rgb At(int x, int y) const;
};

// Empty picture (width 0) and a reason in `problem` when the file is not such a PNG.
Picture ReadPng(const std::string& bytes, std::string& problem);
