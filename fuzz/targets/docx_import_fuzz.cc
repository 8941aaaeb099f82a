// The DOCX reader over valid packages whose XML parts are mutated: the input holds the parts
// "word/document.xml", "word/styles.xml", "word/numbering.xml" and
// "word/_rels/document.xml.rels" in that order, separated by NUL bytes (fewer parts leave the
// later ones out of the package). Whatever the parts hold, the reader builds a framed source no
// larger than its bound, or fails with one of its own errors; the source then loads, or is refused
// as content outside the native model.
#include <span>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "formats/docx.h"
#include "formats/package.h"
#include "formats/testing/zip_fixture.h"
#include "formats/write_text.h"
#include "fuzz/flow_written.h"
#include "fuzz/round_trip.h"

namespace quom::fuzz {
namespace {
namespace docx_import_fuzz_local {

namespace formats = tessavant::formats;
using formats::zip_fixture::archive;
using formats::zip_fixture::Entry;

constexpr std::string_view kParts[] = {
    "word/document.xml",
    "word/styles.xml",
    "word/numbering.xml",
    "word/_rels/document.xml.rels",
};

formats::Package package_of(std::string_view input) {
  std::vector<Entry> entries = {{.name = "[Content_Types].xml", .data = "<Types/>", .method = 0}};
  for (std::string_view name : kParts) {
    const size_t end = input.find('\0');
    entries.push_back(
        {.name = std::string(name), .data = std::string(input.substr(0, end)), .method = 0});
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  auto package = formats::Package::open(archive(entries));
  if (!package.ok()) QUOM_PANIC("a stored package does not open: " + package.error().chain());
  return std::move(package).value();
}

// Whether `warnings` are warnings of the reader's list, each at most once and in the list's order.
bool listed_in_order(const std::vector<std::string>& warnings) {
  const std::span<const std::string_view> names = formats::read::kDocxWarningNames;
  size_t next = 0;
  for (const std::string& warning : warnings) {
    while (next < names.size() &&
           warning != std::string(names[next]) +
                          " content was not imported; the original file is unchanged.") {
      ++next;
    }
    if (next == names.size()) return false;
    ++next;
  }
  return true;
}

void run(BytesView input) {
  const formats::Package package = package_of(as_chars(input));
  auto built = formats::read::docx_source(package);
  auto measured = formats::read::docx_measure(package);
  require(measured.ok() == built.ok(), "measuring the source fails where writing it fails");
  if (!built.ok()) {
    require(measured.error().chain() == built.error().chain(),
            "measuring the source fails as writing it fails");
    const std::string& message = built.error().message();
    // Text that is not UTF-8 fails in the package's read, with the read error alone.
    // A source past a bound of the loader is refused as the loader would refuse it.
    require(message == "invalid Office XML" || built.error().unsupported() != nullptr ||
                !is_valid_utf8(input),
            "a DOCX failure is one of the reader's own");
    return;
  }
  const std::string& source = built->source;
  require(source.starts_with("<document>\n<p") && source.ends_with("</document>"),
          "the source is framed");
  require(source.size() <= formats::read::kMaxSourceBytes + 64,
          "the source stays within its bound");
  require(listed_in_order(built->warnings), "the warnings follow the reader's list, once each");
  require(tessavant::engine::xml::flow_written::read_as(built->paragraphs, source),
          "the paragraphs built beside the source are what it reads as");
  require(measured->size == source.size() && measured->warnings == built->warnings &&
              measured->paragraphs == built->paragraphs,
          "measuring the source gives its size, warnings and paragraphs");
  auto imported = formats::read::docx(package);
  auto of_source = formats::read::loaded(source, built->paragraphs, built->warnings);
  require(imported.ok() == of_source.ok() &&
              (imported.ok() || imported.error().chain() == of_source.error().chain()),
          "the import gives what loading the written source gives");
  if (!imported.ok()) {
    const formats::UnsupportedOfficeImport* refusal = imported.error().unsupported();
    require(refusal && refusal->reasons.size() == 1 &&
                refusal->reasons[0].starts_with("content outside the native model: "),
            "a loaded source is refused only as content outside the native model");
    return;
  }
  require(imported->warnings == built->warnings, "the loaded import keeps the warnings");
}

std::string document(std::string_view body) {
  return "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<w:body>" +
         std::string(body) + "</w:body></w:document>";
}

Bytes joined(std::initializer_list<std::string_view> parts) {
  Bytes out;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) out.push_back(0);
    first = false;
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// The parts of our own DOCX export of a heading, a list item with a link and a bold run.
Bytes written() {
  namespace flow = tessavant::engine::flow;
  std::vector<flow::Paragraph> paragraphs(3);
  paragraphs[0].text = "Title \xc3\xa9";
  paragraphs[0].block.style = flow::Style::kH1;
  paragraphs[1].text = "a\tlink";
  paragraphs[1].spans = {{.marks = {}, .range = {0, 2}},
                         {.marks = {.link = "https://example.com/"}, .range = {2, 6}}};
  paragraphs[1].block.list = flow::List::kBullet;
  paragraphs[1].block.indent = 2;
  paragraphs[2].text = "bold";
  paragraphs[2].spans = {{.marks = {.bold = true, .size = 14}, .range = {0, 4}}};
  auto bytes = formats::write::docx(paragraphs);
  if (!bytes.ok()) QUOM_PANIC("the seed package failed: " + bytes.error().chain());
  auto package = formats::Package::open(std::move(bytes).value());
  if (!package.ok()) QUOM_PANIC("the seed package does not open: " + package.error().chain());
  std::vector<std::string> texts;
  for (std::string_view name : kParts) {
    auto text = package->text(name);
    texts.push_back(text.ok() ? std::move(text).value() : std::string());
  }
  return joined({texts[0], texts[1], texts[2], texts[3]});
}

std::vector<Bytes> seeds() {
  const std::string styles =
      "<w:styles xmlns:w=\"urn:w\"><w:style w:styleId=\"A\"><w:basedOn w:val=\"B\"/><w:rPr><w:b/>"
      "</w:rPr></w:style><w:style w:styleId=\"B\"><w:basedOn w:val=\"A\"/><w:rPr><w:i/>"
      "<w:sz w:val=\"30\"/><w:color w:val=\"00FF00\"/></w:rPr></w:style></w:styles>";
  const std::string numbering =
      "<w:numbering xmlns:w=\"urn:w\"><w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\">"
      "<w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum><w:num w:numId=\"2\">"
      "<w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Target=\"https://a.example/?q&amp;r\"/>"
      "</Relationships>";
  const std::string body =
      "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/><w:jc w:val=\"center\"/></w:pPr><w:r>"
      "<w:rPr><w:rStyle w:val=\"A\"/></w:rPr><w:t>Head</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"2\"/></w:numPr></w:pPr>"
      "<w:hyperlink r:id=\"rId1\"><w:r><w:t>link</w:t></w:r></w:hyperlink></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:pPr><w:ind w:left=\"720\"/></w:pPr><w:ins><w:r><w:t "
      "xml:space=\"preserve\">cell &lt;1&gt; </w:t><w:tab/><w:br/></w:r></w:ins></w:p></w:tc>"
      "</w:tr></w:tbl><w:p><w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p>"
      "</w:txbxContent></w:drawing></w:r></w:p><w:sectPr><w:headerReference/></w:sectPr>";
  // As LibreOffice writes a heading, a bulleted item and a link (its parts trimmed).
  const std::string libreoffice_body =
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:bidi w:val=\"0\"/><w:spacing "
      "w:before=\"240\" w:after=\"120\"/><w:jc w:val=\"left\"/><w:rPr></w:rPr></w:pPr><w:r>"
      "<w:rPr></w:rPr><w:t>Heading one</w:t></w:r></w:p><w:p><w:pPr><w:pStyle "
      "w:val=\"Normal\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr>"
      "<w:tabs><w:tab w:val=\"clear\" w:pos=\"709\"/></w:tabs><w:ind w:left=\"0\" "
      "w:hanging=\"0\"/></w:pPr><w:r><w:rPr></w:rPr><w:t>bullet one</w:t></w:r></w:p><w:p>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t>bold</w:t></w:r><w:hyperlink r:id=\"rId1\"><w:r>"
      "<w:rPr><w:rStyle w:val=\"InternetLink\"/></w:rPr><w:t>a link</w:t></w:r></w:hyperlink>"
      "</w:p><w:sectPr><w:type w:val=\"nextPage\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
      "</w:sectPr>";
  const std::string libreoffice_styles =
      "<w:styles xmlns:w=\"urn:w\"><w:style w:type=\"paragraph\" w:styleId=\"Normal\"><w:name "
      "w:val=\"Normal\"/><w:rPr><w:rFonts w:ascii=\"Liberation Serif\"/><w:sz w:val=\"24\"/>"
      "</w:rPr></w:style><w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:basedOn "
      "w:val=\"Heading\"/><w:rPr><w:b/><w:sz w:val=\"36\"/></w:rPr></w:style><w:style "
      "w:type=\"character\" w:styleId=\"InternetLink\"><w:rPr><w:color w:val=\"000080\"/>"
      "<w:u w:val=\"single\"/></w:rPr></w:style></w:styles>";
  return {
      joined({document("")}),
      joined({document(body), styles, numbering, rels}),
      joined({document(libreoffice_body), libreoffice_styles, numbering, rels}),
      joined({document("<w:p><w:r><w:t>no optional parts</w:t></w:r></w:p>")}),
      joined({document("<w:p><w:r><w:t>bad parts</w:t></w:r></w:p>"), "<w:styles>",
              "<!DOCTYPE n><n/>", "\xff"}),
      joined({"<w:document><w:body>"}),
      written(),
  };
}

}  // namespace docx_import_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(docx_import, docx_import_fuzz_local::run, docx_import_fuzz_local::seeds);

}  // namespace quom::fuzz
