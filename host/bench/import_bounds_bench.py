#!/usr/bin/python3
"""Bounds benchmark: files at and past the bounds of what a document may hold (engine/bounds.h),
and generated bombs within the host's byte bounds, each opened by a freshly started real host.

Usage: import_bounds_bench.py PROGRAM [NAME ...]
Prints for each file the time of the open request, the host's peak memory (VmHWM) after it, and
the outcome: the document's format, or the start of the refusal. Every file should be imported or
refused within 5 s and 1 GiB. Names pick some of the files.
"""

import asyncio
import os
import shutil
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import host_integration as hi  # noqa: E402

ODP_HEAD = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content '
            'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
            'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
            'office:version="1.3"><office:body><office:presentation>')
ODP_TAIL = "</office:presentation></office:body></office:document-content>"
FRAME = ('<draw:frame svg:x="1cm" svg:y="1cm" svg:width="10cm" svg:height="2cm">'
         '<draw:text-box><text:p>Hello</text:p></draw:text-box></draw:frame>')
PLAIN_RUN = "<w:r><w:t>plain </w:t></w:r>"
DECK_HEAD = "<!doctype html>\n<html>\n<head>\n</head>\n<body>\n"
DECK_TAIL = "</body>\n</html>\n"
ELEMENT = ('<div data-role="text" style="left: 1px; top: 2px; width: 30px; height: 10px">'
           '<p>x <b>y</b></p></div>\n')
# Eight marks on every run, as the most formatted text has them.
MARKED_RUN = ('<w:r><w:rPr><w:rFonts w:ascii="Liberation Serif"/><w:b/><w:i/><w:u/><w:strike/>'
              '<w:color w:val="1F4E79"/><w:sz w:val="22"/></w:rPr><w:t>word </w:t></w:r>')


