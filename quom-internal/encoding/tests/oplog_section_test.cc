// The op-log section of a mode-3 body read as updates: changes decoded in a private arena, checked
// against the history, and stored again against the document's arena.
#include "quom-internal/encoding/oplog_section.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/byte_writer.h"
#include "base/testing/result_matchers.h"
#include "quom-internal/arena/op_convert.h"
#include "quom-internal/arena/op_to_raw.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_updates.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/block_key.h"
#include "quom-internal/oplog/known_part.h"
#include "quom-internal/quom/tests/doc_test_util.h"
#include "quom-kv-store/mem_store.h"

namespace quom {
namespace {
namespace oplog_section_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using namespace ::quom::doc_test;

constexpr PeerID kA = 1;
constexpr PeerID kB = 2;

const ContainerID kText = ContainerID::new_root("text", ContainerType::Text);
const ContainerID kMap = ContainerID::new_root("map", ContainerType::Map);
const ContainerID kList = ContainerID::new_root("list", ContainerType::MovableList);
const ContainerID kTree = ContainerID::new_root("tree", ContainerType::Tree);

RawOpContent text(std::string s, uint32_t unicode_len, size_t pos) {
  return RawListOp(RawListOp::Insert{RawListOp::Insert::Text{std::move(s), unicode_len}, pos});
}

// Changes appended straight to a document's history, as if received: each op is stored in the
// document's arena, the change depends on the document's frontiers (or the given deps).
class History {
 public:
  History(const QuomDoc& doc, PeerID peer) : doc_(doc), peer_(peer) {}

  ContainerIdx idx(const ContainerID& id) const {
    return doc_.inner()->arena.register_container(id);
  }
  Counter next_counter() const { return doc_.oplog_vv().get(peer_); }

  void commit(std::vector<std::pair<ContainerID, RawOpContent>> ops,
              std::optional<Frontiers> deps = std::nullopt, std::string msg = "") {
    auto oplog = doc_.inner()->oplog->lock();
    Change change;
    change.id = ID{peer_, oplog->dag().vv().get(peer_)};
    change.deps = deps ? *deps : oplog->dag().frontiers();
    change.lamport = oplog->dag().try_get_change_lamport_from_deps(change.deps).value().value();
    change.timestamp = 1000 + change.id.counter;
    if (!msg.empty()) change.commit_msg = std::make_shared<const std::string>(msg);
    Counter counter = change.id.counter;
    for (auto& [id, content] : ops) {
      Op op = inner_convert_op(doc_.inner()->arena, std::move(content), counter, idx(id));
      counter += static_cast<Counter>(op.atom_len());
      change.ops.push(std::move(op));
    }
    oplog->insert_new_change(std::move(change), /*from_txn=*/false);
  }

