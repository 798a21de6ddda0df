#include <cstring>

#include "probe/probe.h"

namespace {

// The line is put together by hand rather than by snprintf: formatting was the largest share
// of the tool's own time per request. The text is what
// "Reply from %d.%d.%d.%d: byte=%d time:%dms TTL:%d at %04d/%02d/%02d-%02d:%02d:%02d\n" gives.
struct LineWriter {
  char* text;
  int length;  // kept below kReportLineSize, so the terminator always fits
};

void PutText(LineWriter* out, const char* text) {
  for (; *text != '\0' && out->length < kReportLineSize - 1; ++text) {
    out->text[out->length++] = *text;
  }
}

// A decimal number with at least minDigits digits, zero-filled, as %d and %0Nd write it.
void PutNumber(LineWriter* out, long long value, int minDigits = 1) {
  char text[24];  // filled from its end: 20 digits, a sign and the terminator fit
  char* first = text + sizeof text - 1;
  *first = '\0';
  unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  int count = 0;
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (++count < minDigits || magnitude != 0);
  if (value < 0) {
    *--first = '-';
  }
  PutText(out, first);
}

}  // namespace

void FormatReportLine(const ICMP_ECHO_REPLY* reply, int payloadSize, const SYSTEMTIME* sentAt,
                      ReportLine line) {
  // The address is in network order: its first byte in memory is the first one written.
  unsigned char address[4];
  std::memcpy(address, &reply->Address, sizeof address);
  LineWriter out = {line, 0};
  PutText(&out, "Reply from ");
  for (int i = 0; i < 4; ++i) {
    PutNumber(&out, address[i]);
    PutText(&out, i < 3 ? "." : ": byte=");
  }
  PutNumber(&out, payloadSize);
  PutText(&out, " time:");
  PutNumber(&out, static_cast<int>(reply->RoundTripTime));
  PutText(&out, "ms TTL:");
  PutNumber(&out, reply->Options.Ttl);
  PutText(&out, " at ");
  // year/month/day-hour:minute:second, each part followed by its separator
  const WORD parts[] = {sentAt->wYear, sentAt->wMonth,  sentAt->wDay,
                        sentAt->wHour, sentAt->wMinute, sentAt->wSecond};
  const char* const after[] = {"/", "/", "-", ":", ":", "\n"};
  for (int i = 0; i < 6; ++i) {
    PutNumber(&out, parts[i], i == 0 ? 4 : 2);
    PutText(&out, after[i]);
  }
  line[out.length] = '\0';
}

void FormatNoAnswerLine(ReportLine line) { std::strcpy(line, "Failed to get response.\n"); }
