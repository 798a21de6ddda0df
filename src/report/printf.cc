/*
 * Formats in two passes: vsnprintf without a buffer measures the text, then writes it into a
 * string one byte longer for the null.
 */
#include "report/printf.h"

#include <cstdarg>
#include <cstdio>

namespace report {

std::string Printf(const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  std::va_list again;
  // The first pass uses up `values`, so the second reads this copy; a size of 0 or an error leaves
  // the string empty.
  va_copy(again, values);
  const int size = std::vsnprintf(nullptr, 0, format, values);
  va_end(values);
  std::string text;
  if (size > 0) {
    text.resize(static_cast<std::size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();  // the terminating null
  }
  va_end(again);
  return text;
}

}  // namespace report
