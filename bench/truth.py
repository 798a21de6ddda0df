#!/usr/bin/env python3
"""Ground truth for round-trip times and timestamps: the kernel's own time stamps of each echo
request and answer as they cross a TUN device, against what a tool printed.

  truth.py capture DEVICE FILE      stamps every ICMP echo packet on DEVICE until SIGTERM
  truth.py rtt KIND CAPTURE OUTPUT  one line of figures for a run (KIND: vakto, ping, fping)
  truth.py second CAPTURE OUTPUT    how many vakto lines show a second other than their request's
"""
import math
import re
import signal
import socket
import struct
import sys
import time

SO_RCVBUFFORCE = 33
SO_TIMESTAMPNS = 35
ETH_P_ALL = 0x0003


def capture(device, path):
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_ALL))
    # The force variant passes net.core.rmem_max: a capture starved by a loaded machine must not
    # drop requests, or the lines after a gap pair with the wrong requests.
    sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 8 << 20)
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    sock.bind((device, 0))
    records = []
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    sock.settimeout(0.05)
    print("ready", flush=True)
    # Once told to stop, what is still queued is read too: a capture that a loaded machine kept
    # waiting holds the last requests there, and the lines after a gap would pair wrongly.
    while True:
        if stop:
            sock.setblocking(False)
        try:
            data, ancillary, _, _ = sock.recvmsg(65536, 64)
        except (socket.timeout, InterruptedError):
            continue
        except BlockingIOError:
            break
        if len(data) < 28 or data[0] >> 4 != 4 or data[9] != 1:
            continue
        header = (data[0] & 0x0F) * 4
        icmp_type = data[header]
        if icmp_type not in (0, 8):
            continue
        identifier, sequence = struct.unpack("!HH", data[header + 4:header + 8])
        stamp = None
        for level, kind, value in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                seconds, nanoseconds = struct.unpack("qq", value[:16])
                stamp = seconds * 1000000000 + nanoseconds
        if stamp is None:
            continue
        records.append((stamp, icmp_type, identifier, sequence))
    with open(path, "w") as out:
        for record in records:
            out.write("%d %d %d %d\n" % record)


def exchanges(path):
    """(request stamp, sequence, true round trip in ms or None) for every request, in order."""
    requests, replies = [], {}
    with open(path) as lines:
        for line in lines:
            stamp, icmp_type, identifier, sequence = map(int, line.split())
            if icmp_type == 8:
                requests.append((stamp, identifier, sequence))
            else:
                replies.setdefault((identifier, sequence), []).append(stamp)
    result = []
    for stamp, identifier, sequence in sorted(requests):
        later = [r for r in replies.get((identifier, sequence), []) if r >= stamp]
        result.append((stamp, sequence, (min(later) - stamp) / 1e6 if later else None))
    return result


def paired(kind, truth, printed):
    """(true ms, printed ms) per request. vakto's sequence numbers are random and it sends one
    request at a time: its lines pair with the requests in order. ping numbers its lines with
    the sequence number it sent, from 1; fping with the one it sent, from 0."""
    if kind == "vakto":
        if len(truth) != len(printed):
            print("(%d requests captured for %d lines)" % (len(truth), len(printed)), end=" ")
        return [(true_ms, shown) for (_, _, true_ms), shown in zip(truth, printed)]
    first = 1 if kind == "ping" else 0
    by_sequence = {sequence: true_ms for _, sequence, true_ms in truth}
    return [(by_sequence.get((first + i) & 0xFFFF), shown) for i, shown in enumerate(printed)]


def printed_times(kind, path):
    """The round-trip times a tool printed, in ms, one per request (None: no answer)."""
    text = open(path, errors="replace").read().splitlines()
    if kind == "vakto":
        times = []
        for line in text:
            match = re.search(r"time:(-?\d+)ms", line)
            if match:
                times.append(float(match.group(1)))
            elif line.startswith("Failed to get response."):
                times.append(None)
        return times
    if kind == "ping":
        found = {}
        for line in text:
            match = re.search(r"icmp_seq=(\d+) .*time=([\d.]+) ms", line)
            if match:
                found.setdefault(int(match.group(1)), float(match.group(2)))
        count = max(found) if found else 0
        return [found.get(i) for i in range(1, count + 1)]
    if kind == "fping":
        found = {}
        for line in text:
            match = re.search(r"\[(\d+)\], \d+ bytes, ([\d.]+) ms", line)
            if match:
                found[int(match.group(1))] = float(match.group(2))
        count = max(found) + 1 if found else 0
        return [found.get(i) for i in range(count)]
    raise SystemExit("unknown kind " + kind)


def rtt(kind, capture_path, output_path):
    truth = exchanges(capture_path)
    printed = printed_times(kind, output_path)
    errors, misses = [], []
    for true_ms, shown in paired(kind, truth, printed):
        if true_ms is None or shown is None:
            continue
        errors.append(shown - true_ms)
        # Exact: the printed time in whole milliseconds is the true one, cut; ping and fping
        # print a fraction, cut here the same way.
        if math.floor(shown) != math.floor(true_ms):
            misses.append("%g/%.3f" % (shown, true_ms))
    compared = len(errors)
    share = 100.0 * (compared - len(misses)) / compared if compared else 0
    print("%-5s lines %3d, compared %3d, exact %5.1f %%, error %+.3f to %+.3f ms, off by >= 2 ms:"
          " %d%s" % (kind, len(printed), compared, share, min(errors, default=0),
                     max(errors, default=0), sum(abs(e) >= 2 for e in errors),
                     "; misses (printed/true): " + " ".join(misses[:6]) if misses else ""))


def second(capture_path, output_path):
    # Answered lines pair with answered requests, in order. A request that a loaded machine
    # dropped before the device (its line says "Failed to get response.") is then no gap.
    answered = [stamp for stamp, _, true_ms in exchanges(capture_path) if true_ms is not None]
    shown = []
    for line in open(output_path, errors="replace"):
        match = re.search(r" at (\d{4}/\d\d/\d\d-\d\d:\d\d:\d\d)", line)
        if match:
            shown.append(match.group(1))
    if len(answered) - len(shown) not in (0, 1):
        # With one missing, every later pair would be wrong. The one answer more is the one in
        # flight when the run was stopped.
        print("second: %d answered lines for %d answered requests: not compared"
              % (len(shown), len(answered)))
        return
    differ = earlier = 0
    for stamp, text in zip(answered, shown):
        sent = time.strftime("%Y/%m/%d-%H:%M:%S", time.localtime(stamp // 1000000000))
        if text != sent:
            differ += 1
            earlier += text < sent
    print("second: %d answered lines compared, %d (%.2f %%) show another second than their"
          " request's (%d the second before)"
          % (len(shown), differ, 100.0 * differ / len(shown) if shown else 0, earlier))


if __name__ == "__main__":
    if sys.argv[1:2] == ["capture"]:
        capture(sys.argv[2], sys.argv[3])
    elif sys.argv[1:2] == ["rtt"]:
        rtt(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1:2] == ["second"]:
        second(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit(__doc__)
