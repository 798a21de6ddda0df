// printf into a std::string. Declared with the format attribute, so that the compiler checks
// every format against its values: a 64-bit count given to "%zu" reads right on a 64-bit build
// and prints garbage on a 32-bit one.
#pragma once

#include <string>

namespace report {

#ifdef __MINGW32__
#define VAKTO_PRINTF_LIKE [[gnu::format(gnu_printf, 1, 2)]]  // MinGW's own printf, not msvcrt's
#else
#define VAKTO_PRINTF_LIKE [[gnu::format(printf, 1, 2)]]
#endif

VAKTO_PRINTF_LIKE std::string Printf(const char* format, ...);

}  // namespace report
