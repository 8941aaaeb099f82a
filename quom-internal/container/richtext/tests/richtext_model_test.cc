// The rope against a naive model: a vector of entities (characters and style anchors), each
// character and anchor with the set of style ops that cover it. Random typing, remote inserts,
// deletions by characters and by entities, and marks, checked in every position unit.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quom-internal/container/richtext/richtext_state.h"
#include "quom-internal/container/richtext/richtext_state_loader.h"
#include "quom-internal/container/richtext/tests/richtext_test_util.h"

namespace quom::richtext {
namespace {
namespace richtext_model_test_local {

using OpRank = std::pair<Lamport, PeerID>;
OpRank rank(const StyleOp& op) {
  return {op.lamport, op.peer};
}

struct Entity {
  std::string ch;  // the character's UTF-8; empty for an anchor
  ID id;
  SharedStyleOp op;  // anchors only
  AnchorType type = AnchorType::kStart;
  std::map<OpRank, SharedStyleOp> styles;

  bool anchor() const { return ch.empty(); }
};

size_t utf16_of(const std::string& ch) {
  return ch.size() == 4 ? 2 : 1;
}

class Model {
 public:
  std::vector<Entity> e;  // styles may be changed in place; insert() and drain() change the rest
  bool has_style = false;

  const std::vector<size_t>& char_entities() const { return index().chars; }
  // Length of the first `chars` characters in `unit` (not Entity).
  size_t prefix(size_t chars, PosType unit) const {
    const Index& x = index();
    return unit == PosType::kBytes   ? x.bytes[chars]
           : unit == PosType::kUtf16 ? x.utf16[chars]
                                     : chars;
  }
  size_t chars_before(size_t entity) const { return index().chars_before[entity]; }
  std::string text() const {
    std::string s;
    for (const Entity& x : e) s += x.ch;
    return s;
  }
  static bool passable(const Entity& a) {
    const StyleOp& op = *a.op;
    if (a.type == AnchorType::kEnd) return !op.info.expand_after();
    const bool* b = op.value.get_if<bool>();
    return op.info.expand_before() && !op.value.is_null() && (b == nullptr || *b);
  }
  // Where text typed at `pos` (a boundary in `unit`) goes.
  size_t place(size_t pos, PosType unit) const {
    size_t i = 0;
    if (unit == PosType::kEntity) {
      if (pos == 0) return 0;
      i = pos;
    } else {
      const size_t chars = chars_at(pos, unit);
      if (chars > 0) i = char_entities()[chars - 1] + 1;
    }
    while (i < e.size() && e[i].anchor() && passable(e[i])) ++i;
    return i;
  }
  // The number of characters that `pos` (a boundary in `unit`) counts.
  size_t chars_at(size_t pos, PosType unit) const {
    if (unit == PosType::kEntity) return chars_before(pos);
    if (unit != PosType::kBytes && unit != PosType::kUtf16) return pos;
    const std::vector<size_t>& p = unit == PosType::kBytes ? index().bytes : index().utf16;
    return static_cast<size_t>(std::lower_bound(p.begin(), p.end(), pos) - p.begin());
  }
  // The ops that cover both neighbours of entity position `i`.
  std::map<OpRank, SharedStyleOp> styles_for_insert(size_t i) const {
    std::map<OpRank, SharedStyleOp> out;
    if (!has_style || i == 0 || i >= e.size()) return out;
    for (const auto& [r, op] : e[i - 1].styles) {
      if (e[i].styles.count(r)) out.emplace(r, op);
    }
    return out;
  }
  void insert(size_t at, std::vector<Entity> xs) {
    const auto styles = styles_for_insert(at);
    for (Entity& x : xs) x.styles = styles;
    e.insert(e.begin() + static_cast<ptrdiff_t>(at), xs.begin(), xs.end());
    index_.reset();
  }
  // Removes entities [pos, pos + len). Each removed End anchor takes its op off the entities
  // before it that hold it. Returns the entities before `pos` whose styles changed, if any.
  std::optional<std::pair<size_t, size_t>> drain(size_t pos, size_t len) {
    size_t start = SIZE_MAX;
    size_t end = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (!e[i].anchor() || e[i].type != AnchorType::kEnd) continue;
      const OpRank r = rank(*e[i].op);
      size_t k = i + 1;
      while (k > 0 && e[k - 1].styles.erase(r) > 0) --k;
      start = std::min(start, k);
      end = std::max(end, i);
    }
    e.erase(e.begin() + static_cast<ptrdiff_t>(pos), e.begin() + static_cast<ptrdiff_t>(pos + len));
    index_.reset();
    if (start == SIZE_MAX || std::min(pos, start) == std::min(pos, end)) return std::nullopt;
    return std::pair{std::min(pos, start), std::min(pos, end)};
  }
  StyleMeta meta(size_t i) const {
    StyleMeta m;
    for (const auto& [r, op] : e[i].styles) {  // ascending rank: the last op of a key wins
      m.map.insert_or_assign(op->key, StyleMetaItem{op->lamport, op->peer, op->value});
    }
    return m;
  }

