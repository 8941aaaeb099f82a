#include "quom-internal/container/richtext/style_op.h"

#include <algorithm>

#include <fmt/format.h>

namespace quom {
namespace {

// The first op ranked at or after `op`.
StyleValue::Ops::const_iterator lower_bound(const StyleValue::Ops& ops, const StyleOp& op) {
  return std::lower_bound(ops.begin(), ops.end(), op, [](const SharedStyleOp& a, const StyleOp& b) {
    return style_op_less(*a, b);
  });
}

}  // namespace

bool StyleValue::insert(SharedStyleOp op) {
  auto at = lower_bound(ops_, *op);
  if (at != ops_.end() && same_style_op_rank(**at, *op)) return false;
  ops_.insert(at, std::move(op));
  return true;
}

bool StyleValue::remove(const StyleOp& op) {
  auto at = lower_bound(ops_, op);
  if (at == ops_.end() || !same_style_op_rank(**at, op)) return false;
  ops_.erase(at);
  return true;
}

bool StyleValue::contains(const StyleOp& op) const {
  auto at = lower_bound(ops_, op);
  return at != ops_.end() && same_style_op_rank(**at, op);
}

bool operator==(const StyleValue& a, const StyleValue& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const SharedStyleOp& x, const SharedStyleOp& y) { return x.ptr_eq(y) || *x == *y; });
}

bool Styles::insert_op(const SharedStyleOp& op) {
  auto it = styles.find(op->key.str());
  if (it == styles.end()) it = styles.emplace(StyleKey{op->key}, StyleValue()).first;
  return it->second.insert(op);
}

const StyleValue* Styles::find(std::string_view key) const {
  auto it = styles.find(key);
  return it == styles.end() ? nullptr : &it->second;
}

StyleValue* Styles::find(std::string_view key) {
  auto it = styles.find(key);
  return it == styles.end() ? nullptr : &it->second;
}

bool Styles::erase(std::string_view key) {
  auto it = styles.find(key);
  if (it == styles.end()) return false;
  styles.erase(it);
  return true;
}

bool Styles::has_key_value(std::string_view key, const QuomValue& value) const {
  const StyleValue* set = find(key);
  return set != nullptr && !set->empty() && set->last().value == value;
}

const Styles& empty_styles() {
  static const Styles* const kEmpty = new Styles();
  return *kEmpty;
}

std::string debug_string(const StyleOp& op) {
  return fmt::format("StyleOp {{ lamport: {}, peer: {}, cnt: {}, key: {}, value: {}, info: {} }}",
                     op.lamport, op.peer, op.cnt, debug_string(op.key), debug_string(op.value),
                     debug_string(op.info));
}

std::string debug_string(const StyleKey& key) {
  return fmt::format("Key({})", debug_string(key.key));
}

std::string debug_string(const Styles& styles) {
  std::string out = "Styles { styles: {";
  const char* sep = "";
  for (const auto& [key, set] : styles) {
    out += sep + debug_string(key) + ": {";
    const char* op_sep = "";
    for (const SharedStyleOp& op : set) {
      out += op_sep + debug_string(*op);
      op_sep = ", ";
    }
    out += "}";
    sep = ", ";
  }
  return out + "} }";
}

}  // namespace quom
