// A sheet's cells by address, kept in address (row-major) order in one vector: a workbook's cells
// are built mostly in order and then walked whole several times, which a tree of one node per
// cell makes slow. The interface is the part of an ordered map the sheet's readers and writers
// use.
//
//   sheet::CellMap cells;
//   cells[{0, 1}].source = "2";                   // B1, appended: it is past every address held
//   cells.try_emplace({0, 0});                    // A1, moves B1 up by one
//   cells.insert({{{5, 0}, c}, {{2, 0}, d}});     // many out of order, sorted once
//   for (const auto& [at, cell] : cells) ...      // A1, B1, A3, A6
//
// Adding a cell before the last one moves every cell after it: a caller whose cells come out of
// order gathers them and adds them at once with `insert`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "engine/address.h"

namespace tessavant::engine::sheet {

template <class C>
class BasicCellMap {
 public:
  using key_type = Address;
  using mapped_type = C;
  using value_type = std::pair<Address, C>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using reverse_iterator = typename std::vector<value_type>::reverse_iterator;
  using const_reverse_iterator = typename std::vector<value_type>::const_reverse_iterator;
  using size_type = size_t;

  BasicCellMap() = default;
  // As a std::map made from the list: of entries at one address the first is kept.
  BasicCellMap(std::initializer_list<value_type> entries) {
    insert(std::vector<value_type>(entries));
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  reverse_iterator rbegin() { return entries_.rbegin(); }
  reverse_iterator rend() { return entries_.rend(); }
  const_reverse_iterator rbegin() const { return entries_.rbegin(); }
  const_reverse_iterator rend() const { return entries_.rend(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  void reserve(size_t n) { entries_.reserve(n); }

  // The first entry at or after `at`.
  iterator lower_bound(const Address& at) { return entries_.begin() + bound(at); }
  const_iterator lower_bound(const Address& at) const { return entries_.begin() + bound(at); }
  iterator find(const Address& at) {
    const size_t i = bound(at);
    return i < entries_.size() && entries_[i].first == at ? entries_.begin() + i : entries_.end();
  }
  const_iterator find(const Address& at) const {
    const size_t i = bound(at);
    return i < entries_.size() && entries_[i].first == at ? entries_.begin() + i : entries_.end();
  }
  bool contains(const Address& at) const { return find(at) != end(); }
  size_t count(const Address& at) const { return contains(at) ? 1 : 0; }
  // REQUIRES: a cell is at `address`.
  C& at(const Address& address) {
    const auto it = find(address);
    QUOM_CHECK(it != end());
    return it->second;
  }
  const C& at(const Address& address) const {
    const auto it = find(address);
    QUOM_CHECK(it != end());
    return it->second;
  }

  // The cell at `at`, a default one added first where none is.
  C& operator[](const Address& at) { return try_emplace(at).first->second; }

  // Adds a cell made of `args` at `at` unless one is there; true when added.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(const Address& at, Args&&... args) {
    if (entries_.empty() || entries_.back().first < at) {
      entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(at),
                            std::forward_as_tuple(std::forward<Args>(args)...));
      return {entries_.end() - 1, true};
    }
    const size_t i = bound(at);
    if (entries_[i].first == at) return {entries_.begin() + i, false};
    const auto it =
        entries_.emplace(entries_.begin() + i, std::piecewise_construct, std::forward_as_tuple(at),
                         std::forward_as_tuple(std::forward<Args>(args)...));
    return {it, true};
  }
  std::pair<iterator, bool> emplace(const Address& at, C cell) {
    return try_emplace(at, std::move(cell));
  }
  // try_emplace, the hint being where the caller expects the cell (the end when appending).
  template <class... Args>
  iterator emplace_hint(const_iterator /*hint*/, const Address& at, Args&&... args) {
    return try_emplace(at, std::forward<Args>(args)...).first;
  }
  // Sets the cell at `at` to `cell`; true when it was added.
  std::pair<iterator, bool> insert_or_assign(const Address& at, C cell) {
    auto [it, added] = try_emplace(at);
    it->second = std::move(cell);
    return {it, added};
  }

  // Adds each of `more` as try_emplace one after another would (an address already held, or met
  // before in `more`, keeps the cell it has), sorting `more` once.
  void insert(std::vector<value_type> more) {
    const auto by_address = [](const value_type& a, const value_type& b) {
      return a.first < b.first;
    };
    std::stable_sort(more.begin(), more.end(), by_address);
    const size_t held = entries_.size();
    if (held == 0) {
      entries_ = std::move(more);
    } else {
      entries_.reserve(held + more.size());
      std::move(more.begin(), more.end(), std::back_inserter(entries_));
      // Stable: at one address, a held cell stays before an added one.
      std::inplace_merge(entries_.begin(), entries_.begin() + held, entries_.end(), by_address);
    }
    entries_.erase(
        std::unique(entries_.begin(), entries_.end(),
                    [](const value_type& a, const value_type& b) { return a.first == b.first; }),
        entries_.end());
  }

  iterator erase(const_iterator it) { return entries_.erase(it); }
  size_t erase(const Address& at) {
    const auto it = find(at);
    if (it == end()) return 0;
    entries_.erase(it);
    return 1;
  }

  // Removes the entries for which pred(entry) holds, as std::erase_if does for a map.
  template <class Pred>
  friend size_t erase_if(BasicCellMap& map, Pred pred) {
    return std::erase_if(map.entries_, pred);
  }

  friend bool operator==(const BasicCellMap&, const BasicCellMap&) = default;

 private:
  size_t bound(const Address& at) const {
    return static_cast<size_t>(
        std::lower_bound(entries_.begin(), entries_.end(), at,
                         [](const value_type& e, const Address& a) { return e.first < a; }) -
        entries_.begin());
  }

  std::vector<value_type> entries_;
};

}  // namespace tessavant::engine::sheet
