#include "quom-common/value.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quom-common/text_helpers.h"

namespace quom {

namespace {

const Bytes kEmptyBytes;
const std::string kEmptyString;
const QuomList& empty_list() {
  static const QuomList* list = new QuomList();
  return *list;
}
const QuomMap& empty_map() {
  static const QuomMap* map = new QuomMap();
  return *map;
}

// Moves the children of a list or map out onto `stack` when `p` was their last holder; releases
// `p` either way.
void take_children(CowPtr<QuomList>& p, QuomList& stack) {
  if (auto items = p.release_take()) {
    for (QuomValue& v : *items) stack.push_back(std::move(v));
  }
}
void take_children(CowPtr<QuomMap>& p, QuomList& stack) {
  if (auto entries = p.release_take()) {
    for (auto& [key, v] : *entries) stack.push_back(std::move(v));
  }
}

}  // namespace

const Bytes& QuomBinaryValue::get() const {
  return p_ ? *p_ : kEmptyBytes;
}
Bytes& QuomBinaryValue::make_mut() {
  if (!p_) p_ = CowPtr<Bytes>::make();
  return p_.make_mut();
}

const std::string& QuomStringValue::get() const {
  return p_ ? *p_ : kEmptyString;
}
std::string& QuomStringValue::make_mut() {
  if (!p_) p_ = CowPtr<std::string>::make();
  return p_.make_mut();
}
std::string QuomStringValue::unwrap() && {
  if (!p_) return {};
  if (p_.unique()) return std::move(p_.make_mut());
  return *p_;
}

QuomListValue::QuomListValue(QuomList items) : p_(CowPtr<QuomList>::make(std::move(items))) {}
QuomListValue::~QuomListValue() {
  if (!p_ || p_->empty()) return;
  QuomList stack;
  take_children(p_, stack);
  drop_values(stack);
}
const QuomList& QuomListValue::get() const {
  return p_ ? *p_ : empty_list();
}
QuomList& QuomListValue::make_mut() {
  if (!p_) p_ = CowPtr<QuomList>::make();
  return p_.make_mut();
}
CowPtr<QuomList> QuomListValue::into_arc() && {
  if (!p_) return CowPtr<QuomList>::make();
  return std::move(p_);
}

QuomMapValue::QuomMapValue(QuomMap entries) : p_(CowPtr<QuomMap>::make(std::move(entries))) {}
QuomMapValue::~QuomMapValue() {
  if (!p_ || p_->empty()) return;
  QuomList stack;
  take_children(p_, stack);
  drop_values(stack);
}
const QuomMap& QuomMapValue::get() const {
  return p_ ? *p_ : empty_map();
}
QuomMap& QuomMapValue::make_mut() {
  if (!p_) p_ = CowPtr<QuomMap>::make();
  return p_.make_mut();
}

void drop_values(QuomList& stack) {
  while (!stack.empty()) {
    QuomValue v = std::move(stack.back());
    stack.pop_back();
    if (auto* list = v.get_if<QuomListValue>()) {
      take_children(list->p_, stack);
    } else if (auto* map = v.get_if<QuomMapValue>()) {
      take_children(map->p_, stack);
    }
    // `v` now holds no children of its own and is released here.
  }
  stack.shrink_to_fit();
}

QuomValue ContainerType::default_value() const {
  switch (kind) {
    case Kind::Text:
      return QuomStringValue();
    case Kind::Map:
      return QuomMapValue();
    case Kind::List:
    case Kind::MovableList:
    case Kind::Tree:
      return QuomListValue();
    case Kind::Unknown:
      break;
  }
  return QuomValue();
}

namespace {

// Compares two values without looking into lists or maps; for those, only the sizes (and map keys)
// and payload identity are checked here, and the element pairs still to compare go to `pending`.
template <class Pending>
bool shallow_equal(const QuomValue& a, const QuomValue& b, Pending& pending) {
  if (a.variant.index() != b.variant.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.variant);
        if constexpr (std::is_same_v<T, double>) {
          return x == y || (std::isnan(x) && std::isnan(y));
        } else if constexpr (std::is_same_v<T, QuomListValue>) {
          if (x.ptr_eq(y)) return true;
          const QuomList& xs = x.get();
          const QuomList& ys = y.get();
          if (xs.size() != ys.size()) return false;
          for (size_t i = 0; i < xs.size(); ++i) pending.emplace_back(&xs[i], &ys[i]);
          return true;
        } else if constexpr (std::is_same_v<T, QuomMapValue>) {
          if (x.ptr_eq(y)) return true;
          const QuomMap& xs = x.get();
          const QuomMap& ys = y.get();
          if (xs.size() != ys.size()) return false;
          // Both maps iterate in key order, so equal entry sets line up pairwise.
          for (auto i = xs.begin(), j = ys.begin(); i != xs.end(); ++i, ++j) {
            if (i->first != j->first) return false;
            pending.emplace_back(&i->second, &j->second);
          }
          return true;
        } else if constexpr (std::is_same_v<T, QuomBinaryValue> ||
                             std::is_same_v<T, QuomStringValue>) {
          return x.ptr_eq(y) || x.get() == y.get();
        } else {
          return x == y;
        }
      },
      a.variant);
}

}  // namespace

