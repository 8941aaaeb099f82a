// Documents as the host uses them after loading a snapshot that may be damaged inside its tables.
// The input names one of a few documents built through the handles (concurrent roots, marks,
// trees, movable lists, nested children) and one change to its snapshot's op-log or state table:
//   byte 0   the document; byte 1 the table (even: op log, odd: state); byte 2 the entry, by its
//   place in key order; byte 3 the change: 0 the value replaced by the rest of the input, 1 the
//   byte at offset (bytes 4-5, little-endian) XORed with byte 6, 2 the value cut at that offset,
//   3 the entry removed, 4 nothing changed (the snapshot as written)
// The table is written again, so its block checksums hold, and so is the blob header. A receiver
// with auto-commit on takes the blob; when it loads, the document is used: its deep value read,
// checked out to earlier versions and back, exported in every mode with each export read again
// to the same values, edited and committed, and its snapshot written and loaded again.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fuzz/documents.h"
#include "fuzz/round_trip.h"
#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_snapshot.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"
#include "quom-kv-store/mem_store.h"

namespace quom::fuzz {
namespace {
namespace doc_use_fuzz_local {

using richtext::PosType;

void check(bool ok, const char* what) {
  require(ok, what);
}

// Runs `f` on the open transaction (auto-commit keeps one open).
template <class F>
auto in_txn(const QuomDoc& doc, F&& f) {
  auto slot = doc.inner()->txn->lock();
  if (!slot->has_value()) require(false, "an open transaction");
  return f(**slot);
}

// ---- The documents, each written with fixed peers
QuomDoc one_tree_node() {
  QuomDoc doc = office_doc(1);
  const TreeHandler tree = *doc.try_get_tree("tr");
  check(
      in_txn(doc, [&](Transaction& t) { return tree.create_with_txn(t, TreeParentId::Root{}, 0); })
          .ok(),
      "seed create");
  commit(doc);
  return doc;
}

QuomDoc concurrent_edits() {
  QuomDoc a = office_doc(1);
  QuomDoc b = office_doc(2);
  const TextHandler text = *a.try_get_text("t");
  check(text.insert(0, "hello world", PosType::kUnicode).ok(), "seed text");
  check(text.mark(0, 5, "bold", QuomValue(true)).ok(), "seed mark");
  const MovableListHandler ml = *a.try_get_movable_list("ml");
  check(ml.insert(0, QuomValue("a")).ok(), "seed list");
  Result<Handler, QuomError> child =
      ml.insert_container(1, *Handler::new_unattached(ContainerType::Map));
  check(child.ok(), "seed child");
  check(child->get_if<MapHandler>()->insert("k", QuomValue(int64_t{1})).ok(), "seed child map");
  commit(a);
  check(b.import_with_history_mode(*a.export_(ExportMode::Updates{}), InternalString(), false).ok(),
        "seed sync");
  // Concurrent: a moves and styles, b edits the same containers and builds a tree.
  check(ml.mov(1, 0).ok(), "seed move");
  check(text.insert(11, "!", PosType::kUnicode).ok(), "seed insert");
  commit(a);
  const TreeHandler tree = *b.try_get_tree("tr");
  const TreeID root =
      *in_txn(b, [&](Transaction& t) { return tree.create_with_txn(t, TreeParentId::Root{}, 0); });
  check(in_txn(b, [&](Transaction& t) { return tree.create_with_txn(t, TreeParentId(root), 0); })
            .ok(),
        "seed child node");
  check(tree.get_meta(root)->insert("name", QuomValue("r")).ok(), "seed meta");
  check(b.try_get_text("t")->mark(6, 11, "italic", QuomValue(true)).ok(), "seed mark b");
  check(
      b.try_get_map("m")->insert_container("x", *Handler::new_unattached(ContainerType::Text)).ok(),
      "seed map child");
  commit(b);
  check(tree.delete_(root).ok(), "seed delete");
  commit(b);
  check(a.import_with_history_mode(*b.export_(ExportMode::Updates{}), InternalString(), false).ok(),
        "seed merge");
  return a;
}

const std::vector<Bytes>& snapshots() {
  static const std::vector<Bytes>* all = [] {
    auto* out = new std::vector<Bytes>();
    out->push_back(*one_tree_node().export_(ExportMode::Snapshot{}));
    out->push_back(*concurrent_edits().export_(ExportMode::Snapshot{}));
    return out;
  }();
  return *all;
}

// ---- The damaged blob
Bytes changed_table(const kv::SharedBytes& table, BytesView change) {
  kv::MemKvStore store;
  if (!store.import_all(table).ok()) return table.to_bytes();
  std::vector<std::pair<Bytes, Bytes>> entries;
  auto scan = store.scan(kv::Bound::unbounded(), kv::Bound::unbounded());
  while (std::optional<kv::KvEntry> e = scan->next()) {
    entries.emplace_back(Bytes(e->key.begin(), e->key.end()), e->value.to_bytes());
  }
  if (entries.empty() || change.size() < 2) return table.to_bytes();
  auto& [key, value] = entries[change[0] % entries.size()];
  const uint8_t how = change[1];
  const BytesView rest = change.subspan(2);
  const size_t at = rest.size() >= 2 ? size_t{rest[0]} | size_t{rest[1]} << 8 : 0;
  switch (how) {
    case 0:
      value.assign(rest.begin(), rest.end());
      break;
    case 1:
      if (!value.empty() && rest.size() >= 3) value[at % value.size()] ^= rest[2];
      break;
    case 2:
      if (at < value.size()) value.resize(at);
      break;
    case 3:
      store.remove(key);
      return store.export_all().to_bytes();
    default:
      return table.to_bytes();
  }
  require(store.set(key, kv::SharedBytes(value)).ok(), "a table write");
  return store.export_all().to_bytes();
}

std::optional<Bytes> damaged_blob(BytesView input) {
  if (input.size() < 4) return std::nullopt;
  const Bytes& original = snapshots()[input[0] % snapshots().size()];
  Result<fast_snapshot::Snapshot, QuomError> parsed =
      fast_snapshot::parse_snapshot_body(BytesView(original).subspan(kBlobHeaderSize));
  if (!parsed.ok()) return std::nullopt;
  fast_snapshot::Snapshot s = std::move(parsed).value();
  const BytesView change = input.subspan(2);
  if (input[1] % 2 == 0) {
    s.oplog_bytes = kv::SharedBytes(changed_table(s.oplog_bytes, change));
  } else if (s.state_bytes) {
    s.state_bytes = kv::SharedBytes(changed_table(*s.state_bytes, change));
  }
  return encode_with_capacity(BlobMode::kFastSnapshot, kBlobHeaderSize,
                              [&](Bytes& body) -> Result<void, QuomEncodeError> {
                                fast_snapshot::_encode_snapshot(s, body);
                                return {};
                              })
      .value();
}

// ---- Using the document
void reads_the_same(const Bytes& blob, const std::map<std::string, QuomValue>& want,
                    const char* what, const VersionVector* vv = nullptr) {
  const QuomDoc other = office_doc();
  require(other.import_with_history_mode(blob, InternalString(), false).ok(), what);
  require(read(other) == want, what);
  require(vv == nullptr || other.oplog_vv() == *vv, what);
}

void run(BytesView input) {
  const std::optional<Bytes> blob = damaged_blob(input);
  if (!blob) return;
  const QuomDoc doc = office_doc();
  if (!doc.import_with_history_mode(*blob, InternalString(), false).ok()) return;
  // The loader trusts a state table whose entries decode: damaged, it may show other values than
  // the history holds, so the history's own readings are compared only for an intact snapshot.
  const bool intact = input[3] == 4;
  const std::map<std::string, QuomValue> latest = read(doc);
  const VersionVector vv = doc.oplog_vv();
  const Frontiers heads = doc.inner()->oplog->lock()->dag().frontiers();

  const auto exported = [&](const ExportMode& mode) {
    Result<Bytes, QuomEncodeError> out = doc.export_(mode);
    require(out.ok(), "a loaded document exports");
    return std::move(out).value();
  };
  // What the host sends every new editor and saves: the document's own snapshot.
  reads_the_same(exported(ExportMode::Snapshot{}), latest, "its snapshot reads the same", &vv);
  {
    // A snapshot's history blocks are parsed when first read, so a damaged body can load; the
    // document checks that history as an import would before an updates export first hands it
    // on, and reports what the import would refuse. What it does export, a receiver takes.
    Result<Bytes, QuomEncodeError> updates = doc.export_(ExportMode::Updates{});
    require(updates.ok() || !intact, "an intact document exports its updates");
    if (updates.ok()) {
      const QuomDoc other = office_doc();
      require(other.import_with_history_mode(*updates, InternalString(), false).ok(),
              "its updates import");
      require(other.oplog_vv() == vv, "its updates import to the same version");
      require(!intact || read(other) == latest, "its updates read the same");
    }
  }
  // The state-only and shallow forms; a damaged state may be refused by their writers.
  for (const ExportMode& mode :
       {ExportMode(ExportMode::StateOnly{}), ExportMode(ExportMode::ShallowSnapshot{heads})}) {
    if (heads.empty()) break;
    Result<Bytes, QuomEncodeError> out = doc.export_(mode);
    require(!intact || out.ok(), "an intact document exports every mode");
    if (!out.ok()) continue;
    const QuomDoc other = office_doc();
    const bool loaded = other.import_with_history_mode(*out, InternalString(), false).ok();
    require(!intact || (loaded && read(other) == latest), "its shallow forms read the same");
  }

  // Earlier versions, half way along each peer's ops, and back to the latest.
  size_t versions = 0;
  for (const auto& [peer, end] : vv) {
    if (end <= 0 || ++versions > 3) continue;
    const Frontiers older(ID{peer, (end - 1) / 2});
    const bool there = checkout(doc, older).ok();
    require(!intact || there, "a checkout to an earlier version");
    if (there && intact) {
      const QuomDoc at_doc = office_doc();
      require(at_doc
                  .import_with_history_mode(exported(ExportMode::SnapshotAt{older}),
                                            InternalString(), false)
                  .ok(),
              "a snapshot at an earlier version loads");
      require(read(doc) == read(at_doc), "an earlier version reads as its snapshot");
    }
    const bool back = checkout_latest(doc).ok();
    require(!intact || back, "the checkout back to the latest version");
    if (!back) return;
    require(!intact || read(doc) == latest, "the latest version reads as before");
  }

  // An edit and a commit, then the snapshot written again and loaded.
  require(doc.try_get_text("t")->insert(0, "e", PosType::kUnicode).ok(), "an edit");
  commit(doc);
  const VersionVector edited = doc.oplog_vv();
  // The checkouts apply the history's diffs to the loaded state: a history damaged inside its ops
  // may lead them to a state that does not load, which the writer refuses. What it writes loads.
  Result<Bytes, QuomEncodeError> written = doc.export_(ExportMode::Snapshot{});
  require(written.ok() || (!intact && written.error().get_if<QuomEncodeError::DecodeError>()),
          "the edited document exports");
  if (!written.ok()) return;
  reads_the_same(*written, read(doc), "the edited snapshot reads the same", &edited);
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  for (uint8_t doc = 0; doc < 2; ++doc) {
    out.push_back({doc, 0, 0, 4});  // as written
    out.push_back({doc, 1, 0, 1, 3, 0, 0x20});
  }
  return out;
}

TESSAVANT_FUZZ_TARGET(doc_use, run, seeds);

}  // namespace doc_use_fuzz_local
}  // namespace
}  // namespace quom::fuzz