 private:
  // Positions of the entities as they are now, rebuilt after each insert or drain.
  struct Index {
    std::vector<size_t> chars;         // entity index of each character
    std::vector<size_t> bytes{0};      // bytes before character c, for c = 0 ..= count
    std::vector<size_t> utf16{0};      // UTF-16 units likewise
    std::vector<size_t> chars_before;  // characters before entity i, for i = 0 ..= size
  };
  const Index& index() const {
    if (!index_) {
      Index x;
      for (size_t i = 0; i < e.size(); ++i) {
        x.chars_before.push_back(x.chars.size());
        if (e[i].anchor()) continue;
        x.chars.push_back(i);
        x.bytes.push_back(x.bytes.back() + e[i].ch.size());
        x.utf16.push_back(x.utf16.back() + utf16_of(e[i].ch));
      }
      x.chars_before.push_back(x.chars.size());
      index_ = std::move(x);
    }
    return *index_;
  }
  mutable std::optional<Index> index_;
};

std::vector<OpRank> ranks_of(const Styles& styles) {
  std::vector<OpRank> out;
  for (const auto& [key, ops] : styles) {
    for (const SharedStyleOp& op : ops) out.push_back(rank(*op));
  }
  std::sort(out.begin(), out.end());
  return out;
}
std::vector<OpRank> ranks_of(const std::map<OpRank, SharedStyleOp>& styles) {
  std::vector<OpRank> out;
  for (const auto& [r, op] : styles) out.push_back(r);
  return out;
}

constexpr PosType kUnits[] = {PosType::kBytes, PosType::kUnicode, PosType::kUtf16, PosType::kEvent,
                              PosType::kEntity};
const char* const kAlphabet[] = {"a", "b", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};

struct Style {
  const char* key;
  uint8_t mark_flag;
  uint8_t unmark_flag;
};
const Style kStyles[] = {
    {"bold", 0x84, 0x84}, {"link", 0x80, 0x86}, {"em", 0x82, 0x82}, {"hl", 0x86, 0x80}};

class ModelRun {
 public:
  // With `at_cursor`, half the character deletes are made where the last edit left the cursor
  // (backspace, forward delete, a short run around it), as an editor makes them.
  explicit ModelRun(uint32_t seed, bool at_cursor = false) : rng_(seed), at_cursor_(at_cursor) {}

  void step() {
    const unsigned what = pick(100);
    if (what < 40) {
      type();
    } else if (what < 55) {
      erase_chars();
    } else if (what < 65) {
      drain_entities();
    } else if (what < 80) {
      mark();
    } else if (what < 88) {
      remote_insert();
    } else if (what < 90) {
      RichtextState copy = state_;
      state_ = std::move(copy);
    } else {
      rebuild_from_loader();
    }
  }

