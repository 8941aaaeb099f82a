"""What the over-the-wire benchmarks share: the 50-page text document, one request and its reply,
and a connection to a freshly started office host."""

import asyncio
import json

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
            return reply


async def connect(program):
    """Starts the host and greets it; returns the process and the open WebSocket."""
    proc = await asyncio.create_subprocess_exec(program, stdin=asyncio.subprocess.PIPE,
                                                stdout=asyncio.subprocess.PIPE)
    hello = json.loads(await proc.stdout.readline())
    ws = await websockets.connect(f"ws://127.0.0.1:{hello['port']}/", max_size=None)
    await ws.send(json.dumps({"token": hello["token"]}))
    return proc, ws


async def stop(proc, ws):
    await ws.close()
    proc.stdin.close()
    await proc.wait()
