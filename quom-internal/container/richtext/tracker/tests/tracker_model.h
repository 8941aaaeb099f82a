// A plain model of the sequence tracker for its tests: every unit in one list with its id, real
// id, origins and the ops that removed it, integrated by the same rules unit by unit; and random
// concurrent histories generated on it, each change with the version it was made on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "quom-internal/container/richtext/tracker/tracker.h"
#include "quom-internal/version/version_vector.h"

namespace quom::richtext::testing {

struct InsertOp {
  size_t pos = 0;
  uint32_t len = 0;
  uint32_t text = 0;  // index of the first unit's character
};
struct DeleteOp {
  size_t pos = 0;  // lowest deleted position
  size_t len = 0;
  bool reversed = false;
  ID target;  // real id of the unit at `pos`
};
struct MoveOp {
  size_t from = 0;
  size_t to = 0;  // in the sequence without the moved unit
  ID elem;        // real id of the moved unit
};
struct ModelOp {
  Counter counter = 0;
  std::variant<InsertOp, DeleteOp, MoveOp> op;
  uint32_t len() const {
    if (const auto* i = std::get_if<InsertOp>(&op)) return i->len;
    if (const auto* d = std::get_if<DeleteOp>(&op)) return static_cast<uint32_t>(d->len);
    return 1;
  }
};
struct ModelChange {
  PeerID peer = 0;
  VersionVector version;  // made on
  std::vector<ModelOp> ops;
  Counter end() const { return ops.back().counter + static_cast<Counter>(ops.back().len()); }
};

class Model {
 public:
  struct Unit {
    ID id;    // of the op that inserted it (a move anchor: of the move)
    ID real;  // what a diff names it by
    std::optional<ID> origin_left;
    std::optional<ID> origin_right;
    std::vector<ID> removed_by;  // op units that deleted it or moved it away
    uint32_t text = 0;
    bool anchor = false;
  };

  bool visible(const Unit& u, const VersionVector& v) const {
    if (!v.includes_id(u.id)) return false;
    return std::none_of(u.removed_by.begin(), u.removed_by.end(),
                        [&](const ID& by) { return v.includes_id(by); });
  }

  // Indexes of the units visible at `v`, in order.
  std::vector<size_t> visible_at(const VersionVector& v) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < units_.size(); ++i) {
      if (visible(units_[i], v)) out.push_back(i);
    }
    return out;
  }
  // The real ids of the units visible at `v`, one per unit, in order.
  std::vector<ID> content_at(const VersionVector& v) const {
    std::vector<ID> out;
    for (size_t i : visible_at(v)) out.push_back(units_[i].real);
    return out;
  }

  // The text visible at `v`, unit text index k shown as 'a' + k % 26 (no moves).
  std::string text_at(const VersionVector& v) const {
    std::string out;
    for (size_t i : visible_at(v)) out.push_back(unit_char(units_[i].text));
    return out;
  }
  static char unit_char(uint32_t text) { return static_cast<char>('a' + text % 26); }

  // Integrates `len` units of op `id` at visible position `pos` of version `v`.
  void integrate(const VersionVector& v, size_t pos, ID id, uint32_t len, uint32_t text,
                 bool anchor) {
    const std::vector<size_t> vis = visible_at(v);
    const size_t cursor = pos == 0 ? 0 : vis[pos - 1] + 1;
    std::optional<ID> left;
    if (cursor > 0) left = units_[cursor - 1].id;
    size_t stop = cursor;
    while (stop < units_.size() && !v.includes_id(units_[stop].id)) ++stop;
    std::optional<ID> right;
    size_t right_parent = kEnd;
    if (stop < units_.size()) {
      right = units_[stop].id;
      if (units_[stop].origin_left == left) right_parent = stop;
    }
    size_t insert_at = cursor;
    bool scanning = false;
    std::vector<ID> visited;
    for (size_t i = cursor; i < stop; ++i) {
      const Unit& other = units_[i];
      if (!other.origin_left && left) break;
      const bool same_left = other.origin_left == left;
      if (!same_left &&
          std::find(visited.begin(), visited.end(), *other.origin_left) == visited.end()) {
        break;
      }
      visited.push_back(other.id);
      if (!same_left) {
        if (!scanning) insert_at = i + 1;
        continue;
      }
      int order = 0;
      if (other.origin_right != right) {
        size_t other_parent = kEnd;
        if (other.origin_right) {
          const size_t r = index_of(*other.origin_right);
          if (units_[r].origin_left == left) other_parent = r;
        }
        order = other_parent < right_parent ? -1 : other_parent > right_parent ? 1 : 0;
      }
      if (order < 0) {
        scanning = true;
        continue;
      }
      if (order == 0 && other.id.peer > id.peer) break;
      insert_at = i + 1;
      scanning = false;
    }
    std::vector<Unit> run;
    for (uint32_t k = 0; k < len; ++k) {
      const ID unit = id.inc(static_cast<Counter>(k));
      run.push_back({unit,
                     unit,
                     k == 0 ? left : std::optional(id.inc(static_cast<Counter>(k) - 1)),
                     right,
                     {},
                     text + k,
                     anchor});
    }
    units_.insert(units_.begin() + static_cast<std::ptrdiff_t>(insert_at), run.begin(), run.end());
  }

  // Marks the visible units pos .. pos + len of `v` removed by the op units starting at `op`.
  void remove(const VersionVector& v, size_t pos, size_t len, bool reversed, ID op) {
    const std::vector<size_t> vis = visible_at(v);
    for (size_t i = 0; i < len; ++i) {
      const auto k = static_cast<Counter>(reversed ? len - 1 - i : i);
      units_[vis[pos + i]].removed_by.push_back(op.inc(k));
    }
  }

  size_t index_of(const ID& id) const {
    for (size_t i = 0; i < units_.size(); ++i) {
      if (units_[i].id == id) return i;
    }
    return kEnd;
  }
  const std::vector<Unit>& units() const { return units_; }

 private:
  static constexpr size_t kEnd = SIZE_MAX;
  std::vector<Unit> units_;
};

