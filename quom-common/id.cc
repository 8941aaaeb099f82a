#include "quom-common/id.h"

#include <fmt/core.h>

#include "quom-common/error.h"
#include "quom-common/text_helpers.h"

namespace quom {

Result<ID, QuomError> ID::try_from(std::string_view text) {
  auto fail = [] { return err(QuomError::DecodeError{"Invalid ID format"}); };
  size_t at = text.find('@');
  if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) {
    return fail();
  }
  auto counter = parse_decimal<int32_t>(text.substr(0, at), /*allow_minus=*/true);
  auto peer = parse_decimal<uint64_t>(text.substr(at + 1), /*allow_minus=*/false);
  if (!counter || !peer) return fail();
  return ID{*peer, *counter};
}

std::string to_string(const ID& id) {
  return fmt::format("{}@{}", id.counter, id.peer);
}
std::string debug_string(const ID& id) {
  return to_string(id);
}
std::string debug_string(const IdLp& id) {
  return fmt::format("L{}@{}", id.lamport, id.peer);
}
std::string debug_string(const IdFull& id) {
  return fmt::format("IdFull {{ peer: {}, lamport: {}, counter: {} }}", id.peer, id.lamport,
                     id.counter);
}
std::string debug_string(const TreeID& id) {
  return fmt::format("TreeID {{ peer: {}, counter: {} }}", id.peer, id.counter);
}
std::string debug_string(const CompactId& id) {
  return fmt::format("CompactId {{ peer: {}, counter: {} }}", id.peer(), id.counter());
}
std::string debug_string(const CompactIdLp& id) {
  return fmt::format("CompactIdLp {{ peer: {}, lamport: {} }}", id.peer(), id.lamport());
}
std::string debug_string(const CounterSpan& span) {
  return fmt::format("{}~{}", span.start, span.end);
}
std::string debug_string(const IdSpan& span) {
  return fmt::format("IdSpan {{ peer: {}, counter: {} }}", span.peer, debug_string(span.counter));
}

std::ostream& operator<<(std::ostream& os, const ID& id) {
  return os << to_string(id);
}
std::ostream& operator<<(std::ostream& os, const IdLp& id) {
  return os << debug_string(id);
}
std::ostream& operator<<(std::ostream& os, const IdFull& id) {
  return os << debug_string(id);
}
std::ostream& operator<<(std::ostream& os, const TreeID& id) {
  return os << debug_string(id);
}
std::ostream& operator<<(std::ostream& os, const CompactId& id) {
  return os << debug_string(id);
}
std::ostream& operator<<(std::ostream& os, const CompactIdLp& id) {
  return os << debug_string(id);
}
std::ostream& operator<<(std::ostream& os, const CounterSpan& span) {
  return os << debug_string(span);
}
std::ostream& operator<<(std::ostream& os, const IdSpan& span) {
  return os << debug_string(span);
}

}  // namespace quom