// Values received from peers may nest without bound, so nested lists and maps are compared with
// a work list on the heap instead of recursion.
bool operator==(const QuomValue& a, const QuomValue& b) {
  // Scalars never touch the work list, so they compare without allocating.
  std::vector<std::pair<const QuomValue*, const QuomValue*>> pending;
  if (!shallow_equal(a, b, pending)) return false;
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (!shallow_equal(*x, *y, pending)) return false;
  }
  return true;
}

namespace {

// Shortest round-trip digits; whole numbers keep ".0"; magnitudes below 1e-4 or from 1e16 up in
// scientific form ("1e16", "1.5e-7").
std::string double_debug(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  double mag = std::fabs(d);
  if (mag != 0 && (mag < 1e-4 || mag >= 1e16)) {
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, static_cast<size_t>(res.ptr - buf));  // "1.5e-07"
    size_t e = s.find('e');
    int exp = 0;
    std::string_view digits = s.substr(e + 1);
    bool negative = digits.front() == '-';
    digits.remove_prefix(1);  // the sign
    std::from_chars(digits.data(), digits.data() + digits.size(), exp);
    return fmt::format("{}e{}", s.substr(0, e), negative ? -exp : exp);
  }
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, static_cast<size_t>(res.ptr - buf));
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// One step of the debug form's walk: a value still to write, a fixed piece of text, or a map key
// with its separator.
struct DebugStep {
  const QuomValue* value = nullptr;
  const char* text = nullptr;
  const std::string* key = nullptr;
};

struct DebugVisitor {
  std::string& out;
  std::vector<DebugStep>& todo;  // a stack: the back is written next
  void operator()(QuomValue::Null) const { out += "Null"; }
  void operator()(bool b) const { out += b ? "Bool(true)" : "Bool(false)"; }
  void operator()(double d) const { out += "Double(" + double_debug(d) + ")"; }
  void operator()(int64_t i) const { out += fmt::format("I64({})", i); }
  void operator()(const QuomBinaryValue& b) const {
    out += "Binary(QuomBinaryValue([";
    for (size_t i = 0; i < b.get().size(); ++i) {
      if (i > 0) out += ", ";
      out += std::to_string(b.get()[i]);
    }
    out += "]))";
  }
  void operator()(const QuomStringValue& s) const {
    out += "String(QuomStringValue(" + quote_escaped(s.get()) + "))";
  }
  // Collections push their parts in reverse, so that received values of any depth are written
  // with a heap stack instead of the call stack.
  void operator()(const QuomListValue& l) const {
    out += "List(QuomListValue([";
    todo.push_back({.text = "]))"});
    const QuomList& items = l.get();
    for (size_t i = items.size(); i-- > 0;) {
      todo.push_back({.value = &items[i]});
      if (i > 0) todo.push_back({.text = ", "});
    }
  }
  void operator()(const QuomMapValue& m) const {
    out += "Map(QuomMapValue({";
    todo.push_back({.text = "}))"});
    const QuomMap& entries = m.get();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      todo.push_back({.value = &it->second});
      todo.push_back({.key = &it->first});
      if (std::next(it) != entries.rend()) todo.push_back({.text = ", "});
    }
  }
  void operator()(const ContainerID& id) const { out += "Container(" + debug_string(id) + ")"; }
};

void append_debug(std::string& out, const QuomValue& v) {
  std::vector<DebugStep> todo{{.value = &v}};
  while (!todo.empty()) {
    const DebugStep step = todo.back();
    todo.pop_back();
    if (step.value != nullptr) {
      std::visit(DebugVisitor{out, todo}, step.value->variant);
    } else if (step.key != nullptr) {
      out += quote_escaped(*step.key);
      out += ": ";
    } else {
      out += step.text;
    }
  }
}

}  // namespace

std::string debug_string(const QuomValue& v) {
  std::string out;
  append_debug(out, v);
  return out;
}

std::ostream& operator<<(std::ostream& os, const QuomValue& v) {
  return os << debug_string(v);
}

}  // namespace quom
