// A movable-list move reaches subscribers as a move, whichever replica made it: the event of the
// local commit and the event of its import elsewhere are the same, and the re-insertion carries
// from_move.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/quom/tests/import_test_util.h"

namespace quom {
namespace {
namespace move_events_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::import_test;

constexpr PeerID kA = 21;
constexpr PeerID kB = 22;

// The movable list's diffs of every batch delivered, as text, and whether each insert of them
// was marked as a move.
struct MoveEvents {
  std::vector<std::string> diffs;
  std::vector<bool> inserts_from_move;
  Subscription sub;
  explicit MoveEvents(const QuomDoc& doc)
      : sub(doc.subscribe_root([this](const DiffEvent& e) {
          for (const ContainerDiff* d : e.events) {
            if (d->id != ContainerID::new_root("ml", ContainerType::MovableList)) continue;
            diffs.push_back(debug_string(d->diff));
            const ListDiff* list = d->diff.as_list();
            ASSERT_NE(list, nullptr);
            for (const auto& item : *list) {
              if (const auto* r = item.as_replace(); r != nullptr && r->value.length() > 0) {
                inserts_from_move.push_back(r->attr.from_move);
              }
            }
          }
        })) {}
};

TEST(MoveEvents, ALocalMoveAndItsImportGiveTheSameMoveEvent) {
  struct Case {
    std::string name;
    std::vector<std::pair<size_t, size_t>> moves;  // one commit, in order
  };
  const std::vector<Case> cases = {
      {"forward", {{0, 3}}},
      {"backward", {{3, 0}}},
      {"to the end", {{1, 4}}},
      {"the child container", {{4, 1}}},
      {"two in one commit", {{0, 2}, {4, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedPeerIds peers({kA, kB});
    const QuomDoc a = replica();
    const QuomDoc b = replica();
    const MovableListHandler list = mlist(a);
    for (const char* v : {"p", "q", "r", "s"}) {
      ASSERT_THAT(list.insert(list.len(), QuomValue(v)), IsOk());
    }
    ASSERT_TRUE(
        list.insert_container(list.len(), *Handler::new_unattached(ContainerType::Map)).ok());
    commit(a);
    import_ok(b, updates_for(a, b));

    const MoveEvents local(a);
    const MoveEvents imported(b);
    const VersionVector before = a.oplog_vv();
    for (const auto& [from, to] : c.moves) ASSERT_THAT(list.mov(from, to), IsOk());
    commit(a);
    import_ok(b, exported(a, ExportMode::Updates{before}));

    ASSERT_EQ(local.diffs.size(), 1u);
    EXPECT_EQ(imported.diffs, local.diffs);
    EXPECT_THAT(local.inserts_from_move, ::testing::Each(true));
    EXPECT_FALSE(local.inserts_from_move.empty());
    EXPECT_EQ(read(b), read(a));
  }
}

}  // namespace move_events_test_local
}  // namespace
}  // namespace quom