 private:
  const QuomDoc& doc_;
  PeerID peer_;
};

// A's history: every kind of op the section carries, a created child container of a map and of a
// tree node, and a change of B concurrent with A's second one.
void fill(const QuomDoc& doc) {
  History a(doc, kA);
  History b(doc, kB);
  const Counter child_at = 4;  // "hé!" takes 0 to 2, k = 3
  const ContainerID child = ContainerID::Normal{kA, child_at, ContainerType::Text};
  a.commit({{kText, text("hé!", 3, 0)},
            {kMap, map_set("k", QuomValue(int64_t{1}))},
            {kMap, map_set("child", QuomValue(child))},
            {kList, RawListOp(RawListOp::Insert{QuomList{QuomValue(10), QuomValue(20)}, 0})}},
           std::nullopt, "first");
  ASSERT_EQ(a.next_counter(), 7);
  const Frontiers after_first = doc.inner()->oplog->lock()->dag().frontiers();
  const IdLp first_elem{kA, 5};  // the list insert's first atom: counter 5, Lamport 5
  a.commit({{child, text("ok", 2, 0)},
            {kList, RawListOp(RawListOp::Move{0, first_elem, 1})},
            {kList, RawListOp(RawListOp::Set{first_elem, QuomValue("v")})},
            {kText, RawListOp(DeleteSpanWithId{ID{kA, 1}, DeleteSpan{1, 1}})},
            {kText, RawListOp(RawListOp::StyleStart{
                        0, 1, InternalString("bold"), QuomValue(true),
                        TextStyleInfoFlag::from_expand(StyleExpand::kAfter, false)})},
            {kText, RawListOp(RawListOp::StyleEnd{})},
            {kText, text("ab", 2, 2)},
            {kText, text("cd", 2, 4)}});
  auto create = std::make_shared<const TreeOp>(
      TreeOp{TreeOp::Create{TreeID{kA, a.next_counter()}, std::nullopt, FractionalIndex()}});
  a.commit({{kTree, create}, {kMap, map_set("k", std::nullopt)}});
  b.commit({{kText, text("B", 1, 0)}, {kMap, map_set("b", QuomValue("x"))}}, after_first);
}

// A mode-3 body around an op-log section: the state section says "no state", no shallow root.
Bytes snapshot_body(BytesView section) {
  ByteWriter w;
  w.u32_le(static_cast<uint32_t>(section.size()));
  w.raw(section);
  w.u32_le(1);
  w.u8('E');
  w.u32_le(0);
  return w.take();
}

Bytes oplog_section(const QuomDoc& doc) {
  auto oplog = doc.inner()->oplog->lock();
  return oplog->change_store().encode_all(oplog->dag().vv(), oplog->dag().frontiers());
}

Bytes snapshot_blob(BytesView body) {
  return encode_with_capacity(BlobMode::kFastSnapshot, kBlobHeaderSize,
                              [&](Bytes& out) -> Result<void, QuomEncodeError> {
                                out.insert(out.end(), body.begin(), body.end());
                                return {};
                              })
      .value();
}

Result<ImportStatus, QuomError> import_oplog(const QuomDoc& doc, const Bytes& blob) {
  const ParsedBlob parsed = QUOM_TRY(parse_blob_header(blob));
  auto oplog = doc.inner()->oplog->lock();
  return decode_oplog(*oplog, parsed, false);
}

Frontiers frontiers(const QuomDoc& doc) {
  return doc.inner()->oplog->lock()->dag().frontiers();
}

std::vector<Change> by_lamport(std::vector<Change> changes) {
  std::sort(changes.begin(), changes.end(), [](const Change& x, const Change& y) {
    return std::tie(x.lamport, x.id.peer, x.id.counter) <
           std::tie(y.lamport, y.id.peer, y.id.counter);
  });
  return changes;
}

// Same changes op by op, each side read in its own arena.
void expect_same_changes(const std::vector<Change>& got, const SharedArena& got_arena,
                         const std::vector<Change>& want, const SharedArena& want_arena) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(debug_string(want[i]));
    const Change& g = got[i];
    const Change& w = want[i];
    EXPECT_EQ(g.id, w.id);
    EXPECT_EQ(g.lamport, w.lamport);
    EXPECT_EQ(g.deps, w.deps);
    EXPECT_EQ(g.timestamp, w.timestamp);
    EXPECT_EQ(g.commit_msg ? *g.commit_msg : "-", w.commit_msg ? *w.commit_msg : "-");
    ASSERT_EQ(g.ops.size(), w.ops.size());
    for (size_t k = 0; k < g.ops.size(); ++k) {
      const Op& go = g.ops[k];
      const Op& wo = w.ops[k];
      EXPECT_EQ(go.counter, wo.counter);
      EXPECT_EQ(got_arena.idx_to_id(go.container), want_arena.idx_to_id(wo.container));
      EXPECT_EQ(debug_string(go.content), debug_string(wo.content));
      EXPECT_TRUE(known_history::op_eq(got_arena, want_arena, go, wo));
    }
  }
}

size_t text_bytes(const std::vector<Change>& changes) {
  size_t n = 0;
  for (const Change& c : changes) {
    for (const Op& op : c.ops) {
      if (const InnerListOp* list = op.content.as_list()) {
        if (const auto* t = list->get_if<InnerListOp::InsertText>()) n += t->slice.size();
      }
    }
  }
  return n;
}

class OplogSection : public ::testing::Test {
 protected:
  OplogSection() {
    fill(source_);
    section_ = oplog_section(source_);
    body_ = snapshot_body(section_);
  }

  FixedPeerIds peers_{{kA, kB, 3, 4}};
  QuomDoc source_;
  Bytes section_;
  Bytes body_;
};

