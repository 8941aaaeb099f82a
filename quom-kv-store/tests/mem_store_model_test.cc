// The memory store against a layered std::map model: random writes, removals, compare-and-swap,
// exports, imports and clones, checked by lookups and by scans that mix both ends.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "quom-kv-store/mem_store.h"
#include "quom-kv-store/tests/kv_test_util.h"

namespace quom::kv {
namespace {
namespace mem_store_model_test_local {

using testing::b;
using testing::Model;
using testing::str;

// The store's layers as maps: the memtable ("" marks a deletion) over tables, oldest first, with
// the live view they make kept up to date.
class LayeredModel {
 public:
  std::optional<std::string> get(const std::string& k) const {
    auto it = live_.find(k);
    return it == live_.end() ? std::nullopt : std::optional(it->second);
  }
  const Model& live() const { return live_; }

  void set(const std::string& k, const std::string& v) {
    mem_[k] = v;
    if (v.empty()) {
      live_.erase(k);
    } else {
      live_[k] = v;
    }
  }
  void import(const Model& table) {  // a new table below the memtable
    for (const auto& [k, v] : table) {
      if (!mem_.contains(k)) live_[k] = v;
    }
  }
  void exported() {
    if (!live_.empty()) mem_.clear();
  }

 private:
  Model mem_;
  Model live_;
};

class Random {
 public:
  explicit Random(uint32_t seed) : rng_(seed) {}
  size_t below(size_t n) { return rng_() % n; }
  bool chance(int percent) { return static_cast<int>(below(100)) < percent; }
  std::string key() {
    static constexpr std::string_view kAlphabet = "abcxyz";
    std::string k(1 + below(4), ' ');
    for (char& c : k) c = kAlphabet[below(kAlphabet.size())];
    return k;
  }
  std::string value() {
    size_t len = chance(1) ? 5000 + below(70000) : 1 + below(40);
    std::string v(len, ' ');
    for (char& c : v) c = static_cast<char>('0' + below(10));
    return v;
  }
  Bound bound() {
    switch (below(3)) {
      case 0:
        return Bound::unbounded();
      case 1:
        return Bound::included(b(key()));
      default:
        return Bound::excluded(b(key()));
    }
  }

