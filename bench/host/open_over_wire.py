#!/usr/bin/python3
"""Reply times of the open request over the WebSocket, against the real office host.

Usage: open_over_wire.py PROGRAM [ROUNDS]
Opens (and closes) a 50-page text document and imports a 10,000-row CSV file (the import's native
file is removed between rounds), and prints the median and best reply time of each.
"""

import asyncio
import json
import os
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


def csv_rows():
    rows = "".join(f"{r % 7},{r % 100},{r % 3},{r},{r % 11}.5,{r % 2},{r % 5},good\n"
                   for r in range(10000))
    return "visits,coinsurance,plan,incentive,deductible,limitation,chronic,health\n" + rows


async def ask(ws, request):
    await ws.send(json.dumps(request))
    while True:
        reply = json.loads(await ws.recv())
        if reply.get("id") == request["id"]:
            return reply


async def main(program, rounds):
    folder = os.path.realpath(tempfile.mkdtemp(prefix="open-over-wire-"))
    try:
        with open(f"{folder}/report.vdoc", "w") as f:
            f.write(fifty_pages())
        with open(f"{folder}/table.csv", "w") as f:
            f.write(csv_rows())
        proc = await asyncio.create_subprocess_exec(program, stdin=asyncio.subprocess.PIPE,
                                                    stdout=asyncio.subprocess.PIPE)
        hello = json.loads(await proc.stdout.readline())
        ws = await websockets.connect(f"ws://127.0.0.1:{hello['port']}/", max_size=None)
        await ws.send(json.dumps({"token": hello["token"]}))
        next_id = 0
        for name in ("report.vdoc", "table.csv"):
            times = []
            for _ in range(rounds):
                next_id += 1
                start = time.perf_counter()
                reply = await ask(ws, {"id": next_id, "type": "open", "path": f"{folder}/{name}"})
                times.append(time.perf_counter() - start)
                next_id += 1
                await ask(ws, {"id": next_id, "type": "close",
                               "documentId": reply["result"]["id"]})
                if name.endswith(".csv"):
                    os.remove(f"{folder}/table.vsheet")
            print(f"open {name}: median {statistics.median(times) * 1000:.1f} ms, "
                  f"best {min(times) * 1000:.1f} ms over {rounds} rounds")
        await ws.close()
        proc.stdin.close()
        await proc.wait()
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 10))
