#!/usr/bin/python3
"""Relay benchmark: one editor sends 10,000 small updates to the real host, two others receive.

Usage: editor_relay_bench.py PROGRAM EDITOR_BLOB
Prints the updates relayed per second and the 99th-percentile relay latency (send to receipt).
"""

import asyncio
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import host_integration as hi  # noqa: E402

COUNT = 10000


async def bench():
    d, host, c = await hi.with_text_document()
    sender = await hi.Editor.join(host, "v1", d)
    receivers = [await hi.Editor.join(host, "v1", d) for _ in range(2)]
    script = "".join(f"text body {i} x\n" for i in range(COUNT))
    data = hi.run_editor_blob(["--each", *sender.blobs], script)
    blobs, at = [], 0
    while at < len(data):
        n = int.from_bytes(data[at:at + 4], "big")
        blobs.append(data[at + 4:at + 4 + n])
        at += 4 + n
    assert len(blobs) == COUNT
    sent_at = [0.0] * COUNT
    latencies = []

    async def receive(ws):
        for i in range(COUNT):
            message = await asyncio.wait_for(ws.recv(), 60)
            assert message == blobs[i]
            latencies.append(time.perf_counter() - sent_at[i])

    readers = [asyncio.create_task(receive(e.ws)) for e in receivers]
    start = time.perf_counter()
    for i, blob in enumerate(blobs):
        sent_at[i] = time.perf_counter()
        await sender.ws.send(blob)
    await asyncio.gather(*readers)
    elapsed = time.perf_counter() - start
    latencies.sort()
    print(f"{COUNT} updates relayed to 2 editors in {elapsed:.2f} s: {COUNT / elapsed:.0f} per "
          f"second; relay latency median {statistics.median(latencies) * 1000:.2f} ms, "
          f"99th percentile {latencies[int(len(latencies) * 0.99)] * 1000:.2f} ms")
    for ws in (sender.ws, *[e.ws for e in receivers], c.ws):
        await ws.close()
    await host.stop_writing_anything()


def main():
    hi.PROGRAM, hi.EDITOR_BLOB = sys.argv[1], sys.argv[2]
    asyncio.run(bench())


if __name__ == "__main__":
    main()
