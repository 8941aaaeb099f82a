#!/usr/bin/python3
"""Write benchmark: 200 writes of one scoped edit each on a text document of about 50 pages
(500 paragraphs of 50 words), with one editor connected, against the real host.

Usage: agent_write_bench.py PROGRAM EDITOR_BLOB
Prints the median and the 99th percentile of the time from sending a write to its reply.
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

WRITES = 200


async def bench():
    words = " ".join(f"lorem{i}" for i in range(49))
    body = "</p>\n<p>".join(f"word{i:03d} {words}" for i in range(500))
    d, host, c = await hi.with_text_document(hi.DOC.format(body))
    editor = await hi.Editor.join(host, "v1", d)
    source = await hi.whole_source(c, "v1")
    ids = re.findall(r'<p id="([^"]+)">word(\d+)', source)
    times = []
    for n in range(WRITES):
        element, number = ids[n]
        request = {"id": n, "type": "write", "documentId": "v1", "edits": [
            {"elementId": element, "find": f"word{number}", "replace": f"edited{number}"}]}
        start = time.perf_counter()
        await c.ws.send(json.dumps(request))
        while True:
            reply = json.loads(await asyncio.wait_for(c.ws.recv(), 60))
            if reply.get("id") == n:
                break
        times.append(time.perf_counter() - start)
        assert "result" in reply, reply
        await editor.ws.recv()
    times.sort()
    print(f"{WRITES} scoped writes on {len(source)} scalar values of source: median "
          f"{statistics.median(times) * 1000:.1f} ms, 99th percentile "
          f"{times[int(len(times) * 0.99)] * 1000:.1f} ms")
    for ws in (editor.ws, c.ws):
        await ws.close()
    await host.stop_writing_anything()


def main():
    hi.PROGRAM, hi.EDITOR_BLOB = sys.argv[1], sys.argv[2]
    asyncio.run(bench())


if __name__ == "__main__":
    main()
