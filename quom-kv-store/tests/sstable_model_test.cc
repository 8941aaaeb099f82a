// Table scans and lookups against a std::map, across block sizes, compressions and value sizes.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "quom-kv-store/sstable_iter.h"
#include "quom-kv-store/tests/kv_test_util.h"

namespace quom::kv {
namespace {
namespace sstable_model_test_local {

using testing::b;
using testing::Model;
using testing::str;

std::string random_key(std::mt19937& rng) {
  static constexpr std::string_view kAlphabet = "abcz\x01\xff";
  std::string key(1 + rng() % 5, ' ');
  for (char& c : key) c = kAlphabet[rng() % kAlphabet.size()];
  return key;
}

Model random_model(std::mt19937& rng, size_t n, size_t large_every) {
  Model m;
  while (m.size() < n) {
    size_t len =
        large_every != 0 && rng() % large_every == 0 ? 5000 + rng() % 70000 : 1 + rng() % 60;
    std::string value(len, ' ');
    for (char& c : value) c = static_cast<char>('a' + rng() % 4);
    m[random_key(rng)] = value;
  }
  return m;
}

Bound random_bound(std::mt19937& rng, const Model& m) {
  int kind = static_cast<int>(rng() % 5);
  if (kind == 0) return Bound::unbounded();
  std::string key = random_key(rng);
  if (kind >= 3 && !m.empty()) {  // often an existing key
    auto it = m.begin();
    std::advance(it, rng() % m.size());
    key = it->first;
  }
  return kind % 2 == 0 ? Bound::included(b(key)) : Bound::excluded(b(key));
}

bool below_start(const std::string& k, const Bound& start) {
  if (start.is_unbounded()) return false;
  int c = compare_bytes(as_bytes(k), start.key);
  return c < 0 || (c == 0 && start.is_excluded());
}
bool past_end(const std::string& k, const Bound& end) {
  if (end.is_unbounded()) return false;
  int c = compare_bytes(as_bytes(k), end.key);
  return c > 0 || (c == 0 && end.is_excluded());
}

TEST(SsTableModel, ScansFromBothEndsMatchAMap) {
  struct Config {
    std::string_view name;
    size_t block_size;
    CompressionType compression;
    size_t entries;
    size_t large_every;
  };
  const Config kConfigs[] = {
      {"tiny blocks", 48, CompressionType::kNone, 400, 0},
      {"small blocks, LZ4", 256, CompressionType::kLz4, 600, 0},
      {"default blocks, LZ4, large values", 4096, CompressionType::kLz4, 800, 40},
      {"tiny blocks, large values", 64, CompressionType::kNone, 300, 10},
      {"one entry", 4096, CompressionType::kLz4, 1, 0},
  };
  std::mt19937 rng(20240611);
  for (const Config& c : kConfigs) {
    SCOPED_TRACE(c.name);
    Model model = random_model(rng, c.entries, c.large_every);
    SsTable built = testing::build_table(model, c.block_size, c.compression);
    auto imported = SsTable::import_all_with(built.data(), true);
    ASSERT_TRUE(imported.ok());
    const SsTable& table = *imported;

    for (const auto& [k, v] : model) {
      auto got = table.get(as_bytes(k));
      ASSERT_TRUE(got) << k;
      ASSERT_EQ(str(*got), v);
    }
    ASSERT_FALSE(table.failure_log()->first());
    for (int i = 0; i < 300; ++i) {
      std::string k = random_key(rng);
      auto got = table.get(as_bytes(k));
      auto want = model.find(k);
      ASSERT_EQ(got.has_value(), want != model.end()) << k;
    }

    for (int round = 0; round < 400; ++round) {
      Bound start = random_bound(rng, model);
      Bound end = random_bound(rng, model);
      if (!start.is_unbounded() && !end.is_unbounded() && compare_bytes(start.key, end.key) > 0) {
        std::swap(start, end);
        std::swap(start.kind, end.kind);
      }
      std::deque<std::pair<std::string, std::string>> expected;
      for (const auto& [k, v] : model) {
        if (!below_start(k, start) && !past_end(k, end)) expected.emplace_back(k, v);
      }
      if (is_empty_range(start, end)) expected.clear();

      SsTableIter it = SsTableIter::new_scan(table, start, end);
      int front_bias = static_cast<int>(rng() % 3);  // mostly front, even, mostly back
      while (true) {
        bool from_front = static_cast<int>(rng() % 4) < front_bias + 1;
        auto got = from_front ? it.next() : it.next_back();
        if (!got) break;
        ASSERT_FALSE(expected.empty()) << "extra entry " << str(got->key);
        auto& want = from_front ? expected.front() : expected.back();
        ASSERT_EQ(str(got->key), want.first);
        ASSERT_EQ(str(got->value), want.second);
        from_front ? expected.pop_front() : expected.pop_back();
      }
      ASSERT_TRUE(expected.empty()) << expected.size() << " entries never came";
      ASSERT_FALSE(it.next());
      ASSERT_FALSE(it.next_back());
    }
  }
}

}  // namespace sstable_model_test_local
}  // namespace
}  // namespace quom::kv