  // Style sets only grow (later ops outrank, they do not replace), so comparing every entity's
  // styles is the costly part; `styles` asks for it.
  void check(bool styles) {
    state_.check();
    ASSERT_EQ(state_.to_string(), model_.text());
    const std::vector<size_t> chars = model_.char_entities();
    ASSERT_EQ(state_.len_entity(), model_.e.size());
    for (const PosType unit : kUnits) {
      if (unit == PosType::kEntity) continue;
      ASSERT_EQ(state_.len(unit), model_.prefix(chars.size(), unit)) << pos_type_name(unit);
    }
    check_elements();
    if (styles) check_styles(chars);
    for (int probe = 0; probe < 3; ++probe) check_probe(chars);
  }

 private:
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
  PosType unit() { return kUnits[pick(5)]; }

  IdFull next_id(PeerID peer, size_t n) {
    Counter& c = counters_[peer];
    const IdFull id{peer, lamport_, c};
    lamport_ += static_cast<Lamport>(n);
    c += static_cast<Counter>(n);
    return id;
  }

  // A random boundary in `unit` and its character count.
  size_t boundary(PosType u) {
    if (u == PosType::kEntity) return pick(static_cast<unsigned>(model_.e.size() + 1));
    const size_t n = model_.char_entities().size();
    return model_.prefix(pick(static_cast<unsigned>(n + 1)), u);
  }

  void type() {
    std::string text;
    std::vector<Entity> xs;
    const size_t n = 1 + pick(3);
    const PeerID peer = pick(4) == 0 ? 2 : 1;
    const IdFull id = next_id(peer, n);
    for (size_t i = 0; i < n; ++i) {
      const std::string ch = kAlphabet[pick(5)];
      text += ch;
      xs.push_back({ch, ID{peer, id.counter + static_cast<Counter>(i)}, {}, {}, {}});
    }
    PosType u = unit();
    size_t pos = boundary(u);
    if (last_typed_ && pick(2) == 0) {  // keep typing where the last text ended
      u = PosType::kUnicode;
      pos = *last_typed_;
    }
    const size_t expected = model_.place(pos, u);
    const TextInsertPos at = state_.get_entity_index_for_text_insert(pos, u);
    ASSERT_EQ(at.entity_index, expected) << "type at " << pos << " " << pos_type_name(u);
    state_.insert_at_entity_index(at.entity_index, store_.push(text), id);
    model_.insert(expected, std::move(xs));
    last_typed_ = model_.chars_before(expected) + n;
  }

  void erase_chars() {
    const size_t n = model_.char_entities().size();
    if (n == 0) return;
    size_t from = pick(static_cast<unsigned>(n));
    size_t len = 1 + pick(static_cast<unsigned>(std::min<size_t>(n - from, 5)));
    const bool cursor = at_cursor_ && last_typed_ && pick(2) == 0;
    if (cursor) {
      const size_t at = *last_typed_;
      const unsigned how = pick(3);
      if (how == 0 && at > 0) {
        from = at - 1;
        len = 1;
      } else if (how == 1 && at < n) {
        from = at;
        len = 1;
      } else {
        from = at - std::min<size_t>(at, pick(3));
        if (from == n) from = n - 1;
        len = 1 + pick(static_cast<unsigned>(std::min<size_t>(n - from, 4)));
      }
    }
    const PosType u = pick(2) ? PosType::kUnicode : unit();
    size_t pos = model_.prefix(from, u);
    size_t ulen = model_.prefix(from + len, u) - pos;
    if (u == PosType::kEntity) {
      pos = model_.char_entities()[from];
      ulen = model_.char_entities()[from + len - 1] + 1 - pos;
    }
    const EntityRanges ranges = state_.get_text_entity_ranges(pos, ulen, u);
    // The model's runs: the characters of the range, grouped where entities and ids continue.
    EntityRanges expected;
    const std::vector<size_t> chars = model_.char_entities();
    for (size_t c = 0; c < chars.size(); ++c) {
      const size_t i = chars[c];
      const bool inside =
          u == PosType::kEntity ? i >= pos && i < pos + ulen : c >= from && c < from + len;
      if (!inside) continue;
      const ID id = model_.e[i].id;
      if (!expected.empty() && expected.back().entity_end == i &&
          expected.back().id_start.peer == id.peer &&
          expected.back().id_start.counter + static_cast<Counter>(expected.back().event_len) ==
              id.counter) {
        ++expected.back().entity_end;
        ++expected.back().event_len;
      } else {
        expected.push_back({id, i, i + 1, 1});
      }
    }
    ASSERT_EQ(ranges, expected);
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
      state_.drain_by_entity_index(it->entity_start, it->entity_end - it->entity_start);
      model_.drain(it->entity_start, it->entity_end - it->entity_start);
    }
    last_typed_.reset();
    if (cursor) last_typed_ = from;
  }

