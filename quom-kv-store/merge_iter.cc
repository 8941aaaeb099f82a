#include "quom-kv-store/merge_iter.h"

#include <algorithm>

namespace quom::kv {
namespace {

// One step of the merge at one end. `Front` picks the smallest key, else the largest.
template <bool Front>
std::optional<KvEntry> merge_step(std::vector<SsTableIter>& iters) {
  auto has = [](const SsTableIter& it) { return Front ? it.has_next() : it.has_next_back(); };
  auto key = [](const SsTableIter& it) { return Front ? it.next_key() : it.next_back_key(); };
  auto take = [](SsTableIter& it) { return Front ? it.next() : it.next_back(); };

  SsTableIter* chosen = nullptr;
  for (SsTableIter& it : iters) {
    if (!has(it)) continue;
    if (chosen == nullptr) {
      chosen = &it;
      continue;
    }
    int c = compare_bytes(key(it), key(*chosen));
    if (Front ? c < 0 : c > 0) {
      chosen = &it;
    } else if (c == 0) {
      take(it);  // shadowed by an earlier table
    }
  }
  std::optional<KvEntry> result;
  if (chosen != nullptr) result = take(*chosen);
  std::erase_if(iters, [&](const SsTableIter& it) { return !has(it); });
  return result;
}

}  // namespace

std::optional<KvEntry> MergeIterator::next() {
  return merge_step<true>(iters_);
}
std::optional<KvEntry> MergeIterator::next_back() {
  return merge_step<false>(iters_);
}

}  // namespace quom::kv
