// Shallow and state-only snapshots: their start version, their sections, the three ways to the
// shallow-root state, the document they leave behind, and the document that loads them.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/fast_updates.h"
#include "quom-internal/encoding/shallow_snapshot.h"
#include "quom-internal/encoding/tests/snapshot_test_util.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/oplog/change_store/changes_block.h"
#include "quom-internal/quom/materialize_roots.h"
#include "quom-internal/state/container_store/entry_check.h"
#include "quom-internal/state/container_store/gc_store.h"
#include "quom-internal/utils/kv_wrapper.h"

namespace quom {
namespace {
namespace shallow_snapshot_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;
using namespace ::quom::snapshot_test;
using richtext::PosType;
using shallow_snapshot::Way;
using shallow_snapshot::WayChoice;

constexpr PeerID kA = 31;
constexpr PeerID kB = 32;
constexpr PeerID kC = 33;

// A document of peer kA with a root text and a root map, edited through its handles; every
// edit is its own commit.
struct Source {
  QuomDoc doc;
  TextHandler text;
  MapHandler map;
  Source() : text(*doc.try_get_text("text")), map(*doc.try_get_map("map")) {
    doc.start_auto_commit();
  }
  void type(std::string_view s) {
    ASSERT_THAT(text.insert(text.len_unicode(), s, PosType::kUnicode), IsOk());
    commit_and_renew(doc);
  }
  void set(std::string_view key, QuomValue v) {
    ASSERT_THAT(map.insert(key, std::move(v)), IsOk());
    commit_and_renew(doc);
  }
  Frontiers version() const { return oplog_frontiers(doc); }
};

Bytes export_ok(const QuomDoc& doc, const ExportMode& mode) {
  Result<Bytes, QuomEncodeError> blob = doc.export_(mode);
  EXPECT_THAT(blob, IsOk()) << debug_string(mode);
  return blob.ok() ? std::move(blob).value() : Bytes();
}

void import_ok(const QuomDoc& doc, const Bytes& blob) {
  ASSERT_THAT(doc.import_with_history_mode(blob, InternalString(), false), IsOk());
}

// Runs `f` as the export does: pending edits committed, the slot held, the transaction renewed.
template <class F>
auto in_slot(const QuomDoc& doc, F&& f) {
  auto [pending, slot] = doc.commit_internal(CommitOptions{}, true);
  auto result = f();
  slot.reset();
  doc.renew_txn_if_auto_commit(std::move(pending));
  return result;
}

Result<shallow_snapshot::ShallowExport, QuomEncodeError> export_way(const QuomDoc& doc,
                                                                    const Frontiers& at,
                                                                    WayChoice choice,
                                                                    bool keep_all = false) {
  return in_slot(doc, [&] {
    return shallow_snapshot::export_shallow_snapshot_inner(doc, at, keep_all, choice);
  });
}

KvWrapper store_of(const kv::SharedBytes& bytes) {
  KvWrapper kv = KvWrapper::new_mem();
  EXPECT_TRUE(kv.import(bytes).ok());
  return kv;
}

Bytes text_key() {
  return ContainerID::new_root("text", ContainerType::Text).to_bytes();
}

// The history a document holds: its version vector and, for a shallow one, where it starts.
struct HistoryShape {
  VersionVector vv;
  VersionVector shallow_root;
  friend bool operator==(const HistoryShape&, const HistoryShape&) = default;
};
HistoryShape shape_of(const QuomDoc& doc) {
  auto oplog = doc.inner()->oplog->lock();
  return {oplog->dag().vv(), oplog->dag().shallow_root_vv().to_vv()};
}

// Counts the batches a document delivers, by trigger.
struct Deliveries {
  explicit Deliveries(const QuomDoc& doc)
      : sub(doc.subscribe_root([this](const DiffEvent& e) { kinds.push_back(e.from.by); })) {}
  std::vector<EventTriggerKind> kinds;
  Subscription sub;
};

TEST(ShallowStart, ClampsToTheShallowRootAndStepsOffAStyleStart) {
  FixedPeerIds peers({kA, kB, kC});
  Source s;
  s.type("abc");
  const Frontiers early = s.version();
  ASSERT_THAT(s.text.mark(0, 2, "bold", QuomValue(true)), IsOk());
  commit_and_renew(s.doc);
  // The mark's change: its style start, then its end.
  const ID style_start{kA, early.as_single()->counter + 1};
  s.type("de");
  const Frontiers mid = s.version();
  s.type("fgh");

  {
    auto oplog = s.doc.inner()->oplog->lock();
    struct Case {
      const char* name;
      Frontiers requested;
      Frontiers want;
      // The state-only export's start, which ends at the request.
      Frontiers want_ending_there;
    };
    const std::vector<Case> cases = {
        {"empty", Frontiers(), Frontiers(), Frontiers()},
        {"a plain op", early, early, early},
        // One op on, to the style's end; a state-only start may not pass its request, and the
        // style start is its change's first op: the change's dependency.
        {"on a style start", Frontiers(style_start), Frontiers(ID{kA, style_start.counter + 1}),
         early},
        {"a later op", mid, mid, mid},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_THAT(
          shallow_snapshot::calc_shallow_doc_start(*oplog, c.requested, oplog->dag().frontiers()),
          IsOkAndHolds(c.want));
      EXPECT_THAT(shallow_snapshot::calc_shallow_doc_start(*oplog, c.requested, c.requested),
                  IsOkAndHolds(c.want_ending_there));
      // A complete history clamps nothing.
      EXPECT_THAT(shallow_snapshot::clamp_to_shallow_root(oplog->dag(), c.requested),
                  IsOkAndHolds(c.requested));
    }
  }

  // On the shallow document loaded from `mid`: versions before the root start at it.
  QuomDoc shallow;
  import_ok(shallow, export_ok(s.doc, ExportMode::ShallowSnapshot{mid}));
  auto oplog = shallow.inner()->oplog->lock();
  const Frontiers root = oplog->dag().shallow_root_frontiers();
  ASSERT_EQ(root, mid);
  for (const Frontiers& before : {Frontiers(), early, Frontiers(ID{kA, 0})}) {
    EXPECT_THAT(shallow_snapshot::clamp_to_shallow_root(oplog->dag(), before), IsOkAndHolds(root));
    EXPECT_THAT(shallow_snapshot::calc_shallow_doc_start(*oplog, before, oplog->dag().frontiers()),
                IsOkAndHolds(root));
  }
  EXPECT_THAT(shallow_snapshot::clamp_to_shallow_root(oplog->dag(), oplog->dag().frontiers()),
              IsOkAndHolds(oplog->dag().frontiers()));
}

TEST(ShallowSnapshot, StateSectionOnlyAfterMoreThan256Ops) {
  struct Case {
    size_t typed_after;
    bool overlay;
  };
  // The start's own op is exported too: 255 typed after it make 256 ops.
  for (const Case& c : {Case{255, false}, Case{256, true}}) {
    SCOPED_TRACE(c.typed_after);
    FixedPeerIds peers({kA, kB, kC});
    Source s;
    s.set("title", QuomValue("notes"));
    s.type("start");
    const Frontiers start = s.version();
    for (size_t i = 0; i < c.typed_after; ++i) s.type("x");

    const Bytes blob = export_ok(s.doc, ExportMode::ShallowSnapshot{start});
    const fast_snapshot::Snapshot parts = sections_of(blob);
    KvWrapper root = store_of(parts.shallow_root_state_bytes);
    EXPECT_EQ(root.get(as_bytes(kFrontiersKey)), kv::SharedBytes(start.encode()));
    ASSERT_EQ(parts.state_bytes.has_value(), c.overlay);
    if (c.overlay) {
      // Only the text changed after the start.
      EXPECT_EQ(store_of(*parts.state_bytes).keys(), std::set<Bytes>{text_key()});
    } else {
      // The section is the single byte "E".
      const size_t state_at = kBlobHeaderSize + 4 + parts.oplog_bytes.size();
      EXPECT_EQ(blob[state_at], 1);
      EXPECT_EQ(blob[state_at + 4], 'E');
    }

    QuomDoc loaded;
    import_ok(loaded, blob);
    EXPECT_EQ(root_values(loaded), root_values(s.doc));
    EXPECT_EQ(shape_of(loaded).vv, s.doc.oplog_vv());
    EXPECT_EQ(loaded.inner()->oplog->lock()->dag().shallow_root_frontiers(), start);
    EXPECT_FALSE(loaded.is_detached());
  }
}

TEST(StateOnlySnapshot, CarriesTheStateAndTheHistoryUpToTheVersion) {
  FixedPeerIds peers({kA, kB, kC});
  Source s;
  s.set("title", QuomValue("notes"));
  s.type("ab");
  const Frontiers at = s.version();
  const std::map<std::string, QuomValue> then = root_values(s.doc);
  const VersionVector vv_then = s.doc.oplog_vv();
  s.type("cd");
  s.set("title", QuomValue("later"));

  const Bytes blob = export_ok(s.doc, ExportMode::StateOnly{at});
  const fast_snapshot::Snapshot parts = sections_of(blob);
  // Two ops from the start: still a state section.
  ASSERT_TRUE(parts.state_bytes.has_value());
  QuomDoc loaded;
  import_ok(loaded, blob);
  EXPECT_EQ(shape_of(loaded).vv, vv_then);
  EXPECT_EQ(root_values(loaded), then);

  // Without frontiers: the op log's latest version, also from a detached document.
  in_slot(s.doc, [&] {
    EXPECT_THAT(s.doc._checkout_without_emitting(at, false), IsOk());
    (void)s.doc.drop_pending_events();
    return 0;
  });
  ASSERT_TRUE(s.doc.is_detached());
  QuomDoc latest;
  import_ok(latest, export_ok(s.doc, ExportMode::StateOnly{std::nullopt}));
  EXPECT_EQ(shape_of(latest).vv, s.doc.oplog_vv());
  EXPECT_EQ(latest.try_get_map("map")->get("title"), QuomValue("later"));
  EXPECT_TRUE(s.doc.is_detached());
  EXPECT_EQ(state_frontiers(s.doc), at);
}

// A document whose history is long enough for an overlay, with a child container created after
// the start and one before it.
struct Long {
  FixedPeerIds peers{{kA, kB, kC}};
  Source s;
  Frontiers start;
  Long() {
    s.set("title", QuomValue("notes"));
    EXPECT_THAT(
        s.map.insert_container("before", Handler::new_unattached(ContainerType::Map).value()),
        IsOk());
    commit_and_renew(s.doc);
    s.type("start");
    start = s.version();
    std::string chunk(300, 'y');
    s.type(chunk);
    Handler after =
        s.map.insert_container("after", Handler::new_unattached(ContainerType::List).value())
            .value();
    EXPECT_THAT(after.get_if<ListHandler>()->insert(0, QuomValue(7)), IsOk());
    EXPECT_THAT(s.text.delete_(0, 2, PosType::kUnicode), IsOk());
    commit_and_renew(s.doc);
  }
};

TEST(ShallowSnapshot, EveryWayLoadsToTheSameDocument) {
  Long l;
  std::vector<Bytes> blobs;
  for (WayChoice choice : {WayChoice::kTemporaryDocument, WayChoice::kCheckout}) {
    const Frontiers shown = state_frontiers(l.s.doc);
    Deliveries seen(l.s.doc);
    Result<shallow_snapshot::ShallowExport, QuomEncodeError> e =
        export_way(l.s.doc, l.start, choice);
    ASSERT_THAT(e, IsOk());
    EXPECT_EQ(e->way, choice == WayChoice::kCheckout ? Way::kCheckout : Way::kTemporaryDocument);
    EXPECT_EQ(e->start, l.start);
    ASSERT_TRUE(e->snapshot.state_bytes.has_value());
    EXPECT_TRUE(seen.kinds.empty());
    EXPECT_EQ(state_frontiers(l.s.doc), shown);
    EXPECT_FALSE(l.s.doc.is_detached());
    blobs.push_back(blob_of(e->snapshot));
  }
  std::vector<std::unique_ptr<QuomDoc>> loaded;
  for (const Bytes& blob : blobs) {
    loaded.push_back(std::make_unique<QuomDoc>());
    import_ok(*loaded.back(), blob);
    EXPECT_EQ(root_values(*loaded.back()), root_values(l.s.doc));
    EXPECT_EQ(shape_of(*loaded.back()), shape_of(*loaded.front()));
  }
  const fast_snapshot::Snapshot a = sections_of(blobs[0]);
  const fast_snapshot::Snapshot b = sections_of(blobs[1]);
  // The checkout way also keeps the stored entry of a container created after the start (an
  // empty list there), which the overlay replaces; the temporary document never had it.
  const std::set<Bytes> fresh_keys = store_of(a.shallow_root_state_bytes).keys();
  const std::set<Bytes> checkout_keys = store_of(b.shallow_root_state_bytes).keys();
  EXPECT_TRUE(std::includes(checkout_keys.begin(), checkout_keys.end(), fresh_keys.begin(),
                            fresh_keys.end()));
  EXPECT_EQ(store_of(*a.state_bytes).keys(), store_of(*b.state_bytes).keys());

  // The loaded document at its own root reuses its shallow-root store; the checkout way on it
  // gives the same document.
  const QuomDoc& shallow = *loaded.front();
  for (WayChoice choice : {WayChoice::kByThresholds, WayChoice::kCheckout}) {
    Result<shallow_snapshot::ShallowExport, QuomEncodeError> e =
        export_way(shallow, l.start, choice);
    ASSERT_THAT(e, IsOk());
    EXPECT_EQ(e->way, choice == WayChoice::kCheckout ? Way::kCheckout : Way::kReuse);
    QuomDoc again;
    import_ok(again, blob_of(e->snapshot));
    EXPECT_EQ(root_values(again), root_values(l.s.doc));
    EXPECT_EQ(shape_of(again), shape_of(shallow));
    // Editing on converges with the source.
    TextHandler t = *again.try_get_text("text");
    again.start_auto_commit();
    ASSERT_THAT(t.insert(0, "Z", PosType::kUnicode), IsOk());
    commit_and_renew(again);
    QuomDoc source_copy;
    import_ok(source_copy, export_ok(l.s.doc, ExportMode::Snapshot{}));
    import_ok(source_copy, export_ok(again, ExportMode::Updates{l.s.doc.oplog_vv()}));
    EXPECT_EQ(root_values(source_copy), root_values(again));
  }
}

TEST(ShallowSnapshot, TheTemporaryDocumentNeedsEnoughOpsAfterAndFewBefore) {
  struct Case {
    const char* name;
    size_t before;
    size_t after;
    Way want;
  };
  const std::vector<Case> cases = {
      {"65,536 after", 10, 65'535, Way::kTemporaryDocument},
      {"65,535 after", 10, 65'534, Way::kCheckout},
      {"1,000,000 before", 999'999, 65'535, Way::kTemporaryDocument},
      {"1,000,001 before", 1'000'000, 65'535, Way::kCheckout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedPeerIds peers({kA, kB, kC});
    Source s;
    // One op more before the start: the start's own, which the history also carries.
    s.type(std::string(c.before, 'b'));
    s.type("s");
    const Frontiers start = s.version();
    s.type(std::string(c.after, 'a'));
    Result<shallow_snapshot::ShallowExport, QuomEncodeError> e =
        export_way(s.doc, start, WayChoice::kByThresholds);
    ASSERT_THAT(e, IsOk());
    EXPECT_EQ(e->way, c.want);
  }

  // Not when the document shows another version.
  FixedPeerIds peers({kA, kB, kC});
  Source s;
  s.type("s");
  const Frontiers start = s.version();
  s.type(std::string(70'000, 'a'));
  in_slot(s.doc, [&] {
    EXPECT_THAT(s.doc._checkout_without_emitting(start, false), IsOk());
    (void)s.doc.drop_pending_events();
    return 0;
  });
  Result<shallow_snapshot::ShallowExport, QuomEncodeError> e =
      export_way(s.doc, start, WayChoice::kByThresholds);
  ASSERT_THAT(e, IsOk());
  EXPECT_EQ(e->way, Way::kCheckout);
  EXPECT_TRUE(s.doc.is_detached());
  EXPECT_EQ(state_frontiers(s.doc), start);
}

TEST(ShallowDocument, GuardsItsHistoryBeforeTheRoot) {
  FixedPeerIds peers({kA, kB, kC});
  Source s;
  s.type("ab");
  const Frontiers early = s.version();
  QuomDoc other;  // kB, holding the history up to `early`
  import_ok(other, export_ok(s.doc, ExportMode::Snapshot{}));
  s.type("cd");
  const Frontiers root = s.version();
  s.type("ef");
  QuomDoc shallow;  // kC
  import_ok(shallow, export_ok(s.doc, ExportMode::ShallowSnapshot{root}));
  ASSERT_EQ(root_values(shallow), root_values(s.doc));
  const HistoryShape before = shape_of(shallow);

  // No checkout before the root.
  {
    auto slot = shallow.inner()->txn->lock();
    Result<void, QuomError> to = shallow._checkout_without_emitting(early, false);
    ASSERT_FALSE(to.ok());
    EXPECT_EQ(to_string(to.error()),
              "You cannot switch a document to a version before the shallow history's start "
              "version.");
  }
  // No export at a version before it.
  for (const ExportMode& mode :
       {ExportMode(ExportMode::ShallowSnapshot{early}), ExportMode(ExportMode::StateOnly{early}),
        ExportMode(ExportMode::SnapshotAt{early})}) {
    Result<Bytes, QuomEncodeError> blob = shallow.export_(mode);
    ASSERT_FALSE(blob.ok());
    EXPECT_TRUE(blob.error().is<QuomEncodeError::FrontiersNotFound>()) << debug_string(mode);
  }
  // Nor at a later one as a full snapshot.
  Result<Bytes, QuomEncodeError> at =
      shallow.export_(ExportMode::SnapshotAt{oplog_frontiers(shallow)});
  ASSERT_FALSE(at.ok());
  ASSERT_TRUE(at.error().is<QuomEncodeError::InternalError>());
  EXPECT_THAT(at.error().get_if<QuomEncodeError::InternalError>()->message,
              ::testing::HasSubstr("fork_at on shallow docs"));

  // Updates from below the start hold only changes from the start on.
  const Bytes updates = export_ok(shallow, ExportMode::Updates{VersionVector()});
  {
    QuomDoc probe;
    const ParsedBlob parsed = parse_blob_header(updates).value();
    Result<std::vector<Change>, QuomError> changes =
        decode_oplog_changes(*probe.inner()->oplog->lock(), parsed, false);
    ASSERT_THAT(changes, IsOk());
    ASSERT_FALSE(changes->empty());
    for (const Change& c : *changes) EXPECT_GE(c.id.counter, root.as_single()->counter);
  }

  // A change that needs history before the root is refused, and nothing changes.
  TextHandler ot = *other.try_get_text("text");
  other.start_auto_commit();
  ASSERT_THAT(ot.insert(0, "B", PosType::kUnicode), IsOk());
  commit_and_renew(other);
  const Bytes from_b = export_ok(other, ExportMode::Updates{VersionVector{{kA, 2}}});
  Deliveries seen(shallow);
  Result<ImportStatus, QuomError> refused =
      shallow.import_with_history_mode(from_b, InternalString(), false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(to_string(refused.error()),
            "Import Failed: The dependencies of the importing updates are not included in the "
            "shallow history of the doc.");
  EXPECT_EQ(shape_of(shallow), before);
  EXPECT_EQ(root_values(shallow), root_values(s.doc));
  EXPECT_TRUE(seen.kinds.empty());

  // Mixed with an applicable change: that one lands and is delivered, the import still fails.
  import_ok(other, export_ok(s.doc, ExportMode::Updates{other.oplog_vv()}));
  s.type("g");
  import_ok(other, export_ok(s.doc, ExportMode::Updates{other.oplog_vv()}));
  const Bytes mixed = export_ok(other, ExportMode::Updates{VersionVector{{kA, 2}}});
  Result<ImportStatus, QuomError> partly =
      shallow.import_with_history_mode(mixed, InternalString(), false);
  ASSERT_FALSE(partly.ok());
  EXPECT_TRUE(std::holds_alternative<QuomError::ImportUpdatesThatDependsOnOutdatedVersion>(
      partly.error().variant));
  EXPECT_EQ(shallow.try_get_text("text")->to_string(), "abcdefg");
  EXPECT_EQ(seen.kinds, std::vector<EventTriggerKind>{EventTriggerKind::kImport});

  // The root-map shortcut of the import is never taken on a shallow document: a new peer's
  // scalar write to a new root map is such a batch for the complete history only.
  QuomDoc writer;
  writer.inner()->peer->store(77);
  writer.start_auto_commit();
  ASSERT_THAT(writer.try_get_map("settings")->insert("z", QuomValue(1)), IsOk());
  commit_and_renew(writer);
  const Bytes batch_blob = export_ok(writer, ExportMode::Updates{VersionVector()});
  const ParsedBlob batch = parse_blob_header(batch_blob).value();
  for (const QuomDoc* target : {&s.doc, &shallow}) {
    auto oplog = target->inner()->oplog->lock();
    Result<std::vector<Change>, QuomError> changes = decode_oplog_changes(*oplog, batch, false);
    ASSERT_THAT(changes, IsOk());
    EXPECT_EQ(isolated_scalar_root_batch(*oplog, *changes).has_value(), target == &s.doc);
  }
}

TEST(ShallowDocument, FullSnapshotWritesTheStoredRootBytesOrTheirPrunedForm) {
  FixedPeerIds peers({kA, kB, kC});
  Source s;
  s.type("ab");
  const Frontiers root = s.version();
  s.type("cd");
  const Bytes blob = export_ok(s.doc, ExportMode::ShallowSnapshot{root});
  QuomDoc shallow;
  import_ok(shallow, blob);
  const kv::SharedBytes stored = shallow.inner()->state->lock()->store.shallow_store()->bytes();
  const Bytes again = export_ok(shallow, ExportMode::Snapshot{});
  EXPECT_EQ(sections_of(again).shallow_root_state_bytes, stored);
  QuomDoc copy;
  import_ok(copy, again);
  EXPECT_EQ(root_values(copy), root_values(s.doc));

  // A dead map created inside the root's history that no container reaches: left out of the
  // full snapshot, kept by the fork.
  fast_snapshot::Snapshot parts = sections_of(blob);
  KvWrapper root_store = store_of(parts.shallow_root_state_bytes);
  const ContainerID orphan = ContainerID::new_normal(ID{kA, 0}, ContainerType::Map);
  {
    // An empty map entry whose parent is the root map.
    QuomDoc scratch;
    MapHandler m = *scratch.try_get_map("map");
    scratch.start_auto_commit();
    Handler child =
        m.insert_container("c", Handler::new_unattached(ContainerType::Map).value()).value();
    commit_and_renew(scratch);
    auto state = scratch.inner()->state->lock();
    ASSERT_THAT(state->store.inner().flush(), IsOk());
    const std::optional<kv::SharedBytes> entry =
        state->store.inner().kv().get(child.id().to_bytes());
    ASSERT_TRUE(entry.has_value());
    ASSERT_THAT(root_store.insert(orphan.to_bytes(), *entry), IsOk());
  }
  parts.shallow_root_state_bytes = root_store.export_all();
  QuomDoc with_orphan;
  import_ok(with_orphan, blob_of(parts));
  const Bytes pruned = export_ok(with_orphan, ExportMode::Snapshot{});
  EXPECT_FALSE(
      store_of(sections_of(pruned).shallow_root_state_bytes).contains_key(orphan.to_bytes()));
  const QuomDoc forked = with_orphan.fork().value();
  EXPECT_TRUE(forked.inner()->state->lock()->store.shallow_store() != nullptr);
  Result<shallow_snapshot::ShallowExport, QuomEncodeError> kept =
      export_way(with_orphan, root, WayChoice::kByThresholds, /*keep_all=*/true);
  ASSERT_THAT(kept, IsOk());
  EXPECT_TRUE(store_of(kept->snapshot.shallow_root_state_bytes).contains_key(orphan.to_bytes()));
  EXPECT_EQ(root_values(forked), root_values(s.doc));
}

TEST(ShallowSnapshot, UnknownContainersAndUnreachableVersionsFail) {
  FixedPeerIds peers({kA, kB, kC});
  Source s;
  // An alive container of a kind this build does not know.
  {
    const ContainerID unknown = ContainerID::new_normal(ID{kA, 50}, ContainerType::Unknown(7));
    const ContainerIdx map = root(s.doc, "map", ContainerType::Map);
    edit_in_slot(s.doc, map, map_set("u", QuomValue(unknown)), map_hint("u", QuomValue(unknown)));
    commit_and_renew(s.doc);
  }
  s.type("ab");
  const Frontiers start = s.version();
  const Frontiers shown = state_frontiers(s.doc);
  Deliveries seen(s.doc);
  for (const ExportMode& mode :
       {ExportMode(ExportMode::ShallowSnapshot{start}), ExportMode(ExportMode::StateOnly{start})}) {
    Result<Bytes, QuomEncodeError> blob = s.doc.export_(mode);
    ASSERT_FALSE(blob.ok());
    EXPECT_EQ(blob.error(), QuomEncodeError(QuomEncodeError::UnknownContainer{}));
    EXPECT_EQ(to_string(blob.error()),
              "Cannot export shallow snapshot with unknown container type. Please upgrade the "
              "Quom version.");
    // Back where it was, with no event.
    EXPECT_EQ(state_frontiers(s.doc), shown);
    EXPECT_FALSE(s.doc.is_detached());
  }
  EXPECT_TRUE(seen.kinds.empty());

  // A version the history does not hold, through the writer itself.
  const Frontiers missing(ID{kB, 5});
  Bytes out;
  Result<void, QuomEncodeError> state_only = in_slot(
      s.doc, [&] { return shallow_snapshot::export_state_only_snapshot(s.doc, missing, out); });
  EXPECT_THAT(state_only,
              IsErr(QuomEncodeError(QuomEncodeError::FrontiersNotFound{
                  "export_state_only_snapshot: unreachable frontiers " + missing.debug_string()})));
  EXPECT_TRUE(out.empty());
}

// An unknown kind created after the start and overwritten since is no longer alive, but the
// writers keep what was created after the start: they refuse it as well, instead of writing a
// blob that no document loads.
TEST(ShallowSnapshot, AnUnknownKindCreatedAfterTheStartIsRefusedEvenWhenGone) {
  FixedPeerIds peers({kA, kB, kC});
  Source s;
  s.type("ab");
  const Frontiers start = s.version();
  {
    const ContainerID unknown = ContainerID::new_normal(ID{kA, 2}, ContainerType::Unknown(7));
    const ContainerIdx map = root(s.doc, "map", ContainerType::Map);
    edit_in_slot(s.doc, map, map_set("u", QuomValue(unknown)), map_hint("u", QuomValue(unknown)));
    commit_and_renew(s.doc);
  }
  s.set("u", QuomValue(1));
  for (const ExportMode& mode :
       {ExportMode(ExportMode::ShallowSnapshot{start}), ExportMode(ExportMode::StateOnly{start})}) {
    SCOPED_TRACE(debug_string(mode));
    Result<Bytes, QuomEncodeError> blob = s.doc.export_(mode);
    if (!blob.ok()) {
      EXPECT_EQ(blob.error(), QuomEncodeError(QuomEncodeError::UnknownContainer{}));
      continue;
    }
    // Written without it: the blob loads.
    QuomDoc loaded;
    EXPECT_THAT(loaded.import_with_history_mode(*blob, InternalString(), false), IsOk());
  }
}

TEST(ShallowSnapshot, TheDocumentKeepsItsVersionAndFlag) {
  FixedPeerIds peers({kA, kB, kC});
  Source s;
  s.type("ab");
  const Frontiers early = s.version();
  s.type(std::string(300, 'c'));
  const Frontiers mid = s.version();
  s.type("de");
  in_slot(s.doc, [&] {
    EXPECT_THAT(s.doc._checkout_without_emitting(mid, false), IsOk());
    (void)s.doc.drop_pending_events();
    return 0;
  });
  Deliveries seen(s.doc);
  for (const ExportMode& mode :
       {ExportMode(ExportMode::ShallowSnapshot{early}), ExportMode(ExportMode::StateOnly{early}),
        ExportMode(ExportMode::Snapshot{})}) {
    const Bytes blob = export_ok(s.doc, mode);
    EXPECT_TRUE(s.doc.is_detached()) << debug_string(mode);
    EXPECT_EQ(state_frontiers(s.doc), mid);
    QuomDoc loaded;
    import_ok(loaded, blob);
    // A state-only history ends at its version.
    const bool state_only = std::holds_alternative<ExportMode::StateOnly>(mode.variant);
    EXPECT_EQ(shape_of(loaded).vv, state_only ? VersionVector({{kA, 2}}) : s.doc.oplog_vv());
  }
  EXPECT_TRUE(seen.kinds.empty());
}

TEST(ValueBytesCapped, CountsSixteenPerValueAndStopsPastTheCap) {
  const QuomList big(100, QuomValue(1));
  struct Case {
    const char* name;
    QuomValue value;
    uint64_t cap;
    uint64_t want;
  };
  const std::vector<Case> cases = {
      {"cap below 16", QuomValue(1), 15, 16},
      {"cap 0", QuomValue("abc"), 0, 1},
      {"null", QuomValue(), 100, 16},
      {"double", QuomValue(1.5), 100, 16},
      {"string", QuomValue("abcde"), 100, 21},
      {"binary", QuomValue(Bytes{1, 2, 3}), 100, 19},
      {"empty list", QuomValue(QuomList{}), 100, 16},
      {"empty map", QuomValue(QuomMap{}), 100, 16},
      {"list", QuomValue(QuomList{QuomValue(1), QuomValue("ab")}), 100, 16 + 16 + 18},
      {"map", QuomValue(QuomMap{{"key", QuomValue(true)}}), 100, 16 + 3 + 16},
      // 16 + 16 = 32; the next element has 8 left, costs 9 and ends the list at 41.
      {"list past the cap", QuomValue(big), 40, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shallow_snapshot::value_bytes_capped(c.value, c.cap), c.want);
  }
  // Deep nesting takes no stack: each level costs 16 and ends when the cap runs out.
  QuomValue deep;
  for (int i = 0; i < 200'000; ++i) deep = QuomValue(QuomList{std::move(deep)});
  EXPECT_GT(shallow_snapshot::value_bytes_capped(deep, 1'000'000), 1'000'000u);
}

TEST(LeftOutHistory, EstimatesPerOpAndStopsAtTheCap) {
  FixedPeerIds peers({kA, kB, kC});
  Source s;
  s.set("k", QuomValue("abc"));  // 16 + "map" + "k" + 16 + 3
  s.type("hello");               // one op: 16 + "text" + 5 bytes
  auto oplog = s.doc.inner()->oplog->lock();
  EXPECT_THAT(shallow_snapshot::estimate_left_out_history_bytes(*oplog, oplog->dag().vv()),
              IsOkAndHolds(uint64_t{39 + 25}));
  // Only the counters inside the vector count.
  EXPECT_THAT(shallow_snapshot::estimate_left_out_history_bytes(*oplog, VersionVector{{kA, 3}}),
              IsOkAndHolds(uint64_t{39 + 22}));
  EXPECT_THAT(shallow_snapshot::estimate_left_out_history_bytes(*oplog, VersionVector()),
              IsOkAndHolds(uint64_t{0}));
}

}  // namespace shallow_snapshot_test_local
}  // namespace
}  // namespace quom

namespace quom {
namespace {
namespace shallow_snapshot_test_local {

TEST(ShallowFaults, AnUnreadableBlockFailsTheExportInsteadOfStopping) {
  FixedPeerIds peers({kA, kB, kC});
  Source s;
  s.set("k", QuomValue("v"));
  s.type("before");
  const Frontiers start = s.version();
  s.type(std::string(70'000, 'x'));
  const Bytes damaged =
      with_unparsable_bodies(export_ok(s.doc, ExportMode::Snapshot{}), /*spare_last=*/true);
  // Through the export: the block is found unreadable on the way, and the export fails with its
  // recorded error instead of stopping.
  QuomDoc loaded;
  import_ok(loaded, damaged);
  const Frontiers shown = state_frontiers(loaded);
  Result<Bytes, QuomEncodeError> blob = loaded.export_(ExportMode::ShallowSnapshot{start});
  ASSERT_FALSE(blob.ok());
  const std::optional<QuomError> recorded =
      loaded.inner()->oplog->lock()->change_store().corrupt_block_error();
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(blob.error(), QuomEncodeError::from(*recorded));
  EXPECT_EQ(state_frontiers(loaded), shown);
  EXPECT_FALSE(loaded.is_detached());

  // The estimate alone reports the block the same way.
  QuomDoc again;
  import_ok(again, damaged);
  auto oplog = again.inner()->oplog->lock();
  ASSERT_FALSE(oplog->change_store().corrupt_block_error().has_value());
  Result<uint64_t, QuomEncodeError> estimate =
      shallow_snapshot::estimate_left_out_history_bytes(*oplog, VersionVector{{kA, 3}});
  ASSERT_TRUE(oplog->change_store().corrupt_block_error().has_value());
  EXPECT_THAT(estimate, IsErr(QuomEncodeError::from(*oplog->change_store().corrupt_block_error())));
}

TEST(ShallowFaults, AShallowSnapshotHoldingAnUnknownKindIsRefused) {
  FixedPeerIds peers({kA, kB, kC});
  Source s;
  s.type("ab");
  const Frontiers start = s.version();
  s.type(std::string(300, 'c'));
  const Bytes good = export_ok(s.doc, ExportMode::ShallowSnapshot{start});
  const Bytes unknown_key =
      ContainerID::new_normal(ID{kA, 0}, ContainerType::Unknown(7)).to_bytes();
  const kv::SharedBytes unknown_entry(hex_bytes("07 01 00"));
  for (const bool in_root : {true, false}) {
    SCOPED_TRACE(in_root ? "in the shallow-root section" : "in the state section");
    fast_snapshot::Snapshot parts = sections_of(good);
    kv::SharedBytes& section = in_root ? parts.shallow_root_state_bytes : *parts.state_bytes;
    KvWrapper store = store_of(section);
    ASSERT_THAT(store.insert(unknown_key, unknown_entry), IsOk());
    section = store.export_all();
    QuomDoc loaded;
    EXPECT_THAT(loaded.import_with_history_mode(blob_of(parts), InternalString(), false),
                IsErr(QuomError(QuomError::DecodeError{
                    "Cannot import a shallow snapshot holding a container of unknown type"})));
    EXPECT_TRUE(is_empty_doc(loaded));
    import_ok(loaded, good);
    EXPECT_EQ(root_values(loaded), root_values(s.doc));
  }
}

}  // namespace shallow_snapshot_test_local
}  // namespace
}  // namespace quom