  void drain_entities() {
    if (model_.e.empty()) return;
    const size_t pos = pick(static_cast<unsigned>(model_.e.size()));
    const size_t len = 1 + pick(static_cast<unsigned>(std::min<size_t>(model_.e.size() - pos, 4)));
    std::vector<std::string> removed;
    const DrainInfo info = state_.drain_by_entity_index(pos, len, [&](RichtextStateChunk x) {
      if (const TextChunk* t = x.as_text()) {
        removed.emplace_back(t->text());
      }
    });
    std::string removed_text;
    for (const std::string& s : removed) removed_text += s;
    std::string expected_text;
    for (size_t i = pos; i < pos + len; ++i) expected_text += model_.e[i].ch;
    ASSERT_EQ(removed_text, expected_text);
    ASSERT_EQ(info.event_start, model_.chars_before(pos));
    ASSERT_EQ(info.event_end, model_.chars_before(pos + len));
    const std::optional<std::pair<size_t, size_t>> changed = model_.drain(pos, len);
    ASSERT_EQ(info.has_style_change, changed.has_value());
    if (changed) {
      ASSERT_EQ(info.style_change_entity_start, changed->first);
      ASSERT_EQ(info.style_change_entity_end, changed->second);
      ASSERT_EQ(info.style_change_event_start, model_.chars_before(changed->first));
      ASSERT_EQ(info.style_change_event_end, model_.chars_before(changed->second));
    }
    last_typed_.reset();
  }

  void mark() {
    const size_t n = model_.char_entities().size();
    if (n == 0) return;
    const Style& style = kStyles[pick(4)];
    const QuomValue values[] = {true, false, QuomValue(), "x"};
    QuomValue value = values[pick(4)];
    const uint8_t flag = value.is_null() ? style.unmark_flag : style.mark_flag;
    const IdFull id = next_id(1, 1);
    const SharedStyleOp op =
        SharedStyleOp::make(StyleOp{id.lamport, id.peer, id.counter, InternalString(style.key),
                                    std::move(value), TextStyleInfoFlag::from_byte(flag)});
    const size_t from = pick(static_cast<unsigned>(n));
    const size_t to = from + 1 + pick(static_cast<unsigned>(n - from));
    const PosType u = unit() == PosType::kEntity ? PosType::kUnicode : unit();
    const size_t start = model_.prefix(from, u);
    const size_t end = model_.prefix(to, u);
    const size_t s = model_.place(start, u);
    const size_t e = model_.place(end, u);
    const auto [range, styles] = state_.get_entity_range_and_text_styles_at_range(start, end, u);
    ASSERT_EQ(range, (std::pair<size_t, size_t>{s, e}));
    state_.mark_with_entity_index(s, e, op);
    model_.insert(e, {Entity{"", {}, op, AnchorType::kEnd, {}}});
    model_.insert(s, {Entity{"", {}, op, AnchorType::kStart, {}}});
    model_.has_style = true;
    for (size_t i = s; i < e + 2; ++i) model_.e[i].styles.emplace(rank(*op), op);
    last_typed_.reset();
  }

