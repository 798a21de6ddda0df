// Every status the tool can end with. The probe's results are these values too, so that a
// failure ends the run with the status that names it.
#pragma once

typedef int ExitStatus;
constexpr ExitStatus kStatusOk = 0;
constexpr ExitStatus kStatusUsage = 1;  // usage screen, or an argument error
constexpr ExitStatus kStatusNoLibrary = 2;
constexpr ExitStatus kStatusNoAddress = 3;
constexpr ExitStatus kStatusNoEntryPoint = 4;
constexpr ExitStatus kStatusNoService = 5;
constexpr ExitStatus kStatusNoReplyArea = 6;
constexpr ExitStatus kStatusWriteFailed = 7;  // a report line could not be written out
constexpr ExitStatus kStatusNoSockets = 255;
