// The kernel's files under /proc, as the tests read and write them.
#pragma once

#include <string>

// A counter of this process's network namespace from /proc/self/net/snmp, such as
// SnmpCounter("Icmp", "OutEchos"); -1 when there is no such counter.
long SnmpCounter(const std::string& group, const std::string& name);

// Writes text to a file under /proc or /sys in one write, as the kernel wants it; false when it
// was refused (errno says why).
bool WriteProcFile(const std::string& path, const std::string& text);