 private:
  std::mt19937 rng_;
};

bool in_range(const std::string& k, const Bound& start, const Bound& end) {
  if (!start.is_unbounded()) {
    int c = compare_bytes(as_bytes(k), start.key);
    if (c < 0 || (c == 0 && start.is_excluded())) return false;
  }
  if (!end.is_unbounded()) {
    int c = compare_bytes(as_bytes(k), end.key);
    if (c > 0 || (c == 0 && end.is_excluded())) return false;
  }
  return true;
}

void check_scan(const KvStore& store, const Model& live, Random& rnd) {
  Bound start = rnd.bound();
  Bound end = rnd.bound();
  if (!start.is_unbounded() && !end.is_unbounded() && compare_bytes(start.key, end.key) > 0) {
    std::swap(start.key, end.key);
  }
  std::deque<std::pair<std::string, std::string>> expected;
  for (const auto& [k, v] : live) {
    if (in_range(k, start, end)) expected.emplace_back(k, v);
  }
  auto it = store.scan(start, end);
  size_t bias = rnd.below(3);  // mostly the front, both, mostly the back
  while (true) {
    bool from_front = rnd.below(4) < bias + 1;
    auto got = from_front ? it->next() : it->next_back();
    if (!got) break;
    ASSERT_FALSE(expected.empty()) << "extra " << str(got->key);
    auto& want = from_front ? expected.front() : expected.back();
    ASSERT_EQ(str(got->key), want.first);
    ASSERT_EQ(str(got->value), want.second);
    from_front ? expected.pop_front() : expected.pop_back();
  }
  ASSERT_TRUE(expected.empty()) << expected.size() << " entries never came";
}

// Every entry, in order, by one full scan.
void check_entries(const KvStore& store, const Model& live) {
  auto it = store.scan(Bound::unbounded(), Bound::unbounded());
  for (const auto& [k, v] : live) {
    auto got = it->next();
    ASSERT_TRUE(got);
    ASSERT_EQ(str(got->key), k);
    ASSERT_EQ(str(got->value), v);
  }
  ASSERT_FALSE(it->next());
  ASSERT_FALSE(store.corrupt_block_error());
}

void check_all(const KvStore& store, const LayeredModel& model) {
  ASSERT_EQ(store.len(), model.live().size());
  ASSERT_EQ(store.is_empty(), model.live().empty());
  ASSERT_NO_FATAL_FAILURE(check_entries(store, model.live()));
}

TEST(MemKvStoreModel, MatchesALayeredMap) {
  for (size_t block_size : {size_t{64}, size_t{4096}}) {
    SCOPED_TRACE(block_size);
    Random rnd(static_cast<uint32_t>(block_size) * 7919);
    std::unique_ptr<KvStore> store =
        std::make_unique<MemKvStore>(block_size, CompressionType::kLz4, false);
    LayeredModel model;

    for (int step = 0; step < 5000; ++step) {
      size_t op = rnd.below(100);
      std::string k = rnd.key();
      if (op < 35) {
        std::string v = rnd.chance(10) ? "" : rnd.value();
        EXPECT_TRUE(store->set(as_bytes(k), SharedBytes::copy_of(v)).ok());
        model.set(k, v);
      } else if (op < 50) {
        auto removed = store->remove(as_bytes(k));
        auto want = model.get(k);
        ASSERT_EQ(removed.has_value(), want.has_value()) << k;
        if (want) {
          ASSERT_EQ(str(*removed), *want);
        }
        model.set(k, "");
      } else if (op < 60) {
        std::optional<std::string> current = model.get(k);
        std::optional<std::string> expected;
        if (rnd.chance(50) && current) expected = *current;
        if (rnd.chance(20)) expected = "wrong";
        std::optional<BytesView> expected_view;
        if (expected) expected_view = as_bytes(*expected);
        std::string v = rnd.value();
        bool swapped =
            store->compare_and_swap(as_bytes(k), expected_view, SharedBytes::copy_of(v)).value();
        ASSERT_EQ(swapped, current == expected) << k;
        if (swapped) model.set(k, v);
      } else if (op < 72) {
        auto got = store->get(as_bytes(k));
        auto want = model.get(k);
        ASSERT_EQ(got.has_value(), want.has_value()) << k;
        if (want) {
          ASSERT_EQ(str(*got), *want);
        }
        ASSERT_EQ(store->contains_key(as_bytes(k)), want.has_value());
      } else if (op < 88) {
        ASSERT_NO_FATAL_FAILURE(check_scan(*store, model.live(), rnd));
      } else if (op < 93) {
        SharedBytes bytes = store->export_all();
        model.exported();
        MemKvStore fresh;
        ASSERT_TRUE(fresh.import_all(bytes).ok());
        ASSERT_NO_FATAL_FAILURE(check_entries(fresh, model.live()));
      } else if (op < 98) {
        MemKvStore other(block_size, CompressionType::kLz4, false);
        Model added;
        for (size_t i = rnd.below(60); i > 0; --i) {
          std::string key = rnd.key();
          std::string v = rnd.value();
          EXPECT_TRUE(other.set(as_bytes(key), SharedBytes::copy_of(v)).ok());
          added[key] = v;
        }
        ASSERT_TRUE(store->import_all(other.export_all()).ok());
        model.import(added);
      } else {
        std::unique_ptr<KvStore> copy = store->clone_store();
        LayeredModel copy_model = model;
        EXPECT_TRUE(copy->set(as_bytes(k), SharedBytes::copy_of("clone only")).ok());
        copy_model.set(k, "clone only");
        auto original = store->get(as_bytes(k));
        ASSERT_EQ(original ? std::optional(str(*original)) : std::nullopt, model.get(k));
        ASSERT_EQ(str(*copy->get(as_bytes(k))), "clone only");
        if (rnd.chance(50)) {
          store = std::move(copy);
          model = std::move(copy_model);
        }
      }
      if (step % 1000 == 0) {
        ASSERT_NO_FATAL_FAILURE(check_all(*store, model));
      }
    }
    ASSERT_NO_FATAL_FAILURE(check_all(*store, model));
  }
}

}  // namespace mem_store_model_test_local
}  // namespace
}  // namespace quom::kv
