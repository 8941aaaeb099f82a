#include "quom-common/mergeable.h"

#include <gtest/gtest.h>

namespace quom {
namespace {
namespace mergeable_test_local {

const std::string kPrefix(kMergeablePrefix);

ContainerID normal_map(PeerID peer, Counter counter) {
  return ContainerID::Normal{peer, counter, ContainerType::Map};
}
ContainerID root_map(std::string_view name) {
  return ContainerID::new_root(name, ContainerType::Map);
}
std::string payload_of(const ContainerID& id) {
  std::string_view name = id.as_root()->name.str();
  EXPECT_TRUE(name.starts_with(kMergeablePrefix));
  return std::string(name.substr(kMergeablePrefix.size()));
}

TEST(Mergeable, PrefixBytes) {
  EXPECT_EQ(to_hex(as_bytes(kMergeablePrefix)), "f09fa49d3a");
}

TEST(Mergeable, NamesOfChildren) {
  struct Case {
    std::string_view name;
    ContainerID parent;
    std::string key;
    std::string payload;
  };
  const Case kCases[] = {
      {"normal parent", normal_map(12, 3), "a/b", "@c:3>a\\sb"},
      {"negative counter", normal_map(36, -1), "k", "@10:-1>k"},
      {"smallest counter", normal_map(0, INT32_MIN), "k", "@0:-zik0zk>k"},
      {"largest peer", normal_map(UINT64_MAX, 0), "k", "@3w5e11264sgsf:0>k"},
      {"root parent", root_map("doc"), "x>y", "$doc>x\\>y"},
      {"escaped root name", root_map("a\\b>c"), "\\", "$a\\\\b\\>c>\\\\"},
      {"nul in key", root_map("doc"), std::string("a\0b", 3), "$doc>a\\0b"},
      {"empty key", root_map("doc"), "", "$doc>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ContainerID child = ContainerID::new_mergeable(c.parent, c.key, ContainerType::Text);
    EXPECT_EQ(child.container_type(), ContainerType::Text);
    EXPECT_EQ(payload_of(child), c.payload);
    EXPECT_TRUE(child.is_mergeable());
    EXPECT_TRUE(validate_mergeable_payload(c.payload));
    auto parsed = child.parse_mergeable();
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->parent, c.parent);
    EXPECT_EQ(parsed->key, c.key);
    EXPECT_EQ(parsed->container_type, ContainerType::Text);
  }
}

TEST(Mergeable, NestedMergeableMaps) {
  ContainerID outer = ContainerID::new_mergeable(root_map("doc"), "x>y", ContainerType::Map);
  ContainerID nested = ContainerID::new_mergeable(outer, "k", ContainerType::List);
  EXPECT_EQ(payload_of(nested), "$doc>x\\>y>k");
  auto parsed = nested.parse_mergeable();
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->parent, root_map(kPrefix + "$doc>x\\>y"));
  EXPECT_EQ(parsed->parent, outer);
  EXPECT_EQ(parsed->key, "k");
  EXPECT_EQ(parsed->container_type, ContainerType::List);
  // A Root Map parent whose name only looks mergeable uses the "$" form.
  ContainerID fake = root_map(kPrefix + "not valid");
  EXPECT_EQ(payload_of(ContainerID::new_mergeable(fake, "k", ContainerType::Map)),
            "$" + kPrefix + "not valid>k");
}

TEST(Mergeable, PayloadGrammar) {
  struct Case {
    std::string_view payload;
    bool valid;
  };
  const Case kCases[] = {
      {"@c:3>k", true},
      {"@0:0>k", true},
      {"@0:-zik0zk>k", true},
      {"@0:-zik0zl>k", false},  // magnitude above 2^31
      {"@0:zik0zk>k", false},   // above 2^31 - 1
      {"@0:zik0zj>k", true},
      {"@0:-0>k", false},
      {"@01:1>k", false},
      {"@:1>k", false},
      {"@1:>k", false},
      {"@1>k", false},
      {"@A:1>k", false},
      {"@3w5e11264sgsf:0>k", true},
      {"@3w5e11264sgsg:0>k", false},  // peer beyond 64 bits
      {"$doc>k", true},
      {"$>k", false},
      {"$a\\sb>k", false},  // "\s" is not allowed in a root name
      {"$a\\\\b>k", true},
      {"$a/b>k", false},
      {"doc>k", false},
      {">k", false},
      {"$doc", false},
      {"$doc>a/b", false},
      {"$doc>a\\", false},
      {"$doc>a\\x", false},
      {"$doc>a>b", true},
      {"$doc>a\\s\\0\\>\\\\", true},
      {std::string_view("$doc>a\0", 7), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(validate_mergeable_payload(c.payload), c.valid);
  }
  std::string prefixed_root = "$" + kPrefix + "x>k";
  EXPECT_FALSE(validate_mergeable_payload(prefixed_root));
}

TEST(Mergeable, IsMergeable) {
  EXPECT_FALSE(root_map(kPrefix).is_mergeable());
  EXPECT_FALSE(root_map(kPrefix + "$>k").is_mergeable());
  EXPECT_FALSE(root_map("$doc>k").is_mergeable());
  EXPECT_FALSE(normal_map(1, 2).is_mergeable());
  EXPECT_FALSE(root_map(kPrefix).parse_mergeable().has_value());
  EXPECT_FALSE(normal_map(1, 2).parse_mergeable().has_value());
  EXPECT_TRUE(root_map(kPrefix + "$doc>k").is_mergeable());
}

TEST(Mergeable, Segments) {
  EXPECT_EQ(decode_mergeable_segment("a\\sb"), "a/b");
  EXPECT_EQ(decode_mergeable_segment("a\\0b"), std::string("a\0b", 3));
  EXPECT_EQ(decode_mergeable_segment("\\>\\\\"), ">\\");
  EXPECT_EQ(decode_mergeable_segment("a/b"), std::nullopt);
  EXPECT_EQ(decode_mergeable_segment("a\\"), std::nullopt);
  EXPECT_EQ(decode_mergeable_segment("a\\x"), std::nullopt);
  EXPECT_EQ(decode_mergeable_segment(std::string_view("a\0", 2)), std::nullopt);
  EXPECT_EQ(find_last_mergeable_separator("a>b\\>c>d"), 6u);
  EXPECT_EQ(find_last_mergeable_separator("a\\>b"), std::nullopt);
  EXPECT_EQ(find_last_mergeable_separator("a>b\\"), std::nullopt);
  EXPECT_EQ(find_last_mergeable_separator("ab"), std::nullopt);
  std::string out;
  push_u64_base36(out, 0);
  out += ' ';
  push_u64_base36(out, 35);
  out += ' ';
  push_u64_base36(out, 36);
  EXPECT_EQ(out, "0 z 10");
}

TEST(Mergeable, MarkerChecksumInput) {
  // CRC-32 over "quom.mergeable.marker.v1" 05 80 03 64 6F 63 01 61 02 is 0x93B549CF.
  EXPECT_EQ(mergeable_marker_crc24(root_map("doc"), "a", ContainerType::Text), 0xB549CFu);
  QuomValue marker = mergeable_marker(root_map("doc"), "a", ContainerType::Text);
  EXPECT_EQ(to_hex(marker.get_if<QuomBinaryValue>()->get()), "00514d0102b549cf");
}

TEST(Mergeable, MarkersRoundTripAndForgeriesAreNotMarkers) {
  ContainerID parent = normal_map(12, 3);
  for (ContainerType t : {ContainerType::Map, ContainerType::List, ContainerType::Text,
                          ContainerType::Tree, ContainerType::MovableList}) {
    SCOPED_TRACE(to_string(t));
    QuomValue marker = mergeable_marker(parent, "k", t);
    EXPECT_EQ(parse_mergeable_marker(parent, "k", marker), t);
    EXPECT_EQ(translate_mergeable_marker_value(parent, "k", marker),
              QuomValue(ContainerID::new_mergeable(parent, "k", t)));
    // The same marker under another key or parent is not genuine.
    EXPECT_EQ(parse_mergeable_marker(parent, "j", marker), std::nullopt);
    EXPECT_EQ(parse_mergeable_marker(normal_map(12, 4), "k", marker), std::nullopt);
  }
  Bytes good = mergeable_marker(parent, "k", ContainerType::Text).get_if<QuomBinaryValue>()->get();
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return QuomValue(b);
  };
  const QuomValue kNotMarkers[] = {
      with([](Bytes& b) { b[7] ^= 1; }),                 // wrong checksum
      with([](Bytes& b) { b[4] = 5; }),                  // unknown kind
      with([](Bytes& b) { b[1] = 'q'; }),                // wrong header
      with([](Bytes& b) { b.pop_back(); }),              // 7 bytes
      with([](Bytes& b) { b.push_back(0); }),            // 9 bytes
      QuomValue(std::string(good.begin(), good.end())),  // a String
      QuomValue(),
  };
  for (const QuomValue& v : kNotMarkers) {
    SCOPED_TRACE(debug_string(v));
    EXPECT_EQ(parse_mergeable_marker(parent, "k", v), std::nullopt);
    EXPECT_EQ(translate_mergeable_marker_value(parent, "k", v), v);
  }
  // Kind byte 5 with a checksum computed for Unknown(5) is still refused.
  uint32_t crc = mergeable_marker_crc24(parent, "k", ContainerType::Unknown(5));
  Bytes forged = {0,
                  'Q',
                  'M',
                  1,
                  5,
                  static_cast<uint8_t>(crc >> 16),
                  static_cast<uint8_t>(crc >> 8),
                  static_cast<uint8_t>(crc)};
  EXPECT_EQ(parse_mergeable_marker(parent, "k", QuomValue(forged)), std::nullopt);
}

TEST(MergeableDeathTest, NonMapParentStops) {
  EXPECT_DEATH(ContainerID::new_mergeable(ContainerID::Normal{1, 2, ContainerType::List}, "k",
                                          ContainerType::Map),
               "mergeable child parent must be a map");
}

}  // namespace mergeable_test_local
}  // namespace
}  // namespace quom
