// A talk as a flat OpenDocument presentation, for LibreOffice to turn into the Office and
// OpenDocument decks that the deck importers' tests and benchmarks read.
//
//   write(dir / "talk.fodp", talk::fodp(20));
//   write(dir / "two.fodp", talk::kTwoPages);
//   libreoffice::convert(scratch, dir / "talk.fodp", "pptx", out);
//
// Every page has a title frame (a plain and a bold run, an escaped "&") and a bulleted outline of
// three points (an italic coloured run with a non-ASCII word); every third page an ellipse, every
// fourth a rectangle; page 7 a triangle, page 11 a rotated frame and page 15 a picture. Pages
// are 28 × 15.75 cm.
#pragma once

#include <fmt/format.h>

#include <string>

namespace tessavant::formats::talk {

// Two pages; the first frame at 2 cm, 2 cm, 10 × 3 cm.
inline constexpr std::string_view kTwoPages = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
 <draw:page draw:name="page1">
  <draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm">
   <draw:text-box><text:p>Hello slides</text:p></draw:text-box>
  </draw:frame>
 </draw:page>
 <draw:page draw:name="page2">
  <draw:frame svg:x="4cm" svg:y="6cm" svg:width="8cm" svg:height="2cm">
   <draw:text-box><text:p>Second page</text:p></draw:text-box>
  </draw:frame>
 </draw:page>
 </office:presentation></office:body>
</office:document>
)";

inline std::string fodp(int pages) {
  // A PNG of one pixel.
  constexpr std::string_view kPixel =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJg"
      "gg==";
  std::string body;
  for (int i = 1; i <= pages; ++i) {
    body += fmt::format("<draw:page draw:name=\"page{}\">", i);
    body += fmt::format(
        R"(<draw:frame presentation:class="title" svg:x="1.4cm" svg:y="0.6cm" svg:width="25.2cm" )"
        R"(svg:height="2.6cm"><draw:text-box><text:p>Part {}: growth &amp; )"
        R"(<text:span text:style-name="T1">change</text:span></text:p></draw:text-box>)"
        "</draw:frame>",
        i);
    body +=
        R"(<draw:frame presentation:class="outline" svg:x="1.4cm" svg:y="3.8cm" svg:width="16cm" )"
        R"(svg:height="9cm"><draw:text-box><text:list>)";
    for (int k = 1; k <= 3; ++k) {
      body +=
          fmt::format(R"(<text:list-item><text:p>Point {}.{} <text:span text:style-name="T2">caf)"
                      "\xc3\xa9</text:span></text:p></text:list-item>",
                      i, k);
    }
    body += "</text:list></draw:text-box></draw:frame>";
    const auto shape = [&](std::string_view geometry, std::string_view place,
                           std::string_view text) {
      body += fmt::format(
          "<draw:custom-shape {}><text:p>{}</text:p><draw:enhanced-geometry svg:viewBox=\"0 0 "
          "21600 21600\" draw:type=\"{}\"/></draw:custom-shape>",
          place, text, geometry);
    };
    if (i % 3 == 0) {
      shape("ellipse", R"(svg:x="18.5cm" svg:y="4cm" svg:width="8cm" svg:height="5cm")",
            fmt::format("Note {} &lt;ellipse&gt;", i));
    }
    if (i % 4 == 0) {
      shape("rectangle", R"(svg:x="18.5cm" svg:y="10cm" svg:width="8cm" svg:height="3cm")",
            fmt::format("Box {}", i));
    }
    if (i == 7) {
      shape("isosceles-triangle", R"(svg:x="20cm" svg:y="1cm" svg:width="4cm" svg:height="3cm")",
            "Up");
    }
    if (i == 11) {
      body +=
          R"x(<draw:frame draw:transform="rotate (0.5) translate (20cm 14cm)" svg:width="5cm" )x"
          R"(svg:height="1cm"><draw:text-box><text:p>Tilted</text:p></draw:text-box></draw:frame>)";
    }
    if (i == 15) {
      body += fmt::format(
          R"(<draw:frame svg:x="20cm" svg:y="1cm" svg:width="2cm" svg:height="2cm"><draw:image>)"
          "<office:binary-data>{}</office:binary-data></draw:image></draw:frame>",
          kPixel);
    }
    body += "</draw:page>";
  }
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:automatic-styles>
<style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
<style:style style:name="T2" style:family="text"><style:text-properties fo:font-style="italic" fo:color="#c9211e"/></style:style>
</office:automatic-styles>
<office:body><office:presentation>{}</office:presentation></office:body>
</office:document>
)",
      body);
}

}  // namespace tessavant::formats::talk
