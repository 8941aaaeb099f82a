#include "formats/workbook_sheets.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "base/panic.h"
#include "base/parallel.h"
#include "engine/sheet_source.h"
#include "formats/formula.h"

namespace tessavant::formats::read {
namespace {
namespace workbook_sheets_local {

namespace sheet = engine::sheet;

// The record of `run`, its value's text moved out of it: a run is made into its cell once, and
// only its place is read after that.
sheet::Cell take_record(const SheetCells& cells, CellRun& run) {
  sheet::Cell cell;
  if (run.formula_size != 0) {
    cell.source = formula::excel(cells.formula(run));
    cell.office_formula = true;
  } else {
    cell.source = std::move(run.value.source);
    cell.text = run.value.text;
  }
  return cell;
}

// Calls visit(at, cell, last) for every cell of `cells` in row-major order, as SheetCells::each
// does, with `made` holding each run's cell in the order of `cells.runs`; `last` is true at the
// run's last cell, after which its cell is not visited again.
template <class Visit>
void each_made(const SheetCells& cells, std::vector<sheet::Cell>& made, Visit visit) {
  for (const Band& band : cells.bands) {
    for (uint64_t r = band.row; r < uint64_t{band.row} + band.rows; ++r) {
      const bool last_row = r + 1 == uint64_t{band.row} + band.rows;
      for (size_t i = band.first; i < band.first + band.count; ++i) {
        const CellRun& run = cells.runs[i];
        for (uint64_t c = run.column; c < uint64_t{run.column} + run.columns; ++c) {
          const bool last = last_row && c + 1 == uint64_t{run.column} + run.columns;
          visit(sheet::Address{static_cast<uint32_t>(r), static_cast<uint32_t>(c)}, made[i], last);
        }
      }
    }
  }
}

// Packages over one workbook's bytes, each read by one thread at a time: a package's archive
// reader takes one read at once. They are opened as threads need them; the workbook's own is left
// to the caller, which reads from it meanwhile.
class Packages {
 public:
  explicit Packages(const Package& own) : own_(own) {}

  // A package no other thread reads until given back; null when none is free and another could
  // not be opened.
  const Package* take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        const Package* out = free_.back();
        free_.pop_back();
        return out;
      }
    }
    auto sibling = own_.sibling();
    if (!sibling.ok()) return nullptr;
    auto made = std::make_unique<Package>(std::move(sibling).value());
    const Package* out = made.get();
    std::lock_guard lock(mutex_);
    made_.push_back(std::move(made));
    return out;
  }

  void give_back(const Package* package) {
    std::lock_guard lock(mutex_);
    free_.push_back(package);
  }

 private:
  const Package& own_;
  std::mutex mutex_;
  std::vector<const Package*> free_;
  std::vector<std::unique_ptr<Package>> made_;
};

}  // namespace workbook_sheets_local
}  // namespace

engine::sheet::Style shortest_style() {
  engine::sheet::Style style;
  style.bold = style.italic = true;
  return style;
}

bool SheetReading::as_read_with(uint64_t most) const {
  return cells && cells->ok() && !(*cells)->cut && (*cells)->taken <= most;
}

SheetReading read_sheet(const WorkbookReader& reader, const Package* package, size_t index,
                        uint64_t most) {
  using namespace workbook_sheets_local;
  SheetReading out;
  out.cells = package ? reader.cells(index, most, out.features, out.whole, *package)
                      : reader.cells(index, most, out.features, out.whole);
  if (!out.cells->ok()) return out;
  SheetCells& cells = **out.cells;
  out.count = cells.count();
  out.bytes = cells.bytes();
  // A cut sheet refuses the workbook.
  if (cells.cut) return out;
  // Each run's cell is made once for all its cells, judged and stored at each of them.
  std::vector<sheet::Cell> made;
  made.reserve(cells.runs.size());
  for (CellRun& run : cells.runs) made.push_back(take_record(cells, run));
  // Each run's cell is stored at every cell of the run: its formula is judged once.
  out.formulas_outside = std::any_of(made.begin(), made.end(), [](const sheet::Cell& cell) {
    return cell.office_formula && !supported_formula(cell.source);
  });
  const sheet::Style shortest = shortest_style();
  sheet::CellBytes line_bytes;
  static const sheet::Cell kEmpty;
  out.stored.reserve(out.count);
  each_made(cells, made, [&](const sheet::Address& at, sheet::Cell& cell, bool last) {
    out.native += line_bytes.of(at, cell, shortest);
    out.writes += !cell.source.empty() + cell.text + cell.office_formula;
    if (cell != kEmpty) {
      out.stored.emplace_hint(out.stored.end(), at, last ? std::move(cell) : sheet::Cell(cell));
    }
  });
  // Only what the verdicts read of the reading is kept.
  cells.bands = {};
  cells.runs = {};
  cells.formulas = {};
  return out;
}

void read_sheets_in_order(const WorkbookReader& reader, const Package& package, size_t count,
                          const SheetLimits& limits,
                          quom::FunctionRef<bool(size_t, SheetReading&)> take) {
  using namespace workbook_sheets_local;
  std::vector<SheetReading> out(count);
  Packages packages(package);
  // Sheets are taken in index order. A sheet whose reading fails or is cut refuses the workbook
  // there or before. Readings not cut are those of reading in turn, and a workbook that is taken
  // has sheets within every limit together: past a limit among the sheets read, it is refused at
  // the last of them or before. Either way no sheet taken later is needed.
  std::atomic<bool> refused{false};
  std::atomic<uint64_t> cells{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> native{0};
  const auto past = [](std::atomic<uint64_t>& total, uint64_t add, uint64_t limit) {
    return total.fetch_add(add, std::memory_order_relaxed) + add > limit;
  };
  quom::each_in_order(
      count,
      [&](size_t i) {
        if (refused.load(std::memory_order_relaxed)) return;
        const Package* own = packages.take();
        // Left for reading in turn.
        if (own == nullptr) return;
        out[i] = read_sheet(reader, own, i, limits.cells);
        packages.give_back(own);
        const SheetReading& sheet = out[i];
        if (!sheet.as_read_with(limits.cells) || past(cells, sheet.count, limits.cells) ||
            past(bytes, sheet.bytes, limits.text_bytes) ||
            past(native, sheet.native, limits.native_bytes)) {
          refused.store(true, std::memory_order_relaxed);
        }
      },
      [&](size_t i) { return take(i, out[i]); });
}

}  // namespace tessavant::formats::read
