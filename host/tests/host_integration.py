#!/usr/bin/python3
"""Drives the real tessavant-office-host over loopback with a WebSocket client.

Usage: host_integration.py PROGRAM CASE
Each case starts its own host, talks to it, closes its standard input and checks the exit status
and everything the host wrote. Every wait is bounded; the bounds are generous because sanitizer
builds on busy machines are slow, and a case normally takes a few seconds.
"""

import asyncio
import json
import os
import re
import resource
import socket
import sys
import time

import websockets

PROGRAM = None
STATE = '{"documents":[],"error":null}'
PREFIX = "tessavant office host: client ended: "
VARIANTS = ("`open`, `save`, `close`, `copy`, `inspect`, `write`, `history`, `view`, "
            "`export`, `deck`, `formulaInput`, `calculated`, `state`")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(actual, expected, what):
    check(actual == expected, f"{what}:\n  got      {actual!r}\n  expected {expected!r}")


class Host:
    """One running host process."""

    async def start(self, stderr=asyncio.subprocess.PIPE, open_files=None):
        """Starts the host. `stderr` may be a descriptor that the case reads itself (or never);
        `open_files` limits the host's descriptors."""
        limit = None
        if open_files is not None:
            def limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
        self.proc = await asyncio.create_subprocess_exec(
            PROGRAM, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
            stderr=stderr, preexec_fn=limit)
        self.greeting = await asyncio.wait_for(self.proc.stdout.readline(), 30)
        hello = json.loads(self.greeting)
        self.port, self.token = hello["port"], hello["token"]
        self.stderr = ""
        self.stderr_reader = asyncio.create_task(self.read_stderr())
        return self

    async def read_stderr(self):
        if self.proc.stderr is None:
            return
        while line := await self.proc.stderr.readline():
            self.stderr += line.decode()

    async def wait_for_stderr(self, expected, seconds=30):
        """Waits until the host has written `expected` to standard error: a connection reports
        its end only after the TCP connection has gone, which may be after the client saw it."""
        deadline = time.monotonic() + seconds
        while len(self.stderr) < len(expected) and time.monotonic() < deadline:
            await asyncio.sleep(0.05)
        check_equal(self.stderr, expected, "standard error")

    def url(self):
        return f"ws://127.0.0.1:{self.port}/"

    async def connect(self):
        return await websockets.connect(self.url(), max_size=None, compression=None,
                                        open_timeout=20, close_timeout=1, ping_interval=None)

    async def control(self, **extra):
        """A greeted control client."""
        ws = await self.connect()
        await ws.send(json.dumps({"token": self.token, **extra}))
        return ws

    async def write(self, data):
        self.proc.stdin.write(data)
        await self.proc.stdin.drain()

    async def quit(self):
        """Sends "quit" and waits for the exit."""
        await self.write(b"quit\n")
        # The final save syncs its files, which can take long on a disk busy with other work.
        check(await self.exited_within(90), "quit did not stop the host")

    async def exited_within(self, seconds):
        try:
            await asyncio.wait_for(self.proc.wait(), seconds)
            return True
        except asyncio.TimeoutError:
            return False

    async def stop(self, expected_stderr="", status=0):
        """Ends standard input; the host must exit with `status` having written only the
        expected lines."""
        await self.wait_for_stderr(expected_stderr)
        await self.stop_writing_anything(status)
        check_equal(self.stderr, expected_stderr, "standard error")

    async def stop_writing_anything(self, status=0):
        """Ends standard input; the host must exit with `status` and write nothing more on
        standard output. Whatever it wrote on standard error is then in self.stderr."""
        if self.proc.returncode is None:
            self.proc.stdin.close()
        check(await self.exited_within(30), "host did not stop after standard input ended")
        check_equal(self.proc.returncode, status, "exit status")
        check_equal(await self.proc.stdout.read(), b"", "standard output after the greeting")
        await self.stderr_reader


async def reply_to(ws, request):
    await ws.send(request)
    return await asyncio.wait_for(ws.recv(), 20)


async def nothing_arrives(ws, seconds):
    try:
        message = await asyncio.wait_for(ws.recv(), seconds)
    except asyncio.TimeoutError:
        return
    raise Failure(f"unexpected message {message!r}")


async def closed_without_close_frame(ws, seconds=20):
    """The host drops the connection: no message and no close frame."""
    try:
        message = await asyncio.wait_for(ws.recv(), seconds)
    except websockets.ConnectionClosed as closed:
        check(closed.rcvd is None, f"the host sent a close frame {closed.rcvd}")
        return
    raise Failure(f"unexpected message {message!r}")


async def closed_by_host(ws):
    """The host ends the connection, with or without a close frame."""
    try:
        message = await asyncio.wait_for(ws.recv(), 30)
    except websockets.ConnectionClosed:
        return
    raise Failure(f"unexpected message {message!r}")


def state_reply(request_id):
    return f'{{"id":{request_id},"result":{STATE},"state":{STATE}}}'


def error_reply(error, request_id="null"):
    return f'{{"error":{json.dumps(error)},"id":{request_id},"state":{STATE}}}'


# Editors ----------------------------------------------------------------------------------------

EDITOR_BLOB = None
UPDATE_PREFIX = "tessavant office host: an editor's update did not apply: "


def run_editor_blob(args, script=""):
    import subprocess
    done = subprocess.run([EDITOR_BLOB, *args], input=script.encode(), capture_output=True,
                          timeout=60)
    check(done.returncode == 0, f"editor_blob failed: {done.stderr.decode()}")
    return done.stdout


class Editor:
    """An editor connection acting as a real replica: the snapshot it joined with and every blob
    it received or made since, replayed by editor_blob."""

    def __init__(self, ws, snapshot, folder):
        self.ws = ws
        self.folder = folder
        self.blobs = []
        self.keep(snapshot)

    @classmethod
    async def join(cls, host, doc_id, folder):
        ws = await host.control(documentId=doc_id)
        first = await asyncio.wait_for(ws.recv(), 20)
        check(isinstance(first, bytes) and first, f"an editor's first message: {first!r}")
        return cls(ws, first, folder)

    def keep(self, blob):
        import tempfile
        fd, path = tempfile.mkstemp(dir=self.folder, suffix=".blob")
        os.write(fd, blob)
        os.close(fd)
        self.blobs.append(path)

    def make(self, script):
        """The updates blob of the script's edits on this replica, kept in the replica."""
        blob = run_editor_blob(self.blobs, script)
        self.keep(blob)
        return blob

    async def edit(self, script):
        blob = self.make(script)
        await self.ws.send(blob)
        return blob

    async def receive(self, seconds=20):
        message = await asyncio.wait_for(self.ws.recv(), seconds)
        check(isinstance(message, bytes), f"a text message {message!r} in place of a blob")
        self.keep(message)
        return message

    def source(self, fmt):
        return run_editor_blob(["--source", fmt, *self.blobs]).decode()


async def saved_source(c, doc_id):
    """The document's native source as the host saves it."""
    await c.result(type="save", documentId=doc_id)
    for entry in (await c.result(type="state"))["documents"]:
        if entry["id"] == doc_id:
            return read_bytes(entry["path"]).decode()
    raise Failure(f"{doc_id} is not open")


async def revision_of(c, doc_id):
    for entry in (await c.result(type="state"))["documents"]:
        if entry["id"] == doc_id:
            return entry["revision"]
    raise Failure(f"{doc_id} is not open")


async def with_text_document(source=None):
    """A scratch folder, a host and a control client with the text document v1 open."""
    d = scratch()
    host = await Host().start()
    c = await control_client(host)
    request = {"source": source} if source is not None else {}
    await c.result(type="open", path=f"{d}/a.vdoc", create="vdoc", **request)
    return d, host, c


async def editor_relay():
    d, host, c = await with_text_document()
    a = await Editor.join(host, "v1", d)
    b = await Editor.join(host, "v1", d)
    sent = await a.edit("text body 0 Hello there")
    check_equal(await b.receive(), sent, "the relayed bytes")
    await nothing_arrives(a.ws, 0.5)
    check_equal(await revision_of(c, "v1"), 1, "revision after one update")
    # What the document already holds changes nothing and goes nowhere.
    await a.ws.send(sent)
    await b.ws.send(sent)
    await nothing_arrives(a.ws, 0.5)
    await nothing_arrives(b.ws, 0.1)
    check_equal(await revision_of(c, "v1"), 1, "revision after the same update again")
    # Bytes that are no blob: one report, and the editor stays connected.
    await a.ws.send(b"not a blob at all")
    await host.wait_for_stderr(UPDATE_PREFIX + "Decode error: (Invalid import data)\n")
    check_equal(await reply_to(a.ws, '{"sync":1}'), '{"synced":1}', "sync after a bad update")
    check_equal(await revision_of(c, "v1"), 1, "revision after bad bytes")
    # Both replicas and a later joiner hold the host's document.
    sent = await b.edit("text body 5 ,")
    check_equal(await a.receive(), sent, "the relay the other way")
    late = await Editor.join(host, "v1", d)
    source = await saved_source(c, "v1")
    check("Hello, there" in source, f"the saved source {source!r}")
    for editor in (a, b, late):
        check_equal(editor.source("vdoc") + "\n", source, "a replica's source")
    for ws in (a.ws, b.ws, late.ws, c.ws):
        await ws.close()
    await host.stop(UPDATE_PREFIX + "Decode error: (Invalid import data)\n")


async def editor_after_close():
    # The editor never reads, so the host is still writing it its snapshot of 12 MiB when the
    # document is closed, and the close frame waits behind it: an update the editor sends after the
    # close's reply then reaches the host with the document gone, whatever the order of events.
    import base64
    d, host, c = await with_text_document(DOC.format(base64.b64encode(os.urandom(9 * MIB)).decode()))
    sock = handshake(host.port, receive_buffer=4096)
    sock.sendall(frame(TEXT, json.dumps({"token": host.token, "documentId": "v1"}).encode()))

    def exactly(n):
        data = bytearray()
        while len(data) < n:
            chunk = sock.recv(min(n - len(data), 1 << 20))
            check(chunk, "connection closed inside a frame")
            data += chunk
        return bytes(data)
    header = await asyncio.to_thread(exactly, 10)  # the snapshot has begun: the editor joined
    check_equal(header[:2], b"\x82\x7f", "the snapshot's frame header")
    check(await c.result(type="close", documentId="v1") is None, "the close's result")
    sock.sendall(frame(BINARY, b"an update"))
    sock.sendall(frame(TEXT, b'{"selection":{"from":1,"to":2}}'))
    line = UPDATE_PREFIX + "document v1 is not open\n"
    await host.wait_for_stderr(line)
    # Read now, the rest of the snapshot comes, then the close frame.
    await asyncio.to_thread(exactly, int.from_bytes(header[2:], "big"))
    opcode, payload = await asyncio.to_thread(read_frame, sock)
    check_equal((opcode, payload[:2], payload[2:]), (0x8, (1000).to_bytes(2, "big"), b"closed"),
                "the close frame")
    sock.close()
    await c.ws.close()
    await host.stop(line)


async def editor_messages():
    d, host, c = await with_text_document()
    a = await Editor.join(host, "v1", d)
    b = await Editor.join(host, "v1", d)
    for text, answer in [('{"sync":5}', '{"synced":5}'),
                         ('{"sync":{"b":1,"a":2}}', '{"synced":{"a":2,"b":1}}'),
                         ('{"sync":null,"x":1}', '{"synced":null}'),
                         ('{"sync":[{"z":"\\u00e9","y":[]},"x"]}',
                          '{"synced":[{"y":[],"z":"\u00e9"},"x"]}')]:
        check_equal(await reply_to(a.ws, text), answer, f"the answer to {text}")
    # Ignored: a selection with a sync, text that is no object, anything else.
    for text in ['{"selection":{"from":1},"sync":1}', '{"selection":[1],"sync":1}', "[1]",
                 "not json", '"sync"', '{"other":1}', '{"sync":1']:
        await a.ws.send(text)
    await a.ws.ping()
    await nothing_arrives(a.ws, 0.5)
    await nothing_arrives(b.ws, 0.1)
    # A state push follows an editor's update on the next autosave tick, not before.
    await a.edit("text body 0 x")
    deadline = time.monotonic() + 30
    while True:
        push = json.loads(await asyncio.wait_for(c.ws.recv(), 30))
        check_equal(push.get("type"), "state", "a push")
        if push["state"]["documents"][0]["revision"] == 1:
            break
        check(time.monotonic() < deadline, "no push of revision 1")
    check_equal(push["state"]["documents"][0]["dirty"], True, "dirty in the push")
    for ws in (a.ws, b.ws, c.ws):
        await ws.close()
    await host.stop()


async def editor_bad_frames():
    # Random and truncated frames never stop the host or change the document.
    import random
    rng = random.Random(7)
    d, host, c = await with_text_document()
    a = await Editor.join(host, "v1", d)
    good = a.make("text body 0 Hello\nmark body 0 5 bold")
    before = await saved_source(c, "v1")
    sent = 0
    for i in range(300):
        if i % 2:
            data = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 200)))
        else:
            data = good[:rng.randrange(len(good))]
        if data and data != good:
            await a.ws.send(data)
            sent += 1
        texts = ['{"selection":' + json.dumps(rng.choice(
                     [[1] * rng.randrange(9), {"from": -1}, {"cells": ["A1"] * 3},
                      {"elements": [1]}, {"text": 5}, None, "x", 1.5])) + "}",
                 json.dumps({"sync": rng.random()})[:rng.randrange(20)]]
        await a.ws.send(rng.choice(texts))
    # Drain the sync answers the random texts may have brought.
    check_equal(await reply_to(a.ws, '{"sync":"end"}') in ('{"synced":"end"}',), True, "alive")
    check_equal(await saved_source(c, "v1"), before, "the document after refused frames")
    check_equal(await revision_of(c, "v1"), 0, "revision after refused frames")
    await c.ws.close()
    await a.ws.close()
    await host.stop_writing_anything()
    lines = host.stderr.splitlines()
    check(all(line.startswith(UPDATE_PREFIX) for line in lines), f"stderr {lines[:3]}")


# Agent edits ------------------------------------------------------------------------------------

DOC = '<document>\n<p>{}</p>\n</document>\n'
DECK = ('<!doctype html>\n<html>\n<head></head>\n<body>\n' +
        ''.join('<section id="s{0}">\n<div id="t{0}" data-role="title" style="left: 10px; '
                'top: 10px; width: 400px; height: 60px"><p>Title {0}</p></div>\n<div id="b{0}" '
                'data-role="body" style="left: 10px; top: 90px; width: 400px; height: 60px">'
                '<p>Body {0}</p></div>\n</section>\n'.format(i) for i in range(3)) +
        '</body>\n</html>\n')


async def synced(editor):
    """Waits until the host has handled everything the editor sent before."""
    check_equal(await reply_to(editor.ws, '{"sync":0}'), '{"synced":0}', "sync")


async def whole_source(c, doc_id):
    result = await c.result(type="inspect", documentId=doc_id, limit=10 ** 9)
    check_equal(result["nextOffset"], None, "nextOffset of the whole source")
    return result.get("xml", result.get("html"))


