// The usage screen, as the tool writes it when run without arguments.
#pragma once

inline constexpr char kUsageScreen[] =
    "\n"
    "Usage: vakto [-l size] [-t] [-x file_name] target_name\n"
    "\n"
    "Options:\n"
    "     -t             Ping the specified host until stopped.\n"
    "                    To stop - type Control-C.\n"
    "     -n count       Number of echo requests to send.\n"
    "     -l size        Send buffer size.\n"
    "     -x file_name   Save Messages to logfile <file_name>;\n"
    "     -y time(ms)    ICMP Send Interval in miliseconds.\n"
    "\n";