// Applies one op made at `v` to the model, then adds its ids to `v`.
inline void apply_to_model(Model& m, PeerID peer, const ModelOp& op, VersionVector& v) {
  const ID id{peer, op.counter};
  if (const auto* i = std::get_if<InsertOp>(&op.op)) {
    m.integrate(v, i->pos, id, i->len, i->text, false);
  } else if (const auto* d = std::get_if<DeleteOp>(&op.op)) {
    m.remove(v, d->pos, d->len, d->reversed, id);
  } else {
    const auto& mv = std::get<MoveOp>(op.op);
    m.remove(v, mv.from, 1, false, id);
    VersionVector without = v;
    without.set(peer, op.counter + 1);  // the source is gone, the anchor not there yet
    m.integrate(without, mv.to, id, 1, 0, true);
  }
  v.set(peer, op.counter + static_cast<Counter>(op.len()));
}

// Integrates one op made at the tracker's current version.
inline Result<void, TrackerFailure> apply_to_tracker(Tracker& t, PeerID peer, const ModelOp& op) {
  const IdFull id{peer, static_cast<Lamport>(op.counter), op.counter};
  if (const auto* i = std::get_if<InsertOp>(&op.op)) {
    return t._insert_inner(i->pos, RichtextChunk::text(i->text, i->text + i->len), id, true);
  }
  if (const auto* d = std::get_if<DeleteOp>(&op.op)) {
    return t.delete_range(id.id(), d->target, d->pos, d->len, d->reversed);
  }
  const auto& mv = std::get<MoveOp>(op.op);
  return t.move_item(id, mv.elem, mv.from, mv.to);
}

struct HistoryConfig {
  int peers = 3;
  int changes = 40;
  bool moves = false;
};

// A random history, its changes in one causal order, applied to `model` as generated. Each change
// is made on the union of the versions of some earlier changes (its own peer's last one among
// them) and holds one to three ops.
inline std::vector<ModelChange> random_history(const HistoryConfig& config, std::mt19937& rng,
                                               Model& model) {
  std::vector<ModelChange> out;
  std::vector<VersionVector> after;  // the version after each change
  std::vector<std::optional<size_t>> last(static_cast<size_t>(config.peers));
  uint32_t text = 0;
  for (int c = 0; c < config.changes; ++c) {
    const auto p = static_cast<size_t>(rng() % config.peers);
    ModelChange change;
    change.peer = p + 1;
    if (last[p]) change.version = after[*last[p]];
    for (int k = 0, n = static_cast<int>(rng() % 3); k < n && !after.empty(); ++k) {
      change.version.extend_to_include_vv(after[rng() % after.size()]);
    }
    VersionVector v = change.version;
    Counter counter = v.get(change.peer);
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
      const std::vector<size_t> vis = model.visible_at(v);
      ModelOp op{counter, InsertOp{}};
      const uint32_t kind = vis.empty() ? 0 : rng() % 10;
      if (kind < 5) {
        const uint32_t len = 1 + rng() % 3;
        op.op = InsertOp{rng() % (vis.size() + 1), len, text};
        text += len;
      } else if (kind < 8 || !config.moves) {
        // A run of units with consecutive real ids, as one delete op names them.
        const size_t pos = rng() % vis.size();
        const ID start = model.units()[vis[pos]].real;
        size_t len = 1;
        while (len < 4 && pos + len < vis.size() &&
               model.units()[vis[pos + len]].real == start.inc(static_cast<Counter>(len))) {
          ++len;
        }
        op.op = DeleteOp{pos, 1 + rng() % len, rng() % 2 == 0, start};
      } else {
        const size_t from = rng() % vis.size();
        op.op = MoveOp{from, rng() % vis.size(), model.units()[vis[from]].real};
      }
      apply_to_model(model, change.peer, op, v);
      counter += static_cast<Counter>(op.len());
      change.ops.push_back(op);
    }
    after.push_back(v);
    last[p] = out.size();
    out.push_back(std::move(change));
  }
  return out;
}

// A random causal order of `history`: each change after its own peer's earlier ones and after
// every change its version includes.
inline std::vector<size_t> random_causal_order(const std::vector<ModelChange>& history,
                                               std::mt19937& rng) {
  std::vector<size_t> order;
  std::vector<bool> done(history.size());
  VersionVector have;
  while (order.size() < history.size()) {
    std::vector<size_t> ready;
    for (size_t i = 0; i < history.size(); ++i) {
      const ModelChange& c = history[i];
      if (done[i] || have.get(c.peer) != c.ops.front().counter) continue;
      if (c.version <= have) ready.push_back(i);
    }
    const size_t pick = ready[rng() % ready.size()];
    done[pick] = true;
    order.push_back(pick);
    have.set(history[pick].peer, history[pick].end());
  }
  return order;
}

}  // namespace quom::richtext::testing
