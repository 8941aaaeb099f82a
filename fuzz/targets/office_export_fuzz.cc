// The office exports over what editors may store: any lines as the cell sources of a workbook
// (every fourth an Office formula, every third literal text, a calculated value for every fifth),
// written as CSV and ODS and, for a selector of 1, as XLSX; and any UTF-8 text as the body of a
// text document, written as TXT and RTF. The formula translations cannot fail; the TXT export is
// the body exactly; the RTF export starts with its header and ends with its closing brace and a
// "\par" per paragraph.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "engine/document.h"
#include "engine/flow.h"
#include "engine/sheet.h"
#include "formats/write.h"
#include "formats/write_sheet.h"
#include "fuzz/round_trip.h"
#include "quom-internal/handler/text_handler.h"

namespace quom::fuzz {
namespace {
namespace office_export_fuzz_local {

namespace engine = tessavant::engine;
namespace write = tessavant::formats::write;

constexpr size_t kMaxCells = 64;

void workbook(std::string_view text, bool with_xlsx) {
  engine::Document book = engine::Document::new_(engine::Kind::Sheet);
  const engine::sheet::Sheet first = engine::sheet::read(book.doc()).front();
  engine::sheet::ComputedValues values;
  size_t n = 0;
  for (size_t at = 0; at <= text.size() && n < kMaxCells; ++n) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    engine::sheet::Cell cell;
    cell.source = line;
    cell.office_formula = n % 4 == 1;
    cell.text = n % 3 == 2;
    cell.style.color = std::string(line.substr(0, 8));
    const engine::sheet::Address address{static_cast<uint32_t>(n / 5),
                                         static_cast<uint32_t>(n % 5 * 3)};
    require(engine::sheet::set(first.map, address.row, address.column, cell).ok(),
            "office export: a cell write refused");
    if (n % 5 == 0) {
      values[first.id][engine::sheet::to_string(address)] =
          engine::sheet::Value{nlohmann::json(static_cast<double>(line.size()) / 4), std::nullopt};
    }
    (void)write::ods_formula(line);
    (void)write::xlsx_future_functions(line);
  }
  require(write::csv(book.doc(), values).ok(), "office export: the CSV export failed");
  require(write::ods(book.doc(), values).ok(), "office export: the ODS export failed");
  // The library refuses strings longer than a cell holds; anything else must write.
  if (with_xlsx && text.size() < 32000) {
    auto xlsx = write::xlsx(book.doc(), values);
    require(xlsx.ok(), "office export: the XLSX export failed");
  }
}

void text_document(std::string_view text) {
  if (!count_valid_utf8(as_bytes(text))) return;
  engine::Document doc = engine::Document::new_(engine::Kind::Doc);
  const api::QuomText root = doc.body();
  require(root.handler().insert(0, text, richtext::PosType::kUnicode).ok(),
          "office export: the body insert refused");
  const std::string body = root.handler().to_string();
  auto txt = write::export_(doc, {}, "txt");
  require(txt.ok() && as_chars(*txt) == body, "office export: the TXT export is not the body");
  auto rtf = write::export_(doc, {}, "rtf");
  require(rtf.ok(), "office export: the RTF export failed");
  const std::string_view out = as_chars(*rtf);
  require(out.starts_with("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Inter;}}\n") &&
              out.ends_with("\\par\n}"),
          "office export: the RTF export lost its frame");
  const size_t paragraphs = engine::flow::paragraphs(root.handler()).size();
  size_t pars = 0;
  for (size_t at = out.find("\\par\n"); at != std::string_view::npos;
       at = out.find("\\par\n", at + 1)) {
    ++pars;
  }
  require(pars == paragraphs, "office export: one \\par per paragraph");
}

void run(BytesView input) {
  const auto [selector, body] = pick(input, 3);
  const std::string_view text = as_chars(body);
  if (selector == 2) {
    text_document(text);
  } else {
    workbook(text, selector == 1);
  }
}

std::vector<Bytes> seeds() {
  const std::string_view kWorkbooks[] = {
      "Item\n=SUM(A1:B2,1)\n42\n=A1*2\n'My Sheet'!C4\n=CONCAT(\"a,b\",Sheet2!A1:B3)\n#ff0000",
      "=IF(A1=\"x\"\"y\",1E5,$B$2)\n=_xlfn.CONCAT(A1)\n{=SUM(A1)}\n'open\n\"open",
  };
  const std::string_view kTexts[] = {
      "\n",
      "a{b}\\c\tx\n\xc3\xa9\xe2\x82\xac\xef\xbf\xbd\xf0\x9f\x98\x80\n\x01\x7f",
  };
  std::vector<Bytes> out;
  for (std::string_view t : kWorkbooks) {
    out.push_back(with_selector(0, as_bytes(t)));
    out.push_back(with_selector(1, as_bytes(t)));
  }
  for (std::string_view t : kTexts) out.push_back(with_selector(2, as_bytes(t)));
  return out;
}

}  // namespace office_export_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(office_export, office_export_fuzz_local::run,
                      office_export_fuzz_local::seeds);

}  // namespace quom::fuzz
