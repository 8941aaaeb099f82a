#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quom-internal/event/diff_event.h"
#include "quom-internal/quom/tests/doc_test_util.h"
#include "quom-internal/subscription/observer.h"

namespace quom {
namespace {
namespace events_test_local {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace ::quom::doc_test;
using namespace std::chrono_literals;

constexpr PeerID kPeer = 7;

// One delivery as a subscriber saw it (the event itself only lives during the call).
struct Seen {
  std::optional<ContainerID> target;
  std::vector<ContainerID> ids;
  std::string origin;
  EventTriggerKind by = EventTriggerKind::kLocal;
  Frontiers from;
  Frontiers to;
};

Seen seen(const DiffEvent& event) {
  Seen out{event.current_target, {},           std::string(event.from.origin.str()), event.from.by,
           event.from.from,      event.from.to};
  for (const ContainerDiff* diff : event.events) out.ids.push_back(diff->id);
  return out;
}

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override { doc_.start_auto_commit(); }

  FixedPeerIds peers_{{kPeer}};
  QuomDoc doc_;
  ContainerIdx map_ = root(doc_, "map", ContainerType::Map);
  ContainerID map_id_ = ContainerID::new_root("map", ContainerType::Map);
  std::vector<Seen> root_seen_;

  void set(std::string_view key, int64_t value) { set_in_slot(doc_, map_, key, QuomValue(value)); }
  Subscription record_root() {
    return doc_.subscribe_root(
        [this](const DiffEvent& event) { root_seen_.push_back(seen(event)); });
  }
};

TEST_F(EventsTest, NothingWithoutARootSubscriptionThenOneLocalBatchPerCommit) {
  set("k", 1);
  commit_and_renew(doc_);
  {
    auto state = doc_.inner()->state->lock();
    EXPECT_FALSE(state->recorder.recording);
    EXPECT_TRUE(state->recorder.pending.empty());
    EXPECT_TRUE(state->recorder.events.empty());
  }

  Subscription events = record_root();
  set("k", 2);
  doc_.set_next_commit_options(CommitOptions().with_origin("typing"));
  commit_and_renew(doc_);
  ASSERT_EQ(root_seen_.size(), 1u);
  const Seen& batch = root_seen_[0];
  EXPECT_EQ(batch.by, EventTriggerKind::kLocal);
  EXPECT_EQ(batch.origin, "typing");
  EXPECT_EQ(batch.target, std::nullopt);
  EXPECT_EQ(batch.from, Frontiers(ID{kPeer, 0}));
  EXPECT_EQ(batch.to, Frontiers(ID{kPeer, 1}));
  EXPECT_THAT(batch.ids, ElementsAre(map_id_));
  // An empty commit delivers nothing.
  commit_and_renew(doc_);
  EXPECT_EQ(root_seen_.size(), 1u);
}

TEST_F(EventsTest, ABatchCommittedDuringADeliveryArrivesAfterTheCallbackReturns) {
  bool inside = false;
  std::vector<std::string> keys;
  Subscription events = doc_.subscribe_root([&](const DiffEvent& event) {
    EXPECT_FALSE(inside) << "a delivery inside a delivery";
    inside = true;
    const MapDiff* diff = event.events.front()->diff.as_map();
    ASSERT_NE(diff, nullptr);
    for (const auto& [key, value] : diff->updated) keys.emplace_back(key.str());
    if (keys.size() == 1) {
      set("second", 2);
      commit_and_renew(doc_);
      EXPECT_EQ(keys.size(), 1u);
    }
    inside = false;
  });
  set("first", 1);
  commit_and_renew(doc_);
  EXPECT_THAT(keys, ElementsAre("first", "second"));
  EXPECT_EQ(doc_.oplog_vv(), (VersionVector{{kPeer, 2}}));
}

TEST_F(EventsTest, ContainerSubscribersGetTheirSubtreeAndRootSubscribersEverything) {
  const ContainerID text_id = ContainerID::new_normal(ID{kPeer, 0}, ContainerType::Text);
  set_in_slot(doc_, map_, "t", QuomValue(text_id));
  commit_and_renew(doc_);
  const ContainerIdx text = *doc_.inner()->arena.id_to_idx(text_id);
  const ContainerIdx list = root(doc_, "list", ContainerType::List);
  const ContainerIdx other = root(doc_, "other", ContainerType::Map);

  Subscription events = record_root();
  std::vector<std::string> order;
  std::vector<Seen> map_seen;
  std::vector<Seen> text_seen;
  int other_calls = 0;
  auto subscribe = [&](ContainerIdx key, EventCallback callback) {
    NewSubscription added = doc_.inner()->observer->subscribe(key, std::move(callback));
    added.activate();
    return std::move(added.subscription);
  };
  // Subscribed text first: the order of delivery is by container index, not by subscription.
  Subscription on_text = subscribe(text, [&](const DiffEvent& event) {
    order.push_back("text");
    text_seen.push_back(seen(event));
  });
  Subscription on_map = subscribe(map_, [&](const DiffEvent& event) {
    order.push_back("map");
    map_seen.push_back(seen(event));
  });
  Subscription on_other = subscribe(other, [&](const DiffEvent&) { ++other_calls; });
  Subscription on_root = doc_.subscribe_root([&](const DiffEvent&) { order.push_back("root"); });

  edit_in_slot(doc_, text, text_insert("hi", 0), insert_hint(0, 2));
  commit_and_renew(doc_);
  EXPECT_THAT(order, ElementsAre("map", "text", "root"));
  ASSERT_EQ(map_seen.size(), 1u);
  EXPECT_EQ(map_seen[0].target, map_id_);
  EXPECT_THAT(map_seen[0].ids, ElementsAre(text_id));
  ASSERT_EQ(text_seen.size(), 1u);
  EXPECT_EQ(text_seen[0].target, text_id);
  EXPECT_THAT(text_seen[0].ids, ElementsAre(text_id));
  ASSERT_EQ(root_seen_.size(), 1u);
  EXPECT_THAT(root_seen_[0].ids, ElementsAre(text_id));

  // A batch that also changes a list outside the map: the map's share is the text alone.
  edit_in_slot(doc_, text, text_insert("!", 2), insert_hint(2, 1));
  edit_in_slot(doc_, list, RawListOp(RawListOp::Insert{QuomList{QuomValue(1)}, 0}),
               EventHint::InsertList{1, 0});
  commit_and_renew(doc_);
  ASSERT_EQ(map_seen.size(), 2u);
  EXPECT_THAT(map_seen[1].ids, ElementsAre(text_id));
  ASSERT_EQ(root_seen_.size(), 2u);
  EXPECT_THAT(root_seen_[1].ids,
              ElementsAre(ContainerID::new_root("list", ContainerType::List), text_id));
  EXPECT_EQ(other_calls, 0);
}

// A container subscriber that commits twice during its delivery: first inside its own map (that
// batch waits for the delivery to end), then elsewhere (delivered at once, to the root). The
// nested delivery must leave the waiting batch queued, in its place, and return.
TEST_F(EventsTest, ABatchWaitingForABusyKeyStaysQueuedWhileAnotherIsDelivered) {
  const ContainerID text_id = ContainerID::new_normal(ID{kPeer, 0}, ContainerType::Text);
  set_in_slot(doc_, map_, "t", QuomValue(text_id));
  commit_and_renew(doc_);
  const ContainerIdx text = *doc_.inner()->arena.id_to_idx(text_id);
  const ContainerIdx other = root(doc_, "other", ContainerType::Map);

  Subscription events = record_root();
  int map_calls = 0;
  NewSubscription on_map = doc_.inner()->observer->subscribe(map_, [&](const DiffEvent&) {
    if (++map_calls > 1) return;
    edit_in_slot(doc_, text, text_insert("x", 0), insert_hint(0, 1));
    commit_and_renew(doc_);
    set_in_slot(doc_, other, "k", QuomValue(1));
    commit_and_renew(doc_);
  });
  on_map.activate();

  edit_in_slot(doc_, text, text_insert("a", 0), insert_hint(0, 1));
  commit_and_renew(doc_);
  EXPECT_EQ(map_calls, 2);
  ASSERT_EQ(root_seen_.size(), 3u);
  const ContainerID other_id = ContainerID::new_root("other", ContainerType::Map);
  EXPECT_THAT(root_seen_[0].ids, ElementsAre(other_id));
  EXPECT_THAT(root_seen_[1].ids, ElementsAre(text_id));
  EXPECT_THAT(root_seen_[2].ids, ElementsAre(text_id));
  EXPECT_EQ(root_seen_[1].to, Frontiers(ID{kPeer, 1}));
  EXPECT_EQ(root_seen_[2].to, Frontiers(ID{kPeer, 2}));
}

TEST_F(EventsTest, DroppedSubscriptionsAreNotCalledAndNewOnesWaitForTheNextBatch) {
  int first_calls = 0;
  int dropped_calls = 0;
  int late_calls = 0;
  std::optional<Subscription> late;
  Subscription first = doc_.subscribe_root([&](const DiffEvent&) {
    ++first_calls;
    if (!late) late.emplace(doc_.subscribe_root([&](const DiffEvent&) { ++late_calls; }));
  });
  std::optional<Subscription> dropped(
      doc_.subscribe_root([&](const DiffEvent&) { ++dropped_calls; }));

  set("k", 1);
  commit_and_renew(doc_);
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(dropped_calls, 1);
  EXPECT_EQ(late_calls, 0);

  dropped.reset();
  set("k", 2);
  commit_and_renew(doc_);
  EXPECT_EQ(first_calls, 2);
  EXPECT_EQ(dropped_calls, 1);
  EXPECT_EQ(late_calls, 1);
}

TEST_F(EventsTest, PeerIdListenersThatAnswerFalseAreRemoved) {
  std::vector<ID> kept;
  std::vector<ID> once;
  Subscription a = doc_.subscribe_peer_id_change([&](const ID& id) {
    kept.push_back(id);
    return true;
  });
  Subscription b = doc_.subscribe_peer_id_change([&](const ID& id) {
    once.push_back(id);
    return false;
  });
  doc_.renew_peer_id();
  doc_.renew_peer_id();
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(once.size(), 1u);
}

TEST_F(EventsTest, EmitEventsDeliversAndDropPendingEventsTakesTheRecordedBatches) {
  Subscription events = record_root();
  // The slot's transaction is committed and not renewed, so that one can open outside the slot;
  // without the document's callback, its commit leaves the batch recorded.
  { auto [pending, slot] = doc_.commit_internal(CommitOptions{}, false); }
  auto commit_outside_the_slot = [&](std::string_view key) {
    Transaction txn = open_txn(doc_);
    ASSERT_TRUE(
        txn.apply_local_op(map_, map_set(key, QuomValue(1)), map_hint(key, QuomValue(1)), doc_)
            .ok());
    ASSERT_TRUE(txn._commit().ok());
  };
  commit_outside_the_slot("a");
  std::vector<DocDiff> dropped = doc_.drop_pending_events();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].diff.size(), 1u);
  EXPECT_THAT(doc_.drop_pending_events(), IsEmpty());
  EXPECT_THAT(root_seen_, IsEmpty());

