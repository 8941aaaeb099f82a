#!/usr/bin/python3
"""The README's Python example, run as written against the real host.

Usage: readme_example.py README PROGRAM
Takes the README's first python block, runs it twice in a fresh folder with PROGRAM as the host
it starts: the first run prints the written source and the saved document's Info, the second stops
with the refusal to overwrite notes.vdoc. A third host then opens the saved file and finds the
line the example wrote.
"""

import asyncio
import json
import os
import re
import subprocess
import sys
import tempfile

import websockets


def example(readme):
    with open(readme, encoding="utf-8") as f:
        found = re.search(r"^```python\n(.*?)^```$", f.read(), re.S | re.M)
    if not found:
        sys.exit("the README holds no python block")
    return found.group(1)


def run(script, program, cwd):
    return subprocess.run(["/usr/bin/python3", script, program], cwd=cwd, capture_output=True,
                          text=True, timeout=120)


async def reopened(program, cwd):
    host = subprocess.Popen([program], cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        hello = json.loads(host.stdout.readline())
        async with websockets.connect(f"ws://127.0.0.1:{hello['port']}/") as ws:
            await ws.send(json.dumps({"token": hello["token"]}))
            for id, request in enumerate([{"type": "open", "path": "notes.vdoc"},
                                          {"type": "inspect", "documentId": "v1"}]):
                await ws.send(json.dumps({"id": id, **request}))
                while (reply := json.loads(await ws.recv())).get("id") != id:
                    pass
                if "error" in reply:
                    sys.exit(f"reopening: {reply['error']}")
            return reply["result"]["xml"]
    finally:
        host.stdin.close()
        host.wait(timeout=60)


def main():
    readme, program = sys.argv[1], os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as cwd:
        script = os.path.join(cwd, "example.py")
        with open(script, "w", encoding="utf-8") as f:
            f.write(example(readme))

        first = run(script, program, cwd)
        if first.returncode != 0:
            sys.exit(f"first run failed ({first.returncode}): {first.stderr}")
        *source, info = first.stdout.splitlines()
        if len(source) != 3 or not re.fullmatch(r'<p id="[^"]+">Hello from an agent\.</p>', source[1]):
            sys.exit(f"unexpected source: {first.stdout}")
        if "'revision': 1" not in info or "'dirty': False" not in info:
            sys.exit(f"unexpected Info: {info}")

        second = run(script, program, cwd)
        if second.returncode != 1 or "notes.vdoc already exists" not in second.stderr:
            sys.exit(f"second run: {second.returncode} {second.stderr}")

        xml = asyncio.run(reopened(program, cwd))
        if "Hello from an agent." not in xml:
            sys.exit(f"the saved file holds: {xml}")
    print("ok")


if __name__ == "__main__":
    main()
