// DeltaItem: one step of a change to a sequence, applied left to right over the old sequence.
//
//   using Item = DeltaItem<MyText, MyAttr>;
//   Item keep = Item::retain(3);               // keep 3 old elements
//   Item put = Item::replace(MyText("ab"), {}, 2);  // insert "ab", then delete 2 old elements
//   Item rest = put.split(1);                  // put: insert "a"; rest: insert "b", delete 2
//
// Lengths: a Retain's data, delta and old lengths are all its `len`; a Replace contributes its
// value length to the new sequence, consumes `del` old elements, and its delta length is their sum.
//
// The value type V is the run of inserted elements, the attribute type A what a Retain applies and
// what inserted elements carry. Their operations are below (DeltaValue, DeltaAttr).
#pragma once

#include <concepts>
#include <cstddef>
#include <ostream>
#include <utility>
#include <variant>

#include "base/panic.h"

namespace quom::delta {

// A run of inserted elements.
//   length(): number of elements.
//   empty_value(): the value of a pure deletion.
//   can_join(next) / join(next): whether `next` may be appended in place, and doing it
//     (REQUIRES can_join).
//   slice(from, to): a new value with elements [from, to).
template <class V>
concept DeltaValue = std::copyable<V> && requires(V& v, const V& cv, size_t i) {
  { cv.length() } -> std::convertible_to<size_t>;
  { V::empty_value() } -> std::same_as<V>;
  { cv.can_join(cv) } -> std::same_as<bool>;
  v.join(cv);
  { cv.slice(i, i) } -> std::same_as<V>;
};

// Attributes of a run.
//   A{}: the default attribute; ==: attribute equality;
//   is_empty(): false when the attributes count as present (a Retain that applies them matters);
//   compose(later): folds later attributes into these.
template <class A>
concept DeltaAttr = std::copyable<A> && std::default_initializable<A> &&
    std::equality_comparable<A> && requires(A& a, const A& ca) {
  { ca.is_empty() } -> std::same_as<bool>;
  a.compose(ca);
};

// The cache of every tree node: elements described in the new sequence, the sum of rle_len, and
// the elements consumed from the old sequence (the old position of what follows).
struct Len {
  size_t data_len = 0;
  size_t delta_len = 0;
  size_t old_len = 0;

  Len& operator+=(const Len& o) {
    data_len += o.data_len;
    delta_len += o.delta_len;
    old_len += o.old_len;
    return *this;
  }
  Len& operator-=(const Len& o) {
    data_len -= o.data_len;
    delta_len -= o.delta_len;
    old_len -= o.old_len;
    return *this;
  }
  friend Len operator+(Len a, const Len& b) { return a += b; }
  friend Len operator-(Len a, const Len& b) { return a -= b; }
  friend bool operator==(const Len&, const Len&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Len& l) {
    return os << "Len { data_len: " << l.data_len << ", delta_len: " << l.delta_len
              << ", old_len: " << l.old_len << " }";
  }
};

inline constexpr char kUnreachable[] = "internal error: entered unreachable code";
inline constexpr char kUnwrapErr[] = "called `Result::unwrap()` on an `Err` value";

template <DeltaValue V, DeltaAttr A>
struct DeltaItem {
  struct Retain {
    size_t len = 0;
    A attr{};
    friend bool operator==(const Retain&, const Retain&) = default;
  };
  struct Replace {
    V value;
    A attr{};
    size_t del = 0;  // old elements removed right after the spot where `value` goes
    friend bool operator==(const Replace&, const Replace&) = default;
  };

  std::variant<Retain, Replace> v;

  static DeltaItem retain(size_t len, A attr = {}) { return {Retain{len, std::move(attr)}}; }
  static DeltaItem replace(V value, A attr = {}, size_t del = 0) {
    return {Replace{std::move(value), std::move(attr), del}};
  }
  // A pure deletion: the empty value with the default attribute.
  static DeltaItem deletion(size_t del) { return {Replace{V::empty_value(), A{}, del}}; }

  bool is_retain() const { return std::holds_alternative<Retain>(v); }
  bool is_replace() const { return std::holds_alternative<Replace>(v); }
  Retain* as_retain() { return std::get_if<Retain>(&v); }
  const Retain* as_retain() const { return std::get_if<Retain>(&v); }
  Replace* as_replace() { return std::get_if<Replace>(&v); }
  const Replace* as_replace() const { return std::get_if<Replace>(&v); }

