// Random histories of one peer's commits on a text, a map, a list and a movable list: a checkout
// to the version right after any commit shows the values recorded then, from whatever version
// the state shows, and a checkout back to the latest version shows the latest values.
#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/quom/tests/checkout_test_util.h"
#include "quom-internal/quom/tests/doc_test_util.h"
#include "quom-internal/state/list_state.h"
#include "quom-internal/state/movable_list_state.h"

namespace quom {
namespace {
namespace checkout_random_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::doc_test;
using namespace ::quom::checkout_test;
using richtext::PosType;

constexpr PeerID kPeer = 7;

class RandomHistory {
 public:
  RandomHistory(const QuomDoc& doc, uint32_t seed)
      : doc_(doc),
        rng_(seed),
        text_(*doc.try_get_text("t")),
        containers_{text_.attached()->idx, root(doc, "m", ContainerType::Map),
                    root(doc, "l", ContainerType::List),
                    root(doc, "v", ContainerType::MovableList)} {
    versions_.push_back(latest(doc));
    values_.push_back(values_of(doc, containers_));
  }

  // One commit of one to four random edits; records the version and values after it.
  void commit() {
    const uint32_t edits = 1 + roll(4);
    for (uint32_t i = 0; i < edits; ++i) {
      switch (roll(4)) {
        case 0:
          edit_text();
          break;
        case 1:
          edit_map();
          break;
        case 2:
          edit_list();
          break;
        default:
          edit_movable_list();
          break;
      }
    }
    commit_and_renew(doc_);
    versions_.push_back(latest(doc_));
    values_.push_back(values_of(doc_, containers_));
  }

  uint32_t roll(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  const std::vector<Frontiers>& versions() const { return versions_; }
  const std::vector<std::vector<QuomValue>>& values() const { return values_; }
  const std::vector<ContainerIdx>& containers() const { return containers_; }

 private:
  QuomValue next_value() { return QuomValue(static_cast<int64_t>(next_value_++)); }

  void edit_text() {
    const uint64_t len = text_.len_unicode();
    if (len > 0 && roll(3) == 0) {
      const uint64_t pos = roll(static_cast<uint32_t>(len));
      const uint64_t n = 1 + roll(static_cast<uint32_t>(std::min<uint64_t>(len - pos, 3)));
      ASSERT_THAT(text_.delete_(pos, n, PosType::kUnicode), IsOk());
      return;
    }
    std::string inserted(1 + roll(3), 'a');
    for (char& ch : inserted) ch = static_cast<char>('a' + roll(26));
    ASSERT_THAT(text_.insert(roll(static_cast<uint32_t>(len + 1)), inserted, PosType::kUnicode),
                IsOk());
  }

  void edit_map() {
    const std::string key(1, static_cast<char>('a' + roll(4)));
    std::optional<QuomValue> value;
    if (roll(4) != 0) value = next_value();
    edit_in_slot(doc_, containers_[1], map_set(key, value), map_hint(key, value));
  }

  // Positions and ids are read from the state; one peer's local edits leave no dead items, so
  // op positions are visible positions.
  void edit_list() {
    std::optional<std::pair<size_t, ID>> removed;
    size_t len = 0;
    {
      auto state = doc_.inner()->state->lock();
      const ListState& list = *state->store.get_or_create_mut(containers_[2]).as<ListState>();
      len = list.len();
      if (len > 0 && roll(3) == 0) {
        const size_t pos = roll(static_cast<uint32_t>(len));
        removed.emplace(pos, list.get(pos)->id.id());
      }
    }
    if (removed) {
      const DeleteSpan span{static_cast<int64_t>(removed->first), 1};
      edit_in_slot(doc_, containers_[2], RawListOp(DeleteSpanWithId{removed->second, span}),
                   EventHint::DeleteList{span});
      return;
    }
    const size_t pos = roll(static_cast<uint32_t>(len + 1));
    QuomList inserted;
    for (uint32_t k = 1 + roll(2); k > 0; --k) inserted.push_back(next_value());
    const auto n = static_cast<uint32_t>(inserted.size());
    edit_in_slot(doc_, containers_[2], insert_op(std::move(inserted), pos),
                 EventHint::InsertList{n, pos});
  }

  void edit_movable_list() {
    const ContainerIdx idx = containers_[3];
    size_t len = 0;
    std::optional<std::pair<ID, IdLp>> at;  // the item's id and its element's
    std::optional<QuomValue> value;
    const uint32_t dice = roll(10);
    size_t pos = 0;
    {
      auto state = doc_.inner()->state->lock();
      const MovableListState& list = *state->store.get_or_create_mut(idx).as<MovableListState>();
      len = list.len();
      if (len > 0 && dice >= 4) {
        pos = roll(static_cast<uint32_t>(len));
        const auto [elem, element] = *list.get_elem_at_given_pos(pos);
        const btree::LeafHandle leaf = *list.inner().leaf_at(pos, true);
        at.emplace(list.inner().items().get(leaf).id.id(), elem.to_idlp());
        value = element->value;
      }
    }
    if (!at) {
      const size_t where = roll(static_cast<uint32_t>(len + 1));
      QuomList inserted{next_value()};
      edit_in_slot(doc_, idx, insert_op(std::move(inserted), where),
                   EventHint::InsertList{1, where});
      return;
    }
    if (dice < 6) {
      const DeleteSpan span{static_cast<int64_t>(pos), 1};
      edit_in_slot(doc_, idx, RawListOp(DeleteSpanWithId{at->first, span}),
                   EventHint::DeleteList{span});
    } else if (dice < 8) {
      const auto to = static_cast<uint32_t>(roll(static_cast<uint32_t>(len)));
      const auto from = static_cast<uint32_t>(pos);
      edit_in_slot(doc_, idx, RawListOp(RawListOp::Move{from, at->second, to}),
                   EventHint::Move{*value, from, to});
    } else {
      const QuomValue replaced("s" + std::to_string(next_value_++));
      edit_in_slot(doc_, idx, RawListOp(RawListOp::Set{at->second, replaced}),
                   EventHint::SetList{pos, replaced});
    }
  }

  // Filled in place: g++ 12 takes the move of a whole insert for one that reads the text form of
  // its content uninitialised (-Wmaybe-uninitialized).
  static RawListOp insert_op(QuomList values, size_t pos) {
    RawListOp op(RawListOp::Insert{});
    auto& insert = std::get<RawListOp::Insert>(op.variant);
    std::get<QuomList>(insert.content) = std::move(values);
    insert.pos = pos;
    return op;
  }

  QuomDoc doc_;
  std::mt19937 rng_;
  TextHandler text_;
  std::vector<ContainerIdx> containers_;
  std::vector<Frontiers> versions_;
  std::vector<std::vector<QuomValue>> values_;
  int next_value_ = 0;
};

TEST(CheckoutRandom, EveryEarlierVersionShowsTheValuesRecordedAfterItsCommit) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    FixedPeerIds peers({kPeer});
    QuomDoc doc;
    doc.start_auto_commit();
    // Every other seed records events, so that the state also builds the user-facing diffs.
    std::optional<Subscription> events;
    size_t delivered = 0;
    if (seed % 2 == 0) events = doc.subscribe_root([&](const DiffEvent&) { ++delivered; });

