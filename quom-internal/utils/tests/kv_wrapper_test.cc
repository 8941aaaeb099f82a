#include "quom-internal/utils/kv_wrapper.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/result_matchers.h"
#include "quom-kv-store/format.h"

namespace quom {
namespace {
namespace kv_wrapper_test_local {

using kv::SharedBytes;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;

Bytes b(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
SharedBytes sb(std::string_view s) {
  return SharedBytes::copy_of(s);
}

std::string entries_text(const KvWrapper& kv) {
  std::string out;
  for (const kv::KvEntry& e : kv.scan_all_entries()) {
    out += std::string(as_chars(e.key)) + "=" + std::string(as_chars(e.value)) + ",";
  }
  return out;
}

KvWrapper with(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  KvWrapper kv = KvWrapper::new_mem();
  for (auto [k, v] : entries) EXPECT_TRUE(kv.insert(as_bytes(k), sb(v)).ok());
  return kv;
}

TEST(KvWrapper, InsertGetRemoveAndKeys) {
  KvWrapper kv = with({{"b", "2"}, {"a", "1"}, {"c", "3"}});
  EXPECT_EQ(std::string(as_chars(*kv.get(as_bytes("b")))), "2");
  EXPECT_EQ(kv.keys(), (std::set<Bytes>{b("a"), b("b"), b("c")}));
  auto removed = kv.remove(as_bytes("b"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(std::string(as_chars(*removed)), "2");
  EXPECT_TRUE(kv.insert(as_bytes("c"), SharedBytes()).ok());  // an empty value deletes
  EXPECT_EQ(kv.keys(), (std::set<Bytes>{b("a")}));
  EXPECT_EQ(entries_text(kv), "a=1,");
  EXPECT_FALSE(kv.is_empty());
  EXPECT_FALSE(kv.corrupt_block_error());
}

// Pairs set in order, a later one for the same key winning; a key the store cannot keep is
// skipped, the rest written, and the first refusal returned.
TEST(KvWrapper, InsertManyAndTheKeysInARange) {
  KvWrapper kv = with({{"a", "0"}, {"d", "0"}});
  std::vector<std::pair<Bytes, SharedBytes>> pairs;
  pairs.emplace_back(b("b"), sb("1"));
  pairs.emplace_back(Bytes(kv::kMaxKeySize + 1, 'x'), sb("long"));
  pairs.emplace_back(b("b"), sb("2"));
  pairs.emplace_back(b("d"), SharedBytes());  // an empty value deletes
  pairs.emplace_back(b("c"), sb("3"));
  EXPECT_THAT(kv.insert_many(std::move(pairs)),
              IsErr(QuomError::ArgErr{"the key is longer than 65535 bytes"}));
  EXPECT_EQ(entries_text(kv), "a=0,b=2,c=3,");
  EXPECT_TRUE(kv.contains_key(as_bytes("c")));
  EXPECT_FALSE(kv.contains_key(as_bytes("d")));
  EXPECT_EQ(kv.keys_in(as_bytes("b"), as_bytes("c")), std::vector<Bytes>{b("b")});
  EXPECT_EQ(kv.keys_in(as_bytes("a"), as_bytes("z")), (std::vector<Bytes>{b("a"), b("b"), b("c")}));
  EXPECT_TRUE(kv.keys_in(as_bytes("c"), as_bytes("c")).empty());
}

TEST(KvWrapper, RemoveSame) {
  struct Case {
    std::string_view name;
    std::initializer_list<std::pair<std::string_view, std::string_view>> mine;
    std::initializer_list<std::pair<std::string_view, std::string_view>> other;
    std::string_view left;
  };
  const Case kCases[] = {
      {"equal value goes", {{"k", "A"}, {"j", "B"}}, {{"k", "A"}}, "j=B,"},
      {"different value stays", {{"k", "B"}, {"j", "B"}}, {{"k", "A"}}, "j=B,k=B,"},
      {"absent here", {{"j", "B"}}, {{"k", "A"}}, "j=B,"},
      {"other empty", {{"j", "B"}}, {}, "j=B,"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    KvWrapper mine = with(c.mine);
    KvWrapper other = with(c.other);
    mine.remove_same(other);
    EXPECT_EQ(entries_text(mine), c.left);
    EXPECT_EQ(other.scan_all_entries().size(), c.other.size());
  }

  KvWrapper self = with({{"a", "1"}, {"b", "2"}});
  ASSERT_TRUE(self.import(with({{"c", "3"}}).export_all()).ok());
  self.remove_same(self);
  EXPECT_TRUE(self.is_empty());
  EXPECT_TRUE(self.export_all().empty());
}

TEST(KvWrapper, RemoveSameInOppositeDirectionsDoesNotDeadlock) {
  KvWrapper a = with({{"x", "1"}, {"y", "2"}});
  KvWrapper b = with({{"x", "1"}, {"z", "3"}});
  std::thread one([&] {
    for (int i = 0; i < 2000; ++i) a.remove_same(b);
  });
  std::thread two([&] {
    for (int i = 0; i < 2000; ++i) b.remove_same(a);
  });
  one.join();
  two.join();
  // "x" went from whichever store was reduced first; the other keeps it.
  EXPECT_EQ(a.keys().contains(Bytes{'x'}) + b.keys().contains(Bytes{'x'}), 1);
  EXPECT_TRUE(a.keys().contains(Bytes{'y'}));
  EXPECT_TRUE(b.keys().contains(Bytes{'z'}));
}

TEST(KvWrapper, RetainKeys) {
  KvWrapper kv = with({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  kv.retain_keys({b("a"), b("b"), b("c")});
  EXPECT_EQ(entries_text(kv), "a=1,b=2,c=3,");
  kv.retain_keys({b("b"), b("zz")});
  EXPECT_EQ(entries_text(kv), "b=2,");
  kv.retain_keys({});
  EXPECT_TRUE(kv.is_empty());
}

TEST(KvWrapper, CloneIsIndependent) {
  KvWrapper original = with({{"a", "1"}});
  KvWrapper copy = original.clone();
  EXPECT_TRUE(copy.insert(as_bytes("b"), sb("2")).ok());
  EXPECT_TRUE(original.insert(as_bytes("c"), sb("3")).ok());
  copy.export_all();
  EXPECT_EQ(entries_text(original), "a=1,c=3,");
  EXPECT_EQ(entries_text(copy), "a=1,b=2,");
}

TEST(KvWrapper, ImportRoundTripAndRefusal) {
  KvWrapper source = with({{"a", "1"}, {"b", "2"}});
  SharedBytes bytes = source.export_all();
  KvWrapper target = with({{"z", "26"}});
  ASSERT_THAT(target.import(bytes), IsOk());
  EXPECT_EQ(entries_text(target), "a=1,b=2,z=26,");

  Bytes broken = bytes.to_bytes();
  broken[4] = 1;
  EXPECT_THAT(target.import(SharedBytes(broken)),
              IsErr(std::string(
                  "Decode error: (Invalid schema version 1, current support max version is 0)")));
  EXPECT_EQ(entries_text(target), "a=1,b=2,z=26,");
}

}  // namespace kv_wrapper_test_local
}  // namespace
}  // namespace quom
