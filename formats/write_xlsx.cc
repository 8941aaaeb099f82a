// The XLSX writer of workbooks, through libxlsxwriter. The library writes files only, so the
// workbook goes into a private scratch folder and its bytes are read back. The library escapes
// markup but lets through what XML cannot hold, so every text it gets is made safe first: a
// cell's text by the format's own escape, every other text with U+FFFD in such places.
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "engine/sheet_display.h"
#include "engine/text_escape.h"
#include "formats/write_sheet.h"
#include "formats/write_sheet_cells.h"
#include "formats/xlsx_text.h"

namespace tessavant::formats::write {
namespace {

namespace sheet = engine::sheet;
namespace fs = std::filesystem;
using engine::escape::xml_characters;

// A fixed parent: the scratch folder's place is not for the environment to choose.
constexpr std::string_view kScratchParent = "/tmp";

// Functions the format added after its first version, each between blanks; their calls are
// stored as "_xlfn.NAME".
constexpr std::string_view kFutureFunctions =
    " ACOT ACOTH AGGREGATE ARABIC BASE BETA.DIST BETA.INV BINOM.DIST BINOM.DIST.RANGE BINOM.INV "
    "BITAND BITLSHIFT BITOR BITRSHIFT BITXOR CEILING.MATH CEILING.PRECISE CHISQ.DIST "
    "CHISQ.DIST.RT CHISQ.INV CHISQ.INV.RT CHISQ.TEST COMBINA CONCAT CONFIDENCE.NORM "
    "CONFIDENCE.T COT COTH COVARIANCE.P COVARIANCE.S CSC CSCH DAYS DECIMAL ERF.PRECISE "
    "ERFC.PRECISE EXPON.DIST F.DIST F.DIST.RT F.INV F.INV.RT F.TEST FILTERXML FLOOR.MATH "
    "FLOOR.PRECISE FORECAST.LINEAR FORMULATEXT GAMMA GAMMA.DIST GAMMA.INV GAMMALN.PRECISE "
    "GAUSS HYPGEOM.DIST IFNA IFS IMCOSH IMCOT IMCSC IMCSCH IMSEC IMSECH IMSINH IMTAN ISFORMULA "
    "ISOWEEKNUM LOGNORM.DIST LOGNORM.INV MAXIFS MINIFS MODE.MULT MODE.SNGL MUNIT NEGBINOM.DIST "
    "NORM.DIST NORM.INV NORM.S.DIST NORM.S.INV NUMBERVALUE PDURATION PERCENTILE.EXC "
    "PERCENTILE.INC PERCENTRANK.EXC PERCENTRANK.INC PERMUTATIONA PHI POISSON.DIST QUARTILE.EXC "
    "QUARTILE.INC RANK.AVG RANK.EQ RRI SEC SECH SHEET SHEETS SKEW.P STDEV.P STDEV.S SWITCH "
    "T.DIST T.DIST.2T T.DIST.RT T.INV T.INV.2T T.TEST TEXTJOIN UNICHAR UNICODE VAR.P VAR.S "
    "WEBSERVICE WEIBULL.DIST XOR Z.TEST ";

bool is_future_function(std::string_view upper) {
  return kFutureFunctions.find(fmt::format(" {} ", upper)) != std::string_view::npos;
}

bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '.';
}

// The scratch folder of one export, removed with the object.
class ScratchFolder {
 public:
  explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A fresh folder of mode 0700 under `parent`.
quom::Result<std::unique_ptr<ScratchFolder>, Error> make_scratch(const fs::path& parent) {
  std::string pattern = (parent / "tessavant-xlsx-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return quom::err(
        Error(std::strerror(errno))
            .context(fmt::format("could not make a scratch folder in {}", parent.string())));
  }
  return std::make_unique<ScratchFolder>(fs::path(pattern));
}

Error library_error(lxw_error code) {
  return Error(lxw_strerror(code));
}

// The colour as the library takes it: six hexadecimal digits after any leading "#"; none for
// anything else.
std::optional<lxw_color_t> xlsx_color(std::string_view text) {
  while (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  lxw_color_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<lxw_color_t>(digit);
  }
  // The library reads 0 as "no colour"; black has its own value.
  return value == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : value;
}

// One library format per distinct style, made on first use.
class Formats {
 public:
  explicit Formats(lxw_workbook* workbook) : workbook_(workbook) {}