async def inspect_window():
    d, host, c = await with_text_document(DOC.format("MARK"))
    text = await whole_source(c, "v1")
    await c.result(type="write", documentId="v1",
                   edits=[{"find": "MARK", "replace": "MARK" + "x" * (25000 - len(text))}])
    text = await whole_source(c, "v1")
    check_equal(len(text), 25000, "scalar values of the source")
    for window, xml, next_offset in [
            ({}, text[:20000], 20000),
            ({"offset": None, "limit": None}, text[:20000], 20000),
            ({"limit": None}, text[:20000], 20000),
            ({"offset": 20000}, text[20000:], None),
            ({"offset": 30000}, "", None),
            ({"offset": 24999, "limit": 1}, text[-1], None),
            ({"offset": 10, "limit": 0}, "", 10),
            ({"offset": 2 ** 64 - 1, "limit": 2 ** 64 - 1}, "", None)]:
        result = await c.result(type="inspect", documentId="v1", **window)
        check_equal((result["xml"], result["nextOffset"]), (xml, next_offset), f"window {window}")
        check_equal(result["offset"], window.get("offset") or 0, "offset")
    # Exactly 20000 values: no next window.
    await c.result(type="write", documentId="v1", edits=[{"find": "MARK", "replace": "M"}])
    check_equal(len(await whole_source(c, "v1")), 24997, "the source after shortening")
    await c.result(type="write", documentId="v1",
                   edits=[{"find": "M" + "x" * 4997, "replace": "M"}])
    result = await c.result(type="inspect", documentId="v1")
    check_equal((len(result["xml"]), result["nextOffset"]), (20000, None), "exactly 20000")
    # Characters of two, three and four bytes are counted one each and never cut.
    await c.result(type="open", path=f"{d}/b.vdoc", create="vdoc",
                   source=DOC.format("é€😀" * 500))
    text = await whole_source(c, "v2")
    pieces, offset = [], 0
    while offset is not None:
        result = await c.result(type="inspect", documentId="v2", offset=offset, limit=7)
        check(len(result["xml"]) == 7 or result["nextOffset"] is None, "a window of 7")
        pieces.append(result["xml"])
        offset = result["nextOffset"]
    check_equal("".join(pieces), text, "the windows joined")
    await c.ws.close()
    await host.stop()


async def inspect_selection():
    d, host, c = await with_text_document(DOC.format('Hello <span bold="true">there</span>'))
    fresh = await c.result(type="inspect", documentId="v1")
    check_equal((fresh["selection"], fresh["canUndo"], fresh["canRedo"], fresh["revision"]),
                (None, False, False, 0), "a fresh document")
    editor = await Editor.join(host, "v1", d)
    there = {"xml": '<span bold="true">there</span>'}
    for selection, expected in [({"from": 3, "to": 3}, None),
                                ({"from": 6, "to": 11}, there),
                                ({"from": 1, "to": 2, "cells": ["a", "b", "c"]}, there),
                                ({"from": 1, "to": 2, "elements": [3]}, there),
                                ({"from": 6}, None),
                                ({"from": 0, "to": 11, "slide": 0},
                                 {"xml": '<p>Hello <span bold="true">there</span>'})]:
        await editor.ws.send(json.dumps({"selection": selection}))
        await synced(editor)
        shown = (await c.result(type="inspect", documentId="v1"))["selection"]
        if shown:
            shown["xml"] = re.sub(r' id="[^"]*"', "", shown["xml"])
        check_equal(shown, expected, f"selection {selection}")
    await editor.ws.send('{"selection":{"from":6,"from":6,"to":6}}')
    await synced(editor)
    check_equal((await c.result(type="inspect", documentId="v1"))["selection"]["xml"][:2], "<p",
                "a member named twice leaves the selection as it was")

    # A deck: the selected slide and the elements whose container ids match exactly.
    await c.result(type="open", path=f"{d}/d.vslides", create="vslides", source=DECK)
    deck = await Editor.join(host, "v2", d)
    elements = [line.split() for line in run_editor_blob(
        ["--elements", *deck.blobs]).decode().splitlines()]
    check_equal([(s, e) for s, e, _ in elements],
                [(str(i), f"{r}{i}") for i in range(3) for r in "tb"], "the deck's elements")
    containers = {e: cid for _, e, cid in elements}
    cases = [
        ({"slide": 5}, None),
        ({"slide": 3}, None),
        ({"to": 1}, None),
        ({"slide": 0, "text": ""},
         {"slide": 1, "slideId": "s0", "elements": [], "text": None}),
        ({"slide": 1, "text": "Bo",
          "elements": [containers["b1"], containers["b0"], containers["b1"] + " ", "cid:x",
                       containers["t1"]]},
         {"slide": 2, "slideId": "s1", "elements": ["b1", "t1"], "text": "Bo"}),
    ]
    for selection, expected in cases:
        await deck.ws.send(json.dumps({"selection": selection}))
        await synced(deck)
        result = await c.result(type="inspect", documentId="v2")
        check_equal((result["selection"], result["slideCount"]), (expected, 3),
                    f"deck selection {selection}")
        check("<section" in result["html"], "the deck's html")

    # A workbook shows the selection as it was sent.
    await c.result(type="open", path=f"{d}/s.vsheet", create="vsheet")
    sheet = await Editor.join(host, "v3", d)
    check_equal((await c.result(type="inspect", documentId="v3"))["selection"], None, "none")
    await sheet.ws.send('{"selection":[null,null,null,0,["A1","B2"],["x"],null]}')
    await synced(sheet)
    result = await c.result(type="inspect", documentId="v3")
    check_equal((result["selection"], result["values"]),
                ({"cells": ["A1", "B2"], "elements": ["x"], "from": None, "sheet": 0,
                  "slide": None, "text": None, "to": None}, None), "workbook selection")
    for ws in (editor.ws, deck.ws, sheet.ws, c.ws):
        await ws.close()
    await host.stop()


async def write_requests():
    d, host, c = await with_text_document(DOC.format("alpha beta alpha"))
    editors = [await Editor.join(host, "v1", d) for _ in range(2)]
    before = await whole_source(c, "v1")
    for edits, error in [
            ([{"find": "gamma", "replace": "x"}], "no edits were made: edit 1: "),
            ([{"find": "alpha", "replace": "x"}], "no edits were made: edit 1: "),
            ([{"find": "beta", "replace": "x"}, {"find": "beta", "replace": "y"}],
             "no edits were made: edit 2: "),
            ([{"find": "beta", "replace": "x", "elementId": "nowhere"}],
             "no edits were made: edit 1: there is no element nowhere"),
            ([{"find": "beta", "replace": "<p>"}], "no edits were made: ")]:
        message = await c.error(type="write", documentId="v1", edits=edits)
        check(message.startswith(error), f"{edits}: {message!r}")
        check_equal(await whole_source(c, "v1"), before, "the source after a refused write")
    check_equal((await c.result(type="inspect", documentId="v1"))["revision"], 0, "revision")
    for editor in editors:
        await nothing_arrives(editor.ws, 0.2)
    # The second edit finds what only the first one wrote.
    c.next_id += 1
    await c.ws.send(json.dumps({"id": c.next_id, "type": "write", "documentId": "v1", "edits": [
        {"find": "beta", "replace": "gamma"}, {"find": "gamma alpha", "replace": "delta"}]}))
    # An autosave tick may announce the new state before the reply's own announcement does.
    first, second = [json.loads(await asyncio.wait_for(c.ws.recv(), 20)) for _ in range(2)]
    reply, push = (second, first) if first.get("type") == "state" else (first, second)
    check_equal(reply["result"], {"revision": 1}, "the write's result")
    check_equal((push["type"], push["state"]["documents"][0]["revision"],
                 push["state"]["documents"][0]["dirty"]), ("state", 1, True), "the push")
    for editor in editors:
        await editor.receive()
        await nothing_arrives(editor.ws, 0.2)
    after = await whole_source(c, "v1")
    check("alpha delta" in after and "beta" not in after, f"the source {after!r}")
    for editor in editors:
        check_equal(editor.source("vdoc"), after, "an editor's replica")
    result = await c.result(type="inspect", documentId="v1")
    check_equal((result["canUndo"], result["canRedo"]), (True, False), "undo after a write")
    # An empty list of edits still makes a revision.
    check_equal(await c.result(type="write", documentId="v1", edits=[]), {"revision": 2}, "empty")
    check_equal(await whole_source(c, "v1"), after, "the source after no edits")
    check_equal(await c.error(type="write", documentId="v9", edits=[]), "document v9 is not open",
                "an unknown document")
    for ws in (*[e.ws for e in editors], c.ws):
        await ws.close()
    await host.stop()


async def history_requests():
    d, host, c = await with_text_document(DOC.format("one"))
    editors = [await Editor.join(host, "v1", d) for _ in range(2)]
    original = await whole_source(c, "v1")
    check_equal(await c.error(type="history", documentId="v1", redo=False),
                "there is no agent edit to undo", "undo on a fresh document")
    check_equal(await c.result(type="write", documentId="v1",
                               edits=[{"find": "one", "replace": "two"}]), {"revision": 1}, "write")
    edited = await whole_source(c, "v1")
    check_equal(await c.error(type="history", documentId="v1", redo=True),
                "there is no agent edit to redo", "redo right after a write")
    for editor in editors:
        await editor.receive()
    for redo, revision, source in [(False, 2, original), (True, 3, edited), (False, 4, original)]:
        check_equal(await c.result(type="history", documentId="v1", redo=redo),
                    {"revision": revision}, f"history redo={redo}")
        check_equal(await whole_source(c, "v1"), source, "the source after history")
        for editor in editors:
            await editor.receive()
            await nothing_arrives(editor.ws, 0.1)
            check_equal(editor.source("vdoc"), source, "an editor's replica after history")
    result = await c.result(type="inspect", documentId="v1")
    check_equal((result["canUndo"], result["canRedo"]), (False, True), "after the last undo")
    # An editor's own typing is no agent edit to undo.
    sent = await editors[0].edit("text body 0 typed ")
    check_equal(await editors[1].receive(), sent, "the relay")
    check_equal(await c.result(type="history", documentId="v1", redo=True), {"revision": 6},
                "redo over the editor's change")
    check_equal(await c.result(type="history", documentId="v1", redo=False), {"revision": 7},
                "undo of the redo")
    check_equal(await c.error(type="history", documentId="v1", redo=False),
                "there is no agent edit to undo", "only the editor's change is left")
    check("typed one" in await whole_source(c, "v1"), "the editor's change stays")
    for ws in (*[e.ws for e in editors], c.ws):
        await ws.close()
    await host.stop()


# Formulas ---------------------------------------------------------------------------------------

FORMULA_PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                               "formats", "formula_program.py")
BOOK = ('<workbook>\n<sheet name="Sheet1">\n<cell address="A1">2</cell>\n'
        '<cell address="A2">=A1*3</cell>\n</sheet>\n<sheet id="b" name="B">\n</sheet>\n'
        '</workbook>\n')


def run_formula_program(program, given):
    """What the desktop application's worker does: the program run by /usr/bin/python3 with its
    global INPUT_JSON set, its global OUTPUT_JSON read afterwards."""
    import subprocess
    harness = ("import json, sys\n"
               "names = {'INPUT_JSON': sys.stdin.read()}\n"
               "exec(compile(sys.argv[1], 'formula_program.py', 'exec'), names)\n"
               "sys.stdout.write(names['OUTPUT_JSON'])\n")
    done = subprocess.run(["/usr/bin/python3", "-c", harness, program],
                          input=json.dumps(given).encode(), capture_output=True, timeout=120)
    check(done.returncode == 0, f"the formula program failed: {done.stderr.decode()}")
    return json.loads(done.stdout)["values"]