  const A& attr() const {
    return std::visit([](const auto& x) -> const A& { return x.attr; }, v);
  }
  A& attr() {
    return std::visit([](auto& x) -> A& { return x.attr; }, v);
  }

  // Elements contributed to the new sequence.
  size_t data_len() const {
    if (const Retain* r = as_retain()) return r->len;
    return static_cast<size_t>(as_replace()->value.length());
  }
  // Elements consumed from the old sequence.
  size_t old_len() const {
    if (const Retain* r = as_retain()) return r->len;
    return as_replace()->del;
  }
  size_t rle_len() const {
    if (const Retain* r = as_retain()) return r->len;
    return static_cast<size_t>(as_replace()->value.length()) + as_replace()->del;
  }
  Len len() const { return {data_len(), rle_len(), old_len()}; }

  // A Retain of 0, or a Replace that inserts and deletes nothing.
  bool is_empty() const { return rle_len() == 0; }

  // Whether `next`, the item after this one, can be absorbed into this one.
  bool can_merge(const DeltaItem& next) const {
    if (const Retain* a = as_retain()) {
      const Retain* b = next.as_retain();
      return b && a->attr == b->attr;
    }
    const Replace* a = as_replace();
    const Replace* b = next.as_replace();
    return b && a->attr == b->attr && a->value.can_join(b->value);
  }

  // Absorbs `next`, the item after this one.
  // REQUIRES: can_merge(next).
  void merge_right(const DeltaItem& next) {
    if (Retain* a = as_retain()) {
      const Retain* b = next.as_retain();
      if (!b) QUOM_PANIC(kUnreachable);
      a->len += b->len;
      return;
    }
    Replace* a = as_replace();
    const Replace* b = next.as_replace();
    if (!b) QUOM_PANIC(kUnreachable);
    if (!a->value.can_join(b->value)) QUOM_PANIC(kUnwrapErr);
    a->value.join(b->value);
    a->del += b->del;
  }

  // Absorbs `prev`, the item before this one: its elements go in front.
  // REQUIRES: the two are of one kind and V can take `prev`'s elements in front.
  void merge_left(const DeltaItem& prev) requires requires(V& x, const V& y) { x.join_front(y); }
  {
    if (Retain* a = as_retain()) {
      const Retain* b = prev.as_retain();
      if (!b) QUOM_PANIC(kUnreachable);
      a->len += b->len;
      return;
    }
    Replace* a = as_replace();
    const Replace* b = prev.as_replace();
    if (!b) QUOM_PANIC(kUnreachable);
    a->value.join_front(b->value);
    a->del += b->del;
  }

  // Cuts the item at delta offset `at`: this keeps [0, at) and the rest is returned. A Replace cut
  // inside its value keeps no deletion; the deleted run travels with the right part. Cut at or
  // past its value, the right part is a pure deletion of what remains.
  DeltaItem split(size_t at) {
    if (Retain* r = as_retain()) {
      DeltaItem right = retain(r->len - at, r->attr);
      r->len = at;
      return right;
    }
    Replace* r = as_replace();
    const size_t value_len = static_cast<size_t>(r->value.length());
    if (at < value_len) {
      DeltaItem right = replace(r->value.slice(at, value_len), r->attr, r->del);
      r->value = r->value.slice(0, at);
      r->del = 0;
      return right;
    }
    DeltaItem right = deletion(value_len + r->del - at);
    r->del = at - value_len;
    return right;
  }

  friend bool operator==(const DeltaItem&, const DeltaItem&) = default;
};

// Debug form: Retain { len: 3, attr: ... } or Replace { value: ..., attr: ..., delete: 2 }.
template <class V, class A>
std::ostream& operator<<(std::ostream& os, const DeltaItem<V, A>& item) {
  if (const auto* r = item.as_retain()) {
    return os << "Retain { len: " << r->len << ", attr: " << r->attr << " }";
  }
  const auto* r = item.as_replace();
  return os << "Replace { value: " << r->value << ", attr: " << r->attr << ", delete: " << r->del
            << " }";
}

}  // namespace quom::delta
