#!/usr/bin/python3
"""Import benchmark: opening an Office file through the real host (its import and first save)
against LibreOffice's conversion of the same file without its start-up, in one run.

Usage: import_bench.py [--rounds N] PROGRAM [PROGRAM ...]
The files: the 50-page text of formats/testing/pages_odt.py converted to DOCX by LibreOffice, and a
workbook of 10 sheets of 2,000 cells (numbers, texts and a sum per row) converted to XLSX by
LibreOffice; "docProps/core.xml" (metadata) and the cell alignments that LibreOffice writes are
taken out, since the import refuses them. The host's figure is the median reply time of the open
request, the native file removed between rounds, for each host program given (another build, to
compare with), the programs taking turns open by open. LibreOffice's is one soffice run converting
COPIES copies of the file less one converting one copy, per copy, median over the rounds.
Needs soffice and python3-websockets.
"""

import asyncio
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import host_integration as hi  # noqa: E402

PAGES_ODT = os.path.join(os.path.dirname(__file__), "..", "..", "formats", "testing",
                         "pages_odt.py")
COPIES = 6
SHEETS, ROWS, COLUMNS = 10, 200, 10


def workbook_fods(path):
    """10 sheets of 200 rows of 10 cells: a text, eight numbers and their sum."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<office:document '
           'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
           'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
           'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3" '
           'office:mimetype="application/vnd.oasis.opendocument.spreadsheet">'
           '<office:body><office:spreadsheet>']
    for s in range(SHEETS):
        out.append(f'<table:table table:name="Sheet{s + 1}">')
        for r in range(ROWS):
            out.append('<table:table-row><table:table-cell office:value-type="string">'
                       f'<text:p>item {r}</text:p></table:table-cell>')
            for c in range(1, COLUMNS - 1):
                v = (r * 37 + c * 11 + s) % 1000 + 0.25 * (c % 4)
                out.append(f'<table:table-cell office:value-type="float" office:value="{v}">'
                           f'<text:p>{v}</text:p></table:table-cell>')
            out.append(f'<table:table-cell table:formula="of:=SUM([.B{r + 1}:.I{r + 1}])" '
                       'office:value-type="float" office:value="0"><text:p>0</text:p>'
                       '</table:table-cell></table:table-row>')
        out.append('</table:table>')
    out.append('</office:spreadsheet></office:body></office:document>')
    with open(path, "w") as f:
        f.write("".join(out))


def soffice(profile, fmt, out_dir, inputs):
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
                    "--convert-to", fmt, "--outdir", out_dir, *inputs],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def importable(made, path):
    """`made` without its metadata and cell alignments, as `path`."""
    with zipfile.ZipFile(made) as z, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as o:
        for item in z.infolist():
            if item.filename == "docProps/core.xml":
                continue
            data = z.read(item.filename)
            if item.filename == "xl/styles.xml":
                data = re.sub(rb"<alignment[^>]*/>", b"", data)
            o.writestr(item, data)


def libreoffice_per_file(profile, folder, path, target, rounds):
    """LibreOffice's conversion of `path` to `target` without its start-up, median per copy."""
    ext = os.path.splitext(path)[1]
    many = os.path.join(folder, "many")
    one = os.path.join(folder, "one")
    os.makedirs(many, exist_ok=True)
    os.makedirs(one, exist_ok=True)
    copies = []
    for k in range(COPIES):
        copies.append(os.path.join(many, f"copy{k}{ext}"))
        shutil.copy(path, copies[-1])
    shutil.copy(path, os.path.join(one, f"copy{ext}"))
    out = os.path.join(folder, "converted")
    soffice(profile, target, out, [os.path.join(one, f"copy{ext}")])  # warm
    figures = []
    for _ in range(rounds):
        start = time.perf_counter()
        soffice(profile, target, out, [os.path.join(one, f"copy{ext}")])
        single = time.perf_counter() - start
        start = time.perf_counter()
        soffice(profile, target, out, copies)
        figures.append((time.perf_counter() - start - single) / (COPIES - 1))
    return statistics.median(figures)


async def host_opens(programs, path, rounds):
    """Median reply time of opening `path` (an import and its first save) in each program, the
    programs taking turns open by open so that the machine's load falls on each alike."""
    hosts = []
    for program in programs:
        hi.PROGRAM = program
        host = await hi.Host().start()
        hosts.append((host, await hi.control_client(host)))
    times = [[] for _ in programs]
    for _ in range(rounds + 1):
        for (_, c), figures in zip(hosts, times):
            start = time.perf_counter()
            info = await c.result(type="open", path=path)
            figures.append(time.perf_counter() - start)
            await c.result(type="close", documentId=info["id"])
            os.remove(info["path"])
    for host, c in hosts:
        await c.ws.close()
        await host.stop_writing_anything()
    return [statistics.median(figures[1:]) for figures in times]  # the first warms each host


def main():
    args = sys.argv[1:]
    rounds = 10
    if args[:1] == ["--rounds"] and len(args) >= 2:
        rounds, args = int(args[1]), args[2:]
    programs = args
    folder = os.path.realpath(tempfile.mkdtemp(prefix="import-bench-"))
    profile = os.path.join(folder, "profile")
    try:
        subprocess.run(["python3", PAGES_ODT, "50", f"{folder}/pages50.fodt"], check=True)
        soffice(profile, "docx", folder, [f"{folder}/pages50.fodt"])
        importable(f"{folder}/pages50.docx", f"{folder}/report.docx")
        workbook_fods(f"{folder}/book.fods")
        soffice(profile, "xlsx", folder, [f"{folder}/book.fods"])
        importable(f"{folder}/book.xlsx", f"{folder}/workbook.xlsx")
        with os.popen("uptime") as u:
            print(f"load: {u.read().strip()}")
        for name, target in (("report.docx", "odt"), ("workbook.xlsx", "ods")):
            path = f"{folder}/{name}"
            hosts = asyncio.run(host_opens(programs, path, rounds))
            office = libreoffice_per_file(profile, f"{folder}/lo-{target}", path, target,
                                          max(3, rounds // 3))
            print(f"{name}: LibreOffice's conversion to {target} without its start-up "
                  f"{office * 1000:.1f} ms")
            for program, host in zip(programs, hosts):
                print(f"  {program}: host open {host * 1000:.1f} ms: {host / office:.3f}x")
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