def compact(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


async def formula_input():
    d = scratch()
    host = await Host().start()
    c = await control_client(host)
    await c.result(type="open", path=f"{d}/s.vsheet", create="vsheet", source=BOOK)
    await c.result(type="open", path=f"{d}/t.vdoc", create="vdoc")
    await c.result(type="open", path=f"{d}/d.vslides", create="vslides")
    first = await c.result(type="formulaInput", documentId="v1")
    check_equal(sorted(first), ["input", "program", "revision"], "the result's keys")
    check_equal(first["revision"], 0, "revision right after open")
    check_equal(first["program"].encode(), read_bytes(FORMULA_PROGRAM), "the program text")
    sheets = first["input"]["sheets"]
    check_equal([(s["name"], sorted(s["cells"])) for s in sheets],
                [("Sheet1", ["A1", "A2"]), ("B", [])], "the input's sheets")
    check_equal(sheets[1]["id"], "b", "a sheet's id")
    check_equal(sheets[0]["cells"]["A2"]["source"], "=A1*3", "a formula's source")
    check_equal(await c.result(type="formulaInput", documentId="v1"), first, "a second reply")
    for doc_id in ("v2", "v3"):
        check_equal(await c.error(type="formulaInput", documentId=doc_id),
                    "only spreadsheets have formulas", f"formulaInput of {doc_id}")
    check_equal(await c.error(type="formulaInput", documentId="v9"), "document v9 is not open",
                "an unknown document")
    # The worker's values come back for the revision they were computed for.
    values = run_formula_program(first["program"], first["input"])
    sheet1 = sheets[0]["id"]
    check_equal(values, {sheet1: {"A1": {"value": 2}, "A2": {"value": 6}}, "b": {}},
                "the program's values")
    check_equal(await c.result(type="calculated", documentId="v1", revision=0, values=values),
                True, "calculated for revision 0")
    inspected = await c.result(type="inspect", documentId="v1")
    check_equal(inspected["values"], {sheet1: {"A1": {"error": None, "value": 2},
                                               "A2": {"error": None, "value": 6}}, "b": {}},
                "the values inspect shows")
    # Nothing of this changes the state: no push follows either request.
    for request in ({"type": "formulaInput", "documentId": "v1"},
                    {"type": "calculated", "documentId": "v1", "revision": 0, "values": values}):
        await c.ask(**request)
        await nothing_arrives(c.ws, 0.3)
    await c.ws.close()
    await host.stop()


async def calculated_values():
    d = scratch()
    host = await Host().start()
    c = await control_client(host)
    await c.result(type="open", path=f"{d}/s.vsheet", create="vsheet", source=BOOK)
    sheet1 = (await c.result(type="formulaInput", documentId="v1"))["input"]["sheets"][0]["id"]
    editors = [await Editor.join(host, "v1", d) for _ in range(2)]
    values = {sheet1: {"A2": {"value": 6}, "A10": {"value": "x", "error": None},
                       "B1": {"value": None, "error": "#DIV/0!"}},
              "b": {"A1": {"value": [1, {"z": 1, "a": 2}]}}}
    written = {sheet1: {"A10": {"error": None, "value": "x"},
                        "A2": {"error": None, "value": 6},
                        "B1": {"error": "#DIV/0!", "value": None}},
               "b": {"A1": {"error": None, "value": [1, {"a": 2, "z": 1}]}}}
    message = compact({"calculated": written})
    check(message.index('"A10"') < message.index('"A2"') < message.index('"B1"'), "key order")
    check_equal(await c.result(type="calculated", documentId="v1", revision=0, values=values),
                True, "calculated for the current revision")
    for editor in editors:
        check_equal(await asyncio.wait_for(editor.ws.recv(), 20), message, "the editor message")
    # Values for any revision but the current one: false, nothing stored or sent.
    for revision in (1, 2 ** 64 - 1):
        check_equal(await c.result(type="calculated", documentId="v1", revision=revision,
                                   values={}), False, f"calculated for revision {revision}")
    for editor in editors:
        await nothing_arrives(editor.ws, 0.3)
    check_equal((await c.result(type="inspect", documentId="v1"))["values"], written, "kept")
    # An editor that joins now gets the values right after its snapshot.
    late = await Editor.join(host, "v1", d)
    check_equal(await asyncio.wait_for(late.ws.recv(), 20), message, "after the snapshot")
    editors.append(late)
    # A write makes the values stale: inspect shows none, old values are refused.
    check_equal(await c.result(type="write", documentId="v1",
                               edits=[{"find": ">2<", "replace": ">3<"}]), {"revision": 1}, "write")
    for editor in editors:
        await editor.receive()
    check_equal((await c.result(type="inspect", documentId="v1"))["values"], None, "stale values")
    check_equal(await c.result(type="calculated", documentId="v1", revision=0, values=values),
                False, "values one revision behind")
    for editor in editors:
        await nothing_arrives(editor.ws, 0.3)
    after = await Editor.join(host, "v1", d)
    await nothing_arrives(after.ws, 0.5)
    editors.append(after)
    # New values replace the old ones whole: a sheet left out is gone.
    check_equal(await c.result(type="calculated", documentId="v1", revision=1,
                               values={sheet1: {"A2": {"value": 9}}}), True, "new values")
    check_equal(await c.result(type="calculated", documentId="v1", revision=1,
                               values={"b": {"A1": {"value": 1.5}}}), True, "replacing values")
    replaced = {"b": {"A1": {"error": None, "value": 1.5}}}
    for editor in editors:
        check_equal(await asyncio.wait_for(editor.ws.recv(), 20),
                    compact({"calculated": {sheet1: {"A2": {"error": None, "value": 9}}}}),
                    "the first new message")
        check_equal(await asyncio.wait_for(editor.ws.recv(), 20),
                    compact({"calculated": replaced}), "the replacing message")
    check_equal((await c.result(type="inspect", documentId="v1"))["values"], replaced, "replaced")
    # The kind is not checked: a text document's values are kept and sent alike.
    await c.result(type="open", path=f"{d}/t.vdoc", create="vdoc")
    text_editor = await Editor.join(host, "v2", d)
    check_equal(await c.result(type="calculated", documentId="v2", revision=0, values=values),
                True, "calculated of a text document")
    check_equal(await asyncio.wait_for(text_editor.ws.recv(), 20), message, "its editor message")
    check_equal(await c.error(type="calculated", documentId="v9", revision=0, values={}),
                "document v9 is not open", "an unknown document")
    for ws in (*[e.ws for e in editors], text_editor.ws, c.ws):
        await ws.close()
    await host.stop()


async def running_total_formulas():
    """A column of 100,000 running totals (B2 = B1 + A2, ...) goes to the formula program through
    formulaInput, as the worker runs it; every total comes back right and calculated keeps them."""
    d = scratch()
    rows = 100000
    lines = ["<workbook>", '<sheet id="t" name="Totals">']
    for r in range(1, rows + 1):
        lines.append(f'<cell address="A{r}">{r}</cell>')
        lines.append(f'<cell address="B{r}">' + ("=A1" if r == 1 else f"=B{r - 1}+A{r}") +
                     "</cell>")
    lines += ["</sheet>", "</workbook>"]
    write_bytes(f"{d}/totals.vsheet", ("\n".join(lines) + "\n").encode())
    host = await Host().start()
    c = await control_client(host)
    doc_id = (await c.result(type="open", path=f"{d}/totals.vsheet"))["id"]
    given = await c.result(type="formulaInput", documentId=doc_id)
    check_equal(len(given["input"]["sheets"][0]["cells"]), 2 * rows, "cells handed over")
    values = run_formula_program(given["program"], given["input"])
    totals = values["t"]
    for r in range(1, rows + 1):
        if totals[f"B{r}"] != {"value": r * (r + 1) // 2}:
            raise Failure(f"B{r} is {totals[f'B{r}']!r}")
    check_equal(await c.result(type="calculated", documentId=doc_id,
                               revision=given["revision"], values=values), True, "calculated")
    kept = (await c.result(type="inspect", documentId=doc_id, limit=0))["values"]["t"]
    check_equal(kept["B100000"], {"error": None, "value": 5000050000}, "the last total kept")
    check_equal(len(kept), 2 * rows, "values kept")
    await c.ws.close()
    await host.stop()


def widths_in(source):
    return {int(i): float(w) for i, w in
            re.findall(r'<column index="([0-9]+)" width="([0-9.]+)"/>', source)}


async def exported_widths():
    """A workbook exported to XLSX and ODS and each export opened again, three times over: the
    widths stay (XLSX keeps whole pixels)."""
    d = scratch()
    widths = {0: 32, 1: 64, 2: 100, 3: 120.5, 4: 333.75, 6: 999, 7: 1000}
    source = ('<workbook>\n<sheet id="s" name="Sheet1">\n' +
              "".join(f'<column index="{i}" width="{w}"/>\n' for i, w in widths.items()) +
              '<cell address="A1">Item</cell>\n<cell address="B1">2</cell>\n'
              '<cell address="C1" officeFormula="true">=B1*3</cell>\n</sheet>\n</workbook>\n')
    host = await Host().start()
    c = await control_client(host)
    first = (await c.result(type="open", path=f"{d}/w.vsheet", create="vsheet",
                            source=source))["id"]
    for ext, kept in (("xlsx", {i: float(int(w)) for i, w in widths.items()}),
                      ("ods", {i: float(w) for i, w in widths.items()})):
        doc_id = first
        for trip in range(1, 4):
            given = await c.result(type="formulaInput", documentId=doc_id)
            values = run_formula_program(given["program"], given["input"])
            await c.result(type="calculated", documentId=doc_id, revision=given["revision"],
                           values=values)
            path = f"{d}/{ext}{trip}.{ext}"
            await c.result(type="export", documentId=doc_id, path=path)
            doc_id = (await c.result(type="open", path=path))["id"]
            check_equal(widths_in(await whole_source(c, doc_id)), kept,
                        f"widths after trip {trip} through {ext}")
    await c.ws.close()
    await host.stop()


async def sheet_names_of_editors_apart():
    """Two editors each add a sheet "Sheet2" before either sees the other's: the host applies both,
    every replica shows the same unique names, the workbook saves, and after a restart the file
    opens with those names."""
    d = scratch()
    host = await Host().start()
    c = await control_client(host)
    path = f"{d}/book.vsheet"
    await c.result(type="open", path=path, create="vsheet")
    editors = [await Editor.join(host, "v1", d) for _ in range(2)]
    blobs = [editor.make("sheet Sheet2") for editor in editors]
    for editor, blob in zip(editors, blobs):
        await editor.ws.send(blob)
    for editor in editors:
        await editor.receive()
    for _ in range(100):
        if await revision_of(c, "v1") == 2:
            break
        await asyncio.sleep(0.05)
    check_equal(await revision_of(c, "v1"), 2, "the revision after both updates")
    saved = await saved_source(c, "v1")
    names = re.findall(r'<sheet id="[^"]*" name="([^"]*)">', saved)
    check_equal(names, ["Sheet1", "Sheet2", "Sheet2 (2)"], "the names saved")
    for editor in editors:
        check_equal(editor.source("vsheet") + "\n", saved, "a replica's source")
    check_equal((await c.result(type="state"))["documents"][0]["error"], None, "a save error")
    # The agent's source is valid too: a write on the second sheet "Sheet2" applies.
    sheet_ids = re.findall(r'<sheet id="([^"]*)"', saved)
    await c.result(type="write", documentId="v1", edits=[{
        "find": f'<sheet id="{sheet_ids[2]}" name="Sheet2 (2)">',
        "replace": f'<sheet id="{sheet_ids[2]}" name="Sheet2 (2)">\n<cell address="A1">7</cell>'}])
    for editor in editors:
        await editor.receive()
    saved = await saved_source(c, "v1")
    await host.quit()
    await host.stop()

    again = await Host().start()
    c = await control_client(again)
    await c.result(type="open", path=path)
    check_equal(await whole_source(c, "v1") + "\n", saved, "the source after the restart")
    check_equal(re.findall(r'<sheet id="[^"]*" name="([^"]*)">', saved),
                ["Sheet1", "Sheet2", "Sheet2 (2)"], "the names after the restart")
    await c.ws.close()
    await again.stop()


async def stalled_client():
    # A control client that sends requests and never reads: the replies, each carrying the state of
    # sixty documents with long paths twice, pass the queue's bound of 256 MiB, and the host ends
    # that connection alone.
    d = scratch()
    deep = d
    for i in range(14):
        deep += "/" + f"{i:02d}" * 120
    os.makedirs(deep)
    # A sanitizer build keeps freed memory in quarantine; here it must count as freed.
    os.environ["ASAN_OPTIONS"] = (os.environ.get("ASAN_OPTIONS", "") +
                                  ":quarantine_size_mb=8").lstrip(":")
    host = await Host().start()
    c = await control_client(host)
    for i in range(60):
        await c.result(type="open", path=f"{deep}/{i}.vdoc", create="vdoc")
    a = await Editor.join(host, "v1", d)
    b = await Editor.join(host, "v1", d)
    reply_size = len((await c.ask(type="state"))[0])
    check(reply_size > 400_000, f"a reply of {reply_size} bytes")
    before = peak_memory(host.proc.pid)
    sock = handshake(host.port)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.sendall(frame(TEXT, json.dumps({"token": host.token}).encode()))
    request = frame(TEXT, b'{"type":"state","id":1}')
    count = 300 * MIB // reply_size
    await asyncio.to_thread(send_quietly, sock, request * count)
    await host.wait_for_stderr(PREFIX + "the client does not read its messages\n", seconds=120)
    grown = peak_memory(host.proc.pid) - before
    check(grown < 256 * MIB + 96 * MIB, f"the host grew by {grown // MIB} MiB")
    sock.close()
    # The other clients go on.
    sent = await a.edit("text body 0 still here")
    check_equal(await b.receive(), sent, "a relay after the stalled client")
    check("still here" in await saved_source(c, "v1"), "the document after the stalled client")
    for ws in (a.ws, b.ws, c.ws):
        await ws.close()
    await host.stop(PREFIX + "the client does not read its messages\n")


async def corpus_convergence():
    # Three editors type into a corpus text document while an agent writes; afterwards
    # every replica, and the saved file, holds the host's document, and each agent edit is there.
    import random
    rng = random.Random(11)
    corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "engine",
                          "tests", "corpus", "readme.vdoc")
    d, host, c = await with_text_document(read_bytes(corpus).decode())
    editors = [await Editor.join(host, "v1", d) for _ in range(3)]
    pending = [0, 0, 0]  # relays each editor still has to take
    marks = []
    for step in range(70):
        for i, editor in enumerate(editors):
            while pending[i]:
                await editor.receive()
                pending[i] -= 1
            await editor.edit(f"text body {rng.randrange(50)} e{i}s{step} ")
            for j in range(3):
                pending[j] += j != i
        if step % 10 == 5:
            mark = f"agentmark{step}x"
            source = await whole_source(c, "v1")
            words = [w for w in set(re.findall(r"\b[a-z]{7,}\b", source))
                     if source.count(w) == 1]
            if words:
                word = rng.choice(sorted(words))
                await c.result(type="write", documentId="v1",
                               edits=[{"find": word, "replace": f"{word} {mark}"}])
                marks.append(mark)
                for j in range(3):
                    pending[j] += 1
    for i, editor in enumerate(editors):
        while pending[i]:
            await editor.receive()
            pending[i] -= 1
    source = await whole_source(c, "v1")
    for editor in editors:
        check_equal(editor.source("vdoc"), source, "a replica after the run")
    for mark in marks:
        check_equal(source.count(mark), 1, f"the agent edit {mark}")
    check(len(marks) >= 5, f"{len(marks)} agent edits")
    check_equal(await saved_source(c, "v1"), source + "\n", "the saved file")
    for ws in (*[e.ws for e in editors], c.ws):
        await ws.close()
    await host.stop()


# Cases ------------------------------------------------------------------------------------------


async def greeting_line():
    host = await Host().start()
    line = host.greeting.decode()
    check(re.fullmatch(r'\{"port":[1-9][0-9]*,"token":"[0-9a-f]{64}"\}\n', line),
          f"greeting line {line!r}")
    await host.stop()


async def stops_on_quit():
    for line in [b" quit\t\n", "\u3000quit\u00a0\r\n".encode(), b"  quit\t"]:
        host = await Host().start()
        await host.write(line)
        if line.endswith(b"\n"):
            # Standard input stays open: the line alone stops the host.
            check(await host.exited_within(30), f"{line!r} did not stop the host")
        await host.stop()


async def ignores_other_lines():
    host = await Host().start()
    await host.write(b"QUIT\nquit now\n\n")
    check(not await host.exited_within(1), "the host stopped on a line that is not quit")
    ws = await host.control()
    check_equal(await reply_to(ws, '{"type":"state","id":1}'), state_reply(1), "reply")
    await ws.close()
    await host.stop()


async def stops_with_clients_connected():
    host = await Host().start()
    greeted = await host.control()
    check_equal(await reply_to(greeted, '{"type":"state","id":1}'), state_reply(1), "reply")
    waiting = await host.connect()
    raw = handshake(host.port)
    # Connections still open when the host ends are dropped without a close frame or a report.
    await host.stop()
    await closed_without_close_frame(greeted)
    await closed_without_close_frame(waiting)
    raw.close()


async def stops_on_invalid_utf8():
    host = await Host().start()
    await host.write(b"\xff\xfe\n")
    check(await host.exited_within(30), "a line that is not UTF-8 did not stop the host")
    await host.stop()


async def state_request():
    host = await Host().start()
    ws = await host.control(documentId=None, extra="members are ignored")
    check_equal(await reply_to(ws, '{"type":"state","id":4}'), state_reply(4), "reply")
    # The empty state was recorded by the first autosave tick: nothing changes, nothing is pushed.
    await nothing_arrives(ws, 1.5)
    await ws.close()
    await host.stop()


async def decoding_errors():
    host = await Host().start()
    ws = await host.control()
    cases = [
        ("hello", error_reply("invalid type: null, expected internally tagged enum Request")),
        ('{"type":"Open"}', error_reply(f"unknown variant `Open`, expected one of {VARIANTS}")),
        ('{"id":1,"type":"save"}', error_reply("missing field `documentId`", 1)),
        ('{"id":2,"type":"save","documentId":"v9"}', error_reply("document v9 is not open", 2)),
        ('{"id":{"b":1,"a":[true]},"type":"state"}',
         f'{{"id":{{"a":[true],"b":1}},"result":{STATE},"state":{STATE}}}'),
        ('{"type":"state","id":"x","id":7}', state_reply(7)),
        ('{"id":3,"type":"copy","documentId":"v1","path":"/no-such-folder/x.vdoc"}',
         error_reply("the folder /no-such-folder does not exist: No such file or directory", 3)),
        ('{"id":5,"type":"export","documentId":"v1","path":"","pdf":"!AAA"}',
         error_reply("invalid symbol 33, offset 0", 5)),
        ('{"id":6,"type":"export","documentId":"v1","path":"x.pdf","pdf":"AAAA"}',
         error_reply("document v1 is not open", 6)),
        ('{"id":7,"type":"calculated","documentId":"v1","revision":-1,"values":{}}',
         error_reply("invalid value: integer `-1`, expected u64", 7)),
    ]
    for request, expected in cases:
        check_equal(await reply_to(ws, request), expected, f"reply to {request}")
    # Back to back: the replies come in the order of the requests.
    await ws.send('{"type":"state","id":10}')
    await ws.send('{"type":"state","id":11}')
    check_equal(await asyncio.wait_for(ws.recv(), 20), state_reply(10), "first reply")
    check_equal(await asyncio.wait_for(ws.recv(), 20), state_reply(11), "second reply")
    await nothing_arrives(ws, 0.7)
    await ws.close()
    await host.stop()


async def binary_frames_ignored():
    host = await Host().start()
    ws = await host.control()
    await ws.send(b'{"type":"state","id":1}')
    await ws.ping(b"ignored")
    check_equal(await reply_to(ws, '{"type":"state","id":2}'), state_reply(2), "reply")
    await ws.close()
    await host.stop()


async def wrong_token():
    host = await Host().start()
    ws = await host.connect()
    await ws.send(json.dumps({"token": "0" * 64}))
    await closed_without_close_frame(ws)
    await host.stop(PREFIX + "client did not present the office token\n")


async def binary_greeting():
    host = await Host().start()
    ws = await host.connect()
    await ws.send(json.dumps({"token": host.token}).encode())
    check_equal(await reply_to(ws, '{"type":"state","id":1}'), state_reply(1), "reply")
    await ws.close()
    await host.stop()


async def ping_greeting():
    host = await Host().start()
    ws = await host.connect()
    pong = await ws.ping(json.dumps({"token": host.token}).encode())
    await asyncio.wait_for(pong, 20)
    check_equal(await reply_to(ws, '{"type":"state","id":1}'), state_reply(1), "reply")
    await ws.close()
    await host.stop()


async def greeting_errors():
    host = await Host().start()
    cases = [
        ("{}", "missing field `token`"),
        ('{"token":"a","token":"b"}', "duplicate field `token`"),
        ('{"token":7}', "invalid type: integer `7`, expected a string"),
        ('"a secret"', "invalid type: string, expected struct Hello"),
        ('["a"]', "invalid length 1, expected struct Hello with 2 elements"),
        ('{"token":"a"} x', "syntax error while parsing value - invalid literal; "
                            "expected end of input at line 1, column 15"),
        ("hello", "syntax error while parsing value - invalid literal at line 1, column 1"),
    ]
    expected = ""
    for greeting, error in cases:
        ws = await host.connect()
        await ws.send(greeting)
        await closed_by_host(ws)
        expected += PREFIX + error + "\n"
        await host.wait_for_stderr(expected)
    # A close frame's reason is the greeting too.
    ws = await host.connect()
    await ws.close(1000, '{"token":"wrong"}')
    expected += PREFIX + "client did not present the office token\n"
    await host.wait_for_stderr(expected)
    # Bytes that are not UTF-8 in a binary frame.
    ws = await host.connect()
    await ws.send(b'{"token":"\xff"}')
    await closed_by_host(ws)
    expected += PREFIX + "invalid UTF-8 at byte 10\n"
    await host.wait_for_stderr(expected)
    # Protocol violations are the WebSocket layer's errors.
    for frames, error in [
            ([frame(TEXT, b'{"token":"\xff"}')], "The WebSocket frame payload was not valid utf8"),
            ([b"\x81\x05hello"], "The WebSocket frame was unmasked")]:
        await asyncio.to_thread(send_until_closed, handshake(host.port), frames)
        expected += PREFIX + error + "\n"
        await host.wait_for_stderr(expected)
    await host.stop(expected)


async def editor_of_closed_document():
    host = await Host().start()
    ws = await host.control(documentId="v9")
    await closed_without_close_frame(ws)
    await host.stop(PREFIX + "document v9 is not open\n")


def handshake(port, receive_buffer=None):
    """A raw TCP connection that completes the WebSocket handshake and sends nothing more;
    `receive_buffer` fixes its receive buffer before it connects, so the peer can send it only
    that much ahead of what it reads."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(30)
    sock.connect(("127.0.0.1", port))
    sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 b"Sec-WebSocket-Version: 13\r\n\r\n")
    response = b""
    while b"\r\n\r\n" not in response:
        chunk = sock.recv(4096)
        check(chunk, "connection closed during the handshake")
        response += chunk
    check(response.startswith(b"HTTP/1.1 101"), f"handshake response {response!r}")
    return sock


async def closed_before_greeting():
    host = await Host().start()
    sock = handshake(host.port)
    sock.close()
    await asyncio.sleep(0.5)
    await host.stop(PREFIX + "closed before greeting\n")


def frame_header(opcode, n, fin=True):
    """The header of a client frame of `n` bytes, masked with the all-zero key, so the payload
    goes out as it is."""
    head = bytes([(0x80 if fin else 0) | opcode])
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
    else:
        head += bytes([0x80 | 127]) + n.to_bytes(8, "big")
    return head + b"\0\0\0\0"


def frame(opcode, payload, fin=True):
    """One client frame."""
    return frame_header(opcode, len(payload), fin) + payload


def send_until_closed(sock, frames):
    """Sends the frames (the host may drop the connection meanwhile), then waits for its end."""
    try:
        for data in frames:
            sock.sendall(data)
        sock.shutdown(socket.SHUT_WR)
        while sock.recv(65536):
            pass
    except OSError:
        pass
    sock.close()


MIB = 1024 * 1024
BINARY, CONTINUATION, TEXT = 0x2, 0x0, 0x1


def status_bytes(pid, field):
    """A figure of the process's status in bytes, such as "VmHWM" or "VmRSS"."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise Failure(f"no {field} in the process status")


def peak_memory(pid):
    """The most memory the process has held so far, in bytes."""
    return status_bytes(pid, "VmHWM")


def send_quietly(sock, data):
    """Sends what the host takes; the host may drop the connection meanwhile."""
    try:
        sock.sendall(data)
    except OSError:
        pass


async def greeting_memory():
    # Ten peers start greetings of 8 MiB, send half of each and hold on: before its token is
    # accepted a peer may make the host hold 64 KiB at most, so each is refused at its header.
    host = await Host().start()
    before = peak_memory(host.proc.pid)
    socks = [handshake(host.port) for _ in range(10)]
    start = frame_header(BINARY, 8 * MIB) + b"x" * (4 * MIB)
    await asyncio.gather(*(asyncio.to_thread(send_quietly, sock, start) for sock in socks))
    grown = peak_memory(host.proc.pid) - before
    check(grown < 10 * MIB, f"the host grew by {grown} bytes")
    for sock in socks:
        sock.close()
    await host.stop((PREFIX + "The WebSocket message exceeded the locally configured limit\n") * 10)


def read_frame(sock):
    """One unmasked frame from the host: (opcode, payload)."""
    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            check(chunk, "connection closed inside a frame")
            data += chunk
        return data
    first, second = exactly(2)
    length = second & 0x7F
    if length == 126:
        length = int.from_bytes(exactly(2), "big")
    elif length == 127:
        length = int.from_bytes(exactly(8), "big")
    return first & 0x0F, exactly(length)


def message_frames(size):
    """A binary message of `size` bytes in frames of at most 16 MiB."""
    pieces = [min(16 * MIB, size - at) for at in range(0, size, 16 * MIB)]
    return [frame(BINARY if i == 0 else CONTINUATION, b"x" * n, fin=i == len(pieces) - 1)
            for i, n in enumerate(pieces)]


async def oversized_after_greeting():
    host = await Host().start()
    greeting = frame(TEXT, json.dumps({"token": host.token}).encode())
    request = frame(TEXT, b'{"type":"state","id":1}')
    # A message of exactly 64 MiB in four frames is read (and ignored, being binary).
    data = b"".join([greeting] + message_frames(64 * MIB) + [request])
    sock = handshake(host.port)  # only now: the greeting deadline runs from the handshake on
    sock.settimeout(90)  # a sanitizer build on a busy machine reads 64 MiB slowly
    await asyncio.to_thread(sock.sendall, data)
    check_equal(await asyncio.to_thread(read_frame, sock), (TEXT, state_reply(1).encode()), "reply")
    sock.close()
    # A frame over 16 MiB, or a message over 64 MiB, ends the loop: normally, with no report.
    for frames in [[frame(BINARY, b"x" * (16 * MIB + 1))], message_frames(64 * MIB + 1)]:
        await asyncio.to_thread(send_until_closed, handshake(host.port), [greeting] + frames)
    other = await host.control()
    check_equal(await reply_to(other, '{"type":"state","id":2}'), state_reply(2), "reply")
    await other.close()
    await host.stop()


async def greeting_deadline():
    host = await Host().start()
    started = time.monotonic()  # the deadline runs from the accept, the upgrade included
    ws = await host.connect()
    await closed_without_close_frame(ws, 20)
    elapsed = time.monotonic() - started
    # Never before the deadline; a loaded machine may run its timer late.
    check(10 <= elapsed <= 30, f"dropped after {elapsed:.1f} s")
    await host.stop(PREFIX + "no greeting: deadline has elapsed\n")


async def descriptor_limit():
    # With 64 descriptors, 80 peers connecting at once leave the host none to accept with; once
    # they have gone, accepting resumes and the next client is served.
    host = await Host().start(open_files=64)
    started = time.monotonic()
    socks = [socket.create_connection(("127.0.0.1", host.port), timeout=30) for _ in range(80)]
    # The peers are held until the host has run out: it reports that at the latest when it tries
    # to accept the 61st of them, and the first ones wait 10 s for their greeting.
    deadline = time.monotonic() + 30
    while "could not accept" not in host.stderr and time.monotonic() < deadline:
        await asyncio.sleep(0.05)
    for sock in socks:
        sock.close()
    ws = await host.control()
    check_equal(await reply_to(ws, '{"type":"state","id":1}'), state_reply(1), "reply")
    await ws.close()
    await host.stop_writing_anything()
    elapsed = time.monotonic() - started
    lines = host.stderr.splitlines()
    check(all(line.startswith("tessavant office host: ") for line in lines), host.stderr)
    failed = [line for line in lines if "could not accept" in line]
    check(failed, "no line about the failed accepts")
    check_equal(set(failed),
                {"tessavant office host: could not accept a connection: Too many open files"},
                "lines about the failed accepts")
    check(len(failed) <= elapsed + 1, f"{len(failed)} lines in {elapsed:.1f} s")


def read_to_end(fd):
    chunks = []
    while chunk := os.read(fd, 65536):
        chunks.append(chunk)
    return b"".join(chunks).decode()


async def stderr_nobody_reads():
    # Standard error is a pipe that nobody reads while 2,000 wrong-token peers come and go, each
    # worth one line: the host still answers, and the lines it had to drop are counted.
    readable, writable = os.pipe()
    host = await Host().start(stderr=writable)
    os.close(writable)
    peers = asyncio.Semaphore(50)

    async def wrong_token():
        async with peers:
            ws = await host.connect()
            await ws.send(json.dumps({"token": "0" * 64}))
            await closed_without_close_frame(ws)

    await asyncio.gather(*(wrong_token() for _ in range(2000)))
    ws = await host.control()
    check_equal(await reply_to(ws, '{"type":"state","id":1}'), state_reply(1), "reply")
    await ws.close()
    text = asyncio.create_task(asyncio.to_thread(read_to_end, readable))
    await host.stop_writing_anything()
    text = await text
    os.close(readable)
    written = dropped = 0
    for line in text.splitlines():
        if line == PREFIX + "client did not present the office token":
            written += 1
        elif m := re.fullmatch(r"tessavant office host: ([0-9]+) lines of standard error were "
                               r"dropped", line):
            dropped += int(m.group(1))
        else:
            raise Failure(f"unexpected line {line!r}")
    check(dropped > 0, "no line was dropped")
    check_equal(written + dropped, 2000, f"lines written ({written}) and dropped ({dropped})")


# File requests -----------------------------------------------------------------------------------

MB50 = 50 * 1024 * 1024
ALREADY = ("{} already exists, and Tessavant never overwrites a file with a new one. "
           "Choose a new name.")


def scratch():
    """A fresh folder, canonical, removed when the process ends."""
    import atexit
    import shutil
    import tempfile
    folder = os.path.realpath(tempfile.mkdtemp(prefix="host-files-"))
    atexit.register(shutil.rmtree, folder, True)
    return folder


def info(doc_id, path, fmt, revision=0, dirty=False, error=None):
    kind = {"vdoc": "odt", "vslides": "odp", "vsheet": "ods"}[fmt]
    return {"dirty": dirty, "error": error, "format": fmt, "id": doc_id, "kind": kind,
            "path": path, "revision": revision}


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Control:
    """A control client that matches replies to requests and keeps the latest state push."""

    def __init__(self, ws):
        self.ws = ws
        self.next_id = 100

    async def ask(self, **request):
        """The reply text to one request; state pushes in between are skipped."""
        self.next_id += 1
        request.setdefault("id", self.next_id)
        text = json.dumps(request)
        # The host reads frames of 16 MiB at most: a larger request goes in pieces.
        await self.ws.send(text if len(text) <= 8 * MIB else
                           [text[at:at + 8 * MIB] for at in range(0, len(text), 8 * MIB)])
        while True:
            text = await asyncio.wait_for(self.ws.recv(), 60)
            reply = json.loads(text)
            if reply.get("type") == "state":
                continue
            check_equal(reply.get("id"), request["id"], "reply id")
            return text, reply

    async def result(self, **request):
        text, reply = await self.ask(**request)
        check("result" in reply, f"{request} failed: {reply.get('error')}")
        return reply["result"]

    async def error(self, **request):
        text, reply = await self.ask(**request)
        check("error" in reply, f"{request} did not fail: {text}")
        return reply["error"]


async def control_client(host):
    return Control(await host.control())


async def open_create():
    d = scratch()
    host = await Host().start()
    c = await control_client(host)
    a = f"{d}/a.vdoc"
    text, _ = await c.ask(id=1, type="open", path=a, create="vdoc")
    want = info("v1", a, "vdoc")
    check_equal(text, json.dumps({"id": 1, "result": want, "state": {"documents": [want],
                                                                      "error": None}},
                                 separators=(",", ":"), sort_keys=True), "create reply")
    check(read_bytes(a).endswith(b"\n"), "the new file ends in a line feed")
    # The same path again, with or without create, and through another spelling of the folder.
    check_equal(await c.result(type="open", path=a, create="vdoc"), want, "open again")
    check_equal(await c.result(type="open", path=f"{d}/./a.vdoc"), want, "open without create")
    # A file at the path of a new document is never overwritten, and uses up an id.
    write_bytes(f"{d}/b.vdoc", b"someone else's")
    check_equal(await c.error(type="open", path=f"{d}/b.vdoc", create="vdoc"),
                ALREADY.format(f"{d}/b.vdoc"), "create over a file")
    check_equal(read_bytes(f"{d}/b.vdoc"), b"someone else's", "the file at the path")
    check_equal(await c.result(type="open", path=f"{d}/c.vsheet", create="vsheet"),
                info("v3", f"{d}/c.vsheet", "vsheet"), "the next new document")
    state = await c.result(type="state")
    check_equal([i["id"] for i in state["documents"]], ["v1", "v3"], "open documents")
    await c.ws.close()
    await host.stop()


async def open_refusals():
    d = scratch()
    host = await Host().start()
    c = await control_client(host)
    sheet = await c.result(type="open", path=f"{d}/book.vsheet", create="vsheet")
    text_doc = await c.result(type="open", path=f"{d}/text.vdoc", create="vdoc")
    workbook_source = read_bytes(sheet["path"]).decode()
    write_bytes(f"{d}/text-in.vsheet", read_bytes(text_doc["path"]))
    with open(f"{d}/junk.vdoc", "wb") as f:
        f.truncate(MB50)
    with open(f"{d}/huge.vdoc", "wb") as f:
        f.truncate(MB50 + 1)
    with open(f"{d}/big.docx", "wb") as f:
        f.truncate(MB50 + 1)
    cases = [
        ({"path": f"{d}/x.csv", "create": "vsheet"}, "a new vsheet needs the .vsheet extension"),
        ({"path": f"{d}/x.docx", "create": "vdoc"}, "a new vdoc needs the .vdoc extension"),
        ({"path": f"{d}/x.vdoc", "create": "txt"}, "cannot create a .txt"),
        ({"path": f"{d}/x.pdf"}, f"unsupported Office file {d}/x.pdf"),
        ({"path": f"{d}/x.pdf", "create": "vdoc"}, f"unsupported Office file {d}/x.pdf"),
        ({"path": f"{d}/t.vslides", "create": "vslides", "source": workbook_source},
         "the template is not a .vslides"),
        ({"path": f"{d}/huge.vdoc"}, f"{d}/huge.vdoc is larger than 50 MB"),
        ({"path": f"{d}/text-in.vsheet"},
         f"{d}/text-in.vsheet holds a different kind of document than its extension says"),
        ({"path": f"{d}/big.docx"}, "Office file is larger than 50 MB"),
        ({"path": f"{d}/missing.vdoc"}, f"cannot open {d}/missing.vdoc: No such file or directory"),
        ({"path": f"{d}/no-folder/x.vdoc"},
         f"the folder {d}/no-folder does not exist: No such file or directory"),
    ]
    for request, expected in cases:
        check_equal(await c.error(type="open", **request), expected, f"open {request}")
    # Exactly the bound is read, and then fails to load.
    junk = await c.error(type="open", path=f"{d}/junk.vdoc")
    check(junk.startswith(f"cannot open {d}/junk.vdoc: ") and len(junk) > len(d) + 22,
          f"junk of 50 MB: {junk!r}")
    for kind in ("save", "close"):
        check_equal(await c.error(type=kind, documentId="v9"), "document v9 is not open", kind)
    # A workbook at an upper-case extension.
    upper = await c.result(type="open", path=f"{d}/x.VSHEET", create="vsheet")
    check_equal(upper, info("v3", f"{d}/x.VSHEET", "vsheet"), "upper-case extension")
    state = await c.result(type="state")
    check_equal([i["id"] for i in state["documents"]], ["v1", "v2", "v3"], "open documents")
    await c.ws.close()
    await host.stop()


async def open_import():
    d = scratch()
    host = await Host().start()
    c = await control_client(host)
    csv = b"name,amount\nrent,1200\n\"food, drink\",300\n"
    write_bytes(f"{d}/x.csv", csv)
    first = await c.result(type="open", path=f"{d}/x.csv")
    check_equal(first, info("v1", f"{d}/x.vsheet", "vsheet"), "import")
    native = read_bytes(f"{d}/x.vsheet")
    check(b'original="x.csv"' in native and b"food, drink" in native, f"native file {native!r}")
    check_equal(read_bytes(f"{d}/x.csv"), csv, "the CSV file")
    check_equal(await c.result(type="open", path=f"{d}/x.csv"), first, "import again")
    check(await c.result(type="close", documentId="v1") is None, "close result")
    # Closed, the native file is opened again without a new import.
    check_equal(await c.result(type="open", path=f"{d}/x.csv"),
                info("v2", f"{d}/x.vsheet", "vsheet"), "reopen")
    check_equal(read_bytes(f"{d}/x.vsheet"), native, "the native file after reopening")
    check(not os.path.exists(f"{d}/x (2).vsheet"), "a second import was made")
    # A native file made from something else is left alone.
    await c.result(type="open", path=f"{d}/y.vsheet", create="vsheet")
    write_bytes(f"{d}/y.csv", b"a\n1\n")
    check_equal(await c.result(type="open", path=f"{d}/y.csv"),
                info("v4", f"{d}/y (2).vsheet", "vsheet"), "import beside another native file")
    # A failing import writes nothing and adds nothing.
    write_bytes(f"{d}/bad.csv", b'a,"b\n')
    check_equal(await c.error(type="open", path=f"{d}/bad.csv"), "CSV has an unclosed quoted field",
                "bad CSV")
    check(not os.path.exists(f"{d}/bad.vsheet"), "a refused import wrote a file")
    state = await c.result(type="state")
    check_equal([i["id"] for i in state["documents"]], ["v2", "v3", "v4"], "open documents")
    await c.ws.close()
    await host.stop()


def big_presentation(path, pages):
    """An ODP of `pages` pages holding one text frame each: tens of kilobytes on disk."""
    import zipfile
    head = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content '
            'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
            'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
            'office:version="1.3"><office:body><office:presentation>')
    page = ('<draw:page><draw:frame svg:x="1cm" svg:y="1cm" svg:width="10cm" svg:height="2cm">'
            '<draw:text-box><text:p>Hello</text:p></draw:text-box></draw:frame></draw:page>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.presentation")
        z.writestr("content.xml", head + page * pages +
                   "</office:presentation></office:body></office:document-content>")


async def import_bounds():
    # A deck past the slide bound, as a 200,000-page ODP and as a native file of 200,000 slides,
    # is refused at once, holding far less than what the deck would cost.
    d = scratch()
    big_presentation(f"{d}/pages.odp", 200000)
    with open(f"{d}/slides.vslides", "w") as f:
        f.write("<!doctype html>\n<html>\n<head>\n</head>\n<body>\n")
        f.write('<section>\n<div data-role="text" style="left: 0px; top: 0px; width: 10px; '
                'height: 10px"><p>x</p></div>\n</section>\n' * 200000)
        f.write("</body>\n</html>\n")
    host = await Host().start()
    c = await control_client(host)
    start = time.monotonic()
    check_equal(await c.error(type="open", path=f"{d}/pages.odp"),
                "Tessavant cannot import this file safely (content outside the native model: deck "
                "exceeds 10,000 slides). The original file is unchanged.", "the ODP")
    check_equal(await c.error(type="open", path=f"{d}/slides.vslides"),
                f"cannot open {d}/slides.vslides: deck exceeds 10,000 slides", "the native deck")
    seconds = time.monotonic() - start
    peak = peak_memory(host.proc.pid)
    # Loading either deck took some 20 s and 3 GB; sanitizer builds are several times slower.
    check(seconds < 60 and peak < 1536 * MIB, f"refused in {seconds:.1f} s, {peak // MIB} MiB")
    check(not os.path.exists(f"{d}/pages.vslides"), "a refused import wrote a file")
    await c.ws.close()
    await host.stop()


async def close_editors():
    d = scratch()
    host = await Host().start()
    c = await control_client(host)
    await c.result(type="open", path=f"{d}/a.vdoc", create="vdoc")
    editors = [await host.control(documentId="v1") for _ in range(2)]
    for editor in editors:
        snapshot = await asyncio.wait_for(editor.recv(), 20)
        check(isinstance(snapshot, bytes) and len(snapshot) > 0, "the editor's snapshot")
    check(await c.result(type="close", documentId="v1") is None, "close result")
    for editor in editors:
        try:
            message = await asyncio.wait_for(editor.recv(), 20)
            raise Failure(f"unexpected message {message!r}")
        except websockets.ConnectionClosed as closed:
            check(closed.rcvd is not None, "no close frame")
            check_equal((closed.rcvd.code, closed.rcvd.reason), (1000, "closed"), "close frame")
    check_equal(await c.result(type="state"), {"documents": [], "error": None}, "state")
    await c.ws.close()
    await host.stop()


async def copy_requests():
    d = scratch()
    os.mkdir(f"{d}/other")
    host = await Host().start()
    c = await control_client(host)
    await c.result(type="open", path=f"{d}/a.vdoc", create="vdoc")
    check_equal(await c.error(type="copy", documentId="v1", path=f"{d}/copy.VDOC"),
                "a copy needs the .vdoc extension", "upper-case extension")
    write_bytes(f"{d}/taken.vdoc", b"taken")
    check_equal(await c.error(type="copy", documentId="v1", path=f"{d}/taken.vdoc"),
                ALREADY.format(f"{d}/taken.vdoc"), "copy over a file")
    check_equal(read_bytes(f"{d}/taken.vdoc"), b"taken", "the file at the copy's path")
    check_equal((await c.result(type="state"))["documents"][0]["path"], f"{d}/a.vdoc", "path")
    check_equal(await c.result(type="copy", documentId="v1", path=f"{d}/b.vdoc"),
                info("v1", f"{d}/b.vdoc", "vdoc"), "copy")
    check_equal(read_bytes(f"{d}/b.vdoc"), read_bytes(f"{d}/a.vdoc"), "the copy's bytes")
    # An imported document keeps its original name only within its folder.
    write_bytes(f"{d}/x.csv", b"a,b\n1,2\n")
    await c.result(type="open", path=f"{d}/x.csv")
    await c.result(type="copy", documentId="v2", path=f"{d}/same.vsheet")
    check(b'original="x.csv"' in read_bytes(f"{d}/same.vsheet"), "the name within the folder")
    await c.result(type="copy", documentId="v2", path=f"{d}/other/moved.vsheet")
    check(b"original=" not in read_bytes(f"{d}/other/moved.vsheet"), "the name in another folder")
    check(b'original="x.csv"' in read_bytes(f"{d}/x.vsheet"), "the first native file")
    await c.ws.close()
    await host.stop()


async def every_request():
    d = scratch()
    host = await Host().start()
    c = await control_client(host)
    write_bytes(f"{d}/data.csv", b"x,y\n1,2\n3,4\n")
    for path, create in [("t.vdoc", "vdoc"), ("d.vslides", "vslides"), ("s.vsheet", "vsheet")]:
        await c.result(type="open", path=f"{d}/{path}", create=create)
    await c.result(type="open", path=f"{d}/data.csv")
    for doc_id in ("v1", "v2", "v3", "v4"):
        check_equal((await c.result(type="save", documentId=doc_id))["dirty"], False, "save")
    await c.result(type="copy", documentId="v1", path=f"{d}/t-copy.vdoc")
    for doc_id in ("v1", "v2", "v3", "v4"):
        await c.result(type="close", documentId=doc_id)
    # Every native file loads, and a copy of what was loaded has the same bytes.
    for name in ("t.vdoc", "t-copy.vdoc", "d.vslides", "s.vsheet", "data.vsheet"):
        opened = await c.result(type="open", path=f"{d}/{name}")
        check_equal(opened["dirty"], False, f"{name} opened")
        stem, ext = name.rsplit(".", 1)
        await c.result(type="copy", documentId=opened["id"], path=f"{d}/{stem}-again.{ext}")
        check_equal(read_bytes(f"{d}/{stem}-again.{ext}"), read_bytes(f"{d}/{name}"), name)
    await host.write(b"quit\n")
    check(await host.exited_within(30), "quit did not stop the host")
    await host.stop()


def png_size(data):
    """Width, height and colour type of a PNG, its image data inflated with zlib."""
    import struct
    import zlib
    check_equal(data[:8], b"\x89PNG\r\n\x1a\n", "PNG signature")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour = header
    rows = zlib.decompress(idat)
    channels = {2: 3, 6: 4}[colour]
    check_equal(len(rows), height * (1 + width * channels * depth // 8), "inflated size")
    return width, height, colour


async def quiet_result(c, **request):
    """The result of a request that changes nothing: no state push follows within a second."""
    result = await c.result(**request)
    await nothing_arrives(c.ws, 1)
    return result


async def quiet_error(c, **request):
    error = await c.error(**request)
    await nothing_arrives(c.ws, 1)
    return error


def decoded_png(result):
    import base64
    return base64.b64decode(result["png"], validate=True)


async def view_requests():
    d = scratch()
    host = await Host().start()
    c = await control_client(host)
    await c.result(type="open", path=f"{d}/empty.vdoc", create="vdoc")
    write_bytes(f"{d}/rows.csv", b"".join(b"a%d,b,c\n" % i for i in range(26)))
    await c.result(type="open", path=f"{d}/rows.csv")
    await c.result(type="open", path=f"{d}/d.vslides", create="vslides")
    text, reply = await c.ask(type="view", documentId="v1")
    await nothing_arrives(c.ws, 1)
    check(text.startswith('{"id":%d,"result":{"page":1,"pages":1,"png":"' % reply["id"]),
          f"keys of the view reply: {text[:80]}")
    check_equal(png_size(decoded_png(reply["result"])), (918, 1188, 6), "text page")
    check_equal(await quiet_error(c, type="view", documentId="v1", page=2),
                "the document has 1 pages", "page 2 of an empty document")
    book = await quiet_result(c, type="view", documentId="v2", page=2)
    check_equal((book["page"], book["pages"]), (2, 2), "workbook page")
    check_equal(png_size(decoded_png(book)), (1188, 918, 6), "workbook page")
    check_equal(await quiet_error(c, type="view", documentId="v2", page=3),
                "workbook has 2 print pages", "page 3 of the workbook")
    check_equal(await quiet_error(c, type="view", documentId="v3"),
                "slides are HTML, which the app draws", "view of a deck")
    check_equal(await quiet_error(c, type="view", documentId="v9"), "document v9 is not open",
                "view of no document")
    state = await c.result(type="state")
    check_equal([(i["revision"], i["dirty"]) for i in state["documents"]], [(0, False)] * 3,
                "documents after viewing")
    await c.ws.close()
    await host.stop()


def png_pixels(data):
    """Width, height and the rows of an 8-bit RGBA PNG, each row width * 4 bytes, unfiltered."""
    import struct
    import zlib
    width, height, colour = png_size(data)
    check_equal(colour, 6, "colour type")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw, stride, rows = zlib.decompress(idat), width * 4, []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b, c = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(row))
        previous = row
    return width, height, rows


def inked(rows, top, bottom):
    """The columns and rows of pixels that are not white, between two rows of the picture."""
    columns, lines = set(), set()
    for y in range(top, bottom):
        row = rows[y]
        for x in range(0, len(row), 4):
            if row[x:x + 3] != b"\xff\xff\xff":
                columns.add(x // 4)
                lines.add(y)
    return columns, lines


def libreoffice_docx(d, name):
    """`name` in folder `d` converted to DOCX by LibreOffice headless, with a profile of its own,
    and without the metadata part that the import refuses."""
    import subprocess
    import zipfile
    subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{d}/lo-profile",
                    "--convert-to", "docx", "--outdir", d, f"{d}/{name}"],
                   capture_output=True, timeout=120, check=True)
    stem = name.rsplit(".", 1)[0]
    check(os.path.exists(f"{d}/{stem}.docx"), f"LibreOffice made no {stem}.docx")
    with zipfile.ZipFile(f"{d}/{stem}.docx") as z, \
            zipfile.ZipFile(f"{d}/{stem}-nocore.docx", "w", zipfile.ZIP_DEFLATED) as out:
        for entry in z.infolist():
            if entry.filename != "docProps/core.xml":
                out.writestr(entry.filename, z.read(entry.filename))
    return f"{d}/{stem}-nocore.docx"


TAB_AND_RIGHT_TO_LEFT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:p>a<text:tab/>b</text:p>
<text:p>\u05e2\u05d1\u05e8\u05d9\u05ea: \u05e9\u05d5\u05e8\u05d4, \
\u0648\u0645\u0639\u0647\u0627 \u0623\u064a\u0636\u0627\u064b.</text:p>
</office:text></office:body></office:document>
"""


async def host_with_lines_docx():
    """A host with LibreOffice's DOCX of TAB_AND_RIGHT_TO_LEFT open as v1; its folder, the host
    and a control client."""
    d = scratch()
    write_bytes(f"{d}/lines.fodt", TAB_AND_RIGHT_TO_LEFT.encode())
    docx = libreoffice_docx(d, "lines.fodt")
    host = await Host().start()
    c = await control_client(host)
    await c.result(type="open", path=docx)
    return d, host, c


async def tab_and_right_to_left_pages():
    """A DOCX made by LibreOffice with a tab and a right-to-left line, drawn by the view request:
    the tab moves "b" to the first stop and draws nothing, and the boxes of the characters no
    embedded font holds stand on the second line's baseline."""
    d, host, c = await host_with_lines_docx()
    width, height, rows = png_pixels(decoded_png(await c.result(type="view", documentId="v1")))
    check_equal((width, height), (918, 1188), "page picture")
    # Lines of 16.5 points from the top margin (72), 6 points between the paragraphs; 1.5 pixels
    # a point.
    first_columns, first_rows = inked(rows, 108, 133)
    check(first_rows and min(first_columns) >= 108, f"the first line: {sorted(first_columns)}")
    a_end = min(x for x in range(min(first_columns), width) if x not in first_columns)
    b = min((x for x in first_columns if x > a_end), default=None)
    # The boxes, about 12 pixels high, side by side on one baseline.
    _, second_rows = inked(rows, 133, height)
    second = (min(second_rows), max(second_rows)) if second_rows else None
    check(a_end < 118 and b is not None and 162 <= b < 165 and second is not None and
          second[0] >= 141 and second[1] - second[0] < 16,
          f"a ends at {a_end}, b starts at {b}; the second line's rows are {second}")
    await c.ws.close()
    await host.stop()


async def pdf_opened_by_libreoffice():
    """The PDF export of a DOCX that LibreOffice made, its streams compressed and its glyphs
    forms: poppler and qpdf read it, and LibreOffice opens it again as one page of drawn paths."""
    import subprocess
    import zipfile
    d, host, c = await host_with_lines_docx()
    await c.result(type="export", documentId="v1", path=f"{d}/lines.pdf")
    await c.ws.close()
    await host.stop()
    check_pdf(f"{d}/lines.pdf", 1, "612 x 792")
    subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{d}/lo-profile",
                    "--convert-to", "odg", "--outdir", f"{d}/drawn", f"{d}/lines.pdf"],
                   capture_output=True, timeout=120, check=True)
    content = zipfile.ZipFile(f"{d}/drawn/lines.odg").read("content.xml").decode()
    # "a", "b", and the boxes and marks of the second line.
    check_equal(content.count("<draw:page "), 1, "pages LibreOffice read")
    check(content.count("<draw:path ") >= 20, f"{content.count('<draw:path ')} paths")


