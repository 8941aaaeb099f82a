#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "quom-internal/container/idx.h"

namespace quom {
namespace {
namespace idx_test_local {

TEST(ContainerIdx, BitLayout) {
  struct Case {
    std::string_view name;
    uint32_t index;
    ContainerType type;
    uint32_t raw;
    ContainerType read_back;
  };
  const Case cases[] = {
      {"map fifth", 4, ContainerType::Map, 4, ContainerType::Map},
      {"text third", 2, ContainerType::Text, 0x10000002, ContainerType::Text},
      {"text second", 1, ContainerType::Text, 0x10000001, ContainerType::Text},
      {"list", 7, ContainerType::List, 0x08000007, ContainerType::List},
      {"tree, last index", 0x7FFFFFF, ContainerType::Tree, 0x1FFFFFFF, ContainerType::Tree},
      {"movable list", 0, ContainerType::MovableList, 0x20000000, ContainerType::MovableList},
      {"unknown 9", 3, ContainerType::Unknown(9), 0xC8000003, ContainerType::Unknown(9)},
      // Only the low four bits of an unknown code are kept.
      {"unknown 20", 0, ContainerType::Unknown(20), 0xA0000000, ContainerType::Unknown(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContainerIdx idx = ContainerIdx::from_index_and_type(c.index, c.type);
    EXPECT_EQ(idx.to_u32(), c.raw);
    EXPECT_EQ(idx.to_index(), c.index);
    EXPECT_EQ(idx.get_type(), c.read_back);
    EXPECT_EQ(ContainerIdx::from_u32(c.raw), idx);
  }
  // Without bit 31, kind codes 5 to 15 read back as unknown kinds.
  EXPECT_EQ(ContainerIdx::from_u32(7u << 27).get_type(), ContainerType::Unknown(7));
}

TEST(ContainerIdx, DebugText) {
  EXPECT_EQ(debug_string(ContainerIdx::from_index_and_type(2, ContainerType::Text)),
            "ContainerIdx(Text 2)");
  EXPECT_EQ(debug_string(ContainerIdx::from_index_and_type(3, ContainerType::Unknown(9))),
            "ContainerIdx(Unknown(9) 3)");
}

TEST(ContainerIdxDeathTest, IndexNeverReachesTheKindBits) {
  EXPECT_DEATH((void)ContainerIdx::from_index_and_type(1u << 27, ContainerType::Map),
               "container index does not fit 27 bits");
}

}  // namespace idx_test_local
}  // namespace
}  // namespace quom
