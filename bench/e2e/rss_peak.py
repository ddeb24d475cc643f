#!/usr/bin/env python3
"""Samples the summed resident memory (VmRSS) of the given processes every 50 ms until it is
ended (SIGTERM or SIGINT), then prints the highest sum in KiB: the peak of a burst, for
scripts/bench.sh. Prints "sampling" once it has its first sample, so that the caller starts the
burst only then. A process that has gone counts as 0."""
import signal
import sys
import time

peak = 0


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def stop(*_):
    print(peak, flush=True)
    sys.exit(0)


signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)
pids = sys.argv[1:]
peak = sum(rss_kib(pid) for pid in pids)
print("sampling", flush=True)
while True:
    time.sleep(0.05)
    peak = max(peak, sum(rss_kib(pid) for pid in pids))