THREE_SLIDES = ("<!doctype html>\n<html>\n<head>\n<title>Three</title>\n</head>\n<body>\n"
        "<section id=\"a\">\n<p id=\"x\">one</p>\n</section>\n"
        "<section id=\"b\">\n<p id=\"y\">two</p>\n</section>\n"
        "<section id=\"c\">\n<p id=\"z\">three</p>\n</section>\n</body>\n</html>")


async def deck_requests():
    d = scratch()
    host = await Host().start()
    c = await control_client(host)
    await c.result(type="open", path=f"{d}/three.vslides", create="vslides", source=THREE_SLIDES)
    await c.result(type="open", path=f"{d}/book.vsheet", create="vsheet")
    text, reply = await c.ask(type="deck", documentId="v1")
    await nothing_arrives(c.ws, 1)
    check_equal(reply["result"], {"head": "<title>Three</title>", "slides": [
        '<section id="a">\n<p id="x">one</p>\n</section>',
        '<section id="b">\n<p id="y">two</p>\n</section>',
        '<section id="c">\n<p id="z">three</p>\n</section>']}, "deck")
    check(text.index('"head"') < text.index('"slides"'), "key order")
    check_equal(await quiet_error(c, type="deck", documentId="v2"),
                "only a presentation has slides to draw", "deck of a workbook")
    await c.ws.close()
    await host.stop()


