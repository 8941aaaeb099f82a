// The workbook source writer; the reader is sheet_source_reader.cc, the style JSON
// sheet_style.cc.
//
// Written layout, each line ending in a line feed except the last:
//   <workbook{original}>
//   <sheet id="{id}" name="{name}">                                          (per sheet)
//   <column index="{column}" width="{width}"/>                               (per width)
//   <cell address="{A1}" text="{bool}" officeFormula="{bool}" style="{json}">{source}</cell>
//   </sheet>
//   </workbook>
#include "engine/sheet_source.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <charconv>
#include <cstddef>
#include <new>

#include "base/parallel.h"
#include "engine/flow_xml.h"
#include "engine/internal/sheet_source_pieces.h"
#include "engine/text_escape.h"

namespace tessavant::engine::sheet {
namespace {
namespace sheet_source_local {

// Cell text and attribute values: the apostrophe and the double quote always as references.
// Control characters have no form that reads back (a <char/> element is no plain source text),
// so they become U+FFFD, as bytes that are not UTF-8 do.
constexpr escape::XmlRules kText{.quote = true, .apostrophe = true};
constexpr escape::XmlRules kAttribute{.quote = true, .apostrophe = true, .white_space = true};

// Where the text goes: counted, for the size of each part, or written at a pointer into room of
// that size. Both walks run the one template below, so that a part's bytes are its measure.
struct Counted {
  size_t size = 0;
  void put(std::string_view s) { size += s.size(); }
  void put_escaped(std::string_view s, const escape::XmlRules& rules) {
    size += escape::xml_size(s, rules);
  }
  void put_address(const Address& at) { size += text_size(at); }
};

struct Placed {
  char* at;
  void put(std::string_view s) { at = std::copy(s.begin(), s.end(), at); }
  void put_escaped(std::string_view s, const escape::XmlRules& rules) {
    at = escape::write_xml(at, s, rules);
  }
  void put_address(const Address& address) { at = to_chars(address, at); }
};

// The fixed parts of a <cell> line, beside its address, style and source; the flags' by
// [text][officeFormula], each ending where the style's value begins.
constexpr std::string_view kCellOpen = "<cell address=\"";
constexpr std::string_view kFlags[2][2] = {
    {"\" text=\"false\" officeFormula=\"false\" style=\"",
     "\" text=\"false\" officeFormula=\"true\" style=\""},
    {"\" text=\"true\" officeFormula=\"false\" style=\"",
     "\" text=\"true\" officeFormula=\"true\" style=\""},
};
constexpr std::string_view kSourceOpen = "\">";
constexpr std::string_view kCellClose = "</cell>\n";
constexpr std::string_view kSheetClose = "</sheet>\n";
constexpr std::string_view kWorkbookClose = "</workbook>";

template <class Out>
void put_cell(Out& out, const Address& address, const Cell& cell, const Style& style,
              RecentStyles& recent) {
  out.put(kCellOpen);
  out.put_address(address);
  out.put(kFlags[cell.text][cell.office_formula]);
  out.put(recent.escaped(style));
  out.put(kSourceOpen);
  out.put_escaped(cell.source, kText);
  out.put(kCellClose);
}

template <class Out>
void put_column(Out& out, uint32_t column, float width) {
  char index[16];
  const auto index_end = std::to_chars(index, index + sizeof index, column).ptr;
  // Fixed notation without a precision: the fewest digits that read back as the same float.
  char digits[64];
  const auto [digits_end, ec] =
      std::to_chars(digits, digits + sizeof digits, width, std::chars_format::fixed);
  out.put("<column index=\"");
  out.put(std::string_view(index, static_cast<size_t>(index_end - index)));
  out.put("\" width=\"");
  if (ec == std::errc())
    out.put(std::string_view(digits, static_cast<size_t>(digits_end - digits)));
  out.put("\"/>\n");
}

template <class Out>
void put_sheet_open(Out& out, const Sheet& sheet) {
  out.put("<sheet id=\"");
  out.put_escaped(sheet.id, kAttribute);
  out.put("\" name=\"");
  out.put_escaped(sheet.name, kAttribute);
  out.put("\">\n");
  for (const auto& [column, width] : sheet.widths) put_column(out, column, width);
}

// A place in the sheets' lines: the line of cell `cell` of sheet `sheet`, the sheet's own
// opening lines before it when `cell` is 0.
struct Cut {
  size_t sheet = 0;
  size_t cell = 0;
};

// The lines from `from` up to `to`: whole sheets, or the cells of one sheet from `from.cell`
// on, closed when the sheet ends before `to`.
template <class Out>
void put_piece(Out& out, std::span<const Sheet> sheets, Cut from, Cut to) {
  size_t s = from.sheet;
  size_t c = from.cell;
  while (s < to.sheet || (s == to.sheet && c < to.cell)) {
    const Sheet& sheet = sheets[s];
    if (c == 0) put_sheet_open(out, sheet);
    const size_t end = s < to.sheet ? sheet.cells.size() : to.cell;
    // A sheet holds few distinct styles, mostly repeating by column: the JSON of the last few is
    // kept, so that it is made once per style rather than once per cell.
    RecentStyles recent;
    for (auto it = sheet.cells.begin() + static_cast<ptrdiff_t>(c),
              last = sheet.cells.begin() + static_cast<ptrdiff_t>(end);
         it != last; ++it) {
      put_cell(out, it->first, it->second, it->second.style, recent);
    }
    if (s == to.sheet) break;
    out.put(kSheetClose);
    ++s;
    c = 0;
  }
}

// The places where pieces of about `grain` lines begin, a sheet's opening and closing lines
// counted as one, ending with the end of the last sheet. A piece never ends right before a
// sheet's closing line (it would own no line of that sheet's), so one may run a line over.
std::vector<Cut> cuts(std::span<const Sheet> sheets, size_t grain) {
  std::vector<Cut> out{Cut{}};
  size_t filled = 0;
  for (size_t s = 0; s < sheets.size(); ++s) {
    if (filled >= grain) {
      out.push_back({s, 0});
      filled = 0;
    }
    ++filled;
    const size_t n = sheets[s].cells.size();
    size_t c = 0;
    while (n - c > grain - std::min(grain, filled)) {
      const size_t step = std::max<size_t>(1, grain - std::min(grain, filled));
      if (c + step >= n) break;
      c += step;
      out.push_back({s, c});
      filled = 0;
    }
    filled += n - c;
  }
  out.push_back({sheets.size(), 0});
  return out;
}

// The fewest lines worth a piece of their own: fewer are written before another thread would
// have started.
constexpr size_t kLeastPieceLines = 1024;
// Pieces per thread: a few, so that a thread given short lines takes over more of them.
constexpr size_t kPiecesPerThread = 4;

size_t grain_of(std::span<const Sheet> sheets) {
  size_t lines = 0;
  for (const Sheet& sheet : sheets) lines += sheet.cells.size() + 1;
  const size_t threads = quom::parallel_threads(lines / kLeastPieceLines);
  if (threads == 1) return SIZE_MAX;
  return std::max(kLeastPieceLines, lines / (threads * kPiecesPerThread) + 1);
}

// The bytes put_cell puts for `cell` styled `style`, without writing them.
size_t cell_size(const Address& address, const Cell& cell, const Style& style,
                 RecentStyles& recent) {
  Counted counted;
  put_cell(counted, address, cell, style, recent);
  return counted.size;
}

}  // namespace sheet_source_local
}  // namespace

}  // namespace tessavant::engine::sheet

