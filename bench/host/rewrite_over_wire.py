#!/usr/bin/python3
"""Reply times of agent writes that rewrite the whole body of a text document, against the real
office host.

Usage: rewrite_over_wire.py PROGRAM [ROUNDS]
Opens the 50-page text document (1,000 paragraphs, 150 KB of text), then sends ROUNDS write
requests, each replacing every paragraph but the first, alternately with unrelated paragraphs of
about the same size and with its own again, and prints the median, 90th percentile, best and
worst reply time.
"""

import asyncio
import os
import random
import re
import shutil
import statistics
import sys
import tempfile
import time

from host_wire import ask, connect, fifty_pages, stop


def unrelated_paragraphs(count):
    """`count` paragraphs of words that share letters but hardly a word with the document's."""
    words = ["meadow", "copper", "lantern", "orbit", "velvet", "harbor", "quartz", "mosaic",
             "timber", "saddle", "violet", "gravel", "ember", "nimbus", "parcel", "thistle"]
    rng = random.Random(11)
    return "\n".join("<p>" + " ".join(rng.choice(words) for _ in range(21)) + "</p>"
                     for _ in range(count))


async def body(ws, document, request_id):
    """The source's paragraph lines after the first, as they stand."""
    inspected = await ask(ws, {"id": request_id, "type": "inspect", "documentId": document,
                               "limit": 1 << 30})
    xml = inspected["result"]["xml"]
    start = xml.index("<p", xml.index("</p>"))
    return xml[start:xml.rindex("</p>") + 4]


async def main(program, rounds):
    folder = os.path.realpath(tempfile.mkdtemp(prefix="rewrite-over-wire-"))
    try:
        with open(f"{folder}/report.vdoc", "w") as f:
            f.write(fifty_pages())
        proc, ws = await connect(program)
        opened = await ask(ws, {"id": 1, "type": "open", "path": f"{folder}/report.vdoc"})
        document = opened["result"]["id"]
        own = await body(ws, document, 2)
        text = len(re.sub(r"<[^>]*>", "", own))
        unrelated = unrelated_paragraphs(own.count("<p"))
        times = []
        for n in range(rounds):
            find = await body(ws, document, 3 + 2 * n)
            replace = unrelated if n % 2 == 0 else own
            request = {"id": 4 + 2 * n, "type": "write", "documentId": document,
                       "edits": [{"find": find, "replace": replace}]}
            start = time.perf_counter()
            reply = await ask(ws, request)
            times.append(time.perf_counter() - start)
            if "error" in reply:
                raise RuntimeError(f"the write was refused: {reply['error']}")
        times.sort()
        print(f"whole-body write of {text} characters of text: "
              f"median {statistics.median(times) * 1000:.1f} ms, "
              f"90th percentile {times[int(len(times) * 0.9)] * 1000:.1f} ms, "
              f"best {times[0] * 1000:.1f} ms, worst {times[-1] * 1000:.1f} ms "
              f"over {rounds} rounds")
        await stop(proc, ws)
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 20))
