/*
 * Formats text and detail with a single fprintf call, then flushes standard error.
 */
#include "common/say_line.h"

#include <cstdio>

void SayLine(const char* text, const char* detail) {
  std::fprintf(stderr, "%s%s\n", text, detail);
  std::fflush(stderr);
}
