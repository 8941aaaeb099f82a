#include "quom-common/container_id.h"

#include "quom-common/error.h"

namespace quom {

std::string to_string(const ContainerID& id) {
  if (const auto* r = id.as_root()) {
    return "cid:root-" + std::string(r->name.str()) + ":" + to_string(r->container_type);
  }
  const auto& n = *id.as_normal();
  return "cid:" + to_string(ID{n.peer, n.counter}) + ":" + to_string(n.container_type);
}

std::string debug_string(const ContainerID& id) {
  if (const auto* r = id.as_root()) {
    return "Root(\"" + std::string(r->name.str()) + "\" " + debug_string(r->container_type) + ")";
  }
  const auto& n = *id.as_normal();
  return "Normal(" + debug_string(n.container_type) + " " + to_string(ID{n.peer, n.counter}) + ")";
}

std::ostream& operator<<(std::ostream& os, const ContainerID& id) {
  return os << to_string(id);
}

}  // namespace quom
