#!/usr/bin/python3
"""Writes real texts as flow XML (.vdoc), in the form the engine's writer gives them.

Run once to make the corpus; the files are committed (SOURCES.md says where each text comes from):

    convert.py markdown README.md readme > readme.vdoc
    convert.py markdown fuzz/README.md fuzzing > fuzzing.vdoc
    convert.py novel Rdata.rdb pride > pride-chapter-1.vdoc

Markdown: "#" to "####" become title, h1, h2, h3; "-", "*" and "1." items bullet and number lists
(nested ones indented); fenced and indented code one mono paragraph per line; `code` mono, linked
to the file when the repository holds it; **bold** and *italic*; table rows a paragraph each.
Novel: the first chapter of a book in the data file of Debian's r-cran-janeaustenr (a lazy-load
database of zlib-compressed serialised string vectors): _words_ in italics, the title and chapter
headings styled.
"""
import os
import re
import struct
import sys
import zlib

MARK_ORDER = ["bold", "italic", "underline", "strike", "link", "color", "family", "size"]


def is_control(c):
    o = ord(c)
    return o <= 8 or o in (0x0B, 0x0C) or 0x0E <= o <= 0x1F or o in (0xFFFE, 0xFFFF)


def escape(text, attribute):
    out = []
    for c in text:
        if c == "&":
            out.append("&amp;")
        elif c == "<":
            out.append("&lt;")
        elif c == ">":
            out.append("&gt;")
        elif c == "\r":
            out.append("&#13;")
        elif attribute and c == '"':
            out.append("&quot;")
        elif attribute and c == "\n":
            out.append("&#10;")
        elif attribute and c == "\t":
            out.append("&#9;")
        elif is_control(c):
            out.append("\ufffd" if attribute else '<char code="%x"/>' % ord(c))
        else:
            out.append(c)
    return "".join(out)


def attributes(pairs):
    return "".join(' %s="%s"' % (k, escape(str(v), True)) for k, v in pairs)


def paragraph(pid, runs, block=()):
    """One line: runs are (text, marks dict); neighbouring runs of equal marks are joined."""
    joined = []
    for text, marks in runs:
        if not text:
            continue
        if joined and joined[-1][1] == marks:
            joined[-1] = (joined[-1][0] + text, marks)
        else:
            joined.append((text, marks))
    out = '<p id="%s"%s>' % (pid, attributes(block))
    for text, marks in joined:
        if not marks:
            out += escape(text, False)
        else:
            pairs = [(k, "true" if marks[k] is True else marks[k]) for k in MARK_ORDER if k in marks]
            out += "<span%s>%s</span>" % (attributes(pairs), escape(text, False))
    return out + "</p>\n"


INLINE = re.compile(r"`([^`]+)`|\*\*(.+?)\*\*|(?<![\w*])\*([^*\s][^*]*)\*(?!\w)|(?<!\w)_([^_]+)_(?!\w)")


def inline(text, marks, root):
    runs = []
    at = 0
    for m in INLINE.finditer(text):
        runs.append((text[at:m.start()], marks))
        if m.group(1) is not None:
            code = dict(marks, family="mono")
            path = m.group(1).split()[0].rstrip("/")
            if root and re.fullmatch(r"[\w.\-/]+", path) and "/" in path + "." and \
                    os.path.exists(os.path.join(root, path)):
                code["link"] = path
            runs.append((m.group(1), code))
        elif m.group(2) is not None:
            runs += inline(m.group(2), dict(marks, bold=True), root)
        else:
            runs += inline(m.group(3) or m.group(4), dict(marks, italic=True), root)
        at = m.end()
    runs.append((text[at:], marks))
    return runs


def markdown(path, prefix):
    root = os.path.dirname(os.path.abspath(path))
    lines = open(path, encoding="utf-8").read().split("\n")
    out = []
    current = None  # [text, block] of a paragraph being joined

    def emit(text, block=(), runs=None):
        out.append(paragraph("%s-%d" % (prefix, len(out) + 1),
                             runs if runs is not None else inline(text, {}, root), block))

    def flush():
        nonlocal current
        if current:
            emit(current[0], current[1])
        current = None

    fenced = False
    previous_blank = True
    for line in lines:
        if line.startswith("```"):
            flush()
            fenced = not fenced
        elif fenced or (line.startswith("    ") and previous_blank and current is None):
            flush()
            code = line if fenced else line[4:]
            emit(code, runs=[(code, {"family": "mono"})])
            previous_blank = True if not fenced else previous_blank
            continue
        elif not line.strip():
            flush()
        elif m := re.match(r"(#{1,4}) (.*)", line):
            flush()
            emit(m.group(2), [("style", ["title", "h1", "h2", "h3"][len(m.group(1)) - 1])])
        elif m := re.match(r"( *)([-*]|\d+\.) (.*)", line):
            flush()
            block = [("list", "number" if m.group(2)[0].isdigit() else "bullet")]
            if len(m.group(1)) >= 2:
                block.append(("indent", min(8, len(m.group(1)) // 2)))
            current = [m.group(3), block]
        elif line.startswith("|"):
            flush()
            emit(line)
        elif current is not None:
            current[0] += " " + line.strip()
        else:
            current = [line.strip(), ()]
        previous_blank = not line.strip()
    flush()
    return out


def rdb_books(path):
    """The string vectors of a lazy-load database, one per book."""
    data = open(path, "rb").read()
    at = 0
    while at < len(data):
        d = zlib.decompressobj()
        blob = d.decompress(data[at + 4:])
        at = len(data) - len(d.unused_data)
        strings, i = [], 0
        while i + 8 <= len(blob):
            flags, n = struct.unpack(">Ii", blob[i:i + 8])
            if flags & 0xFF == 9 and 0 <= n and i + 8 + n <= len(blob):  # a CHARSXP
                strings.append(blob[i + 8:i + 8 + n].decode("utf-8"))
                i += 8 + n
            else:
                i += 1
        yield strings


def novel(path, prefix):
    book = next(b for b in rdb_books(path) if b[0] == "PRIDE AND PREJUDICE")
    chapter = book.index("Chapter 1")
    out = [paragraph(prefix + "-1", [(book[0], {})], [("style", "title")]),
           paragraph(prefix + "-2", [(book[2], {"italic": True})], [("align", "center")]),
           paragraph(prefix + "-3", [(book[chapter], {})], [("style", "h1")])]
    text = []
    for line in book[chapter + 1:book.index("Chapter 2")] + [""]:
        if line.strip():
            text.append(line.strip())
        elif text:
            runs = []
            for i, piece in enumerate(re.split(r"_([^_]+)_", " ".join(text))):
                runs.append((piece, {"italic": True} if i % 2 else {}))
            out.append(paragraph("%s-%d" % (prefix, len(out) + 1), runs))
            text = []
    return out


def main():
    kind, path, prefix = sys.argv[1:4]
    body = markdown(path, prefix) if kind == "markdown" else novel(path, prefix)
    sys.stdout.write("<document>\n" + "".join(body) + "</document>\n")


main()
