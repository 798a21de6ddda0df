// Winsock's gethostbyname, as the POSIX build answers it.
#pragma once

#include <netdb.h>

// Answers a dotted IPv4 address itself, by exactly the C library's rules and without a system
// call: a name of digits and dots only, not ending in a dot, is an address when inet_aton takes
// it (127.1, octal parts like 0127) and no host at all otherwise (1.2.3.256), as
// gethostbyname has it. Every other name (0x7f.1, 127.0.0.1., " 127.0.0.1") goes to the
// system's resolver. The record, as gethostbyname's, lasts until the next call.
hostent* WinsockGetHostByName(const char* name);
