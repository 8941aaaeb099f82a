// QuomDoc::fork: an independent copy of a document's history, state and settings.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/quom/tests/checkout_test_util.h"
#include "quom-internal/quom/tests/import_test_util.h"

namespace quom {
namespace {
namespace fork_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using namespace ::quom::import_test;

TEST(Fork, PendingEditsAreCommittedFirstAndTheCopiesStayApart) {
  FixedPeerIds peers({41, 42});
  const QuomDoc source = replica();
  ASSERT_THAT(text(source).insert(0, "shared", PosType::kUnicode), IsOk());
  ASSERT_THAT(text(source).mark(0, 3, "bold", QuomValue(true)), IsOk());
  ASSERT_THAT(map(source).insert("k", QuomValue(1)), IsOk());
  ASSERT_THAT(mlist(source).insert(0, QuomValue("e")), IsOk());
  commit(source);
  // Pending in the open transaction.
  ASSERT_THAT(map(source).insert("pending", QuomValue(true)), IsOk());
  ASSERT_TRUE(in_transaction(source));
  // The op is in the causal graph already, but not yet stored as part of a change.
  auto stored_end = [&] {
    int64_t end = 0;
    for (const Change& c : stored_changes(source)) end = std::max<int64_t>(end, c.ctr_end());
    return end;
  };
  ASSERT_LT(stored_end(), source.oplog_vv().get(source.peer_id()));

  const QuomDoc fork = source.fork().value();
  EXPECT_EQ(stored_end(), source.oplog_vv().get(source.peer_id()));
  EXPECT_EQ(map(fork).get("pending"), QuomValue(true));
  EXPECT_EQ(fork.oplog_vv(), source.oplog_vv());
  EXPECT_EQ(read(fork), read(source));
  EXPECT_NE(fork.peer_id(), source.peer_id());
  EXPECT_FALSE(fork.is_detached());
  EXPECT_TRUE(fork.auto_commit());
  EXPECT_TRUE(fork.inner()->txn->lock()->has_value());

  ASSERT_THAT(text(fork).insert(6, " fork", PosType::kUnicode), IsOk());
  ASSERT_THAT(map(source).insert("k", QuomValue(2)), IsOk());
  commit(fork);
  commit(source);
  EXPECT_EQ(text(source).to_string(), "shared");
  EXPECT_EQ(text(fork).to_string(), "shared fork");
  EXPECT_EQ(map(fork).get("k"), QuomValue(1));
  EXPECT_EQ(map(source).get("k"), QuomValue(2));
  // The two still share their common history: each takes the other's work on top.
  sync_both(source, fork);
  EXPECT_EQ(read(source), read(fork));
}

// The fork shares the source's stored history blocks and state entries instead of copying them.
// Whatever form they are in when it forks (just committed, written by an export, loaded from a
// snapshot and never read), the fork writes the same bytes the source does, holds the same
// history, and neither side's later edits (typing into the same change, writing the store again,
// reading and parsing a shared block) reach the other.
TEST(Fork, SharedHistoryAndStatesBehaveAsAFullCopy) {
  const std::string tail(5000, '~');
  auto fill = [&](const QuomDoc& doc) {
    EXPECT_THAT(text(doc).insert(0, "long" + tail, PosType::kUnicode), IsOk());
    EXPECT_THAT(text(doc).mark(0, 2, "bold", QuomValue(true)), IsOk());
    EXPECT_THAT(text(doc, "s").insert(0, "short", PosType::kUnicode), IsOk());
    EXPECT_THAT(map(doc).insert("k", QuomValue(1)), IsOk());
    EXPECT_THAT(mlist(doc).insert(0, QuomValue("e")), IsOk());
    commit(doc);
  };
  struct Case {
    std::string name;
    std::function<QuomDoc()> make;
  };
  const std::vector<Case> cases = {
      {"just committed",
       [&] {
         QuomDoc doc = replica();
         fill(doc);
         return doc;
       }},
      {"written by an export, then edited",
       [&] {
         QuomDoc doc = replica();
         fill(doc);
         (void)exported(doc, ExportMode::Snapshot{});
         EXPECT_THAT(text(doc).insert(1, "+", PosType::kUnicode), IsOk());
         EXPECT_THAT(map(doc).insert("k", QuomValue(2)), IsOk());
         commit(doc);
         return doc;
       }},
      {"loaded from a snapshot, nothing read",
       [&] {
         const QuomDoc made = replica();
         fill(made);
         QuomDoc doc = replica();
         import_ok(doc, exported(made, ExportMode::Snapshot{}));
         return doc;
       }},
  };
  PeerID next_peer = 61;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PeerID> ids(8);
    for (PeerID& id : ids) id = next_peer++;
    FixedPeerIds peers(std::move(ids));
    const QuomDoc source = c.make();
    const QuomDoc fork = source.fork().value();
    // What the fork writes before anything reads it, then what the source writes.
    const Bytes fork_snapshot = exported(fork, ExportMode::Snapshot{});
    const Bytes fork_updates = exported(fork, ExportMode::Updates{VersionVector()});
    EXPECT_EQ(fork_snapshot, exported(source, ExportMode::Snapshot{}));
    EXPECT_EQ(fork_updates, exported(source, ExportMode::Updates{VersionVector()}));
    // Changes, ops and values, as text: the history's own reading of itself.
    auto history_of = [](const QuomDoc& doc, std::optional<PeerID> peer = std::nullopt) {
      std::vector<std::string> out;
      for (const Change& ch : stored_changes(doc)) {
        // Container indexes are each document's own.
        static const std::regex kIndex("ContainerIdx\\([^)]*\\)");
        if (!peer || ch.id.peer == *peer)
          out.push_back(std::regex_replace(debug_string(ch), kIndex, ""));
      }
      return out;
    };
    const std::vector<std::string> history = history_of(source);
    EXPECT_EQ(history_of(fork), history);
    const PeerID maker = stored_changes(source).front().id.peer;
    const std::vector<std::string> maker_history = history_of(source, maker);
    const Reading at_fork = read(source);
    EXPECT_EQ(read(fork), at_fork);

    // The source types on into its last change and its store is written again; the fork edits
    // the same containers.
    ASSERT_THAT(text(source).insert(0, "s", PosType::kUnicode), IsOk());
    ASSERT_THAT(map(source).insert("k", QuomValue(3)), IsOk());
    commit(source);
    ASSERT_THAT(text(source).insert(1, "t", PosType::kUnicode), IsOk());
    commit(source);
    (void)exported(source, ExportMode::Snapshot{});
    ASSERT_THAT(text(fork).insert(0, "f", PosType::kUnicode), IsOk());
    ASSERT_THAT(text(fork, "s").delete_(0, 1, PosType::kUnicode), IsOk());
    ASSERT_THAT(mlist(fork).insert(1, QuomValue("g")), IsOk());
    commit(fork);

    EXPECT_EQ(text(source).to_string().substr(0, 2), "st");
    EXPECT_EQ(text(fork).to_string().substr(0, 2), "fl");
    EXPECT_EQ(text(source, "s").to_string(), "short");
    EXPECT_EQ(text(fork, "s").to_string(), "hort");
    EXPECT_EQ(map(fork).get("k"), at_fork.roots.at("m").get_if<QuomMapValue>()->get().at("k"));
    EXPECT_EQ(map(source).get("k"), QuomValue(3));
    EXPECT_EQ(mlist(source).len(), 1u);
    // Each history holds the shared part as it was, and only its own edits after it.
    EXPECT_EQ(history_of(fork, maker), maker_history);
    EXPECT_EQ(fork.oplog_vv().get(source.peer_id()), at_fork.vv.get(source.peer_id()));
    EXPECT_EQ(source.oplog_vv().get(fork.peer_id()), 0);
    // What each writes now loads to what it shows.
    for (const QuomDoc* doc : {&source, &fork}) {
      const QuomDoc again = replica();
      import_ok(again, exported(*doc, ExportMode::Snapshot{}));
      EXPECT_EQ(read(again), read(*doc));
    }
    sync_both(source, fork);
    EXPECT_EQ(read(source), read(fork));
  }
}

// A fork of a document with no history yet is as empty as a new document: a snapshot loads
// into it, and an edit made first leaves it a history of its own.
TEST(Fork, AnEmptyDocumentsForkTakesASnapshotOrEdits) {
  FixedPeerIds peers({71, 72, 73, 74, 75, 76});
  const QuomDoc made = replica();
  ASSERT_THAT(text(made).insert(0, "made", PosType::kUnicode), IsOk());
  commit(made);
  const QuomDoc loads = replica().fork().value();
  import_ok(loads, exported(made, ExportMode::Snapshot{}));
  EXPECT_EQ(read(loads), read(made));

  const QuomDoc edits = replica().fork().value();
  ASSERT_THAT(text(edits).insert(0, "own", PosType::kUnicode), IsOk());
  commit(edits);
  const QuomDoc again = replica();
  import_ok(again, exported(edits, ExportMode::Snapshot{}));
  EXPECT_EQ(read(again), read(edits));
}

// The fork takes long text states from memory as they are: written to the store and changed
// since ("t"), written and untouched ("u"), never written (a child created after the write, "d").
// Short ones go through the store: changed since the write ("s"), and untouched ("c"). The fork's
// own store must hold every one once it writes, and each copy must stay its own.
TEST(Fork, TextStatesInMemoryAreCopiedAndWrittenByTheFork) {
  FixedPeerIds peers({47, 48, 49});
  const QuomDoc source = replica();
  const std::string tail(5000, '~');
  auto child_text = [](const QuomDoc& doc, std::string_view key) {
    return *map(doc).get_(key)->as_handler()->get_if<TextHandler>();
  };
  auto new_child = [&](std::string_view key, const std::string& content) {
    Result<Handler, QuomError> child =
        map(source).insert_container(key, Handler::new_unattached(ContainerType::Text).value());
    EXPECT_THAT(child, IsOk());
    EXPECT_THAT(child->get_if<TextHandler>()->insert(0, content, PosType::kUnicode), IsOk());
    return child->id();
  };
  ASSERT_THAT(text(source).insert(0, "stored" + tail, PosType::kUnicode), IsOk());
  ASSERT_THAT(text(source).mark(0, 3, "bold", QuomValue(true)), IsOk());
  ASSERT_THAT(text(source, "u").insert(0, "untouched" + tail, PosType::kUnicode), IsOk());
  ASSERT_THAT(text(source, "s").insert(0, "short", PosType::kUnicode), IsOk());
  new_child("c", "child");
  commit(source);
  // Writes every state to the store; the states stay decoded in memory.
  (void)exported(source, ExportMode::Snapshot{});
  ASSERT_THAT(text(source).insert(6, " then changed", PosType::kUnicode), IsOk());
  ASSERT_THAT(text(source).mark(7, 11, "italic", QuomValue(true)), IsOk());
  ASSERT_THAT(text(source, "s").insert(5, " text", PosType::kUnicode), IsOk());
  const ContainerID d = new_child("d", "never stored" + tail);
  commit(source);
  const Reading at_fork = read(source);

  const QuomDoc fork = source.fork().value();
  // Before anything reads the fork (reads may mark what they decode as changed): what the fork
  // writes loads to what the source showed.
  const QuomDoc from_fork = replica();
  import_ok(from_fork, exported(fork, ExportMode::Snapshot{}));
  EXPECT_EQ(read(from_fork), at_fork);
  EXPECT_EQ(read(fork), at_fork);
  {
    const SharedArena& arena = fork.inner()->arena;
    const ContainerIdx d_idx = *arena.id_to_idx(d);
    EXPECT_EQ(arena.get_parent(d_idx), arena.id_to_idx(map(fork).id()));
    EXPECT_EQ(arena.get_depth(d_idx), std::optional<uint16_t>(2));
  }

  ASSERT_THAT(text(source).insert(0, "source ", PosType::kUnicode), IsOk());
  ASSERT_THAT(text(source, "s").delete_(0, 1, PosType::kUnicode), IsOk());
  ASSERT_THAT(child_text(source, "c").delete_(0, 2, PosType::kUnicode), IsOk());
  ASSERT_THAT(child_text(fork, "d").insert(0, "fork: ", PosType::kUnicode), IsOk());
  ASSERT_THAT(text(fork, "u").mark(0, 2, "bold", QuomValue(true)), IsOk());
  commit(source);
  commit(fork);
  EXPECT_EQ(text(fork).to_string(), "stored then changed" + tail);
  EXPECT_EQ(text(fork, "s").to_string(), "short text");
  EXPECT_EQ(child_text(fork, "c").to_string(), "child");
  EXPECT_EQ(child_text(fork, "d").to_string(), "fork: never stored" + tail);
  EXPECT_EQ(text(source).to_string(), "source stored then changed" + tail);
  EXPECT_EQ(text(source, "u").get_richtext_value(), at_fork.roots.at("u"));
  EXPECT_EQ(child_text(source, "d").to_string(), "never stored" + tail);
  sync_both(source, fork);
  EXPECT_EQ(read(source), read(fork));
}

// Edits of a long text by a seeded generator: inserts, deletions and marks spread over it, each
// committed, so that two documents given the same seed and peer make the same changes.
void edit_long_text(const QuomDoc& doc, uint32_t seed, int edits) {
  std::mt19937 rng(seed);
  const auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n)(rng); };
  for (int i = 0; i < edits; ++i) {
    const TextHandler t = text(doc);
    const uint64_t len = t.len(PosType::kUnicode);
    const uint64_t at = pick(len - 8);
    switch (pick(3)) {
      case 0:
        ASSERT_THAT(t.delete_(at, 1 + pick(5), PosType::kUnicode), IsOk());
        break;
      case 1:
        ASSERT_THAT(t.mark(at, at + 1 + pick(6), pick(1) ? "bold" : "italic", QuomValue(true)),
                    IsOk());
        break;
      default:
        ASSERT_THAT(t.insert(at, "w" + std::to_string(i), PosType::kUnicode), IsOk());
    }
    if (i % 3 == 0) commit(doc);
  }
  commit(doc);
}

