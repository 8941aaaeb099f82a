#include "quom-internal/txn/container_hints.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quom {
namespace {
namespace container_hints_test_local {

ContainerIdx text(uint32_t index) {
  return ContainerIdx::from_index_and_type(index, ContainerType::Text);
}

// One transaction's touches: per touch, the container's index and the hint's position.
using Round = std::vector<std::pair<uint32_t, uint32_t>>;

// The lists a round leaves, per container in order of first touch.
std::vector<std::pair<uint32_t, std::vector<uint32_t>>> expected_lists(const Round& round) {
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> out;
  for (const auto& [index, pos] : round) {
    auto it = out.begin();
    while (it != out.end() && it->first != index) ++it;
    if (it == out.end()) it = out.insert(out.end(), {index, {}});
    it->second.push_back(pos);
  }
  return out;
}

// Reused across transactions, the lists hold each transaction's hints only, whether the one
// before touched one container, a few, or enough for the index, and whatever it touched next.
TEST(ContainerHints, AClearedListHoldsOnlyTheNextTransactionsHints) {
  Round many;
  for (uint32_t i = 0; i < 11; ++i) many.push_back({20 + i, i});
  many.push_back({22, 99});  // a container found again through the index
  Round bulk;
  for (uint32_t i = 0; i < 500; ++i) bulk.push_back({100 + i, i});
  const std::vector<Round> rounds = {
      {{1, 0}, {1, 1}},
      {{2, 5}},                    // one container after another single one
      {{2, 6}, {3, 7}, {2, 8}},    // the cleared entry's container again, then another
      {{4, 9}},                    // one container after a few
      many,                        // past the index threshold
      {{20, 1}},                   // one container after the index
      {{21, 2}, {5, 3}, {21, 4}},  // a few after one that came from the index
      {},
      {{6, 0}},
      bulk,                // a bulk load's many containers
      {{101, 7}, {7, 8}},  // after its storage went
      bulk,
  };
  ContainerHints hints;
  std::vector<uint32_t> seen;
  for (size_t r = 0; r < rounds.size(); ++r) {
    SCOPED_TRACE(r);
    hints.clear();
    EXPECT_TRUE(hints.empty());
    for (const auto& [index, pos] : rounds[r]) {
      hints[text(index)].push_back(EventHint::InsertText{pos, 1, 1, {}});
    }
    const auto expected = expected_lists(rounds[r]);
    ASSERT_EQ(hints.size(), expected.size());
    size_t at = 0;
    for (const auto& [idx, list] : hints) {
      EXPECT_EQ(idx, text(expected[at].first));
      std::vector<uint32_t> positions;
      for (const EventHint& hint : list) {
        positions.push_back(hint.get_if<EventHint::InsertText>()->pos);
      }
      EXPECT_EQ(positions, expected[at].second);
      ++at;
    }
    for (uint32_t index : seen) {
      bool touched = false;
      for (const auto& [i, list] : expected) touched = touched || i == index;
      EXPECT_EQ(hints.contains(text(index)), touched) << index;
    }
    for (const auto& [index, pos] : rounds[r]) seen.push_back(index);
  }
}

// A bulk load touches every container it makes: what it leaves must not stay with the document
// for each later transaction, which touches a few.
TEST(ContainerHints, ABulkLoadsStorageIsNotKept) {
  ContainerHints hints;
  for (uint32_t i = 0; i < 2; ++i) hints[text(i)].push_back(EventHint::InsertText{i, 1, 1, {}});
  hints.clear();
  EXPECT_EQ(hints.kept(), 2u) << "a few containers keep their lists";
  for (uint32_t i = 0; i < 5000; ++i) hints[text(i)].push_back(EventHint::InsertText{i, 1, 1, {}});
  hints.clear();
  EXPECT_LT(hints.kept(), 100u);
}

}  // namespace container_hints_test_local
}  // namespace
}  // namespace quom
