#!/usr/bin/python3
"""Write benchmark: one-word writes, each scoped to one paragraph, on text documents of 50 pages
(1,000 paragraphs with a bold and an italic span each) and of 200 pages (4,000 such paragraphs),
with one editor connected, against the real host.

Usage: agent_write_bench.py PROGRAM EDITOR_BLOB [WRITES]
For each document, WRITES writes (default 200) on paragraphs spread over the whole text, after a
few unmeasured ones; prints the median and the 99th percentile of the time from sending a write
to its reply.
"""

import asyncio
import json
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import host_integration as hi  # noqa: E402

WARM_UP = 10


def pages(paragraphs):
    return "<document>\n" + "".join(
        f'<p>Paragraph {i} of the report, where the figures of the quarter are <span '
        f'bold="true">set out</span> and <span italic="true">compared</span> with the year '
        f'before, line by line.</p>\n' for i in range(paragraphs)) + "</document>\n"


async def write(c, editor, n, element, find, replace):
    request = {"id": n, "type": "write", "documentId": "v1",
               "edits": [{"elementId": element, "find": find, "replace": replace}]}
    start = time.perf_counter()
    await c.ws.send(json.dumps(request))
    while True:
        reply = json.loads(await asyncio.wait_for(c.ws.recv(), 60))
        if reply.get("id") == n:
            break
    elapsed = time.perf_counter() - start
    assert "result" in reply, reply
    await editor.ws.recv()
    return elapsed


async def bench(paragraphs, writes):
    d, host, c = await hi.with_text_document(pages(paragraphs))
    editor = await hi.Editor.join(host, "v1", d)
    source = await hi.whole_source(c, "v1")
    ids = re.findall(r'<p id="([^"]+)">', source)
    assert len(ids) == paragraphs, len(ids)
    times = []
    for n in range(WARM_UP + writes):
        # Paragraphs spread over the text; each is written once, so every write changes it.
        element = ids[(n * 7919) % paragraphs]
        elapsed = await write(c, editor, n, element, "figures", "numbers")
        if n >= WARM_UP:
            times.append(elapsed)
    times.sort()
    print(f"{paragraphs // 20} pages ({paragraphs} paragraphs, {len(source)} scalar values of "
          f"source): {writes} one-word writes, median {statistics.median(times) * 1000:.2f} ms, "
          f"99th percentile {times[int(len(times) * 0.99)] * 1000:.2f} ms")
    for ws in (editor.ws, c.ws):
        await ws.close()
    await host.stop_writing_anything()


def main():
    hi.PROGRAM, hi.EDITOR_BLOB = sys.argv[1], sys.argv[2]
    writes = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    for paragraphs in (1000, 4000):
        asyncio.run(bench(paragraphs, writes))


if __name__ == "__main__":
    main()
