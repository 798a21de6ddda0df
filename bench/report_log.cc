// Writes a made-up vakto log for the report benchmark: `lines` lines, one request every
// `step` seconds from 2026/01/01-00:00:00, round-trip times that wander, now and then a run
// of unanswered requests, a router's answer and a route change.
//   report_log LINES STEP > log
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: report_log LINES STEP\n");
    return 1;
  }
  const long long lines = std::atoll(argv[1]);
  const long long step = std::atoll(argv[2]);
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  unsigned long long seed = 12345;
  const auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(seed >> 33);
  };
  std::tm start{};
  start.tm_year = 2026 - 1900;
  start.tm_mday = 1;
  const time_t base = timegm(&start);
  long long outage = 0;
  for (long long i = 0; i < lines; ++i) {
    if (outage == 0 && next() % 5000 == 0) outage = 1 + next() % 30;
    if (outage > 0) {
      --outage;
      std::fputs("Failed to get response.\n", stdout);
      continue;
    }
    const time_t t = base + static_cast<time_t>(i * step);
    std::tm at;
    gmtime_r(&t, &at);
    const unsigned r = next();
    const unsigned ms = 8 + r % 12 + (r % 97 == 0 ? r % 400 : 0);
    const bool router = r % 100003 == 0;
    const int ttl = router ? 254 : (i / 2000000) % 2 ? 63 : 64;
    std::printf("Reply from %s: byte=32 time:%ums TTL:%d at %04d/%02d/%02d-%02d:%02d:%02d\n",
                router ? "198.51.100.1" : "192.0.2.1", ms, ttl, at.tm_year + 1900, at.tm_mon + 1,
                at.tm_mday, at.tm_hour, at.tm_min, at.tm_sec);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