  commit_outside_the_slot("b");
  doc_.emit_events();
  ASSERT_EQ(root_seen_.size(), 1u);
  EXPECT_EQ(root_seen_[0].from, Frontiers(ID{kPeer, 0}));
  EXPECT_EQ(root_seen_[0].to, Frontiers(ID{kPeer, 1}));
  EXPECT_THAT(doc_.drop_pending_events(), IsEmpty());
  doc_.renew_txn_if_auto_commit(std::nullopt);
}

// Map writes through the handle keep one hint per run of writes; the events they give equal those
// of one hint per write, across overwrites, deletions, two maps and text edits between them.
TEST_F(EventsTest, MapWritesInARunGiveTheEventsOfOneHintPerWrite) {
  struct Write {
    std::string_view map;  // "" for a text insertion of `key`
    std::string_view key;
    std::optional<QuomValue> value;
  };
  const std::vector<std::vector<Write>> commits = {
      {{"map", "a", QuomValue(1)}, {"map", "b", QuomValue("x")}, {"map", "a", QuomValue(2)}},
      {{"map", "b", std::nullopt},
       {"other", "c", QuomValue(true)},
       {"map", "d", QuomValue(3.5)},
       {"", "hi", std::nullopt},
       {"map", "e", QuomValue(4)},
       {"other", "c", std::nullopt},
       {"map", "a", std::nullopt}},
  };
  auto events_of = [&](bool through_handles) {
    QuomDoc doc;
    doc.start_auto_commit();
    std::vector<std::string> seen;
    Subscription events = doc.subscribe_root([&](const DiffEvent& event) {
      for (const ContainerDiff* diff : event.events) {
        seen.push_back(to_string(diff->id) + " " + debug_string(diff->diff));
      }
    });
    for (const std::vector<Write>& writes : commits) {
      for (const Write& w : writes) {
        if (w.map.empty()) {
          EXPECT_TRUE(doc.try_get_text("text")->insert(0, w.key, richtext::PosType::kUnicode).ok());
        } else if (through_handles) {
          const MapHandler map = *doc.try_get_map(w.map);
          EXPECT_TRUE(
              (w.value ? map.insert_without_skipping(w.key, *w.value) : map.delete_(w.key)).ok());
        } else {
          edit_in_slot(doc, root(doc, w.map, ContainerType::Map), map_set(w.key, w.value),
                       map_hint(w.key, w.value));
        }
      }
      commit_and_renew(doc);
    }
    return seen;
  };
  const std::vector<std::string> per_write = events_of(false);
  EXPECT_EQ(per_write.size(), 4u) << "one diff per container and commit";
  EXPECT_EQ(events_of(true), per_write);
}

