// One echo request to one report line.
#pragma once

#include "common/exit_status.h"
#include "platform.h"

// A probe's result: kStatusOk, or the exit status of the failure that ends the run.
typedef ExitStatus ProbeStatus;

constexpr int kReportLineSize = 256;
typedef char ReportLine[kReportLineSize];

constexpr int kMaxTargetLength = 255;
constexpr int kMaxPayloadSize = 65500;
constexpr DWORD kReplyWaitMs = 5000;

// Sends one echo request of payloadSize bytes (0 to kMaxPayloadSize) to target and, on kStatusOk,
// leaves one line ending in a line feed in line. Any other status has written its message to
// standard error and left line untouched.
ProbeStatus ProbeOnce(const char* target, ReportLine line, int payloadSize);

// The line for an answer record: payloadSize is the size asked for, sentAt the local time the
// request left (its milliseconds are not shown).
void FormatReportLine(const ICMP_ECHO_REPLY* reply, int payloadSize, const SYSTEMTIME* sentAt,
                      ReportLine line);
void FormatNoAnswerLine(ReportLine line);
