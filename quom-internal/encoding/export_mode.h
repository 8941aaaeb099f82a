// ExportMode: what an export contains. Every payload is owned.
//
//   ExportMode mode = ExportMode::Updates{doc.oplog_vv()};
//   debug_string(mode);        // "Updates { from: ... }"
//   export_mode_number(mode);  // 1
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quom-common/id.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

struct ExportMode {
  // A full fast snapshot (mode 3).
  struct Snapshot {};
  // Every change not covered by `from` (mode 4).
  struct Updates {
    VersionVector from;
  };
  // The changes inside the spans (mode 4).
  struct UpdatesInRange {
    std::vector<IdSpan> spans;
  };
  // A shallow snapshot starting at the version (mode 3).
  struct ShallowSnapshot {
    Frontiers frontiers;
  };
  // The state at the version, or at the op log's latest frontiers when none (mode 3).
  struct StateOnly {
    std::optional<Frontiers> frontiers;
  };
  // A full snapshot of the document as it was at `version` (mode 3).
  struct SnapshotAt {
    Frontiers version;
  };

  using Variant =
      std::variant<Snapshot, Updates, UpdatesInRange, ShallowSnapshot, StateOnly, SnapshotAt>;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> ExportMode(T&& payload)
      : variant(std::forward<T>(payload)) {}

  Variant variant;
};

// The variant's number, 0 (Snapshot) to 5 (SnapshotAt), from an explicit table.
uint8_t export_mode_number(const ExportMode& mode);
// "Snapshot", "Updates { from: <vv> }", "UpdatesInRange { spans: [<span>, ...] }",
// "ShallowSnapshot(<frontiers>)", "StateOnly(Some(<frontiers>))" or "StateOnly(None)",
// "SnapshotAt { version: <frontiers> }"; each payload in its own debug form.
std::string debug_string(const ExportMode& mode);

}  // namespace quom
