// Random edits, marks, unmarks and deltas on attached and detached texts against a vector of
// characters with style sets.
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/handler/text_handler.h"

namespace quom {
namespace {
namespace text_handler_styles_model_test_local {

using ::quom::testing::IsOk;
using richtext::PosType;

struct Ch {
  char32_t c;
  std::set<std::string> styles;  // keys set to true
};

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

uint64_t units(char32_t c, PosType unit) {
  if (unit == PosType::kBytes) return utf8(c).size();
  if (unit == PosType::kUtf16) return c >= 0x10000 ? 2 : 1;
  return 1;
}

// The model's runs as Inserts: neighbours with equal style sets joined, no attributes when none.
std::vector<TextDelta> runs(const std::vector<Ch>& model, size_t from, size_t to) {
  std::vector<TextDelta> out;
  const std::set<std::string>* last = nullptr;
  for (size_t i = from; i < to; ++i) {
    if (last != nullptr && *last == model[i].styles) {
      std::get<TextDelta::Insert>(out.back().variant).insert += utf8(model[i].c);
      continue;
    }
    std::optional<QuomMap> attrs;
    if (!model[i].styles.empty()) {
      attrs.emplace();
      for (const std::string& k : model[i].styles) attrs->emplace(k, QuomValue(true));
    }
    out.emplace_back(TextDelta::Insert{utf8(model[i].c), std::move(attrs)});
    last = &model[i].styles;
  }
  return out;
}

// A handle's Inserts with null attributes dropped and equal neighbours joined.
std::vector<TextDelta> normalised(std::vector<TextDelta> delta) {
  std::vector<TextDelta> out;
  for (TextDelta& d : delta) {
    auto& ins = std::get<TextDelta::Insert>(d.variant);
    if (ins.attributes) {
      std::erase_if(*ins.attributes, [](const auto& kv) { return kv.second.is_null(); });
      if (ins.attributes->empty()) ins.attributes.reset();
    }
    if (!out.empty()) {
      auto& last = std::get<TextDelta::Insert>(out.back().variant);
      if (last.attributes == ins.attributes) {
        last.insert += ins.insert;
        continue;
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

TEST(TextHandlerStylesModel, RandomEditsMarksAndDeltasAgreeWithAModel) {
  const char32_t kAlphabet[] = {U'a', U'b', U'\u00E9', U'\u4E2D', U'\U0001F600'};
  // All expand after, as every detached mark does.
  const char* kKeys[] = {"bold", "italic", "underline"};
  const PosType kUnits[] = {PosType::kBytes, PosType::kUnicode, PosType::kUtf16, PosType::kEvent};
  for (const bool attached : {true, false}) {
    SCOPED_TRACE(attached ? "attached" : "detached");
    QuomDoc doc;
    const TextHandler text = attached ? *doc.try_get_text("t") : TextHandler::new_detached();
    std::mt19937_64 rng(attached ? 11 : 12);
    std::vector<Ch> model;
    auto offset = [&](size_t chars, PosType unit) {
      uint64_t n = 0;
      for (size_t i = 0; i < chars; ++i) n += units(model[i].c, unit);
      return n;
    };
    auto random_text = [&](size_t n) {
      std::vector<char32_t> out;
      for (; n > 0; --n) out.push_back(kAlphabet[rng() % 5]);
      return out;
    };
    auto encode = [](const std::vector<char32_t>& cs) {
      std::string s;
      for (char32_t c : cs) s += utf8(c);
      return s;
    };
    for (int step = 0; step < 500; ++step) {
      const PosType unit = kUnits[rng() % 4];
      const int kind = model.empty() ? 0 : static_cast<int>(rng() % (attached ? 5 : 4));
      if (kind == 0) {
        const size_t at = rng() % (model.size() + 1);
        const std::vector<char32_t> cs = random_text(1 + rng() % 4);
        ASSERT_THAT(text.insert(offset(at, unit), encode(cs), unit), IsOk());
        const std::set<std::string> inherited =
            at > 0 ? model[at - 1].styles : std::set<std::string>{};
        for (size_t i = 0; i < cs.size(); ++i) {
          model.insert(model.begin() + static_cast<ptrdiff_t>(at + i), Ch{cs[i], inherited});
        }
      } else if (kind == 1) {
        const size_t at = rng() % model.size();
        const size_t n = 1 + rng() % std::min<size_t>(4, model.size() - at);
        const uint64_t from = offset(at, unit);
        ASSERT_THAT(text.delete_(from, offset(at + n, unit) - from, unit), IsOk());
        model.erase(model.begin() + static_cast<ptrdiff_t>(at),
                    model.begin() + static_cast<ptrdiff_t>(at + n));
      } else if (kind == 2 || kind == 3) {
        const size_t a = rng() % model.size();
        const size_t b = a + 1 + rng() % (model.size() - a);
        const std::string key = kKeys[rng() % 3];
        if (kind == 2) {
          ASSERT_THAT(text.mark(a, b, key, QuomValue(true)), IsOk());
          for (size_t i = a; i < b; ++i) model[i].styles.insert(key);
        } else {
          const PosType u = unit == PosType::kEvent ? PosType::kUnicode : unit;
          const uint64_t end = offset(b, u);
          // A Bytes end is checked against the Unicode length.
          const uint64_t limit = u == PosType::kBytes ? model.size() : offset(model.size(), u);
          const Result<void, QuomError> r = text.unmark(offset(a, u), end, key, u);
          if (end > limit) {
            ASSERT_FALSE(r.ok());
            ASSERT_TRUE(std::holds_alternative<QuomError::OutOfBound>(r.error().variant));
          } else {
            ASSERT_THAT(r, IsOk());
            for (size_t i = a; i < b; ++i) model[i].styles.erase(key);
          }
        }
      } else {
        // Retain a, delete some, insert a run with exactly its attributes, restyle what follows.
        const size_t a = rng() % (model.size() + 1);
        const size_t del = rng() % (model.size() - a + 1);
        const std::vector<char32_t> cs = random_text(rng() % 3);
        std::set<std::string> attrs;
        for (const char* k : kKeys) {
          if (rng() % 2 == 0) attrs.insert(k);
        }
        std::vector<TextDelta> delta = {TextDelta::Retain{a, std::nullopt}, TextDelta::Delete{del}};
        QuomMap attr_map;
        for (const std::string& k : attrs) attr_map.emplace(k, QuomValue(true));
        delta.push_back(TextDelta::Insert{
            encode(cs), attr_map.empty() ? std::nullopt : std::optional<QuomMap>(attr_map)});
        model.erase(model.begin() + static_cast<ptrdiff_t>(a),
                    model.begin() + static_cast<ptrdiff_t>(a + del));
        for (size_t i = 0; i < cs.size(); ++i) {
          model.insert(model.begin() + static_cast<ptrdiff_t>(a + i), Ch{cs[i], attrs});
        }
        const size_t rest = a + cs.size();
        if (rest < model.size()) {
          const size_t n = 1 + rng() % (model.size() - rest);
          const std::string key = kKeys[rng() % 3];
          const bool set = rng() % 2 == 0;
          delta.push_back(
              TextDelta::Retain{n, QuomMap{{key, set ? QuomValue(true) : QuomValue()}}});
          for (size_t i = rest; i < rest + n; ++i) {
            if (set) {
              model[i].styles.insert(key);
            } else {
              model[i].styles.erase(key);
            }
          }
        }
        ASSERT_THAT(text.apply_delta(delta), IsOk());
      }
      std::string expected;
      for (const Ch& ch : model) expected += utf8(ch.c);
      ASSERT_EQ(text.to_string(), expected) << "step " << step;
      for (PosType u : kUnits) ASSERT_EQ(text.len(u), offset(model.size(), u));
      ASSERT_EQ(normalised(text.get_delta()), runs(model, 0, model.size())) << "step " << step;
      if (!model.empty()) {
        const size_t a = rng() % model.size();
        const size_t b = a + 1 + rng() % (model.size() - a);
        Result<std::vector<TextDelta>, QuomError> slice =
            text.slice_delta(offset(a, unit), offset(b, unit), unit);
        ASSERT_THAT(slice, IsOk());
        ASSERT_EQ(normalised(std::move(slice).value()), runs(model, a, b)) << "step " << step;
      }
    }
  }
}

}  // namespace text_handler_styles_model_test_local
}  // namespace
}  // namespace quom
