#!/usr/bin/python3
"""Reply times of the agent's write request over the WebSocket, against the real office host.

Usage: write_over_wire.py PROGRAM [ROUNDS]
Opens a 50-page text document (1,000 paragraphs with bold and italic words), then sends ROUNDS
write requests, each one edit scoped to the 500th paragraph (alternately made and undone, so
that every request changes the document), and prints the median, 90th percentile and best reply
time.
"""

import asyncio
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

from host_wire import ask, connect, fifty_pages, stop


async def asked(ws, request):
    reply = await ask(ws, request)
    if "error" in reply:
        raise RuntimeError(f"{request['type']} refused: {reply['error']}")
    return reply


async def main(program, rounds):
    folder = os.path.realpath(tempfile.mkdtemp(prefix="write-over-wire-"))
    try:
        with open(f"{folder}/report.vdoc", "w") as f:
            f.write(fifty_pages())
        proc, ws = await connect(program)
        opened = await asked(ws, {"id": 1, "type": "open", "path": f"{folder}/report.vdoc"})
        document = opened["result"]["id"]
        inspected = await asked(ws, {"id": 2, "type": "inspect", "documentId": document,
                                     "limit": 1 << 30})
        ids = re.findall(r'<p id="([^"]+)"', inspected["result"]["xml"])
        element = ids[499]
        pair = ("figures", "numbers")
        times = []
        for n in range(rounds):
            find, replace = pair if n % 2 == 0 else pair[::-1]
            request = {"id": 3 + n, "type": "write", "documentId": document,
                       "edits": [{"elementId": element, "find": find, "replace": replace}]}
            start = time.perf_counter()
            await asked(ws, request)
            times.append(time.perf_counter() - start)
        times.sort()
        print(f"write on {len(inspected['result']['xml'])} characters of source: "
              f"median {statistics.median(times) * 1000:.1f} ms, "
              f"90th percentile {times[int(len(times) * 0.9)] * 1000:.1f} ms, "
              f"best {times[0] * 1000:.1f} ms over {rounds} rounds")
        await stop(proc, ws)
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 50))
