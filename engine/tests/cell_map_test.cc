#include "engine/cell_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace tessavant::engine::sheet {
namespace {
namespace cell_map_test_local {

using Map = BasicCellMap<std::string>;
using Model = std::map<Address, std::string>;

std::vector<std::pair<Address, std::string>> entries(const Map& map) {
  return {map.begin(), map.end()};
}

std::vector<std::pair<Address, std::string>> entries(const Model& model) {
  return {model.begin(), model.end()};
}

// Random edits on a small grid, mostly out of order, against std::map: the same entries in the
// same order after each, the same answers to every lookup.
TEST(CellMap, ActsAsAnOrderedMap) {
  std::mt19937 rng(7);
  auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
  auto address = [&] { return Address{pick(6), pick(6)}; };
  Map map;
  Model model;
  for (int step = 0; step < 3000; ++step) {
    const Address at = address();
    const std::string value = std::to_string(step);
    switch (pick(7)) {
      case 0:
        map[at] = value;
        model[at] = value;
        break;
      case 1:
        EXPECT_EQ(map.try_emplace(at, value).second, model.try_emplace(at, value).second);
        break;
      case 2:
        EXPECT_EQ(map.insert_or_assign(at, value).second, model.insert_or_assign(at, value).second);
        break;
      case 3:
        EXPECT_EQ(map.erase(at), model.erase(at));
        break;
      case 4: {
        // A batch in any order, an address perhaps given twice or already held.
        std::vector<std::pair<Address, std::string>> batch;
        for (uint32_t i = pick(12); i > 0; --i) {
          const Address in = address();
          batch.emplace_back(in, value + "." + std::to_string(i));
          model.try_emplace(in, batch.back().second);
        }
        map.insert(std::move(batch));
        break;
      }
      case 5: {
        const auto found = map.find(at);
        if (found != map.end()) {
          const auto next = map.erase(found);
          const auto model_next = model.erase(model.find(at));
          EXPECT_EQ(next == map.end(), model_next == model.end());
          if (next != map.end()) {
            EXPECT_EQ(next->first, model_next->first);
          }
        }
        break;
      }
      case 6:
        if (pick(20) == 0) {
          map.clear();
          model.clear();
        }
        break;
    }
    ASSERT_EQ(entries(map), entries(model)) << "step " << step;
    const Address probe = address();
    EXPECT_EQ(map.contains(probe), model.contains(probe));
    EXPECT_EQ(map.count(probe), model.count(probe));
    const auto bound = map.lower_bound(probe);
    const auto model_bound = model.lower_bound(probe);
    ASSERT_EQ(bound == map.end(), model_bound == model.end());
    if (bound != map.end()) {
      EXPECT_EQ(bound->first, model_bound->first);
      EXPECT_EQ(bound->second, model_bound->second);
    }
    if (!model.empty()) {
      EXPECT_EQ(map.rbegin()->first, model.rbegin()->first);
    }
  }
}

TEST(CellMap, ListKeepsTheFirstEntryOfAnAddress) {
  const Map map{{{0, 1}, "b1"}, {{0, 0}, "a1"}, {{0, 1}, "again"}, {{2, 0}, "a3"}};
  EXPECT_EQ(entries(map), entries(Model{{{0, 1}, "b1"}, {{0, 0}, "a1"}, {{2, 0}, "a3"}}));
  EXPECT_EQ(map.at({0, 1}), "b1");
  EXPECT_EQ(map, (Map{{{2, 0}, "a3"}, {{0, 0}, "a1"}, {{0, 1}, "b1"}}));
  EXPECT_NE(map, (Map{{{2, 0}, "a3"}, {{0, 0}, "a1"}, {{0, 1}, "again"}}));
}

}  // namespace cell_map_test_local
}  // namespace
}  // namespace tessavant::engine::sheet