// A fork shares the rope of each long text with its source until either side edits it. Whichever
// side edits first, in turns, after the other is gone, from a fork of a fork, or both at once on
// two threads, each reads and writes exactly what a full copy edited the same way does: the same
// rich text, snapshot and updates, byte for byte.
TEST(Fork, SharedRopesEditedOnBothSidesBehaveAsFullCopies) {
  enum class Order {
    kSourceFirst,
    kForkFirst,
    kInTurns,
    kForkGone,
    kSourceGone,
    kForkOfFork,
    kThreads
  };
  const Order orders[] = {Order::kSourceFirst, Order::kForkFirst,  Order::kInTurns,
                          Order::kForkGone,    Order::kSourceGone, Order::kForkOfFork,
                          Order::kThreads};
  for (const Order order : orders) {
    SCOPED_TRACE(static_cast<int>(order));
    // Source and fork, then their full copies under the same peers, then a fork of the fork.
    FixedPeerIds peers({81, 82, 81, 82, 83});
    auto source = std::make_unique<QuomDoc>(replica());
    std::string paragraphs;
    for (int i = 0; i < 400; ++i) paragraphs += "Paragraph " + std::to_string(i) + " of text.\n";
    ASSERT_THAT(text(*source).insert(0, paragraphs, PosType::kUnicode), IsOk());
    commit(*source);
    edit_long_text(*source, 1, 300);  // many leaves and style runs
    auto fork = std::make_unique<QuomDoc>(source->fork().value());
    const Bytes at_fork = exported(*source, ExportMode::Snapshot{});
    const QuomDoc full_source = replica();
    import_ok(full_source, at_fork);
    const QuomDoc full_fork = replica();
    import_ok(full_fork, at_fork);
    ASSERT_EQ(full_source.peer_id(), source->peer_id());
    ASSERT_EQ(full_fork.peer_id(), fork->peer_id());

    std::unique_ptr<QuomDoc> fork_of_fork;
    switch (order) {
      case Order::kSourceFirst:
        edit_long_text(*source, 2, 60);
        edit_long_text(*fork, 3, 60);
        break;
      case Order::kForkFirst:
        edit_long_text(*fork, 3, 60);
        edit_long_text(*source, 2, 60);
        break;
      case Order::kInTurns:
        for (uint32_t turn = 0; turn < 12; ++turn) {
          edit_long_text(*source, 10 + turn, 5);
          edit_long_text(*fork, 30 + turn, 5);
        }
        break;
      case Order::kForkGone:
        edit_long_text(*fork, 3, 60);
        fork.reset();
        edit_long_text(*source, 2, 60);
        break;
      case Order::kSourceGone:
        edit_long_text(*source, 2, 60);
        source.reset();
        edit_long_text(*fork, 3, 60);
        break;
      case Order::kForkOfFork:
        fork_of_fork = std::make_unique<QuomDoc>(fork->fork().value());
        edit_long_text(*fork, 3, 60);
        edit_long_text(*fork_of_fork, 4, 60);
        edit_long_text(*source, 2, 60);
        break;
      case Order::kThreads: {
        std::thread other([&] { edit_long_text(*fork, 3, 60); });
        edit_long_text(*source, 2, 60);
        other.join();
        break;
      }
    }
    // The full copies take the same edits: the fork of the fork's copy is the fork's as it was.
    const QuomDoc full_fork_of_fork = replica();
    if (fork_of_fork) import_ok(full_fork_of_fork, exported(full_fork, ExportMode::Snapshot{}));
    const bool turns = order == Order::kInTurns;
    for (uint32_t turn = 0; turn < (turns ? 12u : 1u); ++turn) {
      edit_long_text(full_source, turns ? 10 + turn : 2, turns ? 5 : 60);
      edit_long_text(full_fork, turns ? 30 + turn : 3, turns ? 5 : 60);
    }
    if (fork_of_fork) edit_long_text(full_fork_of_fork, 4, 60);

    const auto same_as = [](const QuomDoc& doc, const QuomDoc& full) {
      EXPECT_EQ(text(doc).get_richtext_value(), text(full).get_richtext_value());
      EXPECT_EQ(exported(doc, ExportMode::Snapshot{}), exported(full, ExportMode::Snapshot{}));
      EXPECT_EQ(exported(doc, ExportMode::Updates{VersionVector()}),
                exported(full, ExportMode::Updates{VersionVector()}));
    };
    if (source) same_as(*source, full_source);
    if (fork) same_as(*fork, full_fork);
    if (fork_of_fork) same_as(*fork_of_fork, full_fork_of_fork);
    EXPECT_NE(text(full_source).to_string(), text(full_fork).to_string());
  }
}

