// The ODT writer: automatic styles and body text built side by side, then the ODF package.
#include <fmt/format.h>

#include <iterator>
#include <string>

#include "engine/flow.h"
#include "engine/text_escape.h"
#include "formats/odf_package.h"
#include "formats/write_fonts.h"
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

// The attributes of `marks` for "style:text-properties", appended to `out`.
void odf_text_properties(const flow::Marks& marks, std::string& out) {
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
  if (marks.family) out += fmt::format(R"( fo:font-family="{}")", font_name(*marks.family));
}

std::string_view odf_list_style(flow::List list) {
  return list == flow::List::kBullet ? "Bullet" : "Number";
}

// odf_text appended to `out`: the text between the characters that have elements of their own
// goes through the XML escape.
void odf_text_to(std::string_view text, std::string& out) {
  size_t plain = 0;  // start of the characters not yet written
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view element;
    size_t length = 1;
    switch (text[i]) {
      case '\t':
        element = "<text:tab/>";
        break;
      case ' ':
        element = "<text:s/>";
        break;
      case '\xe2':
        if (text.substr(i, 3) != "\xe2\x80\xa8") continue;
        element = "<text:line-break/>";
        length = 3;
        break;
      default:
        continue;
    }
    engine::escape::append_xml(out, text.substr(plain, i - plain), engine::escape::kXmlText);
    out += element;
    plain = i + length;
    i += length - 1;
  }
  engine::escape::append_xml(out, text.substr(plain), engine::escape::kXmlText);
}

}  // namespace

std::string odf_text(std::string_view text) {
  std::string out;
  odf_text_to(text, out);
  return out;
}

quom::Result<quom::Bytes, Error> odt(std::span<const flow::Paragraph> paragraphs) {
  std::string styles;
  std::string body;
  // About what a paragraph of plain text takes, so that the two strings rarely grow.
  size_t text_size = 0;
  for (const flow::Paragraph& p : paragraphs) text_size += p.text.size() + 64 * p.spans.size();
  body.reserve(2 * text_size + 64 * paragraphs.size());
  styles.reserve(2 * text_size + 160 * paragraphs.size());
  const auto body_out = std::back_inserter(body);
  const auto styles_out = std::back_inserter(styles);
  int counter = 0;
  flow::List previous = flow::List::kNone;
  for (const flow::Paragraph& p : paragraphs) {
    const flow::Block& block = p.block;
    if (block.list != previous && previous != flow::List::kNone) body += "</text:list>";
    if (block.list != flow::List::kNone && block.list != previous) {
      fmt::format_to(body_out, R"(<text:list text:style-name="{}">)", odf_list_style(block.list));
    }
    if (block.list != flow::List::kNone) body += "<text:list-item>";
    previous = block.list;

    const int style = ++counter;
    fmt::format_to(
        styles_out,
        R"(<style:style style:name="P{}" style:family="paragraph"{}><style:paragraph-properties )"
        R"(fo:text-align="{}" fo:margin-left="{}pt"/></style:style>)",
        style, block.style == flow::Style::kTitle ? R"( style:parent-style-name="Title")" : "",
        odf_alignment(block.align), block.indent * 18);
    const int level = odf_outline_level(block.style);
    const std::string_view element = level > 0 ? "h" : "p";
    fmt::format_to(body_out, R"(<text:{} text:style-name="P{}")", element, style);
    if (level > 0) fmt::format_to(body_out, R"( text:outline-level="{}")", level);
    body += '>';

    const std::string_view text = p.text;
    for (const flow::Span& span : p.spans) {
      const int span_style = ++counter;
      fmt::format_to(styles_out,
                     R"(<style:style style:name="T{}" style:family="text"><style:text-properties)",
                     span_style);
      odf_text_properties(span.marks, styles);
      styles += "/></style:style>";
      if (span.marks.link) {
        fmt::format_to(body_out, R"(<text:a xlink:type="simple" xlink:href="{}">)",
                       engine::escape::xml(*span.marks.link, engine::escape::kXmlAttribute));
      }
      fmt::format_to(body_out, R"(<text:span text:style-name="T{}">)", span_style);
      odf_text_to(text.substr(span.range.start, span.range.end - span.range.start), body);
      body += "</text:span>";
      if (span.marks.link) body += "</text:a>";
    }
    fmt::format_to(body_out, "</text:{}>", element);
    if (block.list != flow::List::kNone) body += "</text:list-item>";
  }
  if (previous != flow::List::kNone) body += "</text:list>";
  return odf_package("text", styles, body);
}

quom::Result<quom::Bytes, Error> odt(const quom::TextHandler& body) {
  return odt(flow::paragraphs(body));
}

}  // namespace tessavant::formats::write
