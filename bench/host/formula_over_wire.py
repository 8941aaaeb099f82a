#!/usr/bin/python3
"""Reply times of the formula hand-off over the WebSocket, against the real office host.

Usage: formula_over_wire.py PROGRAM [ROUNDS]
Opens a workbook of 100,000 cells (half numbers, half formulas over them), then times
formulaInput, the formula program as the desktop application's worker runs it (/usr/bin/python3),
and calculated with the program's values; prints the median and best time of each, and how long
a state request sent right behind each of the two requests waited for the documents lock.
"""

import asyncio
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import websockets

ROWS, COLUMNS = 10000, 10


def workbook():
    cells = []
    for r in range(1, ROWS + 1):
        for c in range(COLUMNS):
            letter = chr(ord("A") + c)
            source = str(r * c) if c % 2 == 0 else f"={chr(ord(letter) - 1)}{r}*2"
            cells.append(f'<cell address="{letter}{r}">{source}</cell>\n')
    return '<workbook>\n<sheet name="Sheet1">\n' + "".join(cells) + "</sheet>\n</workbook>\n"


HARNESS = ("import sys\n"
           "names = {'INPUT_JSON': sys.stdin.read()}\n"
           "exec(compile(sys.argv[1], 'formula_program.py', 'exec'), names)\n"
           "sys.stdout.write(names['OUTPUT_JSON'])\n")


class Client:
    def __init__(self, ws):
        self.ws, self.next_id = ws, 0

    async def send(self, **request):
        self.next_id += 1
        request["id"] = self.next_id
        await self.ws.send(json.dumps(request))
        return self.next_id

    async def reply(self, request_id):
        while True:
            reply = json.loads(await self.ws.recv())
            if reply.get("id") == request_id:
                if "error" in reply:
                    sys.exit(f"request {request_id} failed: {reply['error']}")
                return reply["result"]


def report(name, times):
    print(f"{name:>24}: median {statistics.median(times) * 1000:9.1f} ms, "
          f"best {min(times) * 1000:9.1f} ms")


async def main(program, rounds):
    folder = os.path.realpath(tempfile.mkdtemp(prefix="formula-over-wire-"))
    try:
        proc = await asyncio.create_subprocess_exec(program, stdin=asyncio.subprocess.PIPE,
                                                    stdout=asyncio.subprocess.PIPE)
        hello = json.loads(await proc.stdout.readline())
        url = f"ws://127.0.0.1:{hello['port']}/"
        clients = []
        for _ in range(2):
            ws = await websockets.connect(url, max_size=None, ping_interval=None)
            await ws.send(json.dumps({"token": hello["token"]}))
            clients.append(Client(ws))
        c, other = clients
        doc = await c.reply(await c.send(type="open", path=f"{folder}/book.vsheet",
                                         create="vsheet", source=workbook()))
        times = {"formulaInput": [], "state behind formulaInput": [], "program": [],
                 "calculated": [], "state behind calculated": []}
        for _ in range(rounds):
            start = time.perf_counter()
            sent = await c.send(type="formulaInput", documentId=doc["id"])
            waiting = await other.send(type="state")
            asked = time.perf_counter()
            await other.reply(waiting)
            times["state behind formulaInput"].append(time.perf_counter() - asked)
            handed = await c.reply(sent)
            times["formulaInput"].append(time.perf_counter() - start)
            start = time.perf_counter()
            done = subprocess.run(["/usr/bin/python3", "-c", HARNESS, handed["program"]],
                                  input=json.dumps(handed["input"]).encode(), capture_output=True,
                                  check=True)
            times["program"].append(time.perf_counter() - start)
            values = json.loads(done.stdout)["values"]
            cells = sum(len(v) for v in values.values())
            if cells != ROWS * COLUMNS:
                sys.exit(f"the program gave {cells} values")
            start = time.perf_counter()
            sent = await c.send(type="calculated", documentId=doc["id"],
                                revision=handed["revision"], values=values)
            waiting = await other.send(type="state")
            asked = time.perf_counter()
            if await c.reply(sent) is not True:
                sys.exit("the values were refused")
            times["calculated"].append(time.perf_counter() - start)
            await other.reply(waiting)
            times["state behind calculated"].append(time.perf_counter() - asked)
        for name, measured in times.items():
            report(name, measured)
        proc.stdin.close()
        await proc.wait()
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(f"usage: {sys.argv[0]} PROGRAM [ROUNDS]")
    asyncio.run(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else 3))
