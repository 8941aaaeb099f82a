// The ODT writer: automatic styles and body text built side by side, then the ODF package.
#include <fmt/format.h>

#include <string>

#include "engine/flow.h"
#include "formats/escape.h"
#include "formats/odf_package.h"
#include "formats/write_text.h"

namespace tessavant::formats::write {
namespace {

namespace flow = engine::flow;

std::string_view odf_alignment(flow::Align align) {
  switch (align) {
    case flow::Align::kStart:
      return "start";
    case flow::Align::kCenter:
      return "center";
    case flow::Align::kEnd:
      return "end";
    case flow::Align::kJustify:
      return "justify";
  }
  return "start";
}

std::string_view odf_font(flow::Family family) {
  switch (family) {
    case flow::Family::kSans:
      return "Inter";
    case flow::Family::kSerif:
      return "Petrona";
    case flow::Family::kMono:
      return "JetBrains Mono";
  }
  return "Inter";
}

// The outline level of a heading; 0 for a paragraph written as "text:p".
int odf_outline_level(flow::Style style) {
  switch (style) {
    case flow::Style::kH1:
      return 1;
    case flow::Style::kH2:
      return 2;
    case flow::Style::kH3:
      return 3;
    case flow::Style::kBody:
    case flow::Style::kTitle:
      return 0;
  }
  return 0;
}

std::string odf_text_properties(const flow::Marks& marks) {
  std::string out;
  if (marks.bold) out += R"( fo:font-weight="bold")";
  if (marks.italic) out += R"( fo:font-style="italic")";
  if (marks.underline) out += R"( style:text-underline-style="solid")";
  if (marks.strike) out += R"( style:text-line-through-style="solid")";
  if (marks.color) {
    // Six digits only: fo:color has no alpha, so a translucent colour keeps its red, green and
    // blue.
    const engine::geometry::Color c = *marks.color;
    out += fmt::format(R"( fo:color="#{:02x}{:02x}{:02x}")", c.r, c.g, c.b);
  }
  if (marks.size) out += fmt::format(R"( fo:font-size="{}pt")", *marks.size);
  if (marks.family) out += fmt::format(R"( fo:font-family="{}")", odf_font(*marks.family));
  return out;
}

std::string_view odf_list_style(flow::List list) {
  return list == flow::List::kBullet ? "Bullet" : "Number";
}

}  // namespace

std::string odf_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  size_t plain = 0;  // start of the characters not yet written
  const auto flush = [&](size_t end, std::string_view element, size_t skip) {
    out += escape(text.substr(plain, end - plain));
    out += element;
    plain = end + skip;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\t') {
      flush(i, "<text:tab/>", 1);
    } else if (text[i] == ' ') {
      flush(i, "<text:s/>", 1);
    } else if (text.substr(i, 3) == "\xe2\x80\xa8") {
      flush(i, "<text:line-break/>", 3);
      i += 2;
    }
  }
  flush(text.size(), "", 0);
  return out;
}

quom::Result<quom::Bytes, Error> odt(std::span<const flow::Paragraph> paragraphs) {
  std::string styles;
  std::string body;
  int counter = 0;
  flow::List previous = flow::List::kNone;
  for (const flow::Paragraph& p : paragraphs) {
    const flow::Block& block = p.block;
    if (block.list != previous && previous != flow::List::kNone) body += "</text:list>";
    if (block.list != flow::List::kNone && block.list != previous) {
      body += fmt::format(R"(<text:list text:style-name="{}">)", odf_list_style(block.list));
    }
    if (block.list != flow::List::kNone) body += "<text:list-item>";
    previous = block.list;

    const std::string style = fmt::format("P{}", ++counter);
    styles += fmt::format(
        R"(<style:style style:name="{}" style:family="paragraph"{}><style:paragraph-properties )"
        R"(fo:text-align="{}" fo:margin-left="{}pt"/></style:style>)",
        style, block.style == flow::Style::kTitle ? R"( style:parent-style-name="Title")" : "",
        odf_alignment(block.align), block.indent * 18);
    const int level = odf_outline_level(block.style);
    const std::string_view element = level > 0 ? "h" : "p";
    body += fmt::format(R"(<text:{} text:style-name="{}")", element, style);
    if (level > 0) body += fmt::format(R"( text:outline-level="{}")", level);
    body += '>';

    const std::string_view text = p.text;
    for (const flow::Span& span : p.spans) {
      const std::string span_style = fmt::format("T{}", ++counter);
      styles += fmt::format(
          R"(<style:style style:name="{}" style:family="text"><style:text-properties{}/>)"
          R"(</style:style>)",
          span_style, odf_text_properties(span.marks));
      if (span.marks.link) {
        body += fmt::format(R"(<text:a xlink:type="simple" xlink:href="{}">)",
                            escape(*span.marks.link));
      }
      body +=
          fmt::format(R"(<text:span text:style-name="{}">{}</text:span>)", span_style,
                      odf_text(text.substr(span.range.start, span.range.end - span.range.start)));
      if (span.marks.link) body += "</text:a>";
    }
    body += fmt::format("</text:{}>", element);
    if (block.list != flow::List::kNone) body += "</text:list-item>";
  }
  if (previous != flow::List::kNone) body += "</text:list>";
  return odf_package("text", styles, body);
}

quom::Result<quom::Bytes, Error> odt(const quom::TextHandler& body) {
  return odt(flow::paragraphs(body));
}

}  // namespace tessavant::formats::write