def run(*command):
    import subprocess
    return subprocess.run(command, capture_output=True, text=True, timeout=60)


def check_pdf(path, pages, size):
    """A PDF that poppler and qpdf read, of `pages` pages of `size`, its text all outlines."""
    check_equal(run("qpdf", "--check", path).returncode, 0, f"qpdf --check {path}")
    info = run("pdfinfo", path).stdout
    check(re.search(rf"^Pages:\s+{pages}$", info, re.M), f"pages of {path}: {info}")
    check(re.search(rf"^Page size:\s+{size} pts", info, re.M), f"page size of {path}: {info}")
    fonts = run("pdffonts", path).stdout.splitlines()
    check_equal(len(fonts), 2, f"pdffonts {path}")  # the heading lines alone
    check_equal(run("pdftotext", path, "-").stdout.strip("\f\n "), "", f"pdftotext {path}")


async def export_requests():
    import base64
    d = scratch()
    host = await Host().start()
    c = await control_client(host)
    body = "<document>\n<p>Hello world</p>\n<p>Second line</p>\n</document>\n"
    await c.result(type="open", path=f"{d}/notes.vdoc", create="vdoc", source=body)
    await c.result(type="open", path=f"{d}/talk.vslides", create="vslides", source=THREE_SLIDES)
    write_bytes(f"{d}/data.csv", b"name,amount\nrent,1200\n")
    await c.result(type="open", path=f"{d}/data.csv")
    before = await c.result(type="state")
    for ext, starts in [("txt", b"Hello world\nSecond line"), ("rtf", b"{\\rtf1"),
                        ("docx", b"PK"), ("odt", b"PK"), ("PDF", b"%PDF-1.7\n%\x80\x80\x80\x80")]:
        path = f"{d}/notes.{ext}"
        text, reply = await c.ask(type="export", documentId="v1", path=path)
        await nothing_arrives(c.ws, 1)
        data = read_bytes(path)
        check_equal(text, json.dumps({"id": reply["id"], "result": {
            "bytes": len(data), "format": ext.lower(), "path": path, "revision": 0},
            "state": before}, separators=(",", ":")), f"export to .{ext}")
        check(data.startswith(starts), f"start of notes.{ext}: {data[:20]!r}")
    check_pdf(f"{d}/notes.PDF", 1, "612 x 792")
    deck = await quiet_result(c, type="export", documentId="v2", path=f"{d}/talk.pdf",
                              pdf="AAAA")
    check_equal(deck, {"bytes": 3, "format": "pdf", "path": f"{d}/talk.pdf", "revision": 0},
                "deck export")
    check_equal(read_bytes(f"{d}/talk.pdf"), b"\0\0\0", "the deck's PDF")
    drawn = b"%PDF-1.7 drawn by the app"
    await c.result(type="export", documentId="v2", path=f"{d}/talk2.pdf",
                   pdf=base64.b64encode(drawn).decode())
    check_equal(read_bytes(f"{d}/talk2.pdf"), drawn, "the deck's PDF")
    refusals = [
        ({"documentId": "v1", "path": f"{d}/notes.vdoc"},
         "export to a different file to preserve the editable source and imported original"),
        ({"documentId": "v3", "path": f"{d}/data.csv"},
         "export to a different file to preserve the editable source and imported original"),
        ({"documentId": "v3", "path": f"{d}/data-copy.csv"},
         "spreadsheet formulas are still calculating; try exporting again"),
        ({"documentId": "v2", "path": f"{d}/x.docx"}, "presentations export to PDF"),
        ({"documentId": "v2", "path": f"{d}/x.pdf"}, "the app draws a presentation's PDF"),
        ({"documentId": "v1", "path": f"{d}/x.xlsx"}, "this document cannot be exported as .xlsx"),
        ({"documentId": "v1", "path": f"{d}/notes.txt"}, ALREADY.format(f"{d}/notes.txt")),
        ({"documentId": "v9", "path": f"{d}/x.txt"}, "document v9 is not open"),
        ({"documentId": "v2", "path": f"{d}/y.pdf", "pdf": "AA-A"}, "invalid symbol 45, offset 2"),
    ]
    os.symlink(f"{d}/nowhere", f"{d}/dangling.txt")
    refusals.append(({"documentId": "v1", "path": f"{d}/dangling.txt"},
                     ALREADY.format(f"{d}/dangling.txt")))
    listing = sorted(os.listdir(d))
    txt = read_bytes(f"{d}/notes.txt")
    for request, expected in refusals:
        check_equal(await quiet_error(c, type="export", **request), expected, f"export {request}")
    check_equal(sorted(os.listdir(d)), listing, "files after the refusals")
    check_equal(read_bytes(f"{d}/notes.txt"), txt, "the first export")
    check_equal(await c.result(type="state"), before, "state after exporting")
