// The event batch of an import, applied through the handles to a fork taken just before it, makes
// the fork read as the importing document: what an undo manager relies on when it replays remote
// changes. Random concurrent edits on two replicas, over text, map, list and movable list, with
// child containers under map keys and in lists (tree nodes would come back under new ids, so
// trees are left out).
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
  // Movable lists hold plain values here: a moved child's event carries its whole content,
  // which the fork's kept child would take a second time.
  EditGenerator gen(seed,
                    EditMix{.trees = false, .children = true, .movable_list_children = false});
  const QuomDoc a = replica();
  const QuomDoc b = replica();
  for (uint64_t round = 0; round < rounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    gen.edit_batch(a);
    if (gen.pick(2) == 0) gen.edit_batch(b);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const QuomDoc fork = b.fork();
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
      EXPECT_TRUE(it != got.end() && it->second == v)
          << name << "\n  import: " << v
          << "\n  fork:   " << (it != got.end() ? debug_string(it->second) : "none");
    }
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(::testing::Test::HasFailure());
    // b sends its own edits back, so that both keep editing one history.
    import_ok(a, exported(b, ExportMode::Updates{a.oplog_vv()}));
  }
}

}  // namespace import_apply_diff_test_local
}  // namespace
}  // namespace quom
