// Per container, the hints of a transaction's ops in order. A transaction usually touches one or
// two containers and is renewed after every commit, so this is a flat list that keeps its storage
// (and each list's) across clear(), unless it held very many; past a few containers an index keeps
// lookups constant.
//
//   ContainerHints hints;
//   hints[text].push_back(hint);                 // the list of `text`, made when new
//   for (const auto& [idx, list] : hints) ...    // in order of first touch
#pragma once

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/txn/event_hint.h"

namespace quom {

class ContainerHints {
 public:
  using Entry = std::pair<ContainerIdx, std::vector<EventHint>>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  ContainerHints() = default;
  ContainerHints(ContainerHints&& other) noexcept
      : entries_(std::move(other.entries_)),
        size_(std::exchange(other.size_, 0)),
        index_(std::move(other.index_)) {
    other.entries_.clear();
    other.index_.clear();
  }
  ContainerHints& operator=(ContainerHints&& other) noexcept {
    if (this != &other) {
      entries_ = std::move(other.entries_);
      size_ = std::exchange(other.size_, 0);
      index_ = std::move(other.index_);
      other.entries_.clear();
      other.index_.clear();
    }
    return *this;
  }
  ContainerHints(const ContainerHints&) = default;
  ContainerHints& operator=(const ContainerHints&) = default;

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  // The containers whose lists, cleared, keep their storage for the next transaction.
  size_t kept() const { return entries_.size(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.begin() + static_cast<std::ptrdiff_t>(size_); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.begin() + static_cast<std::ptrdiff_t>(size_); }

  iterator find(ContainerIdx idx) { return begin() + static_cast<std::ptrdiff_t>(position(idx)); }
  const_iterator find(ContainerIdx idx) const {
    return begin() + static_cast<std::ptrdiff_t>(position(idx));
  }
  bool contains(ContainerIdx idx) const { return position(idx) != size_; }

  // The list of `idx`. REQUIRES: contains(idx).
  std::vector<EventHint>& at(ContainerIdx idx) {
    const size_t at = position(idx);
    QUOM_CHECK(at != size_);
    return entries_[at].second;
  }
  const std::vector<EventHint>& at(ContainerIdx idx) const {
    return const_cast<ContainerHints*>(this)->at(idx);
  }

  // The list of `idx`, an empty one appended when it has none. Inline for the keystroke's
  // cases: the container touched last, or the first container of a renewed transaction.
  [[gnu::always_inline]] std::vector<EventHint>& operator[](ContainerIdx idx) {
    if (size_ != 0 && entries_[size_ - 1].first == idx) return entries_[size_ - 1].second;
    if (size_ == 0 && !entries_.empty() && index_.empty()) {
      entries_[0].first = idx;  // a cleared entry: its list kept its storage
      size_ = 1;
      return entries_[0].second;
    }
    return find_or_append(idx);
  }

  // Forgets every container; the storage stays for the next transaction. Inline for a
  // keystroke's transaction, which touched one container with one edit: its one hint is dropped
  // in place, without the call of a whole list's clear.
  [[gnu::always_inline]] void clear() {
    if (size_ == 1 && index_.empty()) {
      std::vector<EventHint>& hints = entries_[0].second;
      if (hints.size() == 1) {
        hints.pop_back();
      } else {
        hints.clear();
      }
      size_ = 0;
      return;
    }
    clear_all();
  }

 private:
  static constexpr size_t kIndexFrom = 8;
  // Past this many containers (a bulk load) the storage goes with the hints: kept, it would stay
  // with the document for transactions that touch a few.
  static constexpr size_t kKeptEntries = 64;

  void clear_all() {
    if (entries_.size() > kKeptEntries) {
      entries_ = std::vector<Entry>();
      size_ = 0;
      index_ = std::unordered_map<ContainerIdx, size_t>();
      return;
    }
    for (size_t i = 0; i < size_; ++i) entries_[i].second.clear();
    size_ = 0;
    if (!index_.empty()) index_.clear();
  }

  std::vector<EventHint>& find_or_append(ContainerIdx idx) {
    const size_t at = position(idx);
    if (at != size_) return entries_[at].second;
    if (size_ == entries_.size()) {
      entries_.emplace_back(idx, std::vector<EventHint>());
    } else {
      entries_[size_].first = idx;  // a cleared entry: its list kept its storage
    }
    if (!index_.empty() || size_ + 1 > kIndexFrom) {
      if (index_.empty()) {
        for (size_t i = 0; i < size_; ++i) index_.emplace(entries_[i].first, i);
      }
      index_.emplace(idx, size_);
    }
    return entries_[size_++].second;
  }

  size_t position(ContainerIdx idx) const {
    if (!index_.empty()) {
      auto it = index_.find(idx);
      return it == index_.end() ? size_ : it->second;
    }
    // The last touched container is the likeliest.
    for (size_t i = size_; i-- > 0;) {
      if (entries_[i].first == idx) return i;
    }
    return size_;
  }

  std::vector<Entry> entries_;
  size_t size_ = 0;
  std::unordered_map<ContainerIdx, size_t> index_;
};

}  // namespace quom
