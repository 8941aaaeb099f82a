// Workbook sources as their writer makes them, shared by the workbook source's fuzz target and
// the XML reader's seeds.
#pragma once

#include <string>
#include <vector>

#include "engine/sheet_source.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::sheet::sheet_written {

// A new workbook of one sheet, and one of two sheets with a source id, widths, every cell field,
// escapes, a control character and an original name; all from a fixed peer.
inline std::vector<std::string> sample_sources() {
  std::vector<std::string> out;
  quom::QuomDoc doc;
  doc.inner()->peer->store(0x5eed);
  doc.start_auto_commit();
  const quom::api::QuomMovableList sheets(*doc.try_get_movable_list("sheets"));
  auto first = insert(sheets, 0, "Sheet1");
  if (!first.ok()) return out;
  out.push_back(source(doc, std::nullopt));
  auto second = insert(sheets, 1, "Q1 'plan'\t<&>");
  if (!second.ok() || !second->insert("id", quom::QuomValue("plan.q1")).ok()) return out;
  Cell cell;
  cell.source = "=SUM(A1:A3) & \"x\"\r\n\x1b";
  cell.office_formula = true;
  cell.style = {true, true, "#ff000080", "", "0.00%"};
  if (!set(*second, 0, 0, cell).ok()) return out;
  cell = Cell{};
  cell.source = " text  ";
  cell.text = true;
  if (!set(*second, 11, 27, cell).ok() || !set(*first, 2, 1, cell).ok()) return out;
  if (!resize(*second, 0, 72.125f).ok() || !resize(*second, 16383, 1000).ok()) return out;
  out.push_back(source(doc, "Budget & 'plan'.xlsx"));
  return out;
}

}  // namespace tessavant::engine::sheet::sheet_written