def zipped(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts:
            z.writestr(name, data)


def odp(path, pages, frames=1):
    zipped(path, [("mimetype", "application/vnd.oasis.opendocument.presentation"),
                  ("content.xml", ODP_HEAD + ("<draw:page>" + FRAME * frames + "</draw:page>")
                   * pages + ODP_TAIL)])


def pptx(path, slides, shapes):
    ids = "".join(f'<p:sldId id="{256 + i}" r:id="s"/>' for i in range(slides))
    sp = ('<p:sp><p:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="100000" cy="100000"/></a:xfrm>'
          '</p:spPr><p:txBody><a:p><a:r><a:t>x</a:t></a:r></a:p></p:txBody></p:sp>')
    zipped(path, [
        ("ppt/presentation.xml", '<p:presentation xmlns:p="urn:p" xmlns:r="urn:r"><p:sldIdLst>'
         + ids + "</p:sldIdLst></p:presentation>"),
        ("ppt/_rels/presentation.xml.rels",
         '<Relationships><Relationship Id="s" Target="slides/slide1.xml"/></Relationships>'),
        ("ppt/slides/slide1.xml", '<p:sld xmlns:p="urn:p" xmlns:a="urn:a"><p:cSld><p:spTree>'
         + sp * shapes + "</p:spTree></p:cSld></p:sld>")])


def docx(path, body):
    zipped(path, [("word/document.xml",
                   '<w:document xmlns:w="urn:w"><w:body>' + body + "</w:body></w:document>")])


XLSX_STYLES = ('<styleSheet><fonts><font/><font><b/><color rgb="FF1F4E79"/></font></fonts><fills>'
               '<fill/><fill/><fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/>'
               '</patternFill></fill></fills><cellXfs><xf numFmtId="0"/>'
               '<xf numFmtId="10" fontId="1" fillId="2"/></cellXfs></styleSheet>')


def xlsx(path, cells, columns=10, styled=False):
    style = ' s="1"' if styled else ""
    rows = []
    for r in range(cells // columns):
        rows.append(f'<row r="{r + 1}">' + "".join(
            f'<c r="{chr(65 + c)}{r + 1}"{style}><v>{r * columns + c}</v></c>'
            for c in range(columns)) + "</row>")
    zipped(path, [
        ("xl/workbook.xml", '<workbook xmlns:r="urn:r"><sheets><sheet name="S" r:id="s"/>'
         "</sheets></workbook>"),
        ("xl/_rels/workbook.xml.rels",
         '<Relationships><Relationship Id="s" Target="worksheets/sheet1.xml"/></Relationships>'),
        ("xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + "".join(rows)
         + "</sheetData></worksheet>")] + ([("xl/styles.xml", XLSX_STYLES)] if styled else []))


def ods(path, rows, cell):
    zipped(path, [
        ("mimetype", "application/vnd.oasis.opendocument.spreadsheet"),
        ("content.xml", '<?xml version="1.0" encoding="UTF-8"?><office:document-content '
         'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
         'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" office:version="1.3">'
         '<office:body><office:spreadsheet><table:table table:name="S">'
         + ("<table:table-row>" + cell + "</table:table-row>") * rows
         + "</table:table></office:spreadsheet></office:body></office:document-content>")])


def text(path, data):
    with open(path, "w") as f:
        f.write(data)


FILES = {
    "odp-200000-pages": ("odp", lambda p: odp(p, 200000)),
    "odp-1000000-pages": ("odp", lambda p: odp(p, 1000000)),
    "odp-10000-pages-of-5": ("odp", lambda p: odp(p, 10000, 5)),
    "pptx-400000-shapes": ("pptx", lambda p: pptx(p, 1, 400000)),
    "pptx-15000-shapes": ("pptx", lambda p: pptx(p, 1, 15000)),
    "vslides-200000-slides": ("vslides", lambda p: text(
        p, DECK_HEAD + ("<section>\n" + ELEMENT + "</section>\n") * 200000 + DECK_TAIL)),
    "vslides-10000-slides-of-5": ("vslides", lambda p: text(
        p, DECK_HEAD + ("<section>\n" + ELEMENT * 5 + "</section>\n") * 10000 + DECK_TAIL)),
    "vslides-3000-slides-of-5": ("vslides", lambda p: text(
        p, DECK_HEAD + ("<section>\n" + ELEMENT * 5 + "</section>\n") * 3000 + DECK_TAIL)),
    "docx-1000000-paragraphs": ("docx", lambda p: docx(p, "<w:p/>" * 1000000)),
    "docx-500000-paragraphs": ("docx", lambda p: docx(p, "<w:p/>" * 500000)),
    "docx-1000000-marks": ("docx", lambda p: docx(
        p, ("<w:p>" + (MARKED_RUN + PLAIN_RUN) * 5 + "</w:p>") * 25000)),
    "docx-200MB-of-elements": ("docx", lambda p: docx(p, "<a/>" * 50000000)),
    "vdoc-50MB-of-paragraphs": ("vdoc", lambda p: text(
        p, "<document>\n" + "<p/>\n" * 10000000 + "</document>\n")),
    "xlsx-1000000-cells": ("xlsx", lambda p: xlsx(p, 1000000)),
    "xlsx-1000000-styled-cells": ("xlsx", lambda p: xlsx(p, 1000000, styled=True)),
    # Within the native file's 50 MB: imported and saved.
    "xlsx-200000-cells": ("xlsx", lambda p: xlsx(p, 200000)),
    "xlsx-200000-styled-cells": ("xlsx", lambda p: xlsx(p, 200000, styled=True)),
    "ods-1000000-rows": ("ods", lambda p: ods(
        p, 1000000, '<table:table-cell office:value-type="float" office:value="1"/>')),
    "ods-200000-rows": ("ods", lambda p: ods(
        p, 200000, '<table:table-cell office:value-type="float" office:value="1"/>')),
}


async def open_once(path):
    host = await hi.Host().start()
    c = await hi.control_client(host)
    start = time.perf_counter()
    text_, reply = await c.ask(type="open", path=path)
    seconds = time.perf_counter() - start
    peak = hi.peak_memory(host.proc.pid)
    await c.ws.close()
    await host.stop_writing_anything()
    outcome = reply["result"]["format"] if "result" in reply else reply["error"][:100]
    return seconds, peak, outcome


def main():
    hi.PROGRAM = sys.argv[1]
    names = sys.argv[2:] or list(FILES)
    folder = os.path.realpath(tempfile.mkdtemp(prefix="import-bounds-bench-"))
    try:
        with os.popen("uptime") as u:
            print(f"load: {u.read().strip()}")
        for name in names:
            extension, make = FILES[name]
            path = f"{folder}/{name}.{extension}"
            make(path)
            seconds, peak, outcome = asyncio.run(open_once(path))
            within = seconds <= 5 and peak <= 1024 * hi.MIB
            print(f"{name} ({os.path.getsize(path) // 1024} KB): {seconds:.2f} s, "
                  f"{peak / hi.MIB:.0f} MiB, {'within' if within else 'BEYOND'} 5 s and 1 GiB: "
                  f"{outcome}", flush=True)
            for entry in os.listdir(folder):
                os.remove(os.path.join(folder, entry))
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
