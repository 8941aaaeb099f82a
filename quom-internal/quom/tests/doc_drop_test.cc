#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quom-internal/event/diff_event.h"
#include "quom-internal/quom/tests/doc_test_util.h"

namespace quom {
namespace {
namespace doc_drop_test_local {

using namespace ::quom::doc_test;

// What the root subscriber of a dropped document saw: the document is gone, so its deliveries are
// the only witness of the last commit.
struct Witness {
  std::atomic<int> batches{0};
  std::atomic<int> diffs{0};
};

Subscription watch(const QuomDoc& doc, const std::shared_ptr<Witness>& witness) {
  return doc.subscribe_root([witness](const DiffEvent& event) {
    EXPECT_EQ(event.from.by, EventTriggerKind::kLocal);
    witness->batches.fetch_add(1);
    witness->diffs.fetch_add(static_cast<int>(event.events.size()));
  });
}

TEST(QuomDocDrop, TheLastHandleCommitsPendingEditsAndOneOfTwoDoesNot) {
  auto witness = std::make_shared<Witness>();
  std::optional<QuomDoc> doc{QuomDoc()};
  const std::weak_ptr<QuomDocInner> weak = doc->inner();
  Subscription events = watch(*doc, witness);
  doc->start_auto_commit();
  const ContainerIdx map = root(*doc, "map", ContainerType::Map);
  set_in_slot(*doc, map, "k", QuomValue(1));

  std::optional<QuomDoc> clone = doc;
  std::optional<MapHandler> handle = doc->try_get_map("map");
  doc.reset();
  EXPECT_EQ(witness->batches.load(), 0);
  EXPECT_TRUE(stored_changes(*clone).empty());
  EXPECT_EQ((*clone->inner()->txn->lock())->local_ops().size(), 1u);

  // Container handles count as handles of the document.
  clone.reset();
  EXPECT_EQ(witness->batches.load(), 0);
  EXPECT_FALSE(weak.expired());

  handle.reset();
  EXPECT_EQ(witness->batches.load(), 1);
  EXPECT_EQ(witness->diffs.load(), 1);
  EXPECT_TRUE(weak.expired());
}

TEST(QuomDocDrop, AssigningOverTheLastHandleCommitsToo) {
  auto witness = std::make_shared<Witness>();
  QuomDoc doc;
  const std::weak_ptr<QuomDocInner> weak = doc.inner();
  Subscription events = watch(doc, witness);
  doc.start_auto_commit();
  set_in_slot(doc, root(doc, "map", ContainerType::Map), "k", QuomValue(1));
  doc = QuomDoc();
  EXPECT_EQ(witness->batches.load(), 1);
  EXPECT_TRUE(weak.expired());
}

// Without auto-commit nothing is committed, but the document goes all the same, a transaction in
// its slot included.
TEST(QuomDocDrop, WithoutAutoCommitTheDocumentIsFreed) {
  auto witness = std::make_shared<Witness>();
  std::optional<QuomDoc> doc{QuomDoc()};
  const std::weak_ptr<QuomDocInner> weak = doc->inner();
  Subscription events = watch(*doc, witness);
  {
    auto slot = doc->inner()->txn->lock();
    *slot = open_txn(*doc);
  }
  set_in_slot(*doc, root(*doc, "map", ContainerType::Map), "k", QuomValue(1));
  doc.reset();
  EXPECT_EQ(witness->batches.load(), 0);
  EXPECT_TRUE(weak.expired());
}

// Recorded diffs hold container handles: a child container in a delivered diff must not keep the
// document alive once the delivery is over.
TEST(QuomDocDrop, DeliveredHandlesDoNotKeepTheDocumentAlive) {
  FixedPeerIds peers({7});
  auto witness = std::make_shared<Witness>();
  std::optional<QuomDoc> doc{QuomDoc()};
  const std::weak_ptr<QuomDocInner> weak = doc->inner();
  Subscription events = watch(*doc, witness);
  doc->start_auto_commit();
  const ContainerIdx map = root(*doc, "map", ContainerType::Map);
  set_in_slot(*doc, map, "t", QuomValue(ContainerID::new_normal(ID{7, 0}, ContainerType::Text)));
  commit_and_renew(*doc);
  EXPECT_EQ(witness->batches.load(), 1);
  EXPECT_TRUE(doc->drop_pending_events().empty());
  // A pending child in the last commit too.
  set_in_slot(*doc, map, "u", QuomValue(ContainerID::new_normal(ID{7, 1}, ContainerType::List)));
  doc.reset();
  EXPECT_EQ(witness->batches.load(), 2);
  EXPECT_TRUE(weak.expired());
}

// Two clones dropped at the same moment on two threads: exactly one drop is the last and
// commits, so the pending edit is delivered once and never lost. Both threads wait on one flag,
// so that their drops meet often within a bounded number of rounds (a check of the shared
// pointer's count instead loses the edit in a few percent of them).
TEST(QuomDocDrop, TwoLastHandlesDroppedAtOnceCommitExactlyOnce) {
  constexpr int kRounds = 5000;
  std::optional<QuomDoc> clones[2];
  std::atomic<int> go{0};    // the round the droppers may run
  std::atomic<int> done{0};  // drops finished in this round
  auto dropper = [&](int which) {
    for (int round = 1; round <= kRounds; ++round) {
      while (go.load(std::memory_order_acquire) != round) std::this_thread::yield();
      clones[which].reset();
      done.fetch_add(1, std::memory_order_acq_rel);
    }
  };
  std::thread a(dropper, 0);
  std::thread b(dropper, 1);
  int lost = 0;
  int doubled = 0;
  for (int round = 1; round <= kRounds; ++round) {
    auto witness = std::make_shared<Witness>();
    std::weak_ptr<QuomDocInner> weak;
    std::optional<Subscription> events;
    {
      QuomDoc doc;
      weak = doc.inner();
      events.emplace(watch(doc, witness));
      doc.start_auto_commit();
      set_in_slot(doc, root(doc, "map", ContainerType::Map), "k", QuomValue(int64_t{round}));
      clones[0] = doc;
      clones[1] = std::move(doc);
    }
    done.store(0, std::memory_order_release);
    go.store(round, std::memory_order_release);
    while (done.load(std::memory_order_acquire) != 2) std::this_thread::yield();
    lost += witness->batches.load() == 0;
    doubled += witness->batches.load() > 1;
    EXPECT_TRUE(weak.expired()) << "round " << round;
  }
  a.join();
  b.join();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(doubled, 0);
}

}  // namespace doc_drop_test_local
}  // namespace
}  // namespace quom