  void remote_insert() {
    const size_t at = pick(static_cast<unsigned>(model_.e.size() + 1));
    const std::string ch = kAlphabet[pick(5)];
    const IdFull id = next_id(3, 1);
    const auto expected_styles = model_.styles_for_insert(at);
    const auto [event, styles] =
        state_.insert_elem_at_entity_index(at, RichtextStateChunk{TextChunk(store_.push(ch), id)});
    ASSERT_EQ(event, model_.chars_before(at));
    ASSERT_EQ(ranks_of(*styles), ranks_of(expected_styles));
    model_.insert(at, {Entity{ch, id.id(), {}, {}, {}}});
    last_typed_.reset();
  }

  // Rebuilding from the rope's own elements gives the same styles, as long as every End anchor
  // still has its Start (an orphan End cannot be loaded).
  void rebuild_from_loader() {
    std::map<OpRank, int> open;
    for (const Entity& x : model_.e) {
      if (!x.anchor()) continue;
      if (x.type == AnchorType::kStart) {
        ++open[rank(*x.op)];
      } else if (open[rank(*x.op)]-- == 0) {
        return;
      }
    }
    RichtextStateLoader loader;
    for (const RichtextStateChunk& x : state_.tree()) loader.push(x);
    RichtextState rebuilt = RichtextState::from_loader(std::move(loader));
    ASSERT_EQ(rebuilt.to_string(), state_.to_string());
    if (!state_.style_ranges()) return;
    for (size_t i = 0; i < model_.e.size(); ++i) {
      const Styles& live = *state_.style_ranges()->iter_range(i, i + 1).front().styles;
      const Styles& loaded = rebuilt.style_ranges()
                                 ? *rebuilt.style_ranges()->iter_range(i, i + 1).front().styles
                                 : empty_styles();
      ASSERT_EQ(ranks_of(live), ranks_of(loaded)) << "entity " << i;
    }
    state_ = std::move(rebuilt);
  }

  void check_elements() {
    size_t i = 0;
    for (const RichtextStateChunk& x : state_.tree()) {
      if (const StyleAnchor* a = x.as_anchor()) {
        ASSERT_TRUE(model_.e[i].anchor());
        ASSERT_TRUE(a->style.ptr_eq(model_.e[i].op));
        ASSERT_EQ(a->anchor_type, model_.e[i].type);
        ++i;
        continue;
      }
      const TextChunk& t = *x.as_text();
      size_t byte = 0;
      for (int32_t k = 0; k < t.unicode_len(); ++k, ++i) {
        const Entity& m = model_.e[i];
        ASSERT_EQ(std::string(t.text().substr(byte, m.ch.size())), m.ch) << "entity " << i;
        ASSERT_EQ((ID{t.id().peer, t.id().counter + k}), m.id) << "entity " << i;
        byte += m.ch.size();
      }
    }
    ASSERT_EQ(i, model_.e.size());
  }

  void check_styles(const std::vector<size_t>& chars) {
    if (state_.style_ranges() != nullptr && state_.style_ranges()->has_style()) {
      for (size_t i = 0; i < model_.e.size(); ++i) {
        const Styles& styles = *state_.style_ranges()->iter_range(i, i + 1).front().styles;
        ASSERT_EQ(ranks_of(styles), ranks_of(model_.e[i].styles)) << "entity " << i;
      }
    }
    // Per character, through a slice of the whole text.
    std::vector<StyleMeta> metas;
    const std::vector<StyledText> whole =
        state_.slice_delta(0, chars.size(), PosType::kUnicode).value();
    for (const StyledText& piece : whole) {
      for (int32_t k = 0; k < count_text_lens(piece.text).unicode; ++k) {
        metas.push_back(piece.attributes);
      }
    }
    ASSERT_EQ(metas.size(), chars.size());
    for (size_t c = 0; c < chars.size(); ++c) {
      ASSERT_EQ(metas[c], model_.meta(chars[c])) << "character " << c;
    }
  }