  lxw_format* of(const sheet::Style& style) {
    const std::optional<lxw_color_t> color = style.color ? xlsx_color(*style.color) : std::nullopt;
    const std::optional<lxw_color_t> fill = style.fill ? xlsx_color(*style.fill) : std::nullopt;
    if (style.number_format.empty() && !style.bold && !style.italic && !color && !fill) {
      return nullptr;
    }
    Key key{style.number_format, style.bold, style.italic, color, fill};
    auto [it, added] = formats_.try_emplace(std::move(key), nullptr);
    if (!added) return it->second;
    lxw_format* format = workbook_add_format(workbook_);
    if (!style.number_format.empty()) {
      format_set_num_format(format, xml_characters(style.number_format).c_str());
    }
    if (style.bold) format_set_bold(format);
    if (style.italic) format_set_italic(format);
    if (color) format_set_font_color(format, *color);
    if (fill) format_set_bg_color(format, *fill);
    it->second = format;
    return format;
  }

 private:
  using Key =
      std::tuple<std::string, bool, bool, std::optional<lxw_color_t>, std::optional<lxw_color_t>>;
  lxw_workbook* workbook_;
  std::map<Key, lxw_format*> formats_;
};

// The cached result text of an Office formula cell.
std::string cached_result(const sheet::Value* value) {
  if (value == nullptr) return "0";
  if (value->error) return *value->error;
  if (value->value.is_boolean()) return value->value.get<bool>() ? "TRUE" : "FALSE";
  if (value->value.is_string()) return value->value.get<std::string>();
  return value->value.dump();
}

// The formula text of an Office formula's source: without one leading "{", then one leading "=",
// and without one trailing "}".
std::string_view office_formula(std::string_view source) {
  if (source.starts_with('{')) source.remove_prefix(1);
  if (source.starts_with('=')) source.remove_prefix(1);
  if (source.ends_with('}')) source.remove_suffix(1);
  return source;
}

lxw_error write_cell(lxw_worksheet* ws, const sheet::Address& at, const sheet::Cell& cell,
                     const sheet::Value* value, lxw_format* format) {
  const auto row = static_cast<lxw_row_t>(at.row);
  const auto col = static_cast<lxw_col_t>(at.column);
  if (cell.office_formula) {
    const std::string_view formula = office_formula(cell.source);
    const std::string text = xml_characters(formula.find("_xlfn.") == std::string_view::npos
                                                ? xlsx_future_functions(formula)
                                                : std::string(formula));
    return worksheet_write_formula_str(ws, row, col, text.c_str(), format,
                                       xml_characters(cached_result(value)).c_str());
  }
  lxw_error written;
  if (value != nullptr && value->value.is_number()) {
    written = worksheet_write_number(ws, row, col, value->value.get<double>(), format);
  } else if (std::optional<double> number =
                 cell.text ? std::nullopt : decimal_source(cell.source)) {
    written = worksheet_write_number(ws, row, col, *number, format);
  } else if (value != nullptr && value->value.is_boolean()) {
    written = worksheet_write_boolean(ws, row, col, value->value.get<bool>() ? 1 : 0, format);
  } else {
    written = worksheet_write_string(ws, row, col,
                                     xlsx_escaped(sheet::display(cell, value)).c_str(), format);
  }
  if (written != LXW_NO_ERROR || !python_formula(cell)) return written;
  const std::string note =
      fmt::format("Tessavant Python formula: {}\nExported as its calculated value.", cell.source);
  return worksheet_write_comment(ws, row, col, xml_characters(note).c_str());
}

// Writes the workbook to `path`; the workbook is closed (and freed) whatever happens.
quom::Result<void, Error> write_workbook(const quom::QuomDoc& doc,
                                         const sheet::ComputedValues& values, const fs::path& path,
                                         const fs::path& scratch) {
  std::string tmpdir = scratch.string();
  lxw_workbook_options options{};
  options.tmpdir = tmpdir.data();
  std::unique_ptr<lxw_workbook, void (*)(lxw_workbook*)> workbook(
      workbook_new_opt(path.c_str(), &options), lxw_workbook_free);
  if (!workbook) return quom::err(Error("could not start the XLSX workbook"));
  Formats formats(workbook.get());
  for (const sheet::Sheet& s : sheet::read(doc)) {
    const std::string name = xml_characters(s.name);
    if (lxw_error e = workbook_validate_sheet_name(workbook.get(), name.c_str())) {
      return quom::err(library_error(e));
    }
    lxw_worksheet* ws = workbook_add_worksheet(workbook.get(), name.c_str());
    if (ws == nullptr) return quom::err(Error("could not add the worksheet"));
    for (const auto& [column, width] : stored_widths(s)) {
      const double pixels = std::clamp(std::trunc(width), 0.0, 65535.0);
      const auto col = static_cast<lxw_col_t>(column);
      lxw_error e;
      if (pixels == 0) {
        lxw_row_col_options hidden{};
        hidden.hidden = 1;
        e = worksheet_set_column_pixels_opt(ws, col, col, LXW_DEF_COL_WIDTH_PIXELS, nullptr,
                                            &hidden);
      } else {
        e = worksheet_set_column_pixels(ws, col, col, static_cast<uint32_t>(pixels), nullptr);
      }
      if (e != LXW_NO_ERROR) return quom::err(library_error(e));
    }
    for (const auto& [address, cell] : s.cells) {
      const lxw_error e = write_cell(
          ws, address, cell, sheet::computed_value(values, s.id, address), formats.of(cell.style));
      if (e != LXW_NO_ERROR) return quom::err(library_error(e));
    }
  }
  if (lxw_error e = workbook_close(workbook.release())) return quom::err(library_error(e));
  return {};
}

}  // namespace

