#!/usr/bin/python3
"""A served copy that records the signals it gets in "signals" beside the fixture ("ready" once it
listens) and exits with status 7 after the third."""

import os
import signal
import sys

record = os.path.join(os.path.dirname(os.environ["TESSAVANT_SIMULATED_DESKTOP"]), "signals")
seen = []


def note(line):
    with open(record, "a") as f:
        f.write(line + "\n")


def on_signal(number, _frame):
    seen.append(signal.Signals(number).name)
    note(seen[-1])
    if len(seen) == 3:
        sys.exit(7)


for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(s, on_signal)
note("ready")
while True:
    signal.pause()
