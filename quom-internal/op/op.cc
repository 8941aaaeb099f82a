#include "quom-internal/op/op.h"

#include <limits>

#include <fmt/format.h>

#include "base/panic.h"
#include "quom-internal/op/counter_math.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {

constexpr int64_t kMaxCounter = std::numeric_limits<Counter>::max();

}  // namespace

const TreeOp* InnerContent::as_tree() const {
  const auto* tree = std::get_if<std::shared_ptr<const TreeOp>>(&variant);
  return tree ? tree->get() : nullptr;
}

InnerContent InnerContent::slice(size_t from, size_t to) const {
  if (const InnerListOp* list = as_list()) return list->slice(from, to);
  if (const FutureInnerContent* future = as_future()) {
    if (from >= to || to > future->unknown.len) QUOM_PANIC("assertion failed: from < to <= len");
    FutureInnerContent part = *future;
    part.unknown.len = static_cast<uint32_t>(to - from);
    return part;
  }
  if (!(from == 0 && to == 1)) QUOM_PANIC("assertion failed: from == 0 && to == 1");
  return *this;
}

size_t InnerContent::estimate_storage_size(ContainerType kind) const {
  return std::visit(Overloaded{
                        [&](const InnerListOp& v) { return v.estimate_storage_size(kind); },
                        [](const MapSet&) -> size_t { return 3; },
                        [](const std::shared_ptr<const TreeOp>&) -> size_t { return 8; },
                        [](const FutureInnerContent&) -> size_t { return 6; },
                    },
                    variant);
}

Result<Op, QuomError> Op::from_decoded(Counter counter, ContainerIdx container,
                                       InnerContent content) {
  Op op{counter, container, std::move(content)};
  // atom_len() is at most 2^64 - 1 and a 64-bit Counter sum cannot overflow below 2^32.
  if (op.atom_len() > static_cast<size_t>(kMaxCounter) || op.ctr_end() > kMaxCounter) {
    return err(QuomError::DecodeDataCorruptionError{});
  }
  return op;
}

Op Op::slice(size_t from, size_t to) const {
  if (from >= to) QUOM_PANIC(fmt::format("{} should be greater than {}", to, from));
  if (to > atom_len()) QUOM_PANIC("assertion failed: to <= self.atom_len()");
  return Op{saturating_counter_add(counter, static_cast<int64_t>(from)), container,
            content.slice(from, to)};
}

bool Op::is_mergable(const Op& next) const {
  if (container != next.container) return false;
  const InnerListOp* a = content.as_list();
  const InnerListOp* b = next.content.as_list();
  if (a == nullptr || b == nullptr) return false;
  const size_t len = a->atom_len();
  if (int64_t{counter} + static_cast<int64_t>(len) != next.counter) return false;
  // The joined op's length must still fit a Counter.
  if (len > static_cast<size_t>(kMaxCounter) - b->atom_len()) return false;
  return a->is_mergable(*b);
}

bool Op::try_merge_other(const Op& next) {
  if (!is_mergable(next)) return false;
  merge(next);
  return true;
}

void Op::merge(const Op& next) {
  InnerListOp* a = content.as_list();
  const InnerListOp* b = next.content.as_list();
  if (a == nullptr || b == nullptr) QUOM_PANIC("internal error: entered unreachable code");
  a->merge(*b);
}

std::string debug_string(const MapSet& set) {
  std::string value = set.value ? fmt::format("Some({})", debug_string(*set.value)) : "None";
  return fmt::format("MapSet {{ key: {}, value: {} }}", debug_string(set.key), value);
}

std::string debug_string(const FutureInnerContent& content) {
  return fmt::format("Unknown {{ prop: {}, value: {} }}", content.unknown.prop,
                     debug_string(*content.unknown.value));
}

std::string debug_string(const InnerContent& content) {
  return std::visit(
      Overloaded{
          [](const InnerListOp& v) { return fmt::format("List({})", debug_string(v)); },
          [](const MapSet& v) { return fmt::format("Map({})", debug_string(v)); },
          [](const std::shared_ptr<const TreeOp>& v) {
            return fmt::format("Tree({})", debug_string(*v));
          },
          [](const FutureInnerContent& v) { return fmt::format("Future({})", debug_string(v)); },
      },
      content.variant);
}

std::string debug_string(const Op& op) {
  return fmt::format("Op {{ counter: {}, container: {}, content: {} }}", op.counter,
                     debug_string(op.container), debug_string(op.content));
}

std::ostream& operator<<(std::ostream& os, const InnerContent& content) {
  return os << debug_string(content);
}

std::ostream& operator<<(std::ostream& os, const Op& op) {
  return os << debug_string(op);
}

}  // namespace quom
