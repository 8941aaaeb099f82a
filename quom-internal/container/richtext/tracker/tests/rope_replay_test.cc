// Random editing replayed into the rope and its id index, against a plain list of units that
// keeps every unit with its id, real id, visibility and origins: after every step the rope holds
// the same units in the same order, its visible text is the model's, and the index finds every
// unit in the leaf that holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quom-internal/container/richtext/tracker/tests/rope_replay.h"

namespace quom::richtext {
namespace {
namespace rope_replay_test_local {

struct Unit {
  ID id;
  std::optional<ID> real_id;
  bool deleted = false;
  std::optional<ID> origin_left;
  std::optional<ID> origin_right;
  char ch = '?';  // '?' for unknown content

  friend bool operator==(const Unit&, const Unit&) = default;
};

std::optional<ID> opt(const OptCompactId& id) {
  if (!id.has_value()) return std::nullopt;
  return id.value().to_id();
}

class Model {
 public:
  explicit Model(uint32_t unknown_len) {
    for (uint32_t i = 0; i < unknown_len; ++i) {
      units_.push_back(
          {ID{kUnknownPeer, static_cast<Counter>(i)}, std::nullopt, false,
           i == 0 ? std::nullopt : std::optional(ID{kUnknownPeer, static_cast<Counter>(i - 1)}),
           std::nullopt});
    }
  }

  // The index in the list of the visible unit `pos`; the list's end for the visible length.
  size_t index_of_visible(size_t pos) const {
    for (size_t i = 0; i < units_.size(); ++i) {
      if (!units_[i].deleted && pos-- == 0) return i;
    }
    return units_.size();
  }

  void insert_at(size_t index, const FugueSpan& span, std::string_view text) {
    std::vector<Unit> run;
    for (uint32_t k = 0; k < span.len(); ++k) {
      const ID id = span.id_at(k);
      run.push_back({id, id, false, k == 0 ? before(index) : std::optional(span.id_at(k - 1)),
                     at(index), text[k]});
    }
    units_.insert(units_.begin() + static_cast<std::ptrdiff_t>(index), run.begin(), run.end());
  }

  void erase(size_t pos, size_t len, ID target) {
    for (size_t i = index_of_visible(pos); len > 0; ++i) {
      if (units_[i].deleted) continue;
      units_[i].deleted = true;
      if (!units_[i].real_id) units_[i].real_id = target;
      ++target.counter;
      --len;
    }
  }

  std::optional<ID> before(size_t index) const {
    return index == 0 ? std::nullopt : std::optional(units_[index - 1].id);
  }
  std::optional<ID> at(size_t index) const {
    return index == units_.size() ? std::nullopt : std::optional(units_[index].id);
  }
  const std::vector<Unit>& units() const { return units_; }
  size_t visible() const {
    return static_cast<size_t>(
        std::count_if(units_.begin(), units_.end(), [](const Unit& u) { return !u.deleted; }));
  }

