// Helpers of the text container state tests: a plain model of a rich text (a vector of cells,
// characters and anchors, each with the set of marks covering it), builders of rich-text diffs,
// and the reading of a user-facing text diff as styled characters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quom-internal/container/richtext/richtext_state.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/event/internal_diff.h"
#include "quom-internal/state/richtext_container_state.h"

namespace quom::state_test {

// One character with its attributes, Null values left out (a Null clears a style).
struct StyledChar {
  std::string ch;
  QuomMap attrs;
  friend bool operator==(const StyledChar&, const StyledChar&) = default;
};
using StyledText = std::vector<StyledChar>;

inline std::ostream& operator<<(std::ostream& os, const StyledChar& c) {
  os << c.ch;
  for (const auto& [k, v] : c.attrs) os << "{" << k << "=" << v << "}";
  return os;
}

inline QuomMap without_nulls(QuomMap m) {
  std::erase_if(m, [](const auto& kv) { return kv.second.is_null(); });
  return m;
}

// The scalar values of UTF-8 `text`, one string each.
inline std::vector<std::string> scalars(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// `before` changed by a user-facing text diff.
inline StyledText apply_text_diff(const StyledText& before, const TextDiff& d) {
  StyledText out;
  size_t at = 0;
  for (const auto& item : d) {
    if (const auto* r = item.as_retain()) {
      for (size_t k = 0; k < r->len; ++k) {
        StyledChar c = before.at(at++);
        for (const auto& [key, v] : r->attr.map) c.attrs.insert_or_assign(key, v);
        c.attrs = without_nulls(std::move(c.attrs));
        out.push_back(std::move(c));
      }
    } else {
      const auto* p = item.as_replace();
      for (std::string& ch : scalars(p->value.text().bytes())) {
        out.push_back({std::move(ch), without_nulls(p->attr.map)});
      }
      at += p->del;
    }
  }
  out.insert(out.end(), before.begin() + static_cast<std::ptrdiff_t>(at), before.end());
  return out;
}

// The whole state as styled characters, through to_diff.
inline StyledText styled_text_of(RichtextContainerState& state) {
  return apply_text_diff({}, *state.to_diff({}).as_text());
}

// A rich text the way the rope keeps it: cells in entity order, each with the marks whose range
// covers it. Typed cells take the marks of both neighbours; deleting an End anchor takes its mark
// off the cells before it, back to the first that lacks it.
class RichtextModel {
 public:
  struct Cell {
    std::string ch;  // empty for an anchor
    SharedStyleOp anchor_style;
    bool is_end = false;
    std::vector<SharedStyleOp> marks;
  };

  size_t len() const { return cells_.size(); }
  const std::vector<Cell>& cells() const { return cells_; }

  void insert_text(size_t pos, std::string_view text) {
    const std::vector<SharedStyleOp> marks = marks_between(pos);
    std::vector<Cell> added;
    for (std::string& ch : scalars(text)) added.push_back({std::move(ch), {}, false, marks});
    cells_.insert(cells_.begin() + static_cast<std::ptrdiff_t>(pos), added.begin(), added.end());
  }

  // End anchor at `end`, Start anchor at `start`, the mark over both and what lies between.
  void mark(size_t start, size_t end, const SharedStyleOp& op) {
    insert_anchor(end, op, true);
    insert_anchor(start, op, false);
    for (size_t i = start; i < end + 2; ++i) add_mark(cells_[i].marks, op);
  }

  void erase(size_t pos, size_t n) {
    for (size_t i = pos; i < pos + n; ++i) {
      if (!cells_[i].is_end) continue;
      const SharedStyleOp op = cells_[i].anchor_style;
      for (size_t j = i + 1; j-- > 0;) {
        auto& marks = cells_[j].marks;
        auto it = std::find_if(marks.begin(), marks.end(), [&](const SharedStyleOp& m) {
          return m->lamport == op->lamport && m->peer == op->peer;
        });
        if (it == marks.end()) break;
        marks.erase(it);
      }
    }
    cells_.erase(cells_.begin() + static_cast<std::ptrdiff_t>(pos),
                 cells_.begin() + static_cast<std::ptrdiff_t>(pos + n));
  }

  std::string text() const {
    std::string out;
    for (const Cell& c : cells_) out += c.ch;
    return out;
  }

  // Per character, per key the value of the greatest mark (Lamport, then peer), Nulls left out.
  StyledText styled() const {
    StyledText out;
    for (const Cell& c : cells_) {
      if (c.ch.empty()) continue;
      std::map<std::string, const StyleOp*> best;
      for (const SharedStyleOp& m : c.marks) {
        const StyleOp*& b = best[std::string(m->key.str())];
        if (b == nullptr || style_op_less(*b, *m)) b = m.get();
      }
      QuomMap attrs;
      for (const auto& [k, op] : best) attrs.emplace(k, op->value);
      out.push_back({c.ch, without_nulls(std::move(attrs))});
    }
    return out;
  }

 private:
  static void add_mark(std::vector<SharedStyleOp>& marks, const SharedStyleOp& op) {
    for (const SharedStyleOp& m : marks) {
      if (m->lamport == op->lamport && m->peer == op->peer) return;
    }
    marks.push_back(op);
  }

  // The marks on both sides of `pos`; none at either end of the text.
  std::vector<SharedStyleOp> marks_between(size_t pos) const {
    if (pos == 0 || pos >= cells_.size()) return {};
    std::vector<SharedStyleOp> out;
    for (const SharedStyleOp& m : cells_[pos - 1].marks) {
      for (const SharedStyleOp& n : cells_[pos].marks) {
        if (m.ptr_eq(n)) out.push_back(m);
      }
    }
    return out;
  }

  void insert_anchor(size_t pos, const SharedStyleOp& op, bool is_end) {
    cells_.insert(cells_.begin() + static_cast<std::ptrdiff_t>(pos),
                  Cell{"", op, is_end, marks_between(pos)});
  }

  std::vector<Cell> cells_;
};

// Rich-text diff builders.
inline RichtextRawValue raw_chunk(richtext::RichtextStateChunk chunk) {
  return RichtextRawValue{std::move(chunk)};
}

}  // namespace quom::state_test
