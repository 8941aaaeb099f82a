#include "quom-internal/container/richtext/tracker/id_to_cursor.h"

#include <algorithm>

#include "base/panic.h"
#include "quom-internal/container/richtext/fugue_span.h"

namespace quom::richtext {
namespace {

bool upward(const IdSpan& s) {
  return s.counter.start <= s.counter.end;
}

// Delete runs merge when b's targets continue a's in a's direction; a one-unit run has no
// direction of its own, so it takes b's.
bool deletes_merge(const IdSpan& a, const IdSpan& b) {
  if (a.peer != b.peer) return false;
  const uint32_t la = span_len(a.counter);
  const uint32_t lb = span_len(b.counter);
  if (la != 1) return b.counter.start == a.counter.end && (lb == 1 || upward(a) == upward(b));
  if (lb == 1) {
    return b.counter.start == a.counter.start + 1 || b.counter.start == a.counter.start - 1;
  }
  return b.counter.start == a.counter.start + (upward(b) ? 1 : -1);
}

void merge_deletes(IdSpan& a, const IdSpan& b) {
  const uint32_t la = span_len(a.counter);
  const uint32_t lb = span_len(b.counter);
  if (la != 1) {
    a.counter.end = lb == 1 ? a.counter.end + (upward(a) ? 1 : -1) : b.counter.end;
  } else if (lb != 1) {
    a.counter.end = b.counter.end;
  } else {
    a.counter.end = a.counter.start + (b.counter.start > a.counter.start ? 2 : -2);
  }
}

}  // namespace

uint32_t Cursor::len() const {
  if (const auto* set = std::get_if<InsertSet>(&value)) return set->len();
  if (const auto* target = std::get_if<IdSpan>(&value)) return span_len(target->counter);
  return 1;
}

bool Cursor::can_merge(const Cursor& a, const Cursor& b) {
  if (a.value.index() != b.value.index()) return false;
  if (const auto* sa = std::get_if<InsertSet>(&a.value)) {
    const InsertSet::Small* x = sa->small();
    const InsertSet::Small* y = std::get<InsertSet>(b.value).small();
    return x && y && y->len == 1 && y->set.size() == 1 && y->set[0].leaf == x->set.back().leaf;
  }
  if (const auto* da = std::get_if<IdSpan>(&a.value)) {
    return deletes_merge(*da, std::get<IdSpan>(b.value));
  }
  return false;
}

void Cursor::merge_right(const Cursor& b) {
  if (auto* set = std::get_if<InsertSet>(&value)) {
    const InsertSet::Small* y = std::get<InsertSet>(b.value).small();
    if (y == nullptr || y->len != 1) QUOM_PANIC("only a one-unit insert run merges into another");
    InsertSet::Small* x = set->small();
    QUOM_CHECK(x != nullptr);
    x->set.back().len += 1;
    x->len += 1;
    return;
  }
  merge_deletes(std::get<IdSpan>(value), std::get<IdSpan>(b.value));
}

void IdToCursor::insert(PeerID peer, Counter counter, Cursor cursor) {
  PeerRuns& runs = map_[peer];
  std::vector<Fragment>& list = runs.list;
  if (!list.empty()) {
    Fragment& last = list.back();
    if (counter < last.end()) QUOM_PANIC("id index runs of a peer must come in counter order");
    if (last.end() == counter && Cursor::can_merge(last.cursor, cursor) &&
        last.cursor.len() + cursor.len() < kMaxFragmentLen) {
      last.cursor.merge_right(cursor);
      return;
    }
  }
  const auto* set = std::get_if<InsertSet>(&cursor.value);
  const InsertSet::Small* small = set ? set->small() : nullptr;
  // The placeholder's run covers the whole unknown content (2^30 units) and would take millions
  // of fragments; it stays one, whose set turns into a B-tree as splits cut it.
  if (small == nullptr || small->len <= kMaxFragmentLen || peer == kUnknownPeer) {
    runs.starts.push_back(counter);
    list.push_back({counter, std::move(cursor)});
    return;
  }
  if (small->set.size() != 1) QUOM_PANIC("a long insert run must lie in one leaf");
  const LeafHandle leaf = small->set[0].leaf;
  for (uint32_t done = 0; done < small->len; done += kMaxFragmentLen) {
    const uint32_t n = std::min(kMaxFragmentLen, small->len - done);
    runs.starts.push_back(counter + static_cast<Counter>(done));
    list.push_back({counter + static_cast<Counter>(done), Cursor::insert(leaf, n)});
  }
}

void IdToCursor::insert_run(PeerID peer, Counter counter, LeafHandle leaf, uint32_t len) {
  PeerRuns& runs = map_[peer];
  std::vector<Fragment>& list = runs.list;
  if (!list.empty()) {
    Fragment& last = list.back();
    if (counter < last.end()) QUOM_PANIC("id index runs of a peer must come in counter order");
    // Cursor::can_merge for an insert run: one unit into the last run's last leaf.
    auto* set = std::get_if<InsertSet>(&last.cursor.value);
    InsertSet::Small* small = set ? set->small() : nullptr;
    if (len == 1 && small != nullptr && last.end() == counter && small->set.back().leaf == leaf &&
        small->len + 1 < kMaxFragmentLen) {
      small->set.back().len += 1;
      small->len += 1;
      return;
    }
  }
  if (len > kMaxFragmentLen && peer != kUnknownPeer) {
    insert(peer, counter, Cursor::insert(leaf, len));  // cut into fragments
    return;
  }
  runs.starts.push_back(counter);
  list.push_back(Fragment{counter, Cursor::insert(leaf, len)});
}

size_t IdToCursor::first_ending_after(const PeerRuns& runs, Counter counter) {
  const size_t n = runs.list.size();
  // Every fragment before the hinted one ends at or before its start: when that start is at or
  // before `counter`, the answer is the hinted fragment or, once that ends too, the next.
  if (const size_t h = runs.hint; h < n && runs.starts[h] <= counter) {
    if (counter < runs.list[h].end()) return h;
    if (h + 1 == n || counter < runs.list[h + 1].end()) {
      runs.hint = h + 1 == n ? h : h + 1;
      return h + 1;
    }
  }
  // The last fragment starting at or before `counter` covers it if it ends after it. The search
  // gallops out from the hinted fragment: a lookup mostly lands near the last one (a typed run's
  // deletes, the splits of one span), and then reads a few starts near it instead of a binary
  // search's path through the whole list. Below lo every start is at most `counter`; from hi on
  // every start is above it.
  if (n == 0) return 0;
  const std::vector<Counter>& starts = runs.starts;
  const size_t h = std::min(runs.hint, n - 1);
  size_t lo = 0;
  size_t hi = n;
  if (starts[h] <= counter) {
    lo = h + 1;
    for (size_t step = 1; lo < n && starts[lo] <= counter; step *= 2) {
      const size_t next = lo + step;
      if (next >= n || starts[next] > counter) {
        hi = std::min(next, n);
        ++lo;
        break;
      }
      lo = next + 1;
    }
    if (lo < hi && starts[lo] > counter) hi = lo;
  } else {
    hi = h;
    for (size_t step = 1; hi > 0 && starts[hi - 1] > counter; step *= 2) {
      if (hi <= step || starts[hi - 1 - step] <= counter) {
        lo = hi > step ? hi - step : 0;
        --hi;
        break;
      }
      hi -= step + 1;
    }
    if (lo < hi && starts[hi - 1] <= counter) lo = hi;
  }
  const auto it = std::upper_bound(starts.begin() + static_cast<std::ptrdiff_t>(lo),
                                   starts.begin() + static_cast<std::ptrdiff_t>(hi), counter);
  size_t i = static_cast<size_t>(it - starts.begin());
  if (i != 0 && runs.list[i - 1].end() > counter) --i;
  if (i < n) runs.hint = i;
  return i;
}

const IdToCursor::PeerRuns* IdToCursor::runs_of(PeerID peer) const {
  const auto it = map_.find(peer);
  return it == map_.end() ? nullptr : &it->second;
}

const std::vector<Fragment>* IdToCursor::fragments(PeerID peer) const {
  const PeerRuns* runs = runs_of(peer);
  return runs == nullptr ? nullptr : &runs->list;
}

std::optional<LeafHandle> IdToCursor::get_insert(PeerID peer, Counter counter) const {
  const PeerRuns* runs = runs_of(peer);
  if (runs == nullptr) return std::nullopt;
  const std::vector<Fragment>* list = &runs->list;
  const size_t i = first_ending_after(*runs, counter);
  if (i == list->size() || (*list)[i].counter > counter) return std::nullopt;
  const Fragment& frag = (*list)[i];
  if (const auto* set = std::get_if<InsertSet>(&frag.cursor.value)) {
    return set->get(static_cast<uint32_t>(counter - frag.counter));
  }
  if (const auto* move = std::get_if<Cursor::Move>(&frag.cursor.value)) {
    if (counter != frag.counter) QUOM_PANIC("a move is looked up off its first counter");
    return move->to;
  }
  QUOM_PANIC("an insert is looked up in a delete run");
}

void IdToCursor::update_insert(const IdSpan& span, LeafHandle leaf) {
  const auto it = map_.find(span.peer);
  if (it == map_.end()) QUOM_PANIC("id index update of an unknown peer");
  std::vector<Fragment>& list = it->second.list;
  Counter covered = span.counter.start;
  for (size_t i = first_ending_after(it->second, covered);
       i < list.size() && list[i].counter < span.counter.end; ++i) {
    Fragment& frag = list[i];
    auto* set = std::get_if<InsertSet>(&frag.cursor.value);
    if (set == nullptr) QUOM_PANIC("id index update of a run that is not an insert");
    if (frag.counter > covered) break;
    const Counter to = std::min(span.counter.end, frag.end());
    set->update(static_cast<uint32_t>(covered - frag.counter),
                static_cast<uint32_t>(to - frag.counter), leaf);
    covered = to;
  }
  if (covered < span.counter.end) QUOM_PANIC("id index update beyond the recorded inserts");
}

size_t IdToCursor::memory_bytes() const {
  size_t bytes = map_.bucket_count() * (sizeof(PeerID) + sizeof(PeerRuns) + 1);
  for (const auto& [peer, runs] : map_) {
    const std::vector<Fragment>& list = runs.list;
    bytes += runs.starts.capacity() * sizeof(Counter) + list.capacity() * sizeof(Fragment);
    for (const Fragment& f : list) {
      if (const auto* set = std::get_if<InsertSet>(&f.cursor.value)) bytes += set->memory_bytes();
    }
  }
  return bytes;
}

}  // namespace quom::richtext
