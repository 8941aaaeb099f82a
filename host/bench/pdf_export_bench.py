#!/usr/bin/python3
"""PDF export benchmark: a DOCX of about 50 pages, made by LibreOffice headless from the generated
text of formats/testing/pages_odt.py, exported to PDF by the real host and converted to PDF by
LibreOffice, in turns, in one run.

Usage: pdf_export_bench.py PROGRAM [ROUNDS]
Prints the median time of each from request to reply (the host, with the document imported and
open) and from start to exit (LibreOffice, warm: its own profile, made before the first round),
each file's size and page count, and the ratios of the host's figures to LibreOffice's.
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


async def bench(rounds):
    d = hi.scratch()
    docx = fifty_page_docx(d)
    host = await hi.Host().start()
    c = await hi.control_client(host)
    await c.result(type="open", path=docx)
    os.makedirs(f"{d}/lo", exist_ok=True)
    # Once untimed, so that every timed conversion finds its profile made and its files read.
    os.remove(soffice(f"{d}/lo-profile", docx, "pdf", f"{d}/lo"))
    ours, theirs = [], []
    for n in range(rounds):
        start = time.perf_counter()
        result = await c.result(type="export", documentId="v1", path=f"{d}/ours-{n}.pdf")
        ours.append(time.perf_counter() - start)
        start = time.perf_counter()
        converted = soffice(f"{d}/lo-profile", docx, "pdf", f"{d}/lo")
        theirs.append(time.perf_counter() - start)
        if n == 0:
            ours_bytes, ours_pages = result["bytes"], pages_of(f"{d}/ours-0.pdf")
            theirs_bytes, theirs_pages = os.path.getsize(converted), pages_of(converted)
        os.rename(converted, f"{d}/lo/theirs-{n}.pdf")
    await c.ws.close()
    await host.stop_writing_anything()
    ours_time, theirs_time = statistics.median(ours), statistics.median(theirs)
    print(f"PDF export of {os.path.basename(docx)}, {rounds} rounds, median times")
    print(f"  host:        {ours_time * 1000:8.0f} ms  {ours_bytes / 1024:10.0f} KB  "
          f"{ours_pages} pages")
    print(f"  LibreOffice: {theirs_time * 1000:8.0f} ms  {theirs_bytes / 1024:10.0f} KB  "
          f"{theirs_pages} pages")
    print(f"  host / LibreOffice: time {ours_time / theirs_time:.2f}x, "
          f"size {ours_bytes / theirs_bytes:.2f}x")


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    hi.PROGRAM = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    asyncio.run(bench(rounds))


if __name__ == "__main__":
    main()