# Saving on their own ------------------------------------------------------------------------------

OUTSIDE = ("{} changed outside Tessavant, so it was not overwritten. Your edits stay open here; "
           "save a copy to keep them.")


def identity(path):
    """Which file is at the path: the safe commit swaps a new one in, so a write changes it."""
    status = os.stat(path)
    return status.st_ino, status.st_mtime_ns


async def changed_without_change_times(c, d, name):
    """An imported document left changed by a copy that was refused: the Office file's name is
    taken off and put back, so its version moved, and no change was timed."""
    os.makedirs(f"{d}/other", exist_ok=True)
    write_bytes(f"{d}/{name}.csv", b"a,b\n1,2\n")
    opened = await c.result(type="open", path=f"{d}/{name}.csv")
    write_bytes(f"{d}/other/{name}.vsheet", b"taken")
    await c.error(type="copy", documentId=opened["id"], path=f"{d}/other/{name}.vsheet")
    state = await c.result(type="state")
    mine = [i for i in state["documents"] if i["id"] == opened["id"]]
    check_equal(mine[0]["dirty"], True, f"{name} after the refused copy")
    return opened["id"], f"{d}/{name}.vsheet"


async def final_save_writes_changed_documents():
    d = scratch()
    host = await Host().start()
    c = await control_client(host)
    await c.result(type="open", path=f"{d}/same.vdoc", create="vdoc")
    _, changed = await changed_without_change_times(c, d, "changed")
    same = identity(f"{d}/same.vdoc")
    before = identity(changed)
    # No change times, so autosave leaves it alone however long it waits.
    await asyncio.sleep(3)
    check_equal(identity(changed), before, "the untimed document after 3 s of autosave")
    await host.quit()
    check(identity(changed) != before, "the final save did not write the changed document")
    check_equal(identity(f"{d}/same.vdoc"), same, "the unchanged document's file")
    await host.stop()


async def final_save_failure_exit_status():
    d, host, c = await host_with_text_document()
    _, refused = await changed_without_change_times(c, d, "refused")
    _, written = await changed_without_change_times(c, d, "written")
    write_bytes(refused, b"another program's words\n")
    before = identity(written)
    await host.quit()
    # One line for the failed save; the other documents are saved all the same.
    await host.stop("tessavant office host: " + OUTSIDE.format(refused) + "\n", status=1)
    check_equal(read_bytes(refused), b"another program's words\n", "the other program's file")
    check(identity(written) != before, "the document after the failed one was not saved")


async def next_push(ws, seconds):
    """The next state push on a control connection that sends no requests."""
    message = json.loads(await asyncio.wait_for(ws.recv(), seconds))
    check_equal(message.get("type"), "state", "a pushed message's type")
    return message["state"]


async def file_changes(path, before, seconds, since=None):
    """Seconds until a save of the file at `path` (an identity `before`) begins: its temporary
    file appears beside it, or the file is another. None when nothing happens within `seconds`.
    The start, not the end, so that a disk busy with other work does not count. Counted from
    `since` (a monotonic time; now by default), when the wait began earlier."""
    start = time.monotonic() if since is None else since
    deadline = time.monotonic() + seconds
    folder = os.path.dirname(path)
    def entries():
        return {name for name in os.listdir(folder) if not name.endswith(".blob")}
    names = entries()
    while True:
        if identity(path) != before or entries() - names:
            return time.monotonic() - start
        if time.monotonic() >= deadline:
            return None
        await asyncio.sleep(0.005)


async def synced_keeping(editor, token):
    """Sends a sync probe and keeps the blobs relayed before its answer."""
    await editor.ws.send(json.dumps({"sync": token}))
    while True:
        message = await asyncio.wait_for(editor.ws.recv(), 20)
        if isinstance(message, bytes):
            editor.keep(message)
        else:
            check_equal(message, json.dumps({"synced": token}, separators=(",", ":")),
                        "the sync answer")
            return


async def host_with_text_document():
    """A fresh folder, a host, a control client, and the new text document a.vdoc open as v1."""
    d = scratch()
    host = await Host().start()
    c = await control_client(host)
    await c.result(type="open", path=f"{d}/a.vdoc", create="vdoc")
    return d, host, c


async def autosave_after_a_quiet_time():
    d, host, c = await host_with_text_document()
    # A control client that came after the last change gets its first push with the next one.
    watcher = await host.control()
    editor = await Editor.join(host, "v1", d)
    before = identity(f"{d}/a.vdoc")
    blob = editor.make("text body 0 Quiet now")
    # Counted from before the send, which the host's change cannot precede.
    sent = time.monotonic()
    await editor.ws.send(blob)
    waited = await file_changes(f"{d}/a.vdoc", before, 20, since=sent)
    check(waited is not None, "autosave never wrote the file")
    # Never before the quiet time. On time the tick comes at most 500 ms after it; a loaded machine
    # may run it late, but not as late as the longest delay.
    check(2.0 <= waited < 10, f"the file changed {waited:.3f} s after the update")
    while identity(f"{d}/a.vdoc") == before:
        await asyncio.sleep(0.01)
    check("Quiet now" in read_bytes(f"{d}/a.vdoc").decode(), "the saved file lacks the edit")
    # A push of the dirty document, unless the tick that announces it comes late enough to save it
    # first; then the clean one.
    pushes = [await next_push(watcher, 30)]
    while pushes[-1]["documents"][0]["dirty"]:
        pushes.append(await next_push(watcher, 30))
    check_equal([(p["documents"][0]["dirty"], p["documents"][0]["revision"]) for p in pushes],
                [(True, 1), (False, 1)][-len(pushes):], "the pushes after the update")
    check_equal(pushes[-1]["error"], None, "the error after the save")
    for ws in (editor.ws, watcher, c.ws):
        await ws.close()
    await host.stop()


