#include "formats/workbook.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <filesystem>
#include <numeric>

#include "engine/sheet.h"
#include "engine/sheet_names.h"
#include "engine/sheet_source.h"
#include "formats/workbook_reader.h"
#include "formats/workbook_sheets.h"
#include "formats/workbook_styles.h"
#include "formats/workbook_xml.h"

namespace tessavant::formats::read {
namespace {
namespace workbook_local {

namespace sheet = engine::sheet;

// Writes a sheet makes besides its cells' values and styles: its entries, a few widths.
constexpr uint64_t kPerSheetWrites = 64;

constexpr std::string_view kCharts =
    "Charts and drawings were not imported; the original file is unchanged.";

bool native_sheet_name(std::string_view name) {
  size_t chars = 0;
  for (char c : name) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
    if (std::string_view("\\/?*:[]").find(c) != std::string_view::npos) return false;
  }
  return chars <= 31;
}

bool native_format(std::string_view format) {
  for (std::string_view f : {"0", "0%", "0.00", "0.00%", "$0.00", "General"}) {
    if (format == f) return true;
  }
  return false;
}

// Step of the XLSX scan: the first cell format with a border or an alignment.
bool has_borders_or_alignment(const Package& package) {
  const auto styles = workbook_xml::optional(package, "xl/styles.xml");
  if (!styles) return false;
  const pugi::xml_node xfs = workbook_xml::first(*styles, "cellXfs");
  for (pugi::xml_node xf = xfs.first_child(); xf; xf = xf.next_sibling()) {
    if (xf.type() != pugi::node_element) continue;
    const auto border = attribute(xf, "borderId");
    if ((border && *border != "0") || child(xf, "alignment")) return true;
  }
  return false;
}

bool has_date_or_time(const pugi::xml_document& content) {
  bool found = false;
  workbook_xml::elements(content, [&](pugi::xml_node e) {
    for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
      if (local_name(a.name()) == "value-type" &&
          (std::string_view(a.value()) == "date" || std::string_view(a.value()) == "time")) {
        found = true;
      }
    }
    return !found;
  });
  return found;
}

}  // namespace workbook_local
}  // namespace

void workbook_warnings(const Package& package, std::string_view part,
                       std::span<const std::string_view> names,
                       std::vector<std::string>& warnings) {
  if (const auto doc = workbook_xml::optional(package, part)) {
    workbook_warnings(*doc, names, warnings);
  }
}

void workbook_warnings(const pugi::xml_document& doc, std::span<const std::string_view> names,
                       std::vector<std::string>& warnings) {
  PartFeatures features(names);
  workbook_xml::elements(doc, [&](pugi::xml_node e) {
    features.element(local_name(e.name()));
    for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute())
      features.attribute(local_name(a.name()), a.value());
    return true;
  });
  features.add_to(warnings);
}

void PartFeatures::add_to(std::vector<std::string>& warnings) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (found_[i]) warnings.push_back(fmt::format("{} workbook features", names_[i]));
  }
  if (hidden_) warnings.emplace_back("hidden sheets, rows or columns");
}

