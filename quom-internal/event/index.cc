#include "quom-internal/event/index.h"

#include <fmt/format.h>

namespace quom {

std::string debug_string(const Index& index) {
  if (const InternalString* key = index.as_key()) return fmt::format("Key(\"{}\")", key->str());
  if (const size_t* seq = index.as_seq()) return fmt::format("Seq({})", *seq);
  const TreeID& node = *index.as_node();
  return fmt::format("Node({}@{})", node.counter, node.peer);
}

std::ostream& operator<<(std::ostream& os, const Index& index) {
  return os << debug_string(index);
}

}  // namespace quom
