#!/usr/bin/python3
"""PDF export benchmark: a DOCX of about 50 pages, made by LibreOffice headless from the generated
text of formats/testing/pages_odt.py, exported to PDF by the real host and converted to PDF by
LibreOffice, in turns, in one run.

Usage: pdf_export_bench.py [--rounds N] PROGRAM [PROGRAM ...]
Each round exports with every host program given (another build, to compare with) and then
converts with LibreOffice. Prints the median time of each from request to reply (a host, with
the document imported and open) and from start to exit (LibreOffice, warm: its own profile, made
before the first round), each file's size and page count, and the ratios of each host's figures
to LibreOffice's.
"""

import asyncio
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import host_integration as hi  # noqa: E402

PAGES_ODT = os.path.join(HERE, "..", "..", "formats", "testing", "pages_odt.py")


def soffice(profile, source, fmt, outdir):
    """`source` converted to `fmt` into `outdir` by LibreOffice with the profile folder given."""
    subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{profile}",
                    "--convert-to", fmt, "--outdir", outdir, source],
                   capture_output=True, timeout=600, check=True)
    out = os.path.join(outdir, os.path.basename(source).rsplit(".", 1)[0] + "." + fmt)
    hi.check(os.path.exists(out), f"LibreOffice made no {out}")
    return out


def pages_of(pdf):
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"^Pages:\s+(\d+)$", info, re.M).group(1))


def fifty_page_docx(d):
    """The generated text as LibreOffice's DOCX, without the metadata part the import refuses."""
    subprocess.run([sys.executable, PAGES_ODT, "50", f"{d}/pages50.fodt"], check=True)
    return hi.libreoffice_docx(d, "pages50.fodt")


class Figures:
    def __init__(self, name):
        self.name, self.times, self.size, self.pages = name, [], 0, 0

    def add(self, seconds, path):
        self.times.append(seconds)
        self.size, self.pages = os.path.getsize(path), pages_of(path)

    def median(self):
        return statistics.median(self.times)

    def row(self):
        return (f"  {self.name}: {self.median() * 1000:8.0f} ms  {self.size / 1024:10.0f} KB  "
                f"{self.pages} pages")


async def bench(programs, rounds):
    d = hi.scratch()
    docx = fifty_page_docx(d)
    hosts = []
    for program in programs:
        hi.PROGRAM = program
        host = await hi.Host().start()
        c = await hi.control_client(host)
        await c.result(type="open", path=docx)
        hosts.append((host, c, Figures(program)))
    os.makedirs(f"{d}/lo", exist_ok=True)
    # Once untimed, so that every timed conversion finds its profile made and its files read.
    os.remove(soffice(f"{d}/lo-profile", docx, "pdf", f"{d}/lo"))
    theirs = Figures("LibreOffice")
    for n in range(rounds):
        for k, (host, c, ours) in enumerate(hosts):
            path = f"{d}/ours-{k}-{n}.pdf"
            start = time.perf_counter()
            await c.result(type="export", documentId="v1", path=path)
            ours.add(time.perf_counter() - start, path)
            os.remove(path)
        start = time.perf_counter()
        converted = soffice(f"{d}/lo-profile", docx, "pdf", f"{d}/lo")
        theirs.add(time.perf_counter() - start, converted)
        os.remove(converted)
    for host, c, _ in hosts:
        await c.ws.close()
        await host.stop_writing_anything()
    print(f"PDF export of {os.path.basename(docx)}, {rounds} rounds, median times")
    for _, _, ours in hosts:
        print(ours.row())
    print(theirs.row())
    for _, _, ours in hosts:
        print(f"  {ours.name} / LibreOffice: time {ours.median() / theirs.median():.2f}x, "
              f"size {ours.size / theirs.size:.2f}x")


def main():
    args = sys.argv[1:]
    rounds = 5
    if args[:1] == ["--rounds"] and len(args) >= 2:
        rounds, args = int(args[1]), args[2:]
    if not args or any(a.startswith("-") for a in args):
        sys.exit(__doc__)
    asyncio.run(bench(args, rounds))


if __name__ == "__main__":
    main()