  void check_probe(const std::vector<size_t>& chars) {
    const PosType u = unit();
    const size_t c = pick(static_cast<unsigned>(chars.size() + 1));
    const size_t char_entity = c < chars.size() ? chars[c] : model_.e.size();
    // Conversions between the event index and the unit.
    const size_t expected_index = u == PosType::kEntity ? char_entity : model_.prefix(c, u);
    ASSERT_EQ(state_.event_index_to_index(c, u), expected_index) << pos_type_name(u);
    if (u == PosType::kEntity) {
      const size_t i = pick(static_cast<unsigned>(model_.e.size() + 1));
      ASSERT_EQ(state_.index_to_event_index(i, u), model_.chars_before(i));
    } else {
      ASSERT_EQ(state_.index_to_event_index(expected_index, u), c) << pos_type_name(u);
      if (u == PosType::kBytes && c < chars.size() && model_.e[chars[c]].ch.size() > 1) {
        ASSERT_EQ(state_.index_to_event_index(expected_index + 1, u), c);  // inside the character
      }
    }
    // Placement in every unit, with whatever the cache holds.
    const size_t pos = boundary(u);
    ASSERT_EQ(state_.get_entity_index_for_text_insert(pos, u).entity_index, model_.place(pos, u))
        << "place " << pos << " " << pos_type_name(u);
    // Stable positions.
    const std::optional<ID> stable = state_.get_stable_position_at_event_index(c, PosType::kEvent);
    if (c < chars.size()) {
      ASSERT_EQ(stable, model_.e[chars[c]].id);
    } else {
      ASSERT_FALSE(stable.has_value());
    }
    // A slice in the unit.
    if (u != PosType::kEntity && c < chars.size()) {
      const size_t to = c + 1 + pick(static_cast<unsigned>(chars.size() - c));
      std::vector<StyledText> expected;
      for (size_t k = c; k < to; ++k) {
        StyleMeta meta = model_.meta(chars[k]);
        if (!expected.empty() && expected.back().attributes == meta) {
          expected.back().text += model_.e[chars[k]].ch;
        } else {
          expected.push_back({model_.e[chars[k]].ch, std::move(meta)});
        }
      }
      const std::vector<StyledText> got =
          state_.slice_delta(model_.prefix(c, u), model_.prefix(to, u), u).value();
      ASSERT_EQ(got.size(), expected.size());
      for (size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].text, expected[k].text);
        ASSERT_EQ(got[k].attributes, expected[k].attributes);
      }
    }
  }

  std::mt19937 rng_;
  testing::Store store_;
  RichtextState state_;
  Model model_;
  Lamport lamport_ = 0;
  std::map<PeerID, Counter> counters_;
  std::optional<size_t> last_typed_;  // Unicode position right after the last typed text
  bool at_cursor_ = false;
};

TEST(RichtextModel, RandomEditsAgreeWithTheNaiveModel) {
  for (uint32_t seed = 1; seed <= 32; ++seed) {
    SCOPED_TRACE(seed);
    ModelRun run(seed);
    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE(step);
      run.step();
      if (::testing::Test::HasFatalFailure()) return;
      run.check(/*styles=*/step % 4 == 0);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(RichtextModel, EditsAtTheCursorAgreeWithTheNaiveModel) {
  for (uint32_t seed = 1; seed <= 32; ++seed) {
    SCOPED_TRACE(seed);
    ModelRun run(seed, /*at_cursor=*/true);
    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE(step);
      run.step();
      if (::testing::Test::HasFatalFailure()) return;
      run.check(/*styles=*/step % 4 == 0);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace richtext_model_test_local
}  // namespace
}  // namespace quom::richtext
