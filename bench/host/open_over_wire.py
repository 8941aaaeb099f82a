#!/usr/bin/python3
"""Reply times of the open request over the WebSocket, against the real office host.

Usage: open_over_wire.py PROGRAM [ROUNDS]
Opens (and closes) a 50-page text document and imports a 10,000-row CSV file (the import's native
file is removed between rounds), and prints the median and best reply time of each.
"""

import asyncio
import os
import shutil
import statistics
import sys
import tempfile
import time

from host_wire import ask, connect, fifty_pages, stop


def csv_rows():
    rows = "".join(f"{r % 7},{r % 100},{r % 3},{r},{r % 11}.5,{r % 2},{r % 5},good\n"
                   for r in range(10000))
    return "visits,coinsurance,plan,incentive,deductible,limitation,chronic,health\n" + rows


async def main(program, rounds):
    folder = os.path.realpath(tempfile.mkdtemp(prefix="open-over-wire-"))
    try:
        with open(f"{folder}/report.vdoc", "w") as f:
            f.write(fifty_pages())
        with open(f"{folder}/table.csv", "w") as f:
            f.write(csv_rows())
        proc, ws = await connect(program)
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
        await stop(proc, ws)
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 10))
