// End to end: a random concurrent text history of three peers recorded in an op log, replayed
// causally from the empty version into a tracker as the op log hands it out; diffs between the
// empty version, the end and random versions give the model's texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quom-internal/container/richtext/tracker/tests/tracker_model.h"
#include "quom-internal/container/richtext/tracker/tests/tracker_replay.h"
#include "quom-internal/oplog/oplog.h"

namespace quom::richtext {
namespace {
namespace tracker_oplog_test_local {

using testing::ModelChange;

const ContainerIdx kText = ContainerIdx::from_index_and_type(0, ContainerType::Text);

// The changes of `history` as the op log keeps them: text ops on one container, deps the heads
// of each change's version, Lamport times above every dep.
std::vector<Change> to_changes(const std::vector<ModelChange>& history, AppendOnlyBytes& store) {
  std::vector<Change> out;
  std::vector<VersionVector> after;
  for (const ModelChange& m : history) {
    Change c;
    c.id = ID{m.peer, m.ops.front().counter};
    for (size_t i = 0; i < out.size(); ++i) {
      if (m.version.includes_id(out[i].id_last())) {
        c.lamport = std::max(c.lamport, out[i].lamport + static_cast<Lamport>(out[i].atom_len()));
      }
    }
    // The last id of each peer in the version, less those another one's change depends on.
    const auto after_of = [&](const ID& id) -> const VersionVector& {
      for (size_t i = 0; i < out.size(); ++i) {
        if (out[i].id.peer == id.peer && out[i].id.counter <= id.counter &&
            id.counter < out[i].ctr_end()) {
          return after[i];
        }
      }
      QUOM_PANIC("a version names an id of no change");
    };
    std::vector<ID> heads;
    for (const auto& [peer, counter] : m.version) {
      if (counter > 0) heads.push_back(ID{peer, counter - 1});
    }
    std::vector<ID> deps;
    for (const ID& h : heads) {
      const bool covered = std::any_of(heads.begin(), heads.end(), [&](const ID& g) {
        return g != h && after_of(g).includes_id(h);
      });
      if (!covered) deps.push_back(h);
    }
    c.deps = Frontiers(std::move(deps));
    for (const testing::ModelOp& op : m.ops) {
      if (const auto* ins = std::get_if<testing::InsertOp>(&op.op)) {
        std::string text;
        for (uint32_t k = 0; k < ins->len; ++k)
          text.push_back(testing::Model::unit_char(ins->text + k));
        const uint32_t start = store.size();
        store.push(text);
        c.ops.push(Op{op.counter, kText,
                      InnerListOp::InsertText{store.slice(start, store.size()), ins->len,
                                              static_cast<uint32_t>(ins->pos)}});
      } else {
        const auto& del = std::get<testing::DeleteOp>(op.op);
        const auto len = static_cast<int64_t>(del.len);
        const DeleteSpan span = del.reversed
                                    ? DeleteSpan{static_cast<int64_t>(del.pos) + len - 1, -len}
                                    : DeleteSpan{static_cast<int64_t>(del.pos), len};
        c.ops.push(Op{op.counter, kText, DeleteSpanWithId{del.target, span}});
      }
    }
    VersionVector a = m.version;
    a.set(m.peer, m.end());
    after.push_back(std::move(a));
    out.push_back(std::move(c));
  }
  return out;
}

TEST(TrackerOpLog, CausalReplayFromTheEmptyVersionDiffsToTheModelTexts) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    testing::Model model;
    const std::vector<ModelChange> history = testing::random_history({3, 60, false}, rng, model);
    AppendOnlyBytes store;
    SharedArena arena;
    Configure config;
    OpLog oplog(arena, config);
    for (Change& c : to_changes(history, store)) oplog.insert_new_change(std::move(c), false);

    const VersionVector end = oplog.dag().vv();
    auto replay = oplog.try_iter_from_replay_base_causally(VersionVector(), Frontiers(), end,
                                                           oplog.dag().frontiers());
    ASSERT_TRUE(replay.ok());
    Tracker tracker;
    TrackerTexts texts;
    while (auto item = replay->iter.next()) {
      ASSERT_TRUE(item->ok());
      const ChangeReplayItem& it = item->value();
      tracker._checkout(*it.vv.borrow(), false);
      ASSERT_TRUE(testing::feed_text_ops(tracker, texts, *it.change, it.start, it.end, kText).ok());
    }
    EXPECT_EQ(tracker.applied_vv(), end);
    EXPECT_EQ(testing::apply_text_diff("", tracker.diff(VersionVector(), end), texts),
              model.text_at(end));
    std::vector<VersionVector> versions = {VersionVector(), end};
    for (const ModelChange& c : history) versions.push_back(c.version);
    for (int pair = 0; pair < 20; ++pair) {
      const VersionVector& from = versions[rng() % versions.size()];
      const VersionVector& to = versions[rng() % versions.size()];
      ASSERT_EQ(testing::apply_text_diff(model.text_at(from), tracker.diff(from, to), texts),
                model.text_at(to))
          << "from " << from << " to " << to;
    }
  }
}

}  // namespace tracker_oplog_test_local
}  // namespace
}  // namespace quom::richtext
