// The event batch of an import, applied through the handles to a fork taken just before it, makes
// the fork read as the importing document: what an undo manager relies on when it replays remote
// changes. Random concurrent edits on two replicas over every container kind, each nested in every
// other (movable-list children included). Tree nodes that the import creates come back in the
// fork under new ids, so trees are compared by their shape, positions and metadata.
//
// QUOM_APPLY_DIFF_SEED and QUOM_APPLY_DIFF_ROUNDS raise the run.
#include <cstdint>
#include <iostream>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/tests/soak_fixture.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/event/doc_diff.h"
#include "quom-internal/handler/apply_diff.h"
#include "quom-internal/quom/tests/doc_test_util.h"

namespace quom {
namespace {
namespace import_apply_diff_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::soak;

constexpr uint64_t kApplyDiffSeed = 0xd1ff'd12;

// The container diffs of every batch the document delivers, in delivery order.
struct Collected {
  std::vector<std::pair<ContainerID, Diff>> diffs;
  std::vector<EventTriggerKind> triggers;
  Subscription sub;
  explicit Collected(const QuomDoc& doc)
      : sub(doc.subscribe_root([this](const DiffEvent& e) {
          triggers.push_back(e.from.by);
          for (const ContainerDiff* d : e.events) diffs.emplace_back(d->id, d->diff);
        })) {}
};

// The value with the node ids of trees left out: a tree node reads as a map with "children",
// "fractional_index", "id", "index", "meta" and "parent".
QuomValue without_node_ids(const QuomValue& v) {
  if (const auto* l = v.get_if<QuomListValue>()) {
    QuomList out;
    for (const QuomValue& e : l->get()) out.push_back(without_node_ids(e));
    return QuomValue(std::move(out));
  }
  if (const auto* m = v.get_if<QuomMapValue>()) {
    const QuomMap& in = m->get();
    const bool node = in.contains("fractional_index") && in.contains("children");
    QuomMap out;
    for (const auto& [k, e] : in) {
      if (node && (k == "id" || k == "parent")) continue;
      out.emplace(k, without_node_ids(e));
    }
    return QuomValue(std::move(out));
  }
  return v;
}

ContainerID resolved(ContainerID id, const ContainerRemap& remap) {
  for (size_t steps = 0; steps <= remap.size(); ++steps) {
    auto it = remap.find(id);
    if (it == remap.end()) break;
    id = it->second;
  }
  return id;
}

TEST(ImportApplyDiff, AnImportsEventsAppliedToAForkReadAsTheImport) {
  doc_test::FixedPeerIds peers([] {
    std::vector<PeerID> ids;
    for (PeerID p = 1; p < 10'000; ++p) ids.push_back(p * 6007);
    return ids;
  }());
  const uint64_t seed = env_or("QUOM_APPLY_DIFF_SEED", kApplyDiffSeed);
  const uint64_t rounds = env_or("QUOM_APPLY_DIFF_ROUNDS", 60);
  std::cout << "[ seed ] " << seed << "\n";
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  EditGenerator gen(seed);
  const QuomDoc a = replica();
  const QuomDoc b = replica();
  for (uint64_t round = 0; round < rounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    gen.edit_batch(a);
    if (gen.pick(2) == 0) gen.edit_batch(b);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const QuomDoc fork = b.fork().value();
    const Bytes blob = exported(a, ExportMode::Updates{b.oplog_vv()});
    {
      Collected events(b);
      import_ok(b, blob);
      ASSERT_FALSE(::testing::Test::HasFailure());
      for (EventTriggerKind by : events.triggers) EXPECT_EQ(by, EventTriggerKind::kImport);
      ContainerRemap remap;
      std::unordered_set<ContainerID> reattached;
      static const bool verbose = env_or("QUOM_APPLY_DIFF_VERBOSE", 0) != 0;
      for (auto& [id, diff] : events.diffs) {
        if (verbose) std::cout << debug_string(id) << ": " << debug_string(diff) << "\n";
        const std::optional<Handler> h = fork.get_handler(resolved(id, remap));
        ASSERT_TRUE(h.has_value()) << debug_string(id);
        ASSERT_THAT(handler::apply_diff(*h, std::move(diff), remap, reattached), IsOk())
            << debug_string(id);
      }
    }
    const std::map<std::string, QuomValue> want = read_roots(b);
    const std::map<std::string, QuomValue> got = read_roots(fork);
    for (const auto& [name, v] : want) {
      auto it = got.find(name);
      EXPECT_TRUE(it != got.end() && without_node_ids(it->second) == without_node_ids(v))
          << name << "\n  import: " << v
          << "\n  fork:   " << (it != got.end() ? debug_string(it->second) : "none");
    }
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(::testing::Test::HasFailure());
    // b sends its own edits back, so that both keep editing one history.
    import_ok(a, exported(b, ExportMode::Updates{a.oplog_vv()}));
  }
}

// A remote move of a child container in a movable list: the event shows the child's whole
// content, and the fork's child, kept and moved, holds it once.
TEST(ImportApplyDiff, AMovedChildKeepsItsContentOnce) {
  doc_test::FixedPeerIds peers({1, 2});
  const QuomDoc a = replica();
  const QuomDoc b = replica();
  const MovableListHandler list = *a.try_get_movable_list(kMovableListRoot);
  ASSERT_THAT(list.insert(0, QuomValue(int64_t{1})), IsOk());
  Result<Handler, QuomError> child =
      list.insert_container(1, *Handler::new_unattached(ContainerType::Text));
  ASSERT_THAT(child, IsOk());
  ASSERT_THAT(child->get_if<TextHandler>()->insert(0, "HH", richtext::PosType::kUnicode), IsOk());
  a.commit_internal({}, false);
  import_ok(b, exported(a, ExportMode::Snapshot{}));
  ASSERT_THAT(list.mov(1, 0), IsOk());
  a.commit_internal({}, false);

  const QuomDoc fork = b.fork().value();
  Collected events(b);
  import_ok(b, exported(a, ExportMode::Updates{b.oplog_vv()}));
  ContainerRemap remap;
  std::unordered_set<ContainerID> reattached;
  for (auto& [id, diff] : events.diffs) {
    const std::optional<Handler> h = fork.get_handler(resolved(id, remap));
    ASSERT_TRUE(h.has_value()) << debug_string(id);
    ASSERT_THAT(handler::apply_diff(*h, std::move(diff), remap, reattached), IsOk());
  }
  EXPECT_EQ(read_roots(fork), read_roots(b));
  EXPECT_EQ(read_roots(b).at(kMovableListRoot),
            QuomValue(QuomList{QuomValue(QuomList{QuomValue(QuomMap{{"insert", QuomValue("HH")}})}),
                               QuomValue(int64_t{1})}));
}

}  // namespace import_apply_diff_test_local
}  // namespace
}  // namespace quom