// Deliveries of one document to one key take turns across threads: the second thread retries
// every 10 ms until the first is done. Another document's deliveries do not wait.
TEST(EventThreads, OneKeyTakesTurnsAndTwoDocumentsDoNot) {
  EXPECT_EQ(kEmitRetryInterval, 10ms);
  QuomDoc doc;
  QuomDoc other;
  doc.start_auto_commit();
  other.start_auto_commit();
  const ContainerIdx map = root(doc, "map", ContainerType::Map);
  const ContainerIdx other_map = root(other, "map", ContainerType::Map);

  std::mutex log_mutex;
  std::vector<std::string> log;
  auto note = [&](std::string entry) {
    std::lock_guard lock(log_mutex);
    log.push_back(std::move(entry));
  };
  std::promise<void> first_inside;
  std::promise<void> release_first;
  std::shared_future<void> released = release_first.get_future().share();
  std::atomic<int> calls{0};
  Subscription events = doc.subscribe_root([&](const DiffEvent&) {
    if (calls.fetch_add(1) == 0) {
      note("first in");
      first_inside.set_value();
      released.wait();
      note("first out");
    } else {
      note("second in");
    }
  });
  std::atomic<bool> other_delivered{false};
  Subscription other_events =
      other.subscribe_root([&](const DiffEvent&) { other_delivered.store(true); });

  std::thread first([&] {
    set_in_slot(doc, map, "a", QuomValue(1));
    commit_and_renew(doc);
  });
  first_inside.get_future().wait();
  std::thread second([&] {
    set_in_slot(doc, map, "b", QuomValue(2));
    commit_and_renew(doc);
  });
  // The other document delivers while the first delivery of `doc` is held.
  set_in_slot(other, other_map, "c", QuomValue(3));
  commit_and_renew(other);
  EXPECT_TRUE(other_delivered.load());

  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls.load(), 1);
  release_first.set_value();
  first.join();
  second.join();
  EXPECT_THAT(log, ElementsAre("first in", "first out", "second in"));
}

}  // namespace events_test_local
}  // namespace
}  // namespace quom
