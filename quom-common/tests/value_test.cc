#include "quom-common/value.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <limits>

#include "base/testing/result_matchers.h"

namespace quom {
namespace {
namespace value_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOkAndHolds;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(QuomValue, Equality) {
  struct Case {
    std::string_view name;
    QuomValue a, b;
    bool equal;
  };
  const Case kCases[] = {
      {"null", QuomValue(), QuomValue(), true},
      {"NaN equals NaN", kNaN, -kNaN, true},
      {"0.0 equals -0.0", 0.0, -0.0, true},
      {"double is not i64", 1.0, 1, false},
      {"bool", true, true, true},
      {"bool differs", true, false, false},
      {"i64", int64_t{-3}, -3, true},
      {"string", "abc", std::string("abc"), true},
      {"string differs", "abc", "abd", false},
      {"string is not binary", "a", Bytes{'a'}, false},
      {"binary", Bytes{1, 2}, Bytes{1, 2}, true},
      {"list order matters", QuomList{1, 2}, QuomList{2, 1}, false},
      {"list", QuomList{1, "x", QuomList{}}, QuomList{1, "x", QuomList{}}, true},
      {"list length", QuomList{1}, QuomList{1, 1}, false},
      {"map insertion order does not matter", QuomMap{{"a", 1}, {"b", 2}},
       QuomMap{{"b", 2}, {"a", 1}}, true},
      {"map value differs", QuomMap{{"a", 1}}, QuomMap{{"a", 2}}, false},
      {"map key differs", QuomMap{{"a", 1}}, QuomMap{{"b", 1}}, false},
      {"nested NaN", QuomList{QuomMap{{"x", kNaN}}}, QuomList{QuomMap{{"x", kNaN}}}, true},
      {"container", ContainerID::new_root("body", ContainerType::Text),
       ContainerID::new_root("body", ContainerType::Text), true},
      {"container kind differs", ContainerID::new_root("body", ContainerType::Text),
       ContainerID::new_root("body", ContainerType::Map), false},
      {"empty list default vs built", QuomListValue(), QuomList{}, true},
      {"empty list is not empty map", QuomList{}, QuomMap{}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(QuomValue, DebugForm) {
  struct Case {
    QuomValue value;
    std::string_view debug;
  };
  const Case kCases[] = {
      {QuomValue(), "Null"},
      {true, "Bool(true)"},
      {1.5, "Double(1.5)"},
      {1.0, "Double(1.0)"},
      {-0.0, "Double(-0.0)"},
      {kNaN, "Double(NaN)"},
      {1e16, "Double(1e16)"},
      {1.5e-7, "Double(1.5e-7)"},
      {123456.0, "Double(123456.0)"},
      {-3, "I64(-3)"},
      {Bytes{1, 2}, "Binary(QuomBinaryValue([1, 2]))"},
      {"abc", "String(QuomStringValue(\"abc\"))"},
      {"a\"b\n", "String(QuomStringValue(\"a\\\"b\\n\"))"},
      {QuomList{1, QuomValue()}, "List(QuomListValue([I64(1), Null]))"},
      {QuomMap{{"k", false}}, "Map(QuomMapValue({\"k\": Bool(false)}))"},
      {QuomMap{{"b", 1}, {"a", 2}}, "Map(QuomMapValue({\"a\": I64(2), \"b\": I64(1)}))"},
      {ContainerID::new_root("body", ContainerType::Text), "Container(Root(\"body\" Text))"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(debug_string(c.value), c.debug);
  }
}

TEST(QuomValue, CopiesShareAndMakeMutCopiesOnlyWhenShared) {
  QuomMapValue a(QuomMap{{"k", 1}, {"list", QuomList{1, 2}}});
  QuomMapValue b = a;
  EXPECT_TRUE(a.ptr_eq(b));
  b.make_mut()["k"] = 2;
  EXPECT_FALSE(a.ptr_eq(b));
  EXPECT_EQ(a.get().at("k"), QuomValue(1));
  EXPECT_EQ(b.get().at("k"), QuomValue(2));
  // The copy's values are shared copies of the original's.
  EXPECT_TRUE(a.get().at("list").get_if<QuomListValue>()->ptr_eq(
      *b.get().at("list").get_if<QuomListValue>()));
  // Alone, make_mut changes in place.
  const QuomMap* before = &b.get();
  b.make_mut()["z"] = true;
  EXPECT_EQ(&b.get(), before);

  QuomStringValue s(std::string("text"));
  QuomStringValue t = s;
  t.make_mut() += "!";
  EXPECT_EQ(s.str(), "text");
  EXPECT_EQ(t.str(), "text!");
  EXPECT_EQ(std::move(t).unwrap(), "text!");
  QuomStringValue u = s;
  EXPECT_EQ(std::move(u).unwrap(), "text");  // shared: a copy
  EXPECT_EQ(s.str(), "text");

  QuomListValue list(QuomList{1});
  CowPtr<QuomList> arc = QuomListValue(list).into_arc();
  EXPECT_EQ(arc.use_count(), 2u);
  EXPECT_EQ((*arc)[0], QuomValue(1));
}

TEST(QuomValue, DefaultValueOfEachKind) {
  EXPECT_EQ(debug_string(ContainerType::Text.default_value()), "String(QuomStringValue(\"\"))");
  EXPECT_EQ(debug_string(ContainerType::Map.default_value()), "Map(QuomMapValue({}))");
  for (ContainerType t : {ContainerType::List, ContainerType::MovableList, ContainerType::Tree}) {
    EXPECT_EQ(debug_string(t.default_value()), "List(QuomListValue([]))");
  }
  EXPECT_TRUE(ContainerType::Unknown(9).default_value().is_null());
}

TEST(QuomValueCompact, GoldenBytes) {
  struct Case {
    QuomValue value;
    std::string_view hex;
  };
  const Case kCases[] = {
      {Bytes{0xAB}, "08 01 ab"},
      {"hi", "04 02 6869"},
      {true, "01 01"},
      {-1, "03 01"},
      {QuomList{QuomValue()}, "05 01 00"},
      {QuomMap{}, "06 00"},
      {1.0, "02 000000000000f03f"},
      {QuomValue(), "00"},
      {QuomMap{{"b", 1}, {"a", QuomList{}}}, "06 02 0161 0500 0162 0302"},
      {ContainerID(ContainerID::Normal{12, 3, ContainerType::Map}), "07 01 0c 06 01"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(debug_string(c.value));
    Bytes expected = hex_bytes(c.hex);
    EXPECT_EQ(to_hex(to_compact_bytes(c.value)), to_hex(expected));
    EXPECT_THAT(from_compact_bytes<QuomValue>(expected), IsOkAndHolds(c.value));
  }
}

TEST(QuomValueCompact, ReaderEdgeCases) {
  // -0.0 keeps its sign; a repeated map key keeps the last value.
  auto zero = from_compact_bytes<QuomValue>(hex_bytes("02 0000000000000080"));
  ASSERT_TRUE(zero.ok());
  EXPECT_TRUE(std::signbit(*zero->get_if<double>()));
  EXPECT_THAT(from_compact_bytes<QuomValue>(hex_bytes("06 02 0161 0302 0161 0304")),
              IsOkAndHolds(QuomValue(QuomMap{{"a", 2}})));
  struct Case {
    std::string_view name;
    std::string_view hex;
    DecodeFailure failure;
  };
  const Case kCases[] = {
      {"unknown index", "09", DecodeFailure::kShape},
      {"empty", "", DecodeFailure::kUnexpectedEnd},
      {"bad bool", "01 02", DecodeFailure::kBadBool},
      {"bad text", "04 01 ff", DecodeFailure::kBadText},
      {"forged count", "05 80d0acf30e 00 00 00", DecodeFailure::kUnexpectedEnd},
      {"short binary", "08 05 0102", DecodeFailure::kUnexpectedEnd},
      {"map without value", "06 01 0161", DecodeFailure::kUnexpectedEnd},
      {"bad nested index", "05 02 00 0a", DecodeFailure::kShape},
      {"short double", "02 0000", DecodeFailure::kUnexpectedEnd},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(from_compact_bytes<QuomValue>(hex_bytes(c.hex)), IsErr(c.failure));
  }
}

// Runs `body` on a thread with a 256 KiB stack, where a recursive release of a deep value would
// overflow.
void run_on_small_stack(void (*body)()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* f) -> void* {
                  reinterpret_cast<void (*)()>(f)();
                  return nullptr;
                },
                reinterpret_cast<void*>(body)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(QuomValue, DeepNestingIsReleasedWithoutRecursion) {
  run_on_small_stack([] {
    constexpr int kDepth = 1'000'000;
    QuomValue list;
    for (int i = 0; i < kDepth; ++i) list = QuomValue(QuomList{std::move(list)});
    QuomValue map;  // maps take the same path; a shallower one keeps the sanitizer run short
    for (int i = 0; i < kDepth / 10; ++i) map = QuomValue(QuomMap{{"k", std::move(map)}});
    // A shared sub-value held elsewhere survives the release untouched.
    QuomValue inner = list.get_if<QuomListValue>()->get()[0];
    list = QuomValue();
    map = QuomValue();
    EXPECT_TRUE(inner.is<QuomListValue>());
    inner = QuomValue();
  });
}

TEST(QuomValue, DeepNestingIsComparedWithoutRecursion) {
  run_on_small_stack([] {
    constexpr int kDepth = 1'000'000;
    // Two separately built chains (no shared payloads) of lists with a map every 1000 levels.
    auto build = [] {
      QuomValue v = 1;
      for (int i = 0; i < kDepth; ++i) {
        v = i % 1000 == 0 ? QuomValue(QuomMap{{"k", std::move(v)}})
                          : QuomValue(QuomList{std::move(v)});
      }
      return v;
    };
    QuomValue a = build();
    QuomValue b = build();
    EXPECT_TRUE(a == b);
    // b alone holds its chain, so this walk changes its leaf in place.
    QuomValue* leaf = &b;
    while (!leaf->is<int64_t>()) {
      if (auto* list = leaf->get_if<QuomListValue>()) {
        leaf = &list->make_mut()[0];
      } else {
        leaf = &leaf->get_if<QuomMapValue>()->make_mut().begin()->second;
      }
    }
    *leaf = 2;
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(b == a);
  });
}

TEST(QuomValue, DeepNestingIsWrittenWithoutRecursion) {
  run_on_small_stack([] {
    // A received value may nest this deep; its debug form (failure messages, logs) is written
    // with a heap stack. Lists and maps alternate, with a sibling after each nested entry.
    constexpr int kDepth = 100'000;
    QuomValue v = 7;
    for (int i = 0; i < kDepth; ++i) {
      v = i % 2 == 0 ? QuomValue(QuomList{std::move(v), QuomValue()})
                     : QuomValue(QuomMap{{"a", std::move(v)}, {"b", true}});
    }
    const std::string s = debug_string(v);
    std::string expected;
    for (int i = kDepth; i-- > 0;)
      expected += i % 2 == 0 ? "List(QuomListValue([" : "Map(QuomMapValue({\"a\": ";
    expected += "I64(7)";
    for (int i = 0; i < kDepth; ++i)
      expected += i % 2 == 0 ? ", Null]))" : ", \"b\": Bool(true)}))";
    EXPECT_TRUE(s == expected) << s.substr(0, 200);
  });
}

TEST(QuomValueCompact, DeeplyNestedInputIsReadWithoutRecursion) {
  run_on_small_stack([] {
    constexpr size_t kDepth = 200'000;
    Bytes b;
    for (size_t i = 0; i < kDepth; ++i) b.insert(b.end(), {0x05, 0x01});
    b.push_back(0x00);
    auto value = from_compact_bytes<QuomValue>(b);
    ASSERT_TRUE(value.ok());
    // Truncated: the half-read collections are released without recursion too.
    b.pop_back();
    EXPECT_THAT(from_compact_bytes<QuomValue>(b), IsErr(DecodeFailure::kUnexpectedEnd));
  });
}

}  // namespace value_test_local
}  // namespace
}  // namespace quom