TEST_F(OplogSection, ReadsBackTheSourceChangesInTheDocumentsArena) {
  OpLog fresh{SharedArena(), Configure()};
  Result<std::vector<Change>, QuomError> changes =
      decode_oplog_changes(fresh, ParsedBlob{BlobMode::kFastSnapshot, body_}, false);
  ASSERT_THAT(changes, IsOk());
  const std::vector<Change> want = by_lamport(stored_changes(source_));
  ASSERT_EQ(want.size(), 4u);
  expect_same_changes(*changes, fresh.arena(), want, source_.inner()->arena);
  // Lamport order across peers: B's change (Lamport 7, after A's of the same Lamport) comes
  // before A's third (Lamport 18).
  EXPECT_EQ((*changes)[2].id, (ID{kB, 0}));

  // The text now lives in the document's string arena, not in the decoded blocks.
  EXPECT_EQ(fresh.arena().extent().str_bytes, text_bytes(*changes));
  EXPECT_EQ(text_bytes(*changes), std::string("hé!okabcdB").size());

  // Every container named is registered, the created ones under their creators.
  const SharedArena& arena = fresh.arena();
  for (const ContainerID& id : {kText, kMap, kList, kTree}) {
    EXPECT_TRUE(arena.id_to_idx(id).has_value()) << debug_string(id);
  }
  const auto child = arena.id_to_idx(ContainerID::Normal{kA, 4, ContainerType::Text});
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(arena.get_registered_parent(*child), ParentLink(arena.id_to_idx(kMap)));
  const auto node_meta = arena.id_to_idx(ContainerID::Normal{kA, 18, ContainerType::Map});
  ASSERT_TRUE(node_meta.has_value());
  EXPECT_EQ(arena.get_registered_parent(*node_meta), ParentLink(arena.id_to_idx(kTree)));
  // The op log itself is untouched.
  EXPECT_TRUE(fresh.dag().vv().empty());
}

TEST_F(OplogSection, ContainersTheDocumentKnowsKeepTheirIndexes) {
  QuomDoc doc;
  const ContainerIdx list = doc.inner()->arena.register_container(kList);
  const ContainerIdx other =
      doc.inner()->arena.register_container(ContainerID::new_root("other", ContainerType::List));
  ASSERT_THAT(import_oplog(doc, snapshot_blob(body_)), IsOk());
  EXPECT_EQ(doc.inner()->arena.id_to_idx(kList), list);
  EXPECT_EQ(doc.inner()->arena.id_to_idx(ContainerID::new_root("other", ContainerType::List)),
            other);
  bool saw_list = false;
  for (const Change& c : stored_changes(doc)) {
    for (const Op& op : c.ops) saw_list |= op.container == list;
  }
  EXPECT_TRUE(saw_list);
}

// decode_oplog of the section converges with the source, whichever way the other side's changes
// travel, and a repeated blob adds nothing.
TEST_F(OplogSection, ConvergesWithTheSource) {
  QuomDoc other;
  // Concurrent history of a third peer, sharing the text container.
  History c(other, 3);
  c.commit({{kText, text("xyz", 3, 0)}});
  c.commit({{kList, RawListOp(RawListOp::Insert{QuomList{QuomValue(1)}, 0})}});

  const Bytes blob = snapshot_blob(body_);
  Result<ImportStatus, QuomError> status = import_oplog(other, blob);
  ASSERT_THAT(status, IsOk());
  EXPECT_FALSE(status->pending.has_value());
  ASSERT_THAT(import_oplog(source_, other.export_(ExportMode::Updates{source_.oplog_vv()}).value()),
              IsOk());
  EXPECT_EQ(other.oplog_vv(), source_.oplog_vv());
  EXPECT_EQ(other.oplog_vv(), (VersionVector{{kA, 20}, {kB, 2}, {3, 4}}));
  EXPECT_EQ(frontiers(other), frontiers(source_));
  expect_same_changes(by_lamport(stored_changes(other)), other.inner()->arena,
                      by_lamport(stored_changes(source_)), source_.inner()->arena);

  Result<ImportStatus, QuomError> again = import_oplog(other, blob);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->applied, VersionRange());
  EXPECT_EQ(other.oplog_vv(), source_.oplog_vv());
}