TEST(Fork, SettingsAreCopiedAndStayTheForksOwn) {
  FixedPeerIds peers({43, 44});
  QuomDoc source;
  StyleConfigMap rules = StyleConfigMap::default_rich_text_config();
  rules.insert(InternalString("wide"), StyleConfig{StyleExpand::kBoth});
  source.config_text_style(rules);
  source.config().merge_interval->store(7);
  source.set_decoded_value_cache_limit(17);

  const QuomDoc fork = source.fork().value();
  EXPECT_EQ(*fork.config().text_style_config->read(), rules);
  EXPECT_EQ(fork.config().merge_interval->load(), 7);
  EXPECT_EQ(fork.config().decoded_value_cache_limit->load(), 17u);
  // Auto-commit stays off, as in the source.
  EXPECT_FALSE(fork.auto_commit());
  EXPECT_FALSE(fork.inner()->txn->lock()->has_value());

  source.config().merge_interval->store(99);
  EXPECT_EQ(fork.config().merge_interval->load(), 7);
  // The rule reached the fork's marks.
  ASSERT_THAT(text(fork).insert(0, "ab", PosType::kUnicode), IsOk());
  EXPECT_THAT(text(fork).mark(0, 1, "wide", QuomValue(true)), IsOk());
}

TEST(Fork, ADetachedSourceForksAtTheVersionItShows) {
  FixedPeerIds peers({45, 46});
  const QuomDoc source = replica();
  ASSERT_THAT(text(source).insert(0, "one", PosType::kUnicode), IsOk());
  ASSERT_THAT(map(source).insert("v", QuomValue(1)), IsOk());
  commit(source);
  const Frontiers v1 = oplog_frontiers(source);
  const VersionVector vv1 = source.oplog_vv();
  const Reading at_v1 = read(source);
  ASSERT_THAT(text(source).insert(3, " two", PosType::kUnicode), IsOk());
  ASSERT_THAT(map(source).insert("v", QuomValue(2)), IsOk());
  commit(source);
  const VersionVector latest = source.oplog_vv();
  ASSERT_THAT(checkout_test::checkout(source, v1), IsOk());
  ASSERT_TRUE(source.is_detached());

  const QuomDoc fork = source.fork().value();
  EXPECT_FALSE(fork.is_detached());
  EXPECT_EQ(read(fork), at_v1);
  EXPECT_EQ(fork.oplog_vv(), vv1);
  EXPECT_EQ(oplog_frontiers(fork), v1);
  EXPECT_TRUE(fork.auto_commit());
  EXPECT_TRUE(fork.inner()->txn->lock()->has_value());
  // The source is as it was: detached at v1 with its whole history.
  EXPECT_TRUE(source.is_detached());
  EXPECT_EQ(state_frontiers(source), v1);
  EXPECT_EQ(source.oplog_vv(), latest);
  // The fork is editable.
  ASSERT_THAT(text(fork).insert(3, "!", PosType::kUnicode), IsOk());
  commit(fork);
  EXPECT_EQ(text(fork).to_string(), "one!");
}

