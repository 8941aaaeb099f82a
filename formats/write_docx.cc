// The DOCX writer: six parts, each one string, packed in a fixed order.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "engine/flow.h"
#include "engine/text_escape.h"
#include "formats/package_writer.h"
#include "formats/write_fonts.h"
#include "formats/write_text.h"

namespace tessavant::formats::write {
namespace {

namespace flow = engine::flow;

constexpr std::string_view kWordMain =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kWordRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelationships =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kContentTypes =
    "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view kLineSeparator = "\xe2\x80\xa8";

std::string_view word_style(flow::Style style) {
  switch (style) {
    case flow::Style::kBody:
      return "Normal";
    case flow::Style::kTitle:
      return "Title";
    case flow::Style::kH1:
      return "Heading1";
    case flow::Style::kH2:
      return "Heading2";
    case flow::Style::kH3:
      return "Heading3";
  }
  return "Normal";
}

std::string_view word_alignment(flow::Align align) {
  switch (align) {
    case flow::Align::kStart:
      return "left";
    case flow::Align::kCenter:
      return "center";
    case flow::Align::kEnd:
      return "right";
    case flow::Align::kJustify:
      return "both";
  }
  return "left";
}

// The run properties of `marks`, between "<w:rPr>" and "</w:rPr>".
void word_run_properties(const flow::Marks& marks, std::string& out) {
  if (marks.bold) out += R"(<w:b w:val="1"/>)";
  if (marks.italic) out += R"(<w:i w:val="1"/>)";
  if (marks.underline) out += R"(<w:u w:val="single"/>)";
  if (marks.strike) out += R"(<w:strike w:val="1"/>)";
  if (marks.color) {
    // Six digits only: the format has no alpha, so a translucent colour keeps its red, green
    // and blue.
    const engine::geometry::Color c = *marks.color;
    out += fmt::format(R"(<w:color w:val="{:02x}{:02x}{:02x}"/>)", c.r, c.g, c.b);
  }
  if (marks.size) out += fmt::format(R"(<w:sz w:val="{}"/>)", 2 * uint32_t{*marks.size});
  if (marks.family) {
    const std::string_view font = font_name(*marks.family);
    out += fmt::format(R"(<w:rFonts w:ascii="{}" w:hAnsi="{}"/>)", font, font);
  }
}

// `text` cut after every tab and line separator: one text element per piece, then the
// separator's own element.
void word_text(std::string_view text, std::string& out) {
  while (!text.empty()) {
    const size_t tab = text.find('\t');
    const size_t line = text.find(kLineSeparator);
    const size_t cut = std::min(tab, line);
    out += R"(<w:t xml:space="preserve">)";
    engine::escape::append_xml(out, text.substr(0, cut), engine::escape::kXmlText);
    out += "</w:t>";
    if (cut == std::string_view::npos) return;
    if (cut == tab) {
      out += "<w:tab/>";
      text.remove_prefix(cut + 1);
    } else {
      out += "<w:br/>";
      text.remove_prefix(cut + kLineSeparator.size());
    }
  }
}

std::string word_relationships_part(std::string_view relationships) {
  return fmt::format(R"(<Relationships xmlns="{}">{}</Relationships>)", kPackageRelationships,
                     relationships);
}

std::string word_content_types() {
  std::string out = fmt::format(R"(<Types xmlns="{}">)", kContentTypes);
  out += R"(<Default Extension="rels" )"
         R"(ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/>)";
  for (const auto& [part, type] : {std::pair{"word/document.xml", "wordprocessingml.document.main"},
                                   std::pair{"word/styles.xml", "wordprocessingml.styles"},
                                   std::pair{"word/numbering.xml", "wordprocessingml.numbering"}}) {
    out += fmt::format(R"(<Override PartName="/{}" )"
                       R"(ContentType="application/vnd.openxmlformats-officedocument.{}+xml"/>)",
                       part, type);
  }
  return out + "</Types>";
}

std::string word_styles() {
  std::string out = fmt::format(
      R"(<w:styles xmlns:w="{}"><w:docDefaults><w:rPrDefault><w:rPr>)"
      R"(<w:rFonts w:ascii="Inter" w:hAnsi="Inter"/><w:sz w:val="22"/></w:rPr></w:rPrDefault>)"
      R"(</w:docDefaults><w:style w:type="paragraph" w:default="1" w:styleId="Normal">)"
      R"(<w:name w:val="Normal"/></w:style>)",
      kWordMain);
  for (const auto& [id, size] : {std::pair{"Title", 64}, std::pair{"Heading1", 40},
                                 std::pair{"Heading2", 32}, std::pair{"Heading3", 26}}) {
    out += fmt::format(R"(<w:style w:type="paragraph" w:styleId="{0}"><w:name w:val="{0}"/>)"
                       R"(<w:basedOn w:val="Normal"/><w:rPr><w:b/><w:sz w:val="{1}"/></w:rPr>)"
                       R"(</w:style>)",
                       id, size);
  }
  return out + "</w:styles>";
}

std::string word_numbering() {
  std::string out = fmt::format(R"(<w:numbering xmlns:w="{}">)", kWordMain);
  for (const auto& [id, format] : {std::pair{1, "bullet"}, std::pair{2, "decimal"}}) {
    out += fmt::format(R"(<w:abstractNum w:abstractNumId="{}">)", id);
    for (int level = 0; level <= 8; ++level) {
      const std::string text = id == 1 ? "\xe2\x80\xa2" : fmt::format("%{}.", level + 1);
      out += fmt::format(R"(<w:lvl w:ilvl="{}"><w:start w:val="1"/><w:numFmt w:val="{}"/>)"
                         R"(<w:lvlText w:val="{}"/><w:pPr><w:ind w:left="{}" w:hanging="360"/>)"
                         R"(</w:pPr></w:lvl>)",
                         level, format, text, (level + 1) * 360);
    }
    out += fmt::format(R"(</w:abstractNum><w:num w:numId="{0}"><w:abstractNumId w:val="{0}"/>)"
                       R"(</w:num>)",
                       id);
  }
  return out + "</w:numbering>";
}

}  // namespace

size_t LinkTargets::number(std::string_view target) {
  const auto [at, added] = positions_.try_emplace(std::string(target), targets_.size());
  if (added) targets_.emplace_back(target);
  return at->second;
}

std::string relationships(std::string_view id, std::string_view type, std::string_view target) {
  return fmt::format(R"(<Relationship Id="{}" Type="{}/{}" Target="{}"{}/>)", id,
                     kWordRelationships, type,
                     engine::escape::xml(target, engine::escape::kXmlAttribute),
                     type == "hyperlink" ? R"( TargetMode="External")" : "");
}

std::string word_paragraphs(const flow::Paragraph& paragraph, LinkTargets& links) {
  const flow::Block& block = paragraph.block;
  std::string out = fmt::format(R"(<w:p><w:pPr><w:pStyle w:val="{}"/><w:jc w:val="{}"/>)",
                                word_style(block.style), word_alignment(block.align));
  if (block.list != flow::List::kNone) {
    out += fmt::format(R"(<w:numPr><w:ilvl w:val="{}"/><w:numId w:val="{}"/></w:numPr>)",
                       block.indent, block.list == flow::List::kBullet ? 1 : 2);
  } else if (block.indent > 0) {
    out += fmt::format(R"(<w:ind w:left="{}"/>)", block.indent * 360);
  }
  out += "</w:pPr>";
  const std::string_view text = paragraph.text;
  for (const flow::Span& span : paragraph.spans) {
    if (span.marks.link) {
      out += fmt::format(R"(<w:hyperlink r:id="link{}">)", links.number(*span.marks.link));
    }
    out += "<w:r><w:rPr>";
    word_run_properties(span.marks, out);
    out += "</w:rPr>";
    word_text(text.substr(span.range.start, span.range.end - span.range.start), out);
    out += "</w:r>";
    if (span.marks.link) out += "</w:hyperlink>";
  }
  return out + "</w:p>";
}

quom::Result<quom::Bytes, Error> docx(std::span<const flow::Paragraph> paragraphs) {
  LinkTargets links;
  std::string body;
  for (const flow::Paragraph& p : paragraphs) body += word_paragraphs(p, links);

  std::string document_links = relationships("rId1", "styles", "styles.xml") +
                               relationships("rId2", "numbering", "numbering.xml");
  for (size_t i = 0; i < links.targets().size(); ++i) {
    document_links += relationships(fmt::format("link{}", i), "hyperlink", links.targets()[i]);
  }
  std::string document = fmt::format(R"(<w:document xmlns:w="{}" xmlns:r="{}"><w:body>)", kWordMain,
                                     kWordRelationships);
  document += body;
  document += R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" )"
              R"(w:right="1440" w:bottom="1440" w:left="1440"/></w:sectPr></w:body></w:document>)";

  std::vector<PackagePart> parts;
  parts.push_back({"[Content_Types].xml", word_content_types()});
  parts.push_back({"_rels/.rels", word_relationships_part(relationships("rId1", "officeDocument",
                                                                        "word/document.xml"))});
  parts.push_back({"word/_rels/document.xml.rels", word_relationships_part(document_links)});
  parts.push_back({"word/document.xml", std::move(document)});
  parts.push_back({"word/styles.xml", word_styles()});
  parts.push_back({"word/numbering.xml", word_numbering()});
  return package(std::move(parts));
}

quom::Result<quom::Bytes, Error> docx(const quom::TextHandler& body) {
  return docx(flow::paragraphs(body));
}

}  // namespace tessavant::formats::write
