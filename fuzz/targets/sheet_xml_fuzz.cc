// The workbook source reader and its reconciliation: any text parsed, id-checked and read as a
// workbook's source. A source that reads, written into a fresh workbook through the model's
// writers (its ids stored) and reconciled into a fresh workbook of one other sheet, is in both
// written back as a text that passes the reader and the id check and reads to the same sheets
// (a sheet without a written id gets the fresh sheet's own; a cell at its defaults is not
// stored), and reconciling that text records nothing; the style JSON of every cell reads back as
// its style.
#include <memory>
#include <string>
#include <vector>

#include "engine/sheet_reconcile.h"
#include "engine/sheet_source.h"
#include "fuzz/round_trip.h"
#include "fuzz/sheet_written.h"
#include "quom-internal/quom/commit_options.h"

namespace quom::fuzz {
namespace {
namespace sheet_xml_fuzz_local {

namespace sheet = tessavant::engine::sheet;
namespace xml = tessavant::engine::xml;

void commit(const QuomDoc& doc) {
  CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

// The ids of new sheets come from a fixed peer.
std::unique_ptr<QuomDoc> fresh_workbook() {
  auto doc = std::make_unique<QuomDoc>();
  doc->inner()->peer->store(1);
  doc->start_auto_commit();
  return doc;
}

// A fresh workbook holding `parsed`, written through the model's writers.
std::unique_ptr<QuomDoc> written(const std::vector<sheet::ParsedSheet>& parsed) {
  std::unique_ptr<QuomDoc> doc = fresh_workbook();
  const api::QuomMovableList sheets(*doc->try_get_movable_list("sheets"));
  for (size_t i = 0; i < parsed.size(); ++i) {
    const sheet::ParsedSheet& p = parsed[i];
    auto map = sheet::insert(sheets, i, p.name);
    require(map.ok(), "sheet xml: a sheet insert refused");
    if (p.id) require(map->insert("id", QuomValue(*p.id)).ok(), "sheet xml: an id refused");
    for (const auto& [address, cell] : p.cells) {
      require(sheet::set(*map, address.row, address.column, cell).ok(),
              "sheet xml: a cell write refused");
      require(sheet::read_style(sheet::style_json(cell.style)) == cell.style,
              "sheet xml: a style's JSON reads otherwise");
    }
    for (const auto& [column, width] : p.widths) {
      require(sheet::resize(*map, column, width).ok(), "sheet xml: a width write refused");
    }
  }
  commit(*doc);
  return doc;
}

// A fresh workbook of one sheet "Sheet1" with `root` reconciled into it, as a file is loaded.
std::unique_ptr<QuomDoc> reconciled(const xml::Element& root) {
  std::unique_ptr<QuomDoc> doc = fresh_workbook();
  require(
      sheet::insert(api::QuomMovableList(*doc->try_get_movable_list("sheets")), 0, "Sheet1").ok(),
      "sheet xml: the first sheet refused");
  commit(*doc);
  require(sheet::reconcile(*doc, root).ok(), "sheet xml: a source that reads does not reconcile");
  commit(*doc);
  return doc;
}

// `doc`'s source reads to `parsed`, and reconciling it records nothing.
void check(const xml::IdSet& seen, const std::vector<sheet::ParsedSheet>& parsed,
           const QuomDoc& doc) {
  const std::string once = sheet::source(doc, std::nullopt);
  auto again_root = xml::parse(once);
  require(again_root.ok(), "sheet xml: the writer's source parses");
  auto again = sheet::parse(*again_root);
  require(again.ok(), "sheet xml: the writer's source reads");
  require(again->size() == parsed.size(), "sheet xml: the sheets stay");
  // A sheet without a written id is known by the fresh sheet's creation id, which a source may
  // have given another sheet as its id: only then may the ids fail their check.
  bool taken = false;
  for (size_t i = 0; i < parsed.size(); ++i) {
    if (!parsed[i].id) taken = taken || seen.contains(*(*again)[i].id);
  }
  xml::IdSet again_seen;
  require(taken || xml::validate_ids(*again_root, again_seen).ok(),
          "sheet xml: the writer's ids check");
  for (size_t i = 0; i < parsed.size(); ++i) {
    sheet::ParsedSheet want = parsed[i];
    if (!want.id) want.id = (*again)[i].id;
    // A cell at its defaults leaves no stored key, so it is not written again.
    erase_if(want.cells, [](const auto& entry) { return entry.second == sheet::Cell{}; });
    require((*again)[i] == want, "sheet xml: a sheet reads otherwise");
  }
  if (taken) return;
  const VersionVector before = doc.oplog_vv();
  require(sheet::reconcile(doc, *again_root).ok(), "sheet xml: the written source reconciles");
  commit(doc);
  require(doc.oplog_vv() == before, "sheet xml: reconciling the written source wrote");
}

void run(BytesView input) {
  auto root = xml::parse(as_chars(input));
  if (!root.ok()) return;
  xml::IdSet seen;
  if (!xml::validate_ids(*root, seen).ok()) return;
  auto parsed = sheet::parse(*root);
  if (!parsed.ok()) return;
  check(seen, *parsed, *written(*parsed));
  check(seen, *parsed, *reconciled(*root));
}

std::vector<Bytes> seeds() {
  std::vector<std::string> texts = sheet::sheet_written::sample_sources();
  for (std::string_view t : {
           "<workbook>\n<sheet name=\" Sales \">\n<column index=\"+3\" width=\"1e3\"/>\n"
           "<cell address=\"$b$2\" text=\"true\" style=\"[true,false,null,&quot;&quot;]\">a&#13;b"
           "</cell>\n</sheet>\n</workbook>",
           "<workbook><sheet name=\"data\"/><sheet name=\"DATA\"/></workbook>",
           "<workbook><sheet id=\"a\" name=\"x\"><cell address=\"A1\" style=\"{&quot;size&quot;:"
           "{&quot;bold&quot;:1},&quot;bold&quot;:true}\"/></sheet></workbook>",
           "<workbook><sheet name=\"s\"><column index=\"0\" width=\"31.9\"/></sheet></workbook>",
           "<workbook/>",
           "<document><p/></document>",
       }) {
    texts.emplace_back(t);
  }
  std::vector<Bytes> out;
  for (const std::string& t : texts) out.emplace_back(t.begin(), t.end());
  return out;
}

}  // namespace sheet_xml_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(sheet_xml, sheet_xml_fuzz_local::run, sheet_xml_fuzz_local::seeds);

}  // namespace quom::fuzz
