// Our own exports, read again. The first byte picks a format (DOCX, ODT, PPTX, ODP, XLSX, ODS);
// the rest is a package's entries, each "name\n" and its text, separated by NUL bytes, packed into
// a sound ZIP so that mutations reach the XML. Whatever imports saves to a native file that loads
// to the same source and saves to the same bytes. A text document is then exported to DOCX and
// ODT and a workbook to XLSX and ODS; each export imports again, with the same paragraphs
// (texts, marks and paragraph formatting) or the same cells (texts and numbers), but for what the
// formats change: a character XML cannot hold becomes U+FFFD, a colour loses its alpha, a DOCX
// size lies from 6 to 200 points, a title's or heading's text takes the bold and size of the
// style the export writes for it, ids are new; formulas, styles and widths of cells are left
// out. Each import of an export again saves to a native file that loads.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document.h"
#include "engine/flow.h"
#include "engine/sheet.h"
#include "engine/source_edit.h"
#include "engine/text_escape.h"
#include "formats/import.h"
#include "formats/package.h"
#include "formats/testing/odf_fixture.h"
#include "formats/testing/zip_fixture.h"
#include "formats/write.h"
#include "formats/write_sheet_cells.h"
#include "formats/xlsx_text.h"
#include "fuzz/round_trip.h"
#include "quom-internal/handler/text_handler.h"