quom::Result<Imported, Error> workbook(std::string_view path, const Package& package,
                                       std::string_view extension, const WorkbookBounds& bounds,
                                       FirstSave* first_save) {
  using namespace workbook_local;
  const bool xlsx = extension == "xlsx";
  sheet::CellBytes line_bytes;
  // No cell's line is shorter than an empty one's: past this many cells the native file could not
  // be saved, which the reader can tell before it holds them all, from the start of a part.
  const sheet::Style shortest = shortest_style();
  sheet::Cell smallest;
  smallest.text = smallest.office_formula = true;
  const uint64_t most =
      std::min(bounds.cells, bounds.native_bytes / line_bytes.of({0, 0}, smallest, shortest));
  auto opened = WorkbookReader::open(package, extension, bounds.text_bytes, most);
  if (!opened.ok()) return quom::err(std::move(opened).error().context("cannot read workbook"));
  const WorkbookReader& reader = *opened;

  Document document = Document::new_(Kind::Sheet);
  const std::optional<quom::MovableListHandler> list =
      document.doc().try_get_movable_list("sheets");
  QUOM_CHECK(list.has_value());
  const quom::api::QuomMovableList sheets(*list);
  if (auto cleared = sheets.delete_(0, sheets.len()); !cleared.ok()) {
    return quom::err(workbook_xml::engine_error(cleared.error()));
  }

  // Cells are counted before they are written, so a range of billions of cells fails at once;
  // the verdict is that of counting each written cell. Every sheet is read and judged before
  // any cell is written.
  uint64_t counted = 0;
  uint64_t bytes = 0;
  uint64_t native = 0;
  bool formulas_outside = false;
  // The sheets as data: each is made in the document once judged, and its cells are styled and
  // their writes worked out as data too. Every cell is then written once, styled, after the
  // native text is known, so that the first save can write that text while they are.
  std::vector<sheet::Sheet> known;
  // Each sheet's writes: the values' fields and a style field per cell, mostly.
  std::vector<size_t> expected;
  // Without a styles part no sheet part is read for styles.
  const bool has_styles = std::find(package.names().begin(), package.names().end(),
                                    "xl/styles.xml") != package.names().end();
  XlsxPartsStyles part_styles;
  boost::unordered_flat_map<std::string, std::vector<std::string>> part_warnings;
  // XLSX styles go by the names every reader gives the sheets. A failure to read them counts only
  // once every sheet is judged.
  std::optional<quom::Result<std::optional<XlsxStyles>, Error>> styles_read;
  if (xlsx) {
    std::vector<std::string_view> names(reader.names().begin(), reader.names().end());
    styles_read = xlsx_styles_of(sheet::unique_names(names), package);
  }
  const XlsxStyles* styles =
      styles_read && styles_read->ok() && **styles_read ? &***styles_read : nullptr;
  // XLSX sheets are styled as soon as the parts they take styles from are read (mostly their
  // own), while later sheets are read; the rest once all are judged.
  std::vector<size_t> unstyled;
  // Whether a number format of the cells is outside the native formatter, judged for each sheet
  // once it is styled, while its cells are at hand; cells mostly repeat the format of the cell
  // before.
  bool formats_outside = false;
  std::string judged_format;
  bool judged_native = true;
  const auto judge_formats = [&](const sheet::Sheet& s) {
    for (const auto& [at, cell] : s.cells) {
      if (formats_outside) return;
      const std::string& format = cell.style.number_format;
      if (format.empty()) continue;
      if (format != judged_format) {
        judged_format = format;
        judged_native = native_format(format);
      }
      formats_outside = !judged_native;
    }
  };
  const auto style = [&](size_t i) -> quom::Result<void, Error> {
    if (styles == nullptr) return {};
    QUOM_TRY(xlsx_style(known[i], *styles, i, package, &part_styles, Styled::kSheetsOnly));
    judge_formats(known[i]);
    return {};
  };
  const auto judge = [&](size_t i, SheetReading& sheet) -> quom::Result<void, Error> {
    // A copy: reading a sheet may read the names anew.
    std::string name = reader.names()[i];
    if (!native_sheet_name(name)) {
      return quom::err(
          Error(UnsupportedOfficeImport{{"sheet names outside the native workbook format"}}));
    }
    if (!sheet.as_read_with(most - counted)) {
      sheet = read_sheet(reader, nullptr, i, most - counted);
    }
    if (!sheet.cells->ok()) return quom::err(std::move(*sheet.cells).error());
    const SheetCells& cells = **sheet.cells;
    // What the styles and warnings need of the sheet's part was read in the walk of its cells.
    if (sheet.whole) {
      std::vector<std::string>& found = part_warnings[sheet.whole->part];
      found.clear();
      if (has_styles) {
        part_styles.insert_or_assign(sheet.whole->part, std::move(sheet.whole->styles));
      }
      sheet.features.add_to(found);
    }
    formulas_outside = formulas_outside || sheet.formulas_outside;
    counted += sheet.count;
    if (counted > bounds.cells || (cells.cut && most == bounds.cells)) {
      return quom::err(Error("workbook exceeds one million nonempty cells"));
    }
    if (cells.cut || counted > most) return quom::err(outside_native_model(kSourceTooLarge));
    bytes += sheet.bytes;
    if (bytes > bounds.text_bytes) {
      return quom::err(Error("workbook cells hold more than 200 MB of text"));
    }
    // What the native file holds of these cells at least, each line with the shortest style, is
    // known before anything is written: a workbook whose file could not be saved is refused early.
    native += sheet.native;
    if (native > bounds.native_bytes) return quom::err(outside_native_model(kSourceTooLarge));
    auto inserted = sheet::insert(sheets, sheets.len(), name);
    if (!inserted.ok()) return quom::err(workbook_xml::engine_error(inserted.error()));
    // A new sheet's id is its creation id, which reading it gives.
    sheet::Sheet& made = known.emplace_back(sheet::read_without_cells(*inserted));
    made.name = std::move(name);
    made.cells = std::move(sheet.stored);
    expected.push_back(sheet.writes + sheet.count);
    if (!xlsx) return {};
    if (styles == nullptr || styles->taken_for(i, part_styles)) return style(i);
    unstyled.push_back(i);
    return {};
  };
  // XLSX sheet parts are read several at once, up to the first name refused: reading in turn
  // reads no sheet after it. Each verdict is taken in sheet order, a sheet read again in turn
  // where its reading ahead is not that of reading in turn.
  size_t taken = 0;
  if (xlsx) {
    while (taken < reader.names().size() && native_sheet_name(reader.names()[taken])) ++taken;
    std::optional<Error> failed;
    read_sheets_in_order(
        reader, package, taken,
        {.cells = most, .text_bytes = bounds.text_bytes, .native_bytes = bounds.native_bytes},
        [&](size_t i, SheetReading& sheet) {
          auto judged = judge(i, sheet);
          if (!judged.ok()) failed = std::move(judged).error();
          return !failed;
        });
    if (failed) return quom::err(std::move(*failed));
  }
  for (size_t i = taken; i < reader.names().size(); ++i) {
    SheetReading sheet;
    QUOM_TRY(judge(i, sheet));
  }
  if (styles_read && !styles_read->ok()) return quom::err(std::move(*styles_read).error());
  // Room for the values' writes, a style field per cell (an Office file's cells mostly have one)
  // and each sheet's own entries and widths.
  document.doc().reserve_local_ops(std::accumulate(expected.begin(), expected.end(), size_t{0}) +
                                   kPerSheetWrites * (known.size() + 1));
  // The names every reader gives the sheets.
  std::vector<std::string_view> names;
  for (const sheet::Sheet& s : known) names.push_back(s.name);
  std::vector<std::string> unique = sheet::unique_names(names);
  for (size_t i = 0; i < known.size(); ++i) known[i].name = std::move(unique[i]);
  // Styles, then what the file holds that the import leaves out, each sheet part read once.
  std::vector<std::string> warnings;
  if (xlsx) {
    for (size_t i : unstyled) QUOM_TRY(style(i));
    static constexpr std::string_view kBook[] = {"definedName", "externalReference"};
    workbook_warnings(package, "xl/workbook.xml", kBook, warnings);
    for (const std::string& part : package.names()) {
      if (!part.starts_with("xl/worksheets/") || !part.ends_with(".xml")) continue;
      if (auto found = part_warnings.find(part); found != part_warnings.end()) {
        warnings.insert(warnings.end(), found->second.begin(), found->second.end());
      } else {
        workbook_warnings(package, part, kSheetFeatures, warnings);
      }
    }
  } else {
    QUOM_TRY(ods_styles(known, package, reader.content(), Styled::kSheetsOnly));
    for (const sheet::Sheet& s : known) judge_formats(s);
    static constexpr std::string_view kContent[] = {
        "covered-table-cell", "database-ranges",     "image",       "object",
        "tracked-changes",    "conditional-formats", "named-range", "named-expression"};
    workbook_warnings(reader.content(), kContent, warnings);
  }
  if (reader.names().empty()) {
    auto inserted = sheet::insert(sheets, 0, "Sheet1");
    if (!inserted.ok()) return quom::err(workbook_xml::engine_error(inserted.error()));
    known.push_back(sheet::read_without_cells(*inserted));
  }
  if (extension == "ods") {
    if (has_date_or_time(reader.content())) warnings.emplace_back("date/time cells");
  } else if (has_borders_or_alignment(package)) {
    warnings.emplace_back("cell borders or alignment");
  }
  // The formulas were judged as the sheets were read, the formats as they were styled.
  if (formulas_outside) warnings.emplace_back("Office formulas outside the native Python adapter");
  if (formats_outside) warnings.emplace_back("number/date formats outside the native formatter");
  std::sort(warnings.begin(), warnings.end());
  warnings.erase(std::unique(warnings.begin(), warnings.end()), warnings.end());
  if (xlsx && std::any_of(package.names().begin(), package.names().end(), [](const std::string& n) {
        return n.starts_with("xl/charts/") || n.starts_with("xl/drawings/");
      })) {
    warnings.emplace_back(kCharts);
  }
  // The host names the document after the file and saves it at once: its native file, with the
  // line feed that ends it.
  std::string original = std::filesystem::path(path).filename().string();
  std::string source = sheet::source(known, original);
  if (source.size() + 1 > bounds.native_bytes) {
    return quom::err(outside_native_model(kSourceTooLarge));
  }
  source += '\n';
  // The first save writes the text while the cells are written. A refused import is not saved.
  struct Telling {
    FirstSave* save;
    ~Telling() {
      if (save != nullptr) save->finish();
    }
  } telling{warnings.empty() ? first_save : nullptr};
  if (telling.save != nullptr) telling.save->start(source);
  // Every sheet's cells before any sheet's widths: the order writing each field in turn has.
  // The writes are worked out here rather than as the sheets are read: beside the reading threads
  // their many small allocations would wait on the heap.
  for (size_t i = 0; i < expected.size(); ++i) {
    auto cells = sheet::cells(known[i].map);
    if (!cells.ok()) return quom::err(workbook_xml::engine_error(cells.error()));
    sheet::CellWrites recorded(*std::move(cells));
    recorded.reserve(expected[i]);
    for (const auto& [at, cell] : known[i].cells) {
      if (auto added = recorded.add(at.row, at.column, cell); !added.ok()) {
        return quom::err(workbook_xml::engine_error(added.error()));
      }
    }
    if (auto written = recorded.write(); !written.ok()) {
      return quom::err(workbook_xml::engine_error(written.error()));
    }
  }
  for (size_t i = 0; i < known.size(); ++i) {
    for (const auto& [column, width] : known[i].widths) {
      if (auto resized = sheet::resize(known[i].map, column, width); !resized.ok()) {
        return quom::err(workbook_xml::engine_error(resized.error()));
      }
    }
  }
  commit(document);
  if (telling.save != nullptr) {
    telling.save->finish();
    telling.save = nullptr;
  }
  source.pop_back();
  // That first save writes this text, as the host is about to write it.
  document.keep_source(std::move(source), std::move(original));
  return Imported{.warnings = std::move(warnings), .document = std::move(document)};
}

}  // namespace tessavant::formats::read