async def autosave_within_the_longest_delay():
    d, host, c = await host_with_text_document()
    editor = await Editor.join(host, "v1", d)
    path = f"{d}/a.vdoc"
    blobs = iter(each_blob(editor, "text body 0 more \n" * 400))
    # A change every few tenths of a second, each acknowledged: while no 2 s pass between two
    # changes as the host takes them, only the first change's age counts. A machine that stalls
    # the test for that long lets the quiet time pass, which allows any save; then the attempt
    # proves only that no save came before 2 s, and another one starts.
    for _ in range(3):
        before = identity(path)
        first = previous = None
        stalled = False
        while True:
            sent = time.monotonic()
            first = first or sent
            check(sent - first < 40, "autosave never wrote the file")
            await editor.ws.send(next(blobs))
            await synced(editor)
            # The host took this change before now, and the one before after `previous`.
            stalled = stalled or (previous is not None and time.monotonic() - previous >= 1.8)
            previous = sent
            waited = await file_changes(path, before, 0.25, since=first)
            if waited is not None:
                break
        # The save began before now, and the host took the last change after `previous`.
        stalled = stalled or time.monotonic() - previous >= 1.8
        check(waited >= 2.0, f"the file changed {waited:.3f} s after the first update")
        if not stalled:
            check(15.0 <= waited < 25, f"the file changed {waited:.3f} s after the first update")
            break
        while identity(path) == before:
            await asyncio.sleep(0.01)
    await editor.ws.close()
    await c.ws.close()
    await host.stop()


CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../engine/tests/corpus")


async def corpus_requests():
    """A corpus document of each kind: view of its pages, deck, and export to every extension."""
    import shutil
    d = scratch()
    for name in ("readme.vdoc", "talk.vslides", "randhie-10000.csv"):
        shutil.copy(f"{CORPUS}/{name}", f"{d}/{name}")
    host = await Host().start()
    c = await control_client(host)
    await c.result(type="open", path=f"{d}/readme.vdoc")
    await c.result(type="open", path=f"{d}/talk.vslides")
    await c.result(type="open", path=f"{d}/randhie-10000.csv")
    first = await c.result(type="view", documentId="v1")
    for page in range(1, first["pages"] + 1):
        result = await c.result(type="view", documentId="v1", page=page)
        check_equal((result["page"], result["pages"]), (page, first["pages"]), "text page")
        check_equal(png_size(decoded_png(result)), (918, 1188, 6), f"text page {page}")
    # The workbook's first band of rows, both column groups, and its last page.
    book = await c.result(type="view", documentId="v3")
    check_equal(book["pages"], 802, "print pages of the table")
    for page in (1, 2, 802):
        result = await c.result(type="view", documentId="v3", page=page)
        check_equal(png_size(decoded_png(result)), (1188, 918, 6), f"workbook page {page}")
    slides = (await c.result(type="deck", documentId="v2"))["slides"]
    source = read_bytes(f"{d}/talk.vslides").decode()
    check_equal(len(slides), source.count("<section"), "slides")
    for slide in slides:
        check(slide in source, f"a section that is not in the file: {slide[:80]}")
    for ext in ("txt", "rtf", "docx", "odt", "pdf"):
        result = await c.result(type="export", documentId="v1", path=f"{d}/readme.{ext}")
        check_equal(result["bytes"], os.path.getsize(f"{d}/readme.{ext}"), f"readme.{ext}")
    check_pdf(f"{d}/readme.pdf", first["pages"], "612 x 792")
    check(read_bytes(f"{d}/readme.txt").startswith(b"Tessavant\n"), "readme.txt")
    check_equal(await c.error(type="export", documentId="v3", path=f"{d}/table.xlsx"),
                "spreadsheet formulas are still calculating; try exporting again", "workbook")
    await c.ws.close()
async def autosave_refused_quietly():
    d, host, c = await host_with_text_document()
    await c.result(type="open", path=f"{d}/never.vdoc", create="vdoc")
    watcher = await host.control()
    editor = await Editor.join(host, "v1", d)
    never = identity(f"{d}/never.vdoc")
    write_bytes(f"{d}/a.vdoc", b"another program's words\n")
    await editor.edit("text body 0 Mine")
    expected = OUTSIDE.format(f"{d}/a.vdoc")
    # The update's revision, unless the tick that announces it comes late enough to try the save.
    refused = await next_push(watcher, 30)
    if refused["error"] is None:
        refused = await next_push(watcher, 30)
    check_equal((refused["error"], refused["documents"][0]["error"]), (expected, expected),
                "the push after the refused save")
    check_equal(refused["documents"][0]["dirty"], True, "dirty after the refused save")
    # Tried again at every tick with the same outcome: nothing more is pushed or printed.
    await nothing_arrives(watcher, 2)
    check_equal(read_bytes(f"{d}/a.vdoc"), b"another program's words\n", "the other file")
    check_equal(identity(f"{d}/never.vdoc"), never, "a document without changes")
    for ws in (editor.ws, watcher, c.ws):
        await ws.close()
    # The final save fails the same way: its line, and the exit status says so.
    await host.quit()
    await host.stop("tessavant office host: " + expected + "\n", status=1)


async def quit_while_editing():
    d, host, c = await host_with_text_document()
    editor = await Editor.join(host, "v1", d)
    # Made beforehand, so that the updates follow each other as fast as the host answers.
    blobs = [editor.make(f"text body 0 w{n}. ") for n in range(60)]
    acknowledged = []
    try:
        for n, blob in enumerate(blobs):
            if n == 20:
                await host.write(b"quit\n")
            await editor.ws.send(blob)
            # The answer to a sync sent after an update says the host has taken it in.
            await synced_keeping(editor, n)
            acknowledged.append(f"w{n}.")
    except (websockets.ConnectionClosed, asyncio.TimeoutError):
        pass
    check(await host.exited_within(30), "quit did not stop the host")
    saved = read_bytes(f"{d}/a.vdoc").decode()
    missing = [w for w in acknowledged if w not in saved]
    check_equal(missing, [], "acknowledged edits missing from the saved file")
    await host.stop()


async def editing_through_autosave():
    """Two editors on each of three documents edit for 30 s while autosave runs and a control
    client watches the state; after "quit" every file holds what its editors hold."""
    d = scratch()
    host = await Host().start()
    c = await control_client(host)
    ids = []
    for name in ("a", "b", "c"):
        ids.append((await c.result(type="open", path=f"{d}/{name}.vdoc", create="vdoc"))["id"])
    editors = {doc_id: [await Editor.join(host, doc_id, d) for _ in range(2)] for doc_id in ids}
    # A save swaps a new file in, so it shows in the file's identity for good, however briefly the
    # document then stays clean.
    written = {name: identity(f"{d}/{name}.vdoc") for name in ("a", "b", "c")}

    async def keep_editing(editor, tag):
        n = 0
        start = time.monotonic()
        while time.monotonic() - start < 30:
            # Relayed blobs are kept as they come, so edits build on what the editor has seen.
            try:
                while True:
                    message = await asyncio.wait_for(editor.ws.recv(), 0.05 + (n % 5) * 0.1)
                    check(isinstance(message, bytes), f"a text message {message!r}")
                    editor.keep(message)
            except asyncio.TimeoutError:
                pass
            await editor.edit(f"text body 0 {tag}{n} ")
            n += 1

    async def watch():
        start = time.monotonic()
        while time.monotonic() - start < 30:
            state = await c.result(type="state")
            check_equal(state["error"], None, "the state's error")
            await asyncio.sleep(0.25)

    await asyncio.gather(watch(), *(keep_editing(e, f"{doc_id}e{k}-")
                                    for doc_id in ids for k, e in enumerate(editors[doc_id])))
    saved = [name for name, before in written.items() if identity(f"{d}/{name}.vdoc") != before]
    check(saved, "autosave saved nothing while the editors edited")
    # Each editor's own updates are all in once its sync is answered; the other's then follow.
    for doc_id in ids:
        for k, editor in enumerate(editors[doc_id]):
            await synced_keeping(editor, k)
        for editor in editors[doc_id]:
            await synced_keeping(editor, 9)
    await host.quit()
    for doc_id, name in zip(ids, ("a", "b", "c")):
        saved = read_bytes(f"{d}/{name}.vdoc").decode()
        for editor in editors[doc_id]:
            check_equal(editor.source("vdoc") + "\n", saved, f"{name}.vdoc and a replica")
    await host.stop()


# Under real use ----------------------------------------------------------------------------------


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def bytes_read(pid):
    """The bytes the process has read through system calls so far, sockets included."""
    with open(f"/proc/{pid}/io") as io:
        for line in io:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise Failure("no rchar in the process's io")


async def refused_opens_do_no_work():
    # Twenty opens of a sparse file of 10 GiB are refused from its size alone: no byte of it is
    # read, and no thread is left hashing it.
    d = scratch()
    with open(f"{d}/huge.vdoc", "wb") as f:
        f.truncate(10 * 1024 ** 3)
    host = await Host().start()
    c = await control_client(host)
    await c.result(type="state")
    threads, read = thread_count(host.proc.pid), bytes_read(host.proc.pid)
    for _ in range(20):
        check_equal(await c.error(type="open", path=f"{d}/huge.vdoc"),
                    f"{d}/huge.vdoc is larger than 50 MB", "an open of the sparse file")
    check_equal(thread_count(host.proc.pid), threads, "threads after the refused opens")
    grown = bytes_read(host.proc.pid) - read
    check(grown < MIB, f"the host read {grown} bytes for twenty refused opens")
    await c.ws.close()
    await host.stop()


def each_blob(editor, script):
    """The updates blob of each script line on the editor's replica, one after the other, made in
    one run and kept in memory only (they may be large)."""
    out = run_editor_blob(["--each", *editor.blobs], script)
    blobs = []
    while out:
        n = int.from_bytes(out[:4], "big")
        blobs.append(out[4:4 + n])
        out = out[4 + n:]
    return blobs


async def send_fragmented(ws, data):
    """One binary message in frames of 8 MiB: the host reads frames of 16 MiB at most."""
    await ws.send([data[at:at + 8 * MIB] for at in range(0, len(data), 8 * MIB)])


async def reopened(path):
    """The Info of the file at `path` as a host started afresh opens it."""
    host = await Host().start()
    c = await control_client(host)
    info = await c.result(type="open", path=path)
    await c.ws.close()
    await host.stop()
    return info


BOUND_TEXT = "larger than 50 MB, the most Tessavant opens"


async def editor_past_the_bound():
    # An editor grows a text document to 30 MiB, then by 26 MiB more: that update would make its
    # file larger than the open request reads, so it is refused like an update that does not
    # import, and the file on disk opens again. (The first MiB comes alone: the engine takes
    # seconds for one import of many MiB into a document that holds nothing yet.)
    d, host, c = await host_with_text_document()
    editor = await Editor.join(host, "v1", d)
    line = "x" * 1023
    start, first, second = each_blob(editor, f"lines body 0 1024 {line}\n"
                                             f"lines body 0 {29 * 1024} {line}\n"
                                             f"lines body 0 {26 * 1024} {line}\n")
    for blob in (start, first):
        await send_fragmented(editor.ws, blob)
    await synced(editor)
    check_equal(await revision_of(c, "v1"), 2, "revision after the first updates")
    await send_fragmented(editor.ws, second)
    refused = UPDATE_PREFIX + f"the update would make document v1 {BOUND_TEXT}\n"
    await host.wait_for_stderr(refused, seconds=120)
    await synced(editor)
    check_equal(await revision_of(c, "v1"), 2, "revision after the refused update")
    saved = await c.result(type="save", documentId="v1")
    check_equal((saved["dirty"], saved["error"]), (False, None), "the save after the refusal")
    size = os.path.getsize(f"{d}/a.vdoc")
    check(30 * MIB < size <= MB50, f"a file of {size} bytes")
    await editor.ws.close()
    await c.ws.close()
    await host.quit()
    await host.stop(refused)
    check_equal((await reopened(f"{d}/a.vdoc"))["dirty"], False, "the file opened again")


async def write_past_the_bound():
    # An agent writes 40 MiB, then 13 MiB more: the second write would make the file larger than
    # the open request reads, so it fails with the bound named and changes nothing.
    d, host, c = await host_with_text_document()
    outcomes = []
    for letter, size in (("x", 40 * MIB), ("y", 13 * MIB)):
        paragraph = "<p>" + letter * size + "</p>\n</document>"
        # The reply alone is kept: a failure message must not repeat the request.
        _, reply = await c.ask(type="write", documentId="v1",
                               edits=[{"find": "</document>", "replace": paragraph}])
        outcomes.append(reply.get("result", reply.get("error")))
    check_equal(outcomes, [{"revision": 1},
                           f"no edits were made: the edits would make the document {BOUND_TEXT}; "
                           "remove content first"], "the writes")
    result = await c.result(type="inspect", documentId="v1", limit=0)
    check_equal(result["revision"], 1, "revision after the refused write")
    check_equal((await c.result(type="save", documentId="v1"))["error"], None, "the save")
    size = os.path.getsize(f"{d}/a.vdoc")
    check(40 * MIB < size <= MB50, f"a file of {size} bytes")
    await c.ws.close()
    await host.quit()
    await host.stop()
    check_equal((await reopened(f"{d}/a.vdoc"))["dirty"], False, "the file opened again")


async def save_past_the_bound():
    # A workbook file of 9 MB whose saved form writes every cell's attributes out is larger than
    # 50 MB: it opens, a copy of it fails, and so does its save, with the bound named in its Info,
    # while it stays open and dirty (the failed copy took its Office file's name off and put it
    # back). The file on disk stays as it was.
    d = scratch()
    os.mkdir(f"{d}/other")
    cells = "".join(f'<cell address="{column}{row}">1</cell>\n'
                    for row in range(1, 10770) for column in "ABCDEFGHIJKLMNOPQRSTUVWXYZ")
    source = '<workbook original="big.csv">\n<sheet name="S">\n' + cells + '</sheet>\n</workbook>\n'
    write_bytes(f"{d}/big.vsheet", source.encode())
    host = await Host().start()
    c = await control_client(host)
    await c.result(type="open", path=f"{d}/big.vsheet")

    def refusal(path):
        return f"could not save {path}: the document is {BOUND_TEXT}; remove content to save it"
    check_equal(await c.error(type="copy", documentId="v1", path=f"{d}/other/big.vsheet"),
                refusal(f"{d}/other/big.vsheet"), "the copy")
    check(not os.path.exists(f"{d}/other/big.vsheet"), "the copy wrote a file")
    check_equal(await c.error(type="save", documentId="v1"), refusal(f"{d}/big.vsheet"), "the save")
    info = (await c.result(type="state"))["documents"][0]
    check_equal((info["dirty"], info["error"]), (True, refusal(f"{d}/big.vsheet")),
                "the document after the save")
    check_equal(read_bytes(f"{d}/big.vsheet"), source.encode(), "the file")
    await c.ws.close()
    await host.quit()
    await host.stop("tessavant office host: " + refusal(f"{d}/big.vsheet") + "\n", status=1)


