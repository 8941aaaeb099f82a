#include "quom-common/container_id.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "base/testing/result_matchers.h"
#include "quom-common/error.h"
#include "quom-common/tests/alloc_counter.h"

namespace quom {
namespace {
namespace container_id_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOkAndHolds;

ContainerID root(std::string_view name, ContainerType t) {
  return ContainerID::new_root(name, t);
}
ContainerID normal(PeerID peer, Counter counter, ContainerType t) {
  return ContainerID::Normal{peer, counter, t};
}

TEST(ContainerType, BothNumberings) {
  struct Case {
    ContainerType type;
    uint8_t byte_code;
    uint8_t declaration_index;
    std::string_view text;
  };
  const Case kCases[] = {
      {ContainerType::Text, 2, 0, "Text"}, {ContainerType::Map, 0, 1, "Map"},
      {ContainerType::List, 1, 2, "List"}, {ContainerType::MovableList, 4, 3, "MovableList"},
      {ContainerType::Tree, 3, 4, "Tree"}, {ContainerType::Unknown(9), 9, 9, "Unknown(9)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.type.to_byte_code(), c.byte_code);
    EXPECT_EQ(c.type.to_declaration_index(), c.declaration_index);
    EXPECT_EQ(ContainerType::from_byte_code(c.byte_code), c.type);
    EXPECT_EQ(ContainerType::from_declaration_index(c.declaration_index), c.type);
    EXPECT_EQ(to_string(c.type), c.text);
    EXPECT_EQ(debug_string(c.type), c.text);
  }
  EXPECT_NE(ContainerType::Unknown(9), ContainerType::Unknown(10));
}

TEST(ContainerType, TryFrom) {
  struct Case {
    std::string_view text;
    std::optional<ContainerType> type;  // absent: fails with the message below
    std::string_view message;
  };
  const std::string kUnknown = ". The valid options are Map|List|Text|Tree|MovableList.";
  const Case kCases[] = {
      {"Text", ContainerType::Text, ""},
      {"text", ContainerType::Text, ""},
      {"map", ContainerType::Map, ""},
      {"List", ContainerType::List, ""},
      {"tree", ContainerType::Tree, ""},
      {"MovableList", ContainerType::MovableList, ""},
      {"movableList", ContainerType::MovableList, ""},
      {"Unknown(7)", ContainerType::Unknown(7), ""},
      {"Unknown(2)", ContainerType::Text, ""},
      {"anything(+255)", ContainerType::Unknown(255), ""},
      {"(0)", ContainerType::Map, ""},
      {"movablelist", std::nullopt, "Unknown container type \"movablelist\""},
      {"", std::nullopt, "Unknown container type \"\""},
      {"(300)", std::nullopt, "Unknown container type \"(300)\""},
      {"x()", std::nullopt, "Unknown container type \"x()\""},
      {"Te(xt", std::nullopt, "Unknown container type \"Te(xt\""},
      {"a(-1)", std::nullopt, "Unknown container type \"a(-1)\""},
      {"a(1 )", std::nullopt, "Unknown container type \"a(1 )\""},
      {"Map)", std::nullopt, "Invalid container type string \"Map)\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    if (c.type) {
      EXPECT_THAT(ContainerType::try_from(c.text), IsOkAndHolds(*c.type));
    } else {
      std::string message(c.message);
      if (message.starts_with("Unknown")) message += kUnknown;
      EXPECT_THAT(ContainerType::try_from(c.text),
                  IsErr(QuomError(QuomError::DecodeError{message})));
    }
  }
}

TEST(ContainerID, TextAndDebugForms) {
  struct Case {
    ContainerID id;
    std::string_view text;
    std::string_view debug;
  };
  const Case kCases[] = {
      {root("body", ContainerType::Text), "cid:root-body:Text", "Root(\"body\" Text)"},
      {root("a:b", ContainerType::Map), "cid:root-a:b:Map", "Root(\"a:b\" Map)"},
      {root("a long root name", ContainerType::Tree), "cid:root-a long root name:Tree",
       "Root(\"a long root name\" Tree)"},
      {normal(12, 3, ContainerType::Map), "cid:3@12:Map", "Normal(Map 3@12)"},
      {normal(0, -1, ContainerType::MovableList), "cid:-1@0:MovableList",
       "Normal(MovableList -1@0)"},
      {normal(12, 3, ContainerType::Unknown(7)), "cid:3@12:Unknown(7)", "Normal(Unknown(7) 3@12)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_string(c.id), c.text);
    EXPECT_EQ(debug_string(c.id), c.debug);
    EXPECT_EQ(ContainerID::try_from(c.text), c.id);  // round trip
  }
}

TEST(ContainerID, TryFromText) {
  EXPECT_EQ(ContainerID::try_from("cid:3@12:unknown(7)"), normal(12, 3, ContainerType::Unknown(7)));
  EXPECT_EQ(ContainerID::try_from("cid:root-x::Map"), root("x:", ContainerType::Map));
  const std::string_view kRefused[] = {
      "cid:root-:Map",
      "cid:3@12:Map:x",
      "cid:3@12",
      "3@12:Map",
      "cid:root-body",
      "cid:root-body:",
      "cid:x@12:Map",
      "cid:3@12:Maps",
      "CID:3@12:Map",
      "cid:root-a:movablelist",
      "",
  };
  for (std::string_view text : kRefused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ContainerID::try_from(text), std::nullopt);
  }
}

TEST(ContainerID, ByteFormGoldenBytes) {
  struct Case {
    ContainerID id;
    std::string_view hex;
  };
  const Case kCases[] = {
      {normal(1, -1, ContainerType::Text), "02 0100000000000000 ffffffff"},
      {root("x", ContainerType::Map), "80 01 78"},
      {normal(12, 3, ContainerType::Unknown(9)), "09 0c00000000000000 03000000"},
      {root("body", ContainerType::MovableList), "84 04 626f6479"},
      {root("", ContainerType::Tree), "83 00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(to_string(c.id));
    Bytes expected = hex_bytes(c.hex);
    EXPECT_EQ(c.id.to_bytes(), expected);
    EXPECT_THAT(ContainerID::try_from_bytes(expected), IsOkAndHolds(c.id));
    EXPECT_EQ(ContainerID::from_bytes(expected), c.id);
  }
}

// The byte form is the key of every lookup of a stored container: a normal id's is made whole.
TEST(ContainerID, NormalByteFormIsOneAllocation) {
  const ContainerID id = normal(0x1234567890, 77, ContainerType::Map);
  const size_t before = ::quom::testing::thread_allocations();
  const Bytes bytes = id.to_bytes();
  EXPECT_EQ(::quom::testing::thread_allocations(), before + 1);
  EXPECT_EQ(bytes.size(), 13u);
}

TEST(ContainerID, ByteFormRefusals) {
  const std::string_view kRefused[] = {
      "",                                 // empty
      "02 0100000000000000 ffffff",       // 12 bytes
      "02 0100000000000000 ffffffff 00",  // 14 bytes
      "80 02 78",                         // name shorter than its length
      "80 01 7878",                       // name longer than its length
      "80",                               // no length
      "80 ff",                            // length does not terminate
      "80 ffffffffffffffffff7f",          // length overflows 64 bits
      "80 02 c328",                       // not UTF-8
  };
  const QuomError kError = QuomError::DecodeError{"Decode container id failed"};
  for (std::string_view hex : kRefused) {
    SCOPED_TRACE(hex);
    EXPECT_THAT(ContainerID::try_from_bytes(hex_bytes(hex)), IsErr(kError));
  }
}

TEST(ContainerID, UnknownKindsSurviveBothForms) {
  ContainerID id = normal(5, 6, ContainerType::Unknown(9));
  EXPECT_EQ(id.to_bytes()[0], 9);
  EXPECT_THAT(ContainerID::try_from_bytes(id.to_bytes()), IsOkAndHolds(id));
  Bytes compact = to_compact_bytes(id);
  EXPECT_EQ(compact.back(), 9);
  EXPECT_THAT(from_compact_bytes<ContainerID>(compact), IsOkAndHolds(id));
  // A code of 128 or more sets the root bit of the byte form: it does not come back as written.
  ContainerID high = normal(5, 6, ContainerType::Unknown(200));
  auto back = ContainerID::try_from_bytes(high.to_bytes());
  EXPECT_FALSE(back.ok() && *back == high);
}

TEST(ContainerID, CompactForm) {
  struct Case {
    ContainerID id;
    std::string_view hex;
  };
  const Case kCases[] = {
      {root("body", ContainerType::Text), "00 04626f6479 00"},
      {normal(12, 3, ContainerType::Map), "01 0c 06 01"},
      {normal(1, -1, ContainerType::Tree), "01 01 01 04"},
      {root("list", ContainerType::List), "00 046c697374 02"},
      {root("m", ContainerType::MovableList), "00 016d 03"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(to_string(c.id));
    EXPECT_EQ(to_hex(to_compact_bytes(c.id)), to_hex(hex_bytes(c.hex)));
    EXPECT_THAT(from_compact_bytes<ContainerID>(hex_bytes(c.hex)), IsOkAndHolds(c.id));
  }
  EXPECT_THAT(from_compact_bytes<ContainerID>(hex_bytes("02 0c 06 01")),
              IsErr(DecodeFailure::kShape));
  EXPECT_THAT(from_compact_bytes<ContainerID>(hex_bytes("01 0c 06")),
              IsErr(DecodeFailure::kUnexpectedEnd));
  EXPECT_THAT(from_compact_bytes<ContainerID>(hex_bytes("00 02 c328 00")),
              IsErr(DecodeFailure::kBadText));
  // A long root name read back is interned.
  auto long_name =
      from_compact_bytes<ContainerID>(to_compact_bytes(root("long root name", ContainerType::Map)));
  ASSERT_TRUE(long_name.ok());
  EXPECT_FALSE(long_name->as_root()->name.is_inline());
}

TEST(ContainerID, EqualityAndHash) {
  std::unordered_set<ContainerID> set{
      root("body", ContainerType::Text), root("body", ContainerType::Map),
      normal(12, 3, ContainerType::Map), normal(12, 3, ContainerType::Unknown(7)),
      normal(12, 4, ContainerType::Map)};
  EXPECT_EQ(set.size(), 5u);
  std::string built = "bo";
  built += "dy";
  EXPECT_EQ(set.count(root(built, ContainerType::Text)), 1u);
  EXPECT_EQ(set.count(normal(12, 3, ContainerType::Unknown(8))), 0u);
  EXPECT_NE(root("x", ContainerType::Map), normal(0, 0, ContainerType::Map));
}

TEST(ContainerID, ErrorsPrintContainerIds) {
  QuomError deleted = QuomError::ContainerDeleted(normal(12, 3, ContainerType::Map));
  EXPECT_EQ(to_string(deleted),
            "The container cid:3@12:Map is deleted. You cannot apply the op on a deleted "
            "container.");
  EXPECT_EQ(debug_string(deleted), "ContainerDeleted { container: Normal(Map 3@12) }");
  QuomError missing = QuomError::ContainersNotFound(
      {normal(12, 3, ContainerType::Map), root("body", ContainerType::Text)});
  EXPECT_EQ(to_string(missing),
            "The containers [Normal(Map 3@12), Root(\"body\" Text)] are not found in the doc");
  EXPECT_EQ(debug_string(missing),
            "ContainersNotFound { containers: [Normal(Map 3@12), Root(\"body\" Text)] }");
  EXPECT_EQ(to_string(QuomError::ContainersNotFound({})),
            "The containers [] are not found in the doc");
  EXPECT_EQ(deleted, QuomError(QuomError::ContainerDeleted(normal(12, 3, ContainerType::Map))));
  EXPECT_NE(deleted, QuomError(QuomError::ContainerDeleted(normal(12, 4, ContainerType::Map))));
  // Converted to an export error, the message travels as InternalError's text.
  EXPECT_EQ(QuomEncodeError::from(deleted),
            QuomEncodeError(QuomEncodeError::InternalError{to_string(deleted)}));
}

}  // namespace container_id_test_local
}  // namespace
}  // namespace quom