std::string xlsx_future_functions(std::string_view formula) {
  std::string out;
  out.reserve(formula.size() + 8);
  size_t at = 0;
  while (at < formula.size()) {
    const char c = formula[at];
    if (c == '"') {
      const size_t end = formula.find('"', at + 1);
      const size_t stop = end == std::string_view::npos ? formula.size() : end + 1;
      out += formula.substr(at, stop - at);
      at = stop;
      continue;
    }
    const bool after_name = at > 0 && (is_name_char(formula[at - 1]) || formula[at - 1] == '$');
    if (!is_name_start(c) || after_name) {
      out += c;
      ++at;
      continue;
    }
    const size_t start = at;
    while (at < formula.size() && is_name_char(formula[at])) ++at;
    const std::string_view name = formula.substr(start, at - start);
    if (at < formula.size() && formula[at] == '(') {
      std::string upper(name);
      for (char& u : upper) u = static_cast<char>(u >= 'a' && u <= 'z' ? u - 32 : u);
      if (is_future_function(upper)) out += "_xlfn.";
    }
    out += name;
  }
  return out;
}

quom::Result<quom::Bytes, Error> xlsx(const quom::QuomDoc& doc,
                                      const sheet::ComputedValues& values) {
  return xlsx(doc, values, fs::path(kScratchParent));
}

quom::Result<quom::Bytes, Error> xlsx(const quom::QuomDoc& doc, const sheet::ComputedValues& values,
                                      const fs::path& scratch_parent) {
  const std::unique_ptr<ScratchFolder> scratch = QUOM_TRY(make_scratch(scratch_parent));
  const fs::path path = scratch->path() / "workbook.xlsx";
  QUOM_TRY(write_workbook(doc, values, path, scratch->path()));
  std::ifstream in(path, std::ios::binary);
  quom::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return quom::err(Error("could not read back the XLSX workbook"));
  return bytes;
}

}  // namespace tessavant::formats::write