async def history_past_the_bound():
    # A redo that would take the file past the bound is taken back at once: it fails with the
    # bound named, the document and its history stay as they were, and the editor that received
    # the step and its reversal holds the host's document.
    d, host, c = await host_with_text_document()
    editor = await Editor.join(host, "v1", d)

    async def edit(script):
        for blob in each_blob(editor, script):
            editor.keep(blob)
            await send_fragmented(editor.ws, blob)
        await synced(editor)

    # 46 MiB of text, 50 MB saved; the agent's 2 MiB fit beside it, and 800 KiB more typed after
    # its undo leave no room for its redo. (The first MiB comes alone: see editor_past_the_bound.)
    line = "z" * 1023
    await edit(f"lines body 0 1024 {line}\nlines body 0 {45 * 1024} {line}\n")
    paragraph = "<p>" + "b" * (2 * MIB) + "</p>\n</document>"
    _, reply = await c.ask(type="write", documentId="v1",
                           edits=[{"find": "</document>", "replace": paragraph}])
    check_equal(reply.get("result"), {"revision": 3}, "the write")
    await editor.receive(60)
    check_equal(await c.result(type="history", documentId="v1", redo=False), {"revision": 4},
                "the undo")
    await editor.receive(60)
    await edit(f"lines body 0 800 {line}\n")
    before = await c.result(type="inspect", documentId="v1", limit=0)
    check_equal(await c.error(type="history", documentId="v1", redo=True),
                f"the redo would make the document {BOUND_TEXT}; remove content first", "the redo")
    after = await c.result(type="inspect", documentId="v1", limit=0)
    check_equal((after["revision"], after["canUndo"], after["canRedo"]),
                (before["revision"], False, True), "the document after the refused redo")
    await editor.receive(60)
    await synced(editor)
    source = await whole_source(c, "v1")
    check("b" * 100 not in source and source.count(line) == 46 * 1024 + 800, "the source")
    check_equal(editor.source("vdoc"), source, "the editor's replica")
    await editor.ws.close()
    await c.ws.close()
    await host.stop()


def resident_memory(pid):
    """The memory the process holds now, in bytes."""
    return status_bytes(pid, "VmRSS")


def silent_client(host, document_id=None):
    """A greeted client that takes what proves it was served, the editor's snapshot or the reply to
    one request, and then never reads again."""
    sock = handshake(host.port)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    hello = {"token": host.token}
    if document_id:
        hello["documentId"] = document_id
    sock.sendall(frame(TEXT, json.dumps(hello).encode()))
    if not document_id:
        sock.sendall(frame(TEXT, b'{"type":"state","id":1}'))
    read_frame(sock)
    return sock


async def memory_of_clients_that_do_not_read():
    # Sixteen editors and sixteen control clients that never read, while an editor types 30 MiB
    # that is relayed to each of the sixteen (480 MiB that would be held for them) and 3,125 writes
    # push the state to each control client (50,000 pushes): the host stays under 400 MiB, and
    # once they have gone and the typed document is closed it holds within 20 MiB of what it held
    # before.
    d, host, c = await host_with_text_document()
    await c.result(type="open", path=f"{d}/pushed.vdoc", create="vdoc")
    typist = await Editor.join(host, "v1", d)
    blobs = each_blob(typist, f"lines body 0 1024 {'x' * 1023}\n" * 30)
    pid = host.proc.pid
    start = resident_memory(pid)
    silent = [await asyncio.to_thread(silent_client, host, "v1") for _ in range(16)]
    silent += [await asyncio.to_thread(silent_client, host) for _ in range(16)]
    for blob in blobs:
        await send_fragmented(typist.ws, blob)
    await synced(typist)
    for _ in range(3125):
        await c.result(type="write", documentId="v2", edits=[])
    # A sanitizer's allocator holds far more than what is allocated, and keeps what is freed: its
    # figures would say nothing, so there the flow alone runs.
    with open(f"/proc/{pid}/maps") as maps:
        sanitized = "libasan" in maps.read()
    peak = peak_memory(pid)
    check(sanitized or peak < 400 * MIB, f"the host held {peak // MIB} MiB")
    for sock in silent:
        sock.close()
    await typist.ws.close()
    for doc_id in ("v1", "v2"):
        await c.result(type="close", documentId=doc_id)
    deadline = time.monotonic() + 30
    while resident_memory(pid) > start + 20 * MIB and time.monotonic() < deadline and not sanitized:
        await asyncio.sleep(0.1)
    held = resident_memory(pid)
    check(sanitized or held <= start + 20 * MIB,
          f"the host holds {held // MIB} MiB after the clients left, {start // MIB} MiB before")
    await c.ws.close()
    await host.stop_writing_anything()
    lines = host.stderr.splitlines()
    check(set(lines) <= {PREFIX + "the client does not read its messages"}, f"stderr {lines[:3]}")


def minor_faults(pid):
    """How many times the process has touched a page it did not hold yet."""
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[7])


async def reopening_takes_the_freed_pages():
    # A document opened again right after its close takes the pages the close freed, instead of
    # fresh ones from the system; once the host has been left alone for a moment, the freed memory
    # (more than the allocator may keep) is back with the system and the next open faults its pages
    # in again. The fewest faults of quick cycles of opening and closing are compared with the
    # fewest of cycles after such a pause: a quick one faults in almost nothing, since even the
    # large blocks a close freed stay in the heap until the pause.
    d, host, c = await host_with_text_document()
    pid = host.proc.pid
    paragraphs = "".join(f"<p>paragraph {i} {'word ' * 30}</p>\n" for i in range(10000))
    info = await c.result(type="open", path=f"{d}/big.vdoc", create="vdoc",
                          source=f"<document>\n{paragraphs}</document>\n")
    await c.result(type="close", documentId=info["id"])

    async def cycle():
        before = minor_faults(pid)
        opened = await c.result(type="open", path=f"{d}/big.vdoc")
        await c.result(type="close", documentId=opened["id"])
        return minor_faults(pid) - before

    with open(f"/proc/{pid}/maps") as maps:
        sanitized = "libasan" in maps.read()
    after_pause, quick = [], []
    for _ in range(3):
        await asyncio.sleep(2.5)  # past the delay and the autosave tick that follows it
        after_pause.append(await cycle())
        for _ in range(3):
            quick.append(await cycle())
    check(sanitized or min(quick) * 10 < min(after_pause),
          f"page faults of an open and close: {quick} right after a close, {after_pause} after a "
          "pause")
    held = resident_memory(pid)
    await asyncio.sleep(2.5)
    check(sanitized or resident_memory(pid) < held,
          f"the host still holds {resident_memory(pid) // MIB} MiB after a pause")
    await c.ws.close()
    await host.stop_writing_anything()


async def temporary_file_refused():
    # A save cut short leaves its temporary file beside the document: the host neither opens it
    # nor creates, imports or copies anything at such a name, and leaves the file as it is.
    d, host, c = await host_with_text_document()
    name = ".tessavant-" + "0123456789abcdef" * 2
    left = read_bytes(f"{d}/a.vdoc")
    write_bytes(f"{d}/{name}.vdoc", left)
    write_bytes(f"{d}/{name}.csv", b"a,b\n1,2\n")

    def refusal(path):
        return (f"{path} is the temporary file of a save that did not finish, not a document. "
                "Open the document beside it; this file may be removed.")
    for request, path in [({"type": "open", "path": f"{d}/{name}.vdoc"}, f"{d}/{name}.vdoc"),
                          ({"type": "open", "path": f"{d}/{name}.vsheet", "create": "vsheet"},
                           f"{d}/{name}.vsheet"),
                          ({"type": "open", "path": f"{d}/{name}.csv"}, f"{d}/{name}.csv"),
                          ({"type": "copy", "documentId": "v1", "path": f"{d}/{name}.vdoc"},
                           f"{d}/{name}.vdoc")]:
        check_equal(await c.error(**request), refusal(path), f"{request['type']} {path}")
    check_equal(sorted(os.listdir(d)), sorted(["a.vdoc", f"{name}.vdoc", f"{name}.csv"]),
                "the folder")
    check_equal(read_bytes(f"{d}/{name}.vdoc"), left, "the temporary file")
    check_equal([i["id"] for i in (await c.result(type="state"))["documents"]], ["v1"],
                "the open documents")
    await c.ws.close()
    await host.stop()


def sanitized(program):
    """Whether the program was built with AddressSanitizer, which makes it several times slower."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


def word_paragraphs(vocabulary, seed, count=1000, words=30):
    """`count` paragraphs of `words` words each drawn from `vocabulary`, as <p> lines without ids."""
    import random
    rng = random.Random(seed)
    return "\n".join("<p>" + " ".join(rng.choice(vocabulary) for _ in range(words)) + "</p>"
                     for _ in range(count))


async def whole_body_write_while_editing():
    """A write that replaces the body of a text document of 150 KB of text with unrelated text
    (all of it but the first paragraph, where an editor types meanwhile) is answered within a
    second (five in a sanitizer build), not after a whole-text diff of a minute, while another
    editor keeps receiving the updates; then every replica holds the host's source."""
    own = word_paragraphs(["the", "quick", "brown", "fox", "keeps", "a", "ledger", "of", "every",
                           "field", "visit", "and", "inspectors", "read", "it", "at", "noon"], 1)
    unrelated = word_paragraphs(["meadow", "copper", "lantern", "orbit", "velvet", "harbor",
                                 "quartz", "mosaic", "timber", "saddle", "violet", "gravel"], 2)
    d, host, c = await with_text_document(f"<document>\n{own}\n</document>\n")
    typist = await Editor.join(host, "v1", d)
    watcher = await Editor.join(host, "v1", d)
    # The typist's keystrokes, made beforehand so that nothing blocks the loop while they go out.
    keystrokes = [typist.make(f"text body {i} {letter}") for i, letter in enumerate("typing along")]
    limit = 5 if sanitized(PROGRAM) else 1

    async def type_along():
        for blob in keystrokes:
            await typist.ws.send(blob)
            await asyncio.sleep(0.03)

    async def watch(count):
        for _ in range(count):
            await watcher.receive()

    # The typist types into the first paragraph; the write rewrites all the others.
    source = await whole_source(c, "v1")
    start = source.index("<p", source.index("</p>"))
    body = source[start:source.rindex("</p>") + 4]
    text = re.sub(r"<[^>]*>", "", body).replace("\n", "")
    check(len(text) > 150_000, f"a body of {len(text)} bytes of text")
    typing = asyncio.ensure_future(type_along())
    # The watcher gets every keystroke and the write, in the order the host took them.
    watching = asyncio.ensure_future(watch(len(keystrokes) + 1))
    await asyncio.sleep(0.1)
    began = time.monotonic()
    _, reply = await c.ask(type="write", documentId="v1",
                           edits=[{"find": body, "replace": unrelated}])
    took = time.monotonic() - began
    check(reply.get("result", {}).get("revision", 0) > 0,
          f"the write's reply {str(reply.get('result', reply.get('error')))[:200]}")
    await typing
    await asyncio.wait_for(watching, 60)
    await typist.receive()  # the write
    await nothing_arrives(watcher.ws, 0.3)
    check(took < limit, f"the whole-body write took {took * 1000:.0f} ms")
    after = await whole_source(c, "v1")
    rest = after[after.index("</p>"):]
    check("meadow" in rest and "ledger" not in rest, "the body after the write")
    for editor in (typist, watcher):
        check_equal(editor.source("vdoc"), after, "an editor's replica")
    for ws in (typist.ws, watcher.ws, c.ws):
        await ws.close()
    await host.stop()


async def successive_writes():
    """One-word writes one after another on a text document of 60 paragraphs, each scoped to a
    paragraph, with an editor typing between some and undos and redos among them: every write
    gives the source it asked for, every undo and redo the source before or after its write, and
    the editor's replica ends with the host's source."""
    import random
    rng = random.Random(144)
    body = "\n".join(f'<p>word{i} and <span bold="true">more{i}</span> text</p>' for i in range(60))
    d, host, c = await with_text_document(f"<document>\n{body}\n</document>\n")
    editor = await Editor.join(host, "v1", d)
    source = await whole_source(c, "v1")
    done = []  # (before, after) of each write that undo can take back
    undone = []
    writes = 0
    for n in range(60):
        step = rng.randrange(6)
        if step == 0:
            # A keystroke of the editor in one of the first paragraphs.
            await editor.edit(f"text body {rng.randrange(100)} x")
            await synced(editor)
            source = await whole_source(c, "v1")
            done, undone = [], []  # the host's undo steps stay, but an editor's change stands
            continue
        if step in (1, 2) and (undone if step == 2 else done):
            redo = step == 2
            before, after = (undone if redo else done).pop()
            await c.result(type="history", documentId="v1", redo=redo)
            await editor.receive()
            source = await whole_source(c, "v1")
            check_equal(source, after if redo else before,
                        f"step {n}: the source after {'a redo' if redo else 'an undo'}")
            (done if redo else undone).append((before, after))
            continue
        ids = re.findall(r'<p id="([^"]+)">(x*)word(\d+)', source)
        element = ids[rng.randrange(len(ids))][0]
        line = source[source.index(f'<p id="{element}">'):]
        line = line[:line.index("</p>")]
        word = rng.choice([w for w in re.findall(r">([^<>]*)<", line + "<") if w.strip()])
        word = rng.choice(word.split())
        if line.count(word) != 1:
            continue
        replace = rng.choice(["new", word + "s", "x" + word])
        await c.result(type="write", documentId="v1",
                       edits=[{"elementId": element, "find": word, "replace": replace}])
        await editor.receive()
        expected = source.replace(line, line.replace(word, replace))
        after = await whole_source(c, "v1")
        check_equal(after, expected, f"step {n}: the source")
        done.append((source, after))
        undone = []
        source = after
        writes += 1
    check(writes >= 20, f"{writes} writes")
    check_equal(editor.source("vdoc"), source, "the editor's replica")
    for ws in (editor.ws, c.ws):
        await ws.close()
    await host.stop()


CASES = {f.__name__: f for f in [
    greeting_line, stops_on_quit, ignores_other_lines, stops_with_clients_connected,
    stops_on_invalid_utf8, state_request,
    decoding_errors, binary_frames_ignored, wrong_token, binary_greeting, ping_greeting,
    greeting_errors, editor_of_closed_document, closed_before_greeting, greeting_memory,
    oversized_after_greeting, greeting_deadline, descriptor_limit, stderr_nobody_reads,
    open_create, open_refusals, open_import, close_editors, copy_requests, every_request,
    editor_relay, editor_after_close, editor_messages, editor_bad_frames,
    inspect_window, inspect_selection, write_requests, history_requests,
    formula_input, calculated_values, running_total_formulas, exported_widths,
    sheet_names_of_editors_apart,
    view_requests, deck_requests, export_requests, corpus_requests,
    final_save_writes_changed_documents, final_save_failure_exit_status,
    autosave_after_a_quiet_time, autosave_within_the_longest_delay, autosave_refused_quietly,
    quit_while_editing, editing_through_autosave,
    inspect_window, inspect_selection, write_requests, history_requests, stalled_client,
    corpus_convergence,
    tab_and_right_to_left_pages, pdf_opened_by_libreoffice,
    refused_opens_do_no_work, editor_past_the_bound, write_past_the_bound, save_past_the_bound,
    history_past_the_bound, memory_of_clients_that_do_not_read, reopening_takes_the_freed_pages,
    temporary_file_refused,
    import_bounds,
    whole_body_write_while_editing, successive_writes,
]}


def main():
    global PROGRAM, EDITOR_BLOB
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in CASES:
        sys.exit(f"usage: {sys.argv[0]} PROGRAM CASE [EDITOR_BLOB] ({', '.join(CASES)})")
    PROGRAM = sys.argv[1]
    EDITOR_BLOB = sys.argv[3] if len(sys.argv) == 4 else None
    try:
        asyncio.run(asyncio.wait_for(CASES[sys.argv[2]](), 150))
    except Failure as failure:
        sys.exit(f"FAILED {sys.argv[2]}: {failure}")
    print(f"passed {sys.argv[2]}")


if __name__ == "__main__":
    main()