    RandomHistory h(doc, seed);
    for (int i = 0; i < 60 && !::testing::Test::HasFatalFailure(); ++i) h.commit();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const size_t last = h.versions().size() - 1;
    const HistoryMark history(doc);
    const std::vector<QuomValue>& latest_values = h.values()[last];

    for (int round = 0; round < 40; ++round) {
      const size_t i = h.roll(static_cast<uint32_t>(last + 1));
      SCOPED_TRACE("version after commit " + std::to_string(i));
      ASSERT_THAT(checkout(doc, h.versions()[i]), IsOk());
      EXPECT_EQ(values_of(doc, h.containers()), h.values()[i]);
      EXPECT_EQ(doc.is_detached(), i != last);
      EXPECT_EQ(state_version(doc), h.versions()[i]);
      if (round % 3 == 0) {
        // From one earlier version straight to another.
        const size_t j = h.roll(static_cast<uint32_t>(last + 1));
        ASSERT_THAT(checkout(doc, h.versions()[j]), IsOk());
        EXPECT_EQ(values_of(doc, h.containers()), h.values()[j]) << "then " << j;
      }
      for (const DocDiff& batch : doc.drop_pending_events()) {
        EXPECT_EQ(batch.by, EventTriggerKind::kCheckout);
        EXPECT_EQ(batch.origin, InternalString("checkout"));
      }
      if (round % 2 == 0) {
        ASSERT_THAT(checkout_to_latest(doc, "back"), IsOk());
        EXPECT_FALSE(doc.is_detached());
      } else {
        // The plain checkout leaves the flag set unless the state was at the latest already.
        const bool moved = state_version(doc) != h.versions()[last];
        ASSERT_THAT(checkout(doc, h.versions()[last]), IsOk());
        EXPECT_EQ(doc.is_detached(), moved);
        doc.inner()->detached.store(false);
        doc.renew_txn_if_auto_commit(std::nullopt);
        (void)doc.drop_pending_events();
      }
      EXPECT_EQ(values_of(doc, h.containers()), latest_values);
      EXPECT_EQ(HistoryMark(doc), history);
    }
    if (seed % 2 == 0) {
      EXPECT_GT(delivered, 0u);
    }

    // Editable again at the latest version: one more commit lands on top of the history, and
    // the version before it still checks out.
    h.commit();
    EXPECT_GT(doc.oplog_vv().get(kPeer), history.vv.get(kPeer));
    ASSERT_THAT(checkout(doc, h.versions()[last]), IsOk());
    EXPECT_EQ(values_of(doc, h.containers()), latest_values);
    ASSERT_THAT(checkout_to_latest(doc, ""), IsOk());
    EXPECT_EQ(values_of(doc, h.containers()), h.values().back());
    (void)doc.drop_pending_events();
  }
}

}  // namespace checkout_random_test_local
}  // namespace
}  // namespace quom