 private:
  std::vector<Unit> units_;
};

// The rope's units in order, with the origins each unit has as part of its span.
std::vector<Unit> rope_units(const CrdtRope& rope, const std::string& store) {
  std::vector<Unit> out;
  for (const FugueSpan& s : rope.tree()) {
    for (uint32_t k = 0; k < s.len(); ++k) {
      std::optional<ID> real = opt(s.real_id);
      if (real) real->counter += static_cast<Counter>(k);
      const char ch = s.content.is_text() ? store[s.content.start + k] : '?';
      out.push_back({s.id_at(k), real, !s.status.is_activated(),
                     k == 0 ? opt(s.origin_left) : std::optional(s.id_at(k - 1)),
                     opt(s.origin_right), ch});
    }
  }
  return out;
}

// The index position of the rope's cursor, counted over every unit, hidden ones included.
size_t units_before(const CrdtRope& rope, btree::Cursor at) {
  size_t n = at.offset;
  for (auto it = rope.tree().begin(); it.handle() != at.leaf; ++it) n += it->len();
  return n;
}

struct Config {
  std::string_view name;
  int peers;
  uint32_t unknown_len;
  bool prefer_left;
  int reversed_percent;
};

void replay(const Config& config, uint32_t seed) {
  std::mt19937 rng(seed);
  testing::RopeReplay replay(config.unknown_len, config.prefer_left);
  Model model(config.unknown_len);
  std::string store;
  Counter next_target = 0;
  for (int step = 0; step < 400; ++step) {
    const size_t visible = model.visible();
    ASSERT_EQ(replay.rope().len(), visible);
    if (visible == 0 || rng() % 100 < 55) {
      const size_t pos = rng() % (visible + 1);
      const uint32_t n = 1 + rng() % (rng() % 4 == 0 ? 12 : 2);
      const PeerID peer = 1 + rng() % config.peers;
      std::string text;
      for (uint32_t k = 0; k < n; ++k) text.push_back(static_cast<char>('a' + rng() % 26));
      const auto start = static_cast<uint32_t>(store.size());
      store += text;
      // Where the rope puts it decides the model's place; the finder must agree with the
      // plain count of visible units.
      size_t index = model.index_of_visible(pos);
      if (!replay.rope().empty()) {
        const auto at = config.prefer_left ? replay.rope().query_prefer_left(pos)
                                           : replay.rope().query_prefer_right(pos);
        const size_t placed = units_before(replay.rope(), at->cursor);
        if (config.prefer_left && pos > 0) {
          ASSERT_EQ(placed, model.index_of_visible(pos - 1) + 1);
        } else if (!config.prefer_left && pos < visible) {
          ASSERT_EQ(placed, index);
        }
        index = placed;
      }
      const FugueSpan span = replay.insert(peer, pos, RichtextChunk::text(start, start + n));
      model.insert_at(index, span, text);
    } else {
      const size_t pos = rng() % visible;
      const size_t len = 1 + rng() % std::min<size_t>(visible - pos, rng() % 3 == 0 ? 20 : 3);
      const bool reversed = static_cast<int>(rng() % 100) < config.reversed_percent;
      const ID target{99, next_target};
      next_target += static_cast<Counter>(len);
      size_t notified = 0;
      ASSERT_TRUE(replay
                      .erase(pos, len, reversed, target,
                             [&](const FugueSpan& s) {
                               ASSERT_TRUE(s.status.is_activated());
                               notified += s.len();
                             })
                      .ok());
      EXPECT_EQ(notified, len);
      model.erase(pos, len, target);
    }

    ASSERT_EQ(rope_units(replay.rope(), store), model.units()) << "step " << step;
    for (const Unit& u : model.units()) {
      const std::optional<LeafHandle> leaf = replay.index().get_insert(u.id.peer, u.id.counter);
      ASSERT_TRUE(leaf.has_value()) << u.id;
      const FugueSpan& s = replay.rope().get(*leaf);
      ASSERT_EQ(s.id.peer, u.id.peer);
      ASSERT_TRUE(s.id.counter <= u.id.counter && u.id.counter < s.id_at(s.len()).counter) << u.id;
    }
    replay.rope().tree().check_invariants();
  }
  std::string text;
  for (const Unit& u : model.units()) {
    if (!u.deleted) text.push_back(u.ch);
  }
  std::string visible_text;
  for (const FugueSpan& s : replay.rope().tree()) {
    if (!s.status.is_activated()) continue;
    visible_text +=
        s.content.is_text() ? store.substr(s.content.start, s.len()) : std::string(s.len(), '?');
  }
  EXPECT_EQ(visible_text, text);
}

TEST(RopeReplay, RandomEditsMatchAListOfUnits) {
  const Config kConfigs[] = {
      {"one peer, prefer left", 1, 0, true, 0},
      {"one peer, prefer right", 1, 0, false, 0},
      {"three peers", 3, 0, true, 30},
      {"over unknown content", 2, 40, true, 30},
      {"over unknown content, prefer right", 1, 40, false, 50},
  };
  for (const Config& c : kConfigs) {
    SCOPED_TRACE(c.name);
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(seed);
      replay(c, seed);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace rope_replay_test_local
}  // namespace
}  // namespace quom::richtext