// Blocks the document stores byte for byte are not decoded; a grown block comes back cut to what
// is new.
TEST_F(OplogSection, OnlyWhatTheDocumentLacksComesBack) {
  {
    auto oplog = source_.inner()->oplog->lock();
    // Every block is stored byte for byte: none is decoded, so no container is registered.
    Result<SectionChanges, QuomError> section = decode_oplog_section(*oplog, section_);
    ASSERT_THAT(section, IsOk());
    EXPECT_TRUE(section->changes.empty());
    EXPECT_EQ(section->arena.extent(), ArenaExtent{});
    Result<std::vector<Change>, QuomError> none =
        decode_oplog_changes(*oplog, ParsedBlob{BlobMode::kFastSnapshot, body_}, false);
    ASSERT_THAT(none, IsOk());
    EXPECT_TRUE(none->empty());
  }
  QuomDoc copy;
  ASSERT_THAT(import_oplog(copy, snapshot_blob(body_)), IsOk());
  History(source_, kB).commit({{kText, text("more", 4, 0)}});
  const Bytes grown = snapshot_body(oplog_section(source_));
  auto oplog = copy.inner()->oplog->lock();
  Result<std::vector<Change>, QuomError> fresh =
      decode_oplog_changes(*oplog, ParsedBlob{BlobMode::kFastSnapshot, grown}, false);
  ASSERT_THAT(fresh, IsOk());
  ASSERT_EQ(fresh->size(), 1u);
  EXPECT_EQ((*fresh)[0].id, (ID{kB, 2}));
  EXPECT_EQ((*fresh)[0].atom_len(), 4u);
}

// The section's key-value store with one entry replaced (or removed, for an empty value).
Bytes edited_section(const Bytes& section, BytesView key, std::optional<Bytes> value) {
  kv::MemKvStore store;
  EXPECT_TRUE(store.import_all(kv::SharedBytes(section)).ok());
  if (value) {
    EXPECT_THAT(store.set(key, kv::SharedBytes(*value)), IsOk());
  } else {
    store.remove(key);
  }
  return store.export_all().to_bytes();
}

