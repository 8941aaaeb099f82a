#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quom-delta/array_vec.h"
#include "quom-delta/delta_rope.h"
#include "quom-delta/tests/test_values.h"
#include "quom-delta/text_meta.h"

namespace quom::delta {
namespace {
namespace delta_compose_test_local {

using testing::TestAttr;
using testing::TestText;
using testing::TextItem;
using TextRope = DeltaRope<TestText, TestAttr>;

const TestAttr kBold{{"bold", 1}};
const TestAttr kItalic{{"italic", 1}};

TextRope rope_of(const std::vector<TextItem>& items) {
  TextRope r;
  for (const TextItem& item : items) r.push(item);
  return r;
}
std::vector<TextItem> items_of(const TextRope& r) {
  return {r.begin(), r.end()};
}

// The effect of a text delta: retained, inserted and deleted elements relative to a base.
struct Effect {
  std::string inserted;  // every inserted element, in order
  size_t deleted = 0;
  size_t retained = 0;
};
Effect effect_of(const TextRope& r) {
  Effect e;
  for (const TextItem& item : r) {
    if (const auto* k = item.as_retain()) {
      e.retained += k->len;
    } else {
      e.inserted += item.as_replace()->value.text();
      e.deleted += item.as_replace()->del;
    }
  }
  return e;
}

TEST(DeltaCompose, ExactResults) {
  struct Case {
    std::string_view name;
    std::vector<TextItem> a;
    std::vector<TextItem> b;
    std::vector<TextItem> expected;
  };
  const Case kCases[] = {
      {"empty A becomes a copy of B",
       {},
       {TextItem::retain(2), TextItem::replace("x")},
       {TextItem::retain(2), TextItem::replace("x")}},
      {"empty B leaves A", {TextItem::retain(2, kBold)}, {}, {TextItem::retain(2, kBold)}},
      {"deletion inside a retain",
       {TextItem::retain(5)},
       {TextItem::retain(1), TextItem::deletion(2)},
       {TextItem::retain(1), TextItem::deletion(2), TextItem::retain(2)}},
      {"insertion inside an attributed retain",
       {TextItem::retain(4, kBold)},
       {TextItem::retain(2), TextItem::replace("x")},
       {TextItem::retain(2, kBold), TextItem::replace("x"), TextItem::retain(2, kBold)}},
      {"insertion goes after A's deletion",
       {TextItem::retain(2), TextItem::deletion(3), TextItem::retain(5)},
       {TextItem::retain(2), TextItem::replace("x")},
       {TextItem::retain(2), TextItem::deletion(3), TextItem::replace("x"), TextItem::retain(5)}},
      {"deletion across a retain, an insertion and a retain",
       {TextItem::retain(2), TextItem::replace("ab"), TextItem::retain(3)},
       {TextItem::retain(1), TextItem::deletion(4)},
       {TextItem::retain(1), TextItem::deletion(1), TextItem::deletion(1), TextItem::retain(2)}},
      {"attributed retain over an insertion and past A's reach",
       {TextItem::replace("ab", kBold)},
       {TextItem::retain(4, kItalic)},
       {TextItem::replace("ab", {{"bold", 1}, {"italic", 1}}), TextItem::retain(2, kItalic)}},
      {"B reaching past A's data length",
       {TextItem::retain(2), TextItem::deletion(1)},
       {TextItem::retain(3), TextItem::replace("y")},
       {TextItem::retain(2), TextItem::deletion(1), TextItem::retain(1), TextItem::replace("y")}},
      {"B's value follows the deletion items of a long range",
       {TextItem::retain(2), TextItem::replace("ab", kBold, 1), TextItem::retain(3),
        TextItem::replace("cd"), TextItem::retain(4)},
       {TextItem::retain(1), TextItem::replace("Z", {}, 8)},
       {TextItem::retain(1), TextItem::deletion(1), TextItem::deletion(1), TextItem::deletion(3),
        TextItem::replace("Z"), TextItem::retain(4)}},
      {"replacing a whole retain in place",
       {TextItem::retain(2), TextItem::replace("x"), TextItem::retain(3)},
       {TextItem::retain(3), TextItem::replace("y", {}, 3)},
       {TextItem::retain(2), TextItem::replace("x"), TextItem::replace("y", {}, 3)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TextRope a = rope_of(c.a);
    a.compose(rope_of(c.b));
    EXPECT_EQ(items_of(a), c.expected);
    a.tree().check_invariants();
  }
}

TEST(DeltaCompose, EffectsOfReplacesInsideInsertions) {
  struct Case {
    std::string_view name;
    std::vector<TextItem> a;
    std::vector<TextItem> b;
    size_t retained;
    std::string inserted;
    size_t deleted;
  };
  const Case kCases[] = {
      {"B deletes what A inserted",
       {TextItem::retain(2), TextItem::replace("xyz")},
       {TextItem::retain(3), TextItem::deletion(1)},
       2,
       "xz",
       0},
      {"B replaces inside A's insertion",
       {TextItem::replace("hello")},
       {TextItem::retain(1), TextItem::replace("X", {}, 2)},
       0,
       "hXlo",
       0},
      {"B deletes past A's reach",
       {TextItem::retain(2), TextItem::replace("ab")},
       {TextItem::retain(3), TextItem::deletion(3)},
       2,
       "a",
       2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TextRope a = rope_of(c.a);
    a.compose(rope_of(c.b));
    Effect e = effect_of(a);
    EXPECT_EQ(e.retained, c.retained);
    EXPECT_EQ(e.inserted, c.inserted);
    EXPECT_EQ(e.deleted, c.deleted);
    // Only retains come first: the insertion sits right after them.
    auto it = a.begin();
    if (c.retained > 0) {
      EXPECT_EQ(*it, TextItem::retain(c.retained));
    }
  }
}

TEST(DeltaCompose, NullAttributeIsWrittenNotRemoved) {
  using Rope = DeltaRope<TestText, TextMeta>;
  using Item = Rope::Item;
  const TextMeta bold{{{"bold", QuomValue(true)}}};
  const TextMeta no_bold{{{"bold", QuomValue()}}};
  Rope a;
  a.push_insert("ab", bold);
  Rope b;
  b.push_retain(2, no_bold);
  a.compose(b);
  EXPECT_EQ(std::vector<Item>(a.begin(), a.end()), std::vector<Item>{Item::replace("ab", no_bold)});
}

TEST(DeltaCompose, ListRetainFromMoveAndFullItems) {
  using V = ArrayVec<int, 8>;
  using Rope = DeltaRope<V, ListDeltaMeta>;
  using Item = Rope::Item;
  Rope a;
  a.push_insert(V{1, 2, 3}).push_retain(2).push_insert(V{4});
  Rope b;
  b.push_retain(6, {true});
  a.compose(b);
  EXPECT_EQ(std::vector<Item>(a.begin(), a.end()),
            (std::vector<Item>{Item::replace(V{1, 2, 3}, {true}), Item::retain(2, {true}),
                               Item::replace(V{4}, {true})}));

  // Insertions that together hold more than 8 entries stay separate items.
  Rope c;
  c.push_insert(V{1, 2, 3, 4, 5});
  Rope d;
  d.push_retain(5).push_insert(V{6, 7, 8, 9});
  c.compose(d);
  EXPECT_EQ(c.item_count(), 2u);
  // Entries that fit go into the receiving value at the offset.
  Rope e;
  e.push_insert(V{1, 2, 3});
  Rope f;
  f.push_retain(1).push_insert(V{9});
  e.compose(f);
  EXPECT_EQ(std::vector<Item>(e.begin(), e.end()), std::vector<Item>{Item::replace(V{1, 9, 2, 3})});
}

TEST(DeltaCompose, ComposeReplaceAtAndPastTheEnd) {
  TextRope a = rope_of({TextItem::retain(2)});
  size_t index = 5;
  a._compose_replace("x", {}, 0, index);
  EXPECT_EQ(index, 6u);
  EXPECT_EQ(items_of(a), (std::vector<TextItem>{TextItem::retain(5), TextItem::replace("x")}));

  TextRope b = rope_of({TextItem::retain(2)});
  index = 2;
  b._compose_replace(TestText::empty_value(), {}, 3, index);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(items_of(b), (std::vector<TextItem>{TextItem::retain(2), TextItem::deletion(3)}));
}

// ---- Property: compose(a, b) applied to a base equals a, then b ----------------------------

struct Elem {
  char value;
  TestAttr attr;
  friend bool operator==(const Elem&, const Elem&) = default;
};
using Seq = std::vector<Elem>;

Seq apply_delta(const Seq& base, const TextRope& d) {
  Seq out;
  size_t pos = 0;
  for (const TextItem& item : d) {
    if (const auto* r = item.as_retain()) {
      EXPECT_LE(pos + r->len, base.size()) << d;
      for (size_t i = 0; i < r->len && pos < base.size(); ++i, ++pos) {
        Elem e = base[pos];
        e.attr.compose(r->attr);
        out.push_back(e);
      }
    } else {
      const auto* p = item.as_replace();
      for (char ch : p->value.text()) out.push_back({ch, p->attr});
      EXPECT_LE(pos + p->del, base.size()) << d;
      pos = std::min(pos + p->del, base.size());
    }
  }
  out.insert(out.end(), base.begin() + pos, base.end());
  return out;
}

class RandomDeltas {
 public:
  explicit RandomDeltas(uint32_t seed) : rng_(seed), buffer_(std::make_shared<std::string>()) {
    for (int i = 0; i < 4000; ++i) buffer_->push_back(static_cast<char>('a' + rng_() % 26));
  }

  TestAttr attr() {
    TestAttr a;
    for (const char* key : {"b", "i"}) {
      switch (rng_() % 5) {
        case 0:
          a.map[key] = 1;
          break;
        case 1:
          a.map[key] = 2;
          break;
        case 2:
          a.map[key] = std::nullopt;
          break;
        default:
          break;
      }
    }
    return a;
  }

  TestText value() {
    size_t len = 1 + rng_() % 4;
    if (rng_() % 2) {
      // A slice, often right after the previous one.
      if (rng_() % 2 == 0 || next_slice_ + len > buffer_->size()) next_slice_ = rng_() % 3000;
      TestText t = TestText::slice(buffer_, next_slice_, next_slice_ + len);
      next_slice_ += len;
      return t;
    }
    return TestText::owned_with_room(buffer_->substr(rng_() % 3000, len), len + rng_() % 6);
  }

  // A delta over a sequence of `len` elements, built with the pushes.
  TextRope delta(size_t len) {
    TextRope d;
    size_t left = len;
    for (int steps = rng_() % 8; steps > 0; --steps) {
      switch (rng_() % 4) {
        case 0:
          if (left > 0) {
            size_t n = 1 + rng_() % std::min<size_t>(left, 6);
            d.push_retain(n, rng_() % 2 ? attr() : TestAttr{});
            left -= n;
          }
          break;
        case 1:
          d.push_insert(value(), rng_() % 3 ? TestAttr{} : attr());
          break;
        case 2:
          if (left > 0) {
            size_t n = 1 + rng_() % std::min<size_t>(left, 6);
            d.push_delete(n);
            left -= n;
          }
          break;
        default:
          if (rng_() % 2) d.chop();
          break;
      }
    }
    return d;
  }

  Seq base(size_t len) {
    Seq s;
    for (size_t i = 0; i < len; ++i) s.push_back({static_cast<char>('A' + rng_() % 26), attr()});
    return s;
  }

  uint32_t next(uint32_t bound) { return rng_() % bound; }

 private:
  std::mt19937 rng_;
  std::shared_ptr<std::string> buffer_;
  size_t next_slice_ = 0;
};

size_t old_len(const TextRope& d) {
  size_t n = 0;
  for (const TextItem& item : d) n += item.old_len();
  return n;
}

TEST(DeltaCompose, ComposedDeltaActsLikeBothInTurn) {
  RandomDeltas gen(77);
  for (int iter = 0; iter < 3000; ++iter) {
    Seq base = gen.base(gen.next(12));
    TextRope a = gen.delta(base.size());
    Seq mid = apply_delta(base, a);
    TextRope b = gen.delta(mid.size());
    Seq expected = apply_delta(mid, b);

    TextRope composed = a;
    composed.compose(b);
    composed.tree().check_invariants();
    ASSERT_EQ(apply_delta(base, composed), expected)
        << "iteration " << iter << "\nA = " << a << "\nB = " << b << "\nA.B = " << composed;
    EXPECT_LE(old_len(composed), base.size());
  }
}

TEST(DeltaCompose, ChainsOfComposedDeltasOnLongSequences) {
  RandomDeltas gen(5);
  for (int iter = 0; iter < 20; ++iter) {
    Seq base = gen.base(400);
    Seq current = base;
    TextRope total;
    for (int step = 0; step < 60; ++step) {
      TextRope d;
      // Several edits spread over the whole sequence.
      size_t left = current.size();
      while (left > 0) {
        size_t n = 1 + gen.next(static_cast<uint32_t>(std::min<size_t>(left, 40)));
        d.push_retain(n, gen.next(4) == 0 ? gen.attr() : TestAttr{});
        left -= n;
        if (gen.next(2)) d.push_insert(gen.value());
        if (left > 0 && gen.next(2)) {
          size_t k = 1 + gen.next(static_cast<uint32_t>(std::min<size_t>(left, 5)));
          d.push_delete(k);
          left -= k;
        }
      }
      current = apply_delta(current, d);
      total.compose(d);
      total.tree().check_invariants();
    }
    ASSERT_EQ(apply_delta(base, total), current) << "iteration " << iter;
  }
}

}  // namespace delta_compose_test_local
}  // namespace
}  // namespace quom::delta
