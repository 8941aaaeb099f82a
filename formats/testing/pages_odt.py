#!/usr/bin/env python3
"""pages_odt.py PAGES OUT.fodt: writes a plain OpenDocument text of about PAGES US Letter pages at
11 pt, as the import tests and benchmarks take it to LibreOffice: 20 paragraphs a page of 150
characters, each with a bold word, an italic phrase and a link; every tenth paragraph a heading
(levels 1 and 2 in turn) and every seventh a list item (bulleted and numbered in turn)."""

import sys
from xml.sax.saxutils import escape

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:styles>
 <style:default-style style:family="paragraph">
  <style:text-properties fo:font-size="11pt"/>
 </style:default-style>
</office:styles>
<office:automatic-styles>
 <style:style style:name="Bold" style:family="text">
  <style:text-properties fo:font-weight="bold"/>
 </style:style>
 <style:style style:name="Italic" style:family="text">
  <style:text-properties fo:font-style="italic"/>
 </style:style>
 <text:list-style style:name="Bullets">
  <text:list-level-style-bullet text:level="1" text:bullet-char="&#x2022;"/>
 </text:list-style>
 <text:list-style style:name="Numbers">
  <text:list-level-style-number text:level="1" style:num-format="1" style:num-suffix="."/>
 </text:list-style>
 <style:page-layout style:name="Letter">
  <style:page-layout-properties fo:page-width="8.5in" fo:page-height="11in"
   fo:margin-top="1in" fo:margin-bottom="1in" fo:margin-left="1in" fo:margin-right="1in"/>
 </style:page-layout>
</office:automatic-styles>
<office:master-styles>
 <style:master-page style:name="Standard" style:page-layout-name="Letter"/>
</office:master-styles>
<office:body><office:text>
"""

TAIL = """</office:text></office:body></office:document>
"""


def paragraph_text(i):
    text = ("Paragraph %04d has a bold word, an italic phrase in it, and a link to the next "
            "page; the rest is plain text" % i)
    while len(text) < 149:
        text += " and more"
    return text[:149]


def inline(i):
    """The paragraph's text with its bold word, italic phrase and link marked up."""
    text = paragraph_text(i)
    bold, italic, link = (21, 25), (35, 51), (62, 66)
    return (escape(text[:bold[0]])
            + '<text:span text:style-name="Bold">' + escape(text[bold[0]:bold[1]]) + "</text:span>"
            + escape(text[bold[1]:italic[0]])
            + '<text:span text:style-name="Italic">' + escape(text[italic[0]:italic[1]])
            + "</text:span>" + escape(text[italic[1]:link[0]])
            + '<text:a xlink:type="simple" xlink:href="https://example.com/%d">' % i
            + escape(text[link[0]:link[1]]) + "</text:a>" + escape(text[link[1]:]))


def main():
    pages, out = int(sys.argv[1]), sys.argv[2]
    parts = [HEAD]
    lists = 0
    for i in range(pages * 20):
        if i % 10 == 0:
            parts.append('<text:h text:outline-level="%d">%s</text:h>\n'
                         % (1 + (i // 10) % 2, inline(i)))
        elif i % 7 == 0:
            style = "Bullets" if lists % 2 == 0 else "Numbers"
            lists += 1
            parts.append('<text:list text:style-name="%s"><text:list-item><text:p>%s</text:p>'
                         "</text:list-item></text:list>\n" % (style, inline(i)))
        else:
            parts.append("<text:p>%s</text:p>\n" % inline(i))
    parts.append(TAIL)
    with open(out, "w", encoding="utf-8") as f:
        f.write("".join(parts))


if __name__ == "__main__":
    main()