namespace quom::fuzz {
namespace {
namespace office_round_trip_fuzz_local {

namespace engine = tessavant::engine;
namespace formats = tessavant::formats;
namespace flow = engine::flow;
namespace sheet = engine::sheet;

constexpr std::string_view kFormats[] = {"docx", "odt", "pptx", "odp", "xlsx", "ods"};

// The package of the entries of `input`; none when the ZIP reader refuses the names.
std::optional<formats::Package> package_of(std::string_view input) {
  std::vector<formats::zip_fixture::Entry> entries;
  while (!input.empty()) {
    const size_t end = std::min(input.find('\0'), input.size());
    const std::string_view entry = input.substr(0, end);
    const size_t newline = std::min(entry.find('\n'), entry.size());
    entries.push_back({.name = std::string(entry.substr(0, newline)),
                       .data = std::string(entry.substr(std::min(newline + 1, entry.size()))),
                       .method = 0});
    input.remove_prefix(std::min(end + 1, input.size()));
  }
  auto package = formats::Package::open(formats::zip_fixture::archive(entries));
  if (!package.ok()) return std::nullopt;
  return std::move(package).value();
}

// The document saved to its native file loads to the same source and saves to the same bytes.
void native_round_trip(const engine::Document& document, std::string_view what) {
  auto saved = document.save();
  require(saved.ok(), std::string(what) + ": what imports saves");
  auto loaded = engine::Document::load(*saved);
  require(loaded.ok(), std::string(what) + ": a saved file loads");
  require(engine::source::of(*loaded) == engine::source::of(document),
          std::string(what) + ": a saved file loads to the same source");
  auto again = loaded->save();
  require(again.ok() && *again == *saved, std::string(what) + ": a loaded file saves the same");
}

// Through an XML export: what XML cannot hold is U+FFFD.
std::string in_xml(std::string_view text) {
  return engine::escape::xml_characters(text);
}

// A paragraph as the exports keep it: its text and block, and runs of equal marks.
struct Kept {
  std::string text;
  flow::Block block;
  std::vector<std::pair<std::string, flow::Marks>> runs;
  friend bool operator==(const Kept&, const Kept&) = default;
};

// The size in points of the paragraph style that each export writes bold, which its import gives
// the paragraph's text (none for a style written without).
std::optional<uint16_t> style_size(flow::Style style, std::string_view format) {
  switch (style) {
    case flow::Style::kTitle:
      return 32;
    case flow::Style::kH1:
      return format == "docx" ? std::optional<uint16_t>(20) : std::nullopt;
    case flow::Style::kH2:
      return format == "docx" ? std::optional<uint16_t>(16) : std::nullopt;
    case flow::Style::kH3:
      return format == "docx" ? std::optional<uint16_t>(13) : std::nullopt;
    case flow::Style::kBody:
      break;
  }
  return std::nullopt;
}

flow::Marks kept_marks(flow::Marks marks, const flow::Block& block, std::string_view format) {
  if (marks.link) marks.link = in_xml(*marks.link);
  if (marks.color) marks.color->a = 255;  // both formats write six hexadecimal digits
  if (const std::optional<uint16_t> size = style_size(block.style, format)) {
    marks.bold = true;
    if (!marks.size) marks.size = size;
  }
  if (marks.size && format == "docx") marks.size = std::clamp<uint16_t>(*marks.size, 6, 200);
  return marks;
}

std::vector<Kept> kept(const engine::Document& document, std::string_view format) {
  std::vector<Kept> out;
  const api::QuomText body = document.body();
  for (const flow::Paragraph& p : flow::paragraphs(body.handler())) {
    Kept k{in_xml(p.text), p.block, {}};
    for (const flow::Span& span : p.spans) {
      std::string text = in_xml(
          std::string_view(p.text).substr(span.range.start, span.range.end - span.range.start));
      const flow::Marks marks = kept_marks(span.marks, p.block, format);
      if (!k.runs.empty() && k.runs.back().second == marks) {
        k.runs.back().first += text;
      } else if (!text.empty()) {
        k.runs.emplace_back(std::move(text), marks);
      }
    }
    out.push_back(std::move(k));
  }
  return out;
}

const formats::Row& row_of(std::string_view format) {
  for (const formats::Row& row : formats::readers()) {
    if (row.extension == format) return row;
  }
  QUOM_PANIC("no reader");
}

// Our import of `bytes`, an export of ours in `format`; an export always imports.
engine::Document reimported(const Bytes& bytes, std::string_view format) {
  auto package = formats::Package::open(bytes);
  require(package.ok(), std::string(format) + ": an export opens as a package");
  auto imported = row_of(format).reader("export." + std::string(format), *package, nullptr);
  require(imported.ok(), std::string(format) + ": an export imports again");
  return std::move(imported->document);
}

void text_round_trip(const engine::Document& document) {
  for (std::string_view format : {"docx", "odt"}) {
    auto bytes = formats::write::export_(document, {}, format);
    require(bytes.ok(), std::string(format) + ": a text document exports");
    const engine::Document again = reimported(*bytes, format);
    require(kept(again, format) == kept(document, format),
            std::string(format) + ": an export imports to the same paragraphs");
    native_round_trip(again, format);
  }
}

// A cell as the exports keep it: its text, or for a number cell its number as the file holds it.
struct KeptCell {
  sheet::Address at;
  std::string text;
  bool number = false;
  friend bool operator==(const KeptCell&, const KeptCell&) = default;
};

struct KeptSheet {
  std::string name;
  std::vector<KeptCell> cells;
  friend bool operator==(const KeptSheet&, const KeptSheet&) = default;
};

// `number` as read back from the file: ODS writes it exactly; the XLSX library writes 16
// significant digits, which read back as a double that another such trip may round again, so
// the trips are repeated until the number stays.
double as_written(double number, bool xlsx) {
  if (!xlsx) return number;
  for (int trip = 0; trip < 8; ++trip) {
    const double again = std::strtod(fmt::format("{:.16G}", number).c_str(), nullptr);
    if (again == number) break;
    number = again;
  }
  return number;
}

// The cells that are written as what they hold: every cell but formulas and empty ones; `xlsx`
// keeps every character of a cell's text, ODS what XML can hold.
std::vector<KeptSheet> kept_cells(const engine::Document& document, bool xlsx) {
  std::vector<KeptSheet> out;
  for (const sheet::Sheet& s : sheet::read(document.doc())) {
    KeptSheet k{in_xml(s.name), {}};
    for (const auto& [at, cell] : s.cells) {
      if (cell.source.empty() || cell.source.starts_with('=') || cell.office_formula) continue;
      const std::optional<double> number =
          cell.text ? std::nullopt : formats::write::decimal_source(cell.source);
      if (number) {
        k.cells.push_back({at, fmt::format("{:.17g}", as_written(*number, xlsx)), true});
      } else {
        k.cells.push_back({at, xlsx ? cell.source : in_xml(cell.source), false});
      }
    }
    out.push_back(std::move(k));
  }
  return out;
}

// What the XLSX library refuses: a sheet name that begins or ends with an apostrophe, a text
// longer than a cell holds.
bool xlsx_refuses(const engine::Document& document) {
  for (const sheet::Sheet& s : sheet::read(document.doc())) {
    if (s.name.starts_with('\'') || s.name.ends_with('\'')) return true;
    for (const auto& [at, cell] : s.cells) {
      if (formats::xlsx_escaped(cell.source).size() > 32767) return true;
    }
  }
  return false;
}

void workbook_round_trip(const engine::Document& document) {
  for (std::string_view format : {"xlsx", "ods"}) {
    auto bytes = formats::write::export_(document, {}, format);
    if (!bytes.ok() && format == "xlsx" && xlsx_refuses(document)) continue;
    require(bytes.ok(), std::string(format) + ": a workbook exports");
    const engine::Document again = reimported(*bytes, format);
    require(kept_cells(again, format == "xlsx") == kept_cells(document, format == "xlsx"),
            std::string(format) + ": an export imports to the same cells");
    native_round_trip(again, format);
  }
}

void run(BytesView input) {
  const auto [which, body] = pick(input, std::size(kFormats));
  const std::string_view format = kFormats[which];
  std::optional<formats::Package> package = package_of(as_chars(body));
  if (!package) return;
  auto imported = row_of(format).reader("input." + std::string(format), *package, nullptr);
  if (!imported.ok()) return;
  const engine::Document& document = imported->document;
  native_round_trip(document, format);
  if (document.kind() == engine::Kind::Doc) text_round_trip(document);
  if (document.kind() == engine::Kind::Sheet) workbook_round_trip(document);
}

// ---- seeds ----

// The entries of the package `bytes` as an input for `format`; binary entries left out.
Bytes input_of(std::string_view format, const Bytes& bytes) {
  auto package = formats::Package::open(bytes);
  if (!package.ok()) QUOM_PANIC("a seed package does not open: " + package.error().chain());
  const size_t index = std::find(std::begin(kFormats), std::end(kFormats), format) - kFormats;
  std::string out(1, static_cast<char>(index));
  bool first = true;
  for (const std::string& name : package->names()) {
    auto text = package->text(name);
    if (!text.ok() || text->find('\0') != std::string::npos) continue;
    if (!first) out += '\0';
    first = false;
    out += name + "\n" + *text;
  }
  return Bytes(out.begin(), out.end());
}

engine::Document text_document() {
  engine::Document document = engine::Document::new_(engine::Kind::Doc);
  const api::QuomText body = document.body();
  const TextHandler& text = body.handler();
  const std::string_view kText =
      "Title \xc3\xa9\nbold and link\nitem\ttab \x1b\xef\xbf\xbf ]]> "
      "<&>\"'\nsized\xe2\x80\xa8line\n";
  require(text.insert(0, kText, richtext::PosType::kBytes).ok(), "seed text");
  auto mark = [&](uint64_t start, uint64_t end, std::string_view key, QuomValue value) {
    require(text.mark(start, end, key, value).ok(), "seed mark");
  };
  mark(0, 8, "style", "title");
  mark(8, 12, "bold", true);
  mark(17, 21, "link", "https://a.example/?q=1&r=\"2\"");
  mark(17, 21, "color", "#ff000080");
  mark(22, 44, "list", "bullet");
  mark(43, 44, "indent", int64_t{2});
  mark(44, 49, "size", int64_t{300});
  mark(44, 49, "family", "mono");
  mark(44, 56, "align", "center");
  return document;
}

engine::Document workbook() {
  engine::Document document = engine::Document::new_(engine::Kind::Sheet);
  const api::QuomMap first = sheet::read(document.doc()).front().map;
  struct Seeded {
    std::string_view address;
    std::string_view source;
    bool text = false;
    bool office_formula = false;
  };
  const Seeded kCells[] = {
      {"A1", "Item", true},
      {"B1", "42"},
      {"C1", "1e3"},
      {"A2", "a\x1b\r\tb _x0041_ ]]> <&>\"'", true},
      {"B2", "=SUM(B1:C1)", false, true},
      {"C2", "=b1*2"},
      {"D3", "007", true},
  };
  for (const Seeded& seeded : kCells) {
    sheet::Cell cell;
    cell.source = seeded.source;
    cell.text = seeded.text;
    cell.office_formula = seeded.office_formula;
    const sheet::Address at = *sheet::Address::parse(seeded.address);
    require(sheet::set(first, at.row, at.column, cell).ok(), "seed cell");
  }
  const auto sheets = document.doc().try_get_movable_list("sheets");
  require(sheet::insert(api::QuomMovableList(*sheets), 1, "Second <&>").ok(), "seed sheet");
  return document;
}

Bytes exported(const engine::Document& document, std::string_view format) {
  auto bytes = formats::write::export_(document, {}, format);
  if (!bytes.ok()) QUOM_PANIC("a seed export failed: " + bytes.error().chain());
  return input_of(format, *bytes);
}

std::vector<Bytes> seeds() {
  namespace odf = formats::odf_fixture;
  const engine::Document text = text_document();
  const engine::Document book = workbook();
  const std::string frame =
      R"(<draw:page draw:name="p1"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" )"
      R"(svg:height="3cm"><draw:text-box><text:p>Hello &amp; <text:span>slides</text:span>)"
      R"(</text:p></draw:text-box></draw:frame></draw:page>)";
  return {
      exported(text, "docx"),
      exported(text, "odt"),
      exported(book, "xlsx"),
      exported(book, "ods"),
      input_of("odp", odf::package("presentation", odf::content("presentation", "", frame))),
      input_of("odt", odf::package("text", odf::content("text", "", "<text:p>plain</text:p>"))),
  };
}

}  // namespace office_round_trip_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(office_round_trip, office_round_trip_fuzz_local::run,
                      office_round_trip_fuzz_local::seeds);

}  // namespace quom::fuzz
