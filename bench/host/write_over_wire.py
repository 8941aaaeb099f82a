#!/usr/bin/python3
"""Reply times of the agent's write request over the WebSocket, against the real office host.

Usage: write_over_wire.py PROGRAM [ROUNDS]
Opens a 50-page text document (1,000 paragraphs with bold and italic words), then sends ROUNDS
write requests, each one edit scoped to the 500th paragraph (alternately made and undone, so
that every request changes the document), and prints the median, 90th percentile and best reply
time.
"""

import asyncio
import json
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

import websockets


def fifty_pages():
    paragraphs = "".join(
        f'<p>Paragraph {i} of the report, where the figures of the quarter are <span '
        f'bold="true">set out</span> and <span italic="true">compared</span> with the year '
        f'before, line by line.</p>\n' for i in range(1000))
    return "<document>\n" + paragraphs + "</document>\n"


async def ask(ws, request):
    await ws.send(json.dumps(request))
    while True:
        reply = json.loads(await ws.recv())
        if reply.get("id") == request["id"]:
            if "error" in reply:
                raise RuntimeError(f"{request['type']} refused: {reply['error']}")
            return reply


async def main(program, rounds):
    folder = os.path.realpath(tempfile.mkdtemp(prefix="write-over-wire-"))
    try:
        with open(f"{folder}/report.vdoc", "w") as f:
            f.write(fifty_pages())
        proc = await asyncio.create_subprocess_exec(program, stdin=asyncio.subprocess.PIPE,
                                                    stdout=asyncio.subprocess.PIPE)
        hello = json.loads(await proc.stdout.readline())
        ws = await websockets.connect(f"ws://127.0.0.1:{hello['port']}/", max_size=None)
        await ws.send(json.dumps({"token": hello["token"]}))
        opened = await ask(ws, {"id": 1, "type": "open", "path": f"{folder}/report.vdoc"})
        document = opened["result"]["id"]
        inspected = await ask(ws, {"id": 2, "type": "inspect", "documentId": document,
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
            await ask(ws, request)
            times.append(time.perf_counter() - start)
        times.sort()
        print(f"write on {len(inspected['result']['xml'])} characters of source: "
              f"median {statistics.median(times) * 1000:.1f} ms, "
              f"90th percentile {times[int(len(times) * 0.9)] * 1000:.1f} ms, "
              f"best {times[0] * 1000:.1f} ms over {rounds} rounds")
        await ws.close()
        proc.stdin.close()
        await proc.wait()
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 50))
