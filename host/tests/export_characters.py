#!/usr/bin/python3
"""Texts with every character XML cannot hold, exported through the real host and opened by
LibreOffice.

Usage: export_characters.py PROGRAM
A text document, a workbook imported from CSV and a deck hold each C0 control, U+FFFE and
U+FFFF, "]]>" and the markup characters in paragraphs, a link, cells and a slide's text and
attributes. The text document goes to DOCX, ODT, RTF and TXT and the workbook to CSV, XLSX and
ODS; LibreOffice opens every export (one run for the texts, one for the workbooks). Every native
save opens again, and a CSV holding a lone surrogate's bytes is refused.
"""

import asyncio
import csv
import io
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import host_integration as hi  # noqa: E402

REPLACEMENT = "\ufffd"
CSV_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false"
XML_FORBIDS = set(range(0x20)) - {0x09, 0x0A, 0x0D} | {0xFFFE, 0xFFFF}


def texts():
    """Each text as stored, and as an XML export writes it."""
    out = []
    for c in range(0x20):
        if c == 0x0A:
            continue  # it ends a paragraph
        stored = f"c{c:02x} a{chr(c)}b"
        out.append((stored, stored if c not in XML_FORBIDS else f"c{c:02x} a{REPLACEMENT}b"))
    out.append(("nonchars a\ufffeb\uffffc", f"nonchars a{REPLACEMENT}b{REPLACEMENT}c"))
    out.append(("cdata x]]>y", "cdata x]]>y"))
    out.append(("markup <a href=\"x\">&amp; 'q'</a>", "markup <a href=\"x\">&amp; 'q'</a>"))
    return out


def flow_text(text):
    """`text` in a text document's source: markup escaped, control characters as <char/>."""
    out = ""
    for ch in text:
        if ord(ch) in XML_FORBIDS:
            out += f'<char code="{ord(ch):x}"/>'
        else:
            out += {"&": "&amp;", "<": "&lt;", ">": "&gt;", "\r": "&#13;"}.get(ch, ch)
    return out


def text_source():
    lines = [f"<p>{flow_text(stored)}</p>" for stored, _ in texts()]
    lines.append('<p><span link="https://a.example/?q=]]&gt;&amp;&quot;&lt;">a link</span></p>')
    return "<document>\n" + "\n".join(lines) + "\n</document>\n"


def csv_bytes():
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    for stored, _ in texts():
        writer.writerow([stored, "]]>"])
    return out.getvalue().encode()


DECK = ("<!doctype html>\n<html>\n<head>\n</head>\n<body>\n<section id=\"s1\">\n"
        "<div id=\"e1\" title=\"a\x1bb ]]> \ufffe\" style=\"left: 1px; top: 2px; width: 3px; "
        "height: 4px\">{}</div>\n</section>\n</body>\n</html>\n")


def deck_source():
    """The texts as a slide element's paragraphs: HTML holds the control characters as they are."""
    import html
    body = "".join(f"<p>{html.escape(stored, quote=False)}</p>" for stored, _ in texts())
    return DECK.format(body)


def libreoffice(folder, inputs, target):
    """LibreOffice's conversion of every input to `target`, in one run with its own profile; the
    converted files, None for one it did not make."""
    out = os.path.join(folder, "converted")
    os.makedirs(out, exist_ok=True)
    profile = os.path.join(folder, "profile")
    done = subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{profile}",
                           "--convert-to", target, "--outdir", out, *inputs],
                          capture_output=True, timeout=150)
    hi.check(done.returncode == 0, f"soffice failed: {done.stderr.decode(errors='replace')}")
    extension = target.split(":")[0]
    converted = []
    for path in inputs:
        stem = os.path.splitext(os.path.basename(path))[0]
        made = os.path.join(out, f"{stem}.{extension}")
        converted.append(made if os.path.exists(made) else None)
    return converted


def column_a(path):
    """Column A of a CSV file (LibreOffice's conversion drops a NUL, as this does)."""
    with open(path, newline="", encoding="utf-8") as f:
        rows = csv.reader(io.StringIO(f.read().replace("\0", "")))
        return [row[0] if row else "" for row in rows]


async def export_characters():
    d = hi.scratch()
    host = await hi.Host().start()
    c = await hi.control_client(host)
    table = texts()

    await c.result(type="open", path=f"{d}/notes.vdoc", create="vdoc", source=text_source())
    hi.write_bytes(f"{d}/book.csv", csv_bytes())
    await c.result(type="open", path=f"{d}/book.csv")
    await c.result(type="open", path=f"{d}/talk.vslides", create="vslides", source=deck_source())
    # A lone surrogate has no UTF-8 form: its CESU-8 bytes are refused.
    hi.write_bytes(f"{d}/surrogate.csv", b"a,b\xed\xa0\x80\n")
    hi.check_equal(await c.error(type="open", path=f"{d}/surrogate.csv"),
                   "invalid data: the file is not valid UTF-8", "a lone surrogate in a CSV")

    texts_out = []
    for ext in ("docx", "odt", "rtf", "txt"):
        texts_out.append(f"{d}/notes-{ext}.{ext}")
        await c.result(type="export", documentId="v1", path=texts_out[-1])
    # A workbook exports once its formulas' values for the revision are in.
    await c.result(type="calculated", documentId="v2", revision=0, values={})
    books_out = []
    for ext in ("csv", "xlsx", "ods"):
        books_out.append(f"{d}/book-{ext}.{ext}")
        await c.result(type="export", documentId="v2", path=books_out[-1])

    # Every native save opens again.
    for doc_id in ("v1", "v2", "v3"):
        await c.result(type="save", documentId=doc_id)
        await c.result(type="close", documentId=doc_id)
    for name in ("notes.vdoc", "book.vsheet", "talk.vslides"):
        await c.result(type="open", path=f"{d}/{name}")
    await c.ws.close()
    await host.stop()

    converted = libreoffice(d, texts_out, "txt:Text (encoded):UTF8,LF,,,false")
    for path, made in zip(texts_out, converted):
        hi.check(made is not None, f"LibreOffice did not open {path}")
        lines = hi.read_bytes(made).decode().split("\n")
        hi.check("cdata x]]>y" in lines and "markup <a href=\"x\">&amp; 'q'</a>" in lines,
                 f"the texts of {path}: {lines!r}")
        if path.endswith((".docx", ".odt")):
            hi.check(all(xml in lines for stored, xml in table if "\r" not in stored),
                     f"the texts of {path}, U+FFFD for what XML cannot hold: {lines!r}")
    converted = libreoffice(d, books_out, CSV_FILTER)
    for path, made in zip(books_out, converted):
        hi.check(made is not None, f"LibreOffice did not open {path}")
        cells = column_a(made)
        hi.check(cells[-2:] == [stored for stored, _ in table[-2:]],
                 f"the cells of {path}: {cells!r}")
        if path.endswith(".xlsx"):
            hi.check("c1b a\x1bb" in cells, f"XLSX keeps a control character: {cells!r}")
        if path.endswith(".ods"):
            hi.check(f"c1b a{REPLACEMENT}b" in cells, f"ODS writes U+FFFD: {cells!r}")


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} PROGRAM")
    if shutil.which("soffice") is None:
        if os.environ.get("CI"):
            sys.exit("soffice is not installed")
        print("skipped: soffice is not installed")
        sys.exit(77)
    hi.PROGRAM = sys.argv[1]
    try:
        asyncio.run(asyncio.wait_for(export_characters(), 170))
    except hi.Failure as failure:
        sys.exit(f"FAILED export_characters: {failure}")
    print("passed export_characters")


if __name__ == "__main__":
    main()