// A document whose snapshot cannot be written, or whose snapshot at its version cannot be made,
// is not forked: the cause comes back and the document stays as it was, editable.
TEST(Fork, ADocumentThatCannotTravelIsRefusedWithTheCause) {
  FixedPeerIds peers({51, 52, 53, 54});
  struct Case {
    std::string name;
    // Makes the document to fork, then the edit that must still work on it.
    std::function<QuomDoc()> make;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"attached, a value that does not load again",
       [] {
         QuomDoc doc = replica();
         EXPECT_THAT(text(doc).insert(0, "kept", PosType::kUnicode), IsOk());
         EXPECT_THAT(map(doc).insert("k", QuomValue(std::string("\xff\xfe"))), IsOk());
         commit(doc);
         return doc;
       },
       "would not load again"},
      {"detached, a shallow document at its own root",
       [] {
         const QuomDoc full = replica();
         EXPECT_THAT(text(full).insert(0, "kept", PosType::kUnicode), IsOk());
         commit(full);
         const Frontiers start = oplog_frontiers(full);
         EXPECT_THAT(map(full).insert("k", QuomValue(1)), IsOk());
         commit(full);
         QuomDoc doc = replica();
         import_ok(doc, exported(full, ExportMode::ShallowSnapshot{start}));
         const Frontiers root = doc.inner()->oplog->lock()->dag().shallow_root_frontiers();
         EXPECT_THAT(checkout_test::checkout(doc, root), IsOk());
         EXPECT_TRUE(doc.is_detached());
         doc.set_detached_editing(true);
         return doc;
       },
       "fork_at on shallow docs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QuomDoc doc = c.make();
    const Reading before = read(doc);
    const bool detached = doc.is_detached();
    Result<QuomDoc, QuomError> fork = doc.fork();
    ASSERT_FALSE(fork.ok());
    EXPECT_THAT(to_string(fork.error()), ::testing::HasSubstr(c.cause));
    EXPECT_EQ(read(doc), before);
    EXPECT_EQ(doc.is_detached(), detached);
    ASSERT_THAT(text(doc).insert(0, "still ", PosType::kUnicode), IsOk());
    commit(doc);
    EXPECT_EQ(text(doc).to_string(), "still kept");
  }
}

}  // namespace fork_test_local
}  // namespace
}  // namespace quom