namespace tessavant::engine::internal {

std::string sheet_source_in_pieces(std::span<const sheet::Sheet> sheets,
                                   std::optional<std::string_view> original, size_t grain) {
  using namespace sheet::sheet_source_local;
  const std::string head = "<workbook" + xml::original(original) + ">\n";
  const std::vector<Cut> at = cuts(sheets, grain);
  const size_t pieces = at.size() - 1;
  // Each piece measured, then written into its place: the one buffer is made at its final size,
  // never copied at a doubling, and holds the line feed a save appends too. The same threads do
  // both, the pieces taken in turn: threads started, or woken, for the writing would take a
  // good part of a millisecond to begin. The thread that measures the last piece makes the
  // buffer; the others wait for it, at most the measuring of one piece. Every piece is taken
  // before a thread waits, and only by a thread that runs, so the wait ends.
  std::vector<size_t> offsets(pieces + 1);
  std::string out;
  bool out_of_memory = false;
  const auto make = [&] {
    offsets[0] = head.size();
    for (size_t k = 1; k <= pieces; ++k) offsets[k] += offsets[k - 1];
    try {
      out.reserve(offsets[pieces] + kWorkbookClose.size() + 1);
      out.resize(offsets[pieces] + kWorkbookClose.size());
    } catch (const std::bad_alloc&) {
      out_of_memory = true;  // thrown on the calling thread, as it would have been there
      return;
    }
    std::copy(head.begin(), head.end(), out.data());
  };
  std::atomic<size_t> next_measured{0};
  std::atomic<size_t> measured{0};
  std::atomic<bool> made{pieces == 0};
  std::atomic<size_t> next_written{0};
  if (pieces == 0) make();
  quom::each_in_parallel(quom::parallel_threads(pieces), [&](size_t) {
    for (size_t i = next_measured.fetch_add(1); i < pieces; i = next_measured.fetch_add(1)) {
      Counted counted;
      put_piece(counted, sheets, at[i], at[i + 1]);
      offsets[i + 1] = counted.size;
      if (measured.fetch_add(1, std::memory_order_acq_rel) + 1 == pieces) {
        make();
        made.store(true, std::memory_order_release);
      }
    }
    quom::wait_until([&] { return made.load(std::memory_order_acquire); });
    if (out_of_memory) return;
    for (size_t i = next_written.fetch_add(1); i < pieces; i = next_written.fetch_add(1)) {
      Placed placed{out.data() + offsets[i]};
      put_piece(placed, sheets, at[i], at[i + 1]);
      assert(placed.at == out.data() + offsets[i + 1]);
    }
  });
  if (out_of_memory) throw std::bad_alloc();
  std::copy(kWorkbookClose.begin(), kWorkbookClose.end(), out.data() + offsets[pieces]);
  return out;
}

}  // namespace tessavant::engine::internal

namespace tessavant::engine::sheet {

std::string source(std::span<const Sheet> sheets, std::optional<std::string_view> original) {
  return engine::internal::sheet_source_in_pieces(sheets, original,
                                                  sheet_source_local::grain_of(sheets));
}

const std::string& RecentStyles::escaped(const Style& style) {
  auto it = std::find_if(recent_.begin(), recent_.end(),
                         [&](const auto& entry) { return entry.first == style; });
  if (it == recent_.end()) {
    if (recent_.size() == kRecent) recent_.pop_back();
    std::string escaped = escape::xml(style_json(style), sheet_source_local::kAttribute);
    it = recent_.emplace(recent_.begin(), style, std::move(escaped));
  }
  return it->second;
}

uint64_t CellBytes::of(const Address& at, const Cell& cell) {
  return sheet_source_local::cell_size(at, cell, cell.style, recent_);
}

uint64_t CellBytes::of(const Address& at, const Cell& cell, const Style& style) {
  return sheet_source_local::cell_size(at, cell, style, recent_);
}

std::string source(const quom::QuomDoc& doc, std::optional<std::string_view> original) {
  const std::vector<Sheet> sheets = read(doc);
  return source(sheets, original);
}

}  // namespace tessavant::engine::sheet
