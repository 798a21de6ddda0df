// The tool's messages: each one line on standard error.
#pragma once

// Writes one whole line to standard error at once, text then detail, and flushes it, so that
// it stands before whatever the tool writes next.
void SayLine(const char* text, const char* detail = "");
