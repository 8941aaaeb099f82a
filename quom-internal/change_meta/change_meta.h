// ChangeMeta: the read-only summary of a change that a commit hands to its listeners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "quom-common/id.h"
#include "quom-internal/change/change.h"
#include "quom-internal/version/frontiers.h"

namespace quom {

struct ChangeMeta {
  ID id;
  Lamport lamport = 0;
  int64_t timestamp = 0;
  std::shared_ptr<const std::string> message;  // shared with the change; null: none
  Frontiers deps;                              // a shared copy of the change's deps
  size_t len = 0;                              // the change's atom length

  static ChangeMeta from_change(const Change& change) {
    return {change.id,         change.lamport, change.timestamp,
            change.commit_msg, change.deps,    change.atom_len()};
  }
};

}  // namespace quom