TEST_F(OplogSection, BadSectionsAreErrors) {
  const BlockKey key_array = block_key(ID{kB, 0});
  const Bytes b_key(key_array.begin(), key_array.end());
  kv::MemKvStore probe;
  ASSERT_TRUE(probe.import_all(kv::SharedBytes(section_)).ok());
  const kv::SharedBytes stored = probe.get(b_key).value();
  EncodedBlock block = EncodedBlock::decode(stored.view()).value();
  block.ops = {};
  const Bytes no_ops = block.encode();
  Result<std::vector<Change>, QuomError> no_ops_error =
      ChangesBlockBytes(std::make_shared<const Bytes>(no_ops)).parse(SharedArena());
  ASSERT_FALSE(no_ops_error.ok());

  struct Case {
    std::string name;
    Bytes section;
    std::optional<QuomError> expected;  // none: any error
  };
  const std::vector<Case> cases = {
      {"not a sorted table", Bytes{1, 2, 3, 4, 5, 6, 7, 8}, std::nullopt},
      {"empty table", Bytes{}, std::nullopt},
      {"no version vector", edited_section(section_, as_bytes("vv"), std::nullopt),
       QuomError::DecodeDataCorruptionError{}},
      {"a block missing", edited_section(section_, b_key, std::nullopt),
       QuomError::DecodeDataCorruptionError{}},
      {"a block without its ops", edited_section(section_, b_key, no_ops), no_ops_error.error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpLog fresh{SharedArena(), Configure()};
    const Bytes body = snapshot_body(c.section);
    Result<std::vector<Change>, QuomError> got =
        decode_oplog_changes(fresh, ParsedBlob{BlobMode::kFastSnapshot, body}, false);
    if (c.expected) {
      EXPECT_THAT(got, IsErr(*c.expected));
    } else {
      EXPECT_FALSE(got.ok());
    }
    EXPECT_TRUE(fresh.dag().vv().empty());
  }
}

TEST_F(OplogSection, AKnownIdWithOtherContentIsUsedOpId) {
  // Another history under A's identity: the same first change but a different text.
  QuomDoc impostor;
  History a(impostor, kA);
  a.commit({{kText, text("hé?", 3, 0)}});
  ASSERT_THAT(import_oplog(impostor, snapshot_blob(body_)), IsErr(QuomError::UsedOpID{ID{kA, 2}}));
  EXPECT_EQ(impostor.oplog_vv(), (VersionVector{{kA, 3}}));
}

TEST_F(OplogSection, ContainersPastTheArenasLimitAreRefused) {
  // The decoded blocks name six containers; the document's arena takes two.
  OpLog small{SharedArena::with_container_limit(2), Configure()};
  EXPECT_THAT(decode_oplog_changes(small, ParsedBlob{BlobMode::kFastSnapshot, body_}, false),
              IsErr(QuomError::DecodeDataCorruptionError{}));
}

// The converter alone: content taken out of one arena and stored in another is the same content.
TEST(RawOpContent, RoundTripsEveryKindThroughAnotherArena) {
  SharedArena source;
  SharedArena target;
  const ContainerIdx text_idx = source.register_container(kText);
  auto create = std::make_shared<const TreeOp>(
      TreeOp{TreeOp::Create{TreeID{kA, 3}, TreeID{kA, 1}, FractionalIndex()}});
  std::vector<RawOpContent> contents = {
      text("hé", 2, 7),
      RawListOp(RawListOp::Insert{QuomList{QuomValue(1), QuomValue("s")}, 2}),
      RawListOp(DeleteSpanWithId{ID{kB, 4}, DeleteSpan{3, -2}}),
      RawListOp(RawListOp::Move{1, IdLp{kB, 9}, 0}),
      RawListOp(RawListOp::Set{IdLp{kB, 9}, QuomValue(2.5)}),
      RawListOp(RawListOp::StyleEnd{}),
      map_set("k", std::nullopt),
      RawOpContent(create),
  };
  for (RawOpContent& raw : contents) {
    const Op stored = inner_convert_op(source, std::move(raw), 40, text_idx);
    const Op again = inner_convert_op(target, raw_op_content(stored.content), 40, text_idx);
    SCOPED_TRACE(debug_string(stored));
    EXPECT_EQ(debug_string(again), debug_string(stored));
    if (const TreeOp* tree = stored.content.as_tree()) {
      EXPECT_EQ(again.content.as_tree(), tree);
    }
  }
  // Only the text went into the target's string arena.
  EXPECT_EQ(target.extent().str_bytes, 3u);
}

// Truncated and mutated mode-3 bodies, and sections whose table is whole but one block's bytes
// are damaged: a value or an error, never a crash, into a fresh op log or one holding the history
// already; whatever is accepted is a history the writer exports again.
TEST_F(OplogSection, DamagedBodiesAreValuesOrErrors) {
  kv::MemKvStore table;
  ASSERT_TRUE(table.import_all(kv::SharedBytes(section_)).ok());
  std::vector<Bytes> block_keys;
  for (auto scan = table.scan(kv::Bound::unbounded(), kv::Bound::unbounded());
       std::optional<kv::KvEntry> e = scan->next();) {
    if (e->key.size() == kBlockKeyLen) block_keys.push_back(e->key);
  }
  ASSERT_EQ(block_keys.size(), 2u);
  QuomDoc holder;
  ASSERT_THAT(import_oplog(holder, snapshot_blob(body_)), IsOk());

  std::mt19937 rng(20261218);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto damage = [&](Bytes& bytes, int round) {
    if (round % 3 == 0) {
      bytes.resize(pick(bytes.size()));
      return;
    }
    for (int i = 0; i < 1 + round % 4; ++i) bytes[pick(bytes.size())] = static_cast<uint8_t>(rng());
  };
  int accepted = 0;
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    Bytes body;
    if (round % 2 == 0) {
      body = body_;
      damage(body, round / 2);
    } else {
      kv::MemKvStore edited;
      ASSERT_TRUE(edited.import_all(kv::SharedBytes(section_)).ok());
      const Bytes& key = block_keys[pick(block_keys.size())];
      Bytes block = edited.get(key)->to_bytes();
      damage(block, round / 2);
      ASSERT_THAT(edited.set(key, kv::SharedBytes(block)), IsOk());
      body = snapshot_body(edited.export_all().to_bytes());
    }
    const ParsedBlob parsed{BlobMode::kFastSnapshot, body};
    OpLog fresh{SharedArena(), Configure()};
    if (decode_oplog(fresh, parsed, false).ok()) {
      ++accepted;
      EXPECT_FALSE(fresh.change_store().corrupt_block_error().has_value());
    }
    auto oplog = holder.inner()->oplog->lock();
    const VersionVector before = oplog->dag().vv();
    Result<std::vector<Change>, QuomError> changes = decode_oplog_changes(*oplog, parsed, false);
    // The holder has it all: damage can only be refused or cut away as known.
    if (changes.ok()) {
      EXPECT_TRUE(changes->empty());
    }
    EXPECT_EQ(oplog->dag().vv(), before);
  }
  // Some damage leaves a readable history (a changed value, a different text).
  EXPECT_GT(accepted, 0);
}

}  // namespace oplog_section_test_local
}  // namespace
}  // namespace quom
