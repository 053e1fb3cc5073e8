#!/usr/bin/env python3
"""A sound card for tests: the ALSA file plugin pipes what it plays here.

Usage: paced_sink.py OUT BYTES_PER_SECOND REPORT

Takes the stream from standard input no faster than a card of that rate
plays it, writes it to OUT, and at the end writes to REPORT how many times it
ran dry (data came more than 50 ms after the card needed it).
"""
import fcntl
import os
import sys
import time


def main():
    out_path, byte_rate, report_path = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    chunk = max(256, int(byte_rate / 500))  # about 2 ms at a time
    # A card holds little ahead of what it plays; so does the pipe then.
    try:
        fcntl.fcntl(0, getattr(fcntl, "F_SETPIPE_SZ", 1031), 4096)
    except OSError:
        pass
    start = None
    taken = 0
    dry = 0
    with open(out_path, "wb") as out:
        while True:
            data = os.read(0, chunk)
            if not data:
                break
            now = time.monotonic()
            if start is None:
                start = now
            elif now > start + taken / byte_rate + 0.05:
                dry += 1
                start = now - taken / byte_rate
            out.write(data)
            taken += len(data)
            delay = start + taken / byte_rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
    with open(report_path, "w") as report:
        report.write("%d\n" % dry)


if __name__ == "__main__":
    main()
