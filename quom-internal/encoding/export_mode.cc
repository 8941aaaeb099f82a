#include "quom-internal/encoding/export_mode.h"

#include "quom-internal/utils/overloaded.h"

namespace quom {

uint8_t export_mode_number(const ExportMode& mode) {
  return std::visit(Overloaded{
                        [](const ExportMode::Snapshot&) -> uint8_t { return 0; },
                        [](const ExportMode::Updates&) -> uint8_t { return 1; },
                        [](const ExportMode::UpdatesInRange&) -> uint8_t { return 2; },
                        [](const ExportMode::ShallowSnapshot&) -> uint8_t { return 3; },
                        [](const ExportMode::StateOnly&) -> uint8_t { return 4; },
                        [](const ExportMode::SnapshotAt&) -> uint8_t { return 5; },
                    },
                    mode.variant);
}

std::string debug_string(const ExportMode& mode) {
  return std::visit(Overloaded{
                        [](const ExportMode::Snapshot&) -> std::string { return "Snapshot"; },
                        [](const ExportMode::Updates& m) -> std::string {
                          return "Updates { from: " + m.from.debug_string() + " }";
                        },
                        [](const ExportMode::UpdatesInRange& m) -> std::string {
                          std::string out = "UpdatesInRange { spans: [";
                          for (size_t i = 0; i < m.spans.size(); ++i) {
                            if (i > 0) out += ", ";
                            out += debug_string(m.spans[i]);
                          }
                          return out + "] }";
                        },
                        [](const ExportMode::ShallowSnapshot& m) -> std::string {
                          return "ShallowSnapshot(" + m.frontiers.debug_string() + ")";
                        },
                        [](const ExportMode::StateOnly& m) -> std::string {
                          if (!m.frontiers) return "StateOnly(None)";
                          return "StateOnly(Some(" + m.frontiers->debug_string() + "))";
                        },
                        [](const ExportMode::SnapshotAt& m) -> std::string {
                          return "SnapshotAt { version: " + m.version.debug_string() + " }";
                        },
                    },
                    mode.variant);
}

}  // namespace quom
