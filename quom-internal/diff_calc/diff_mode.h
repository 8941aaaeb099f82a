// DiffMode: how a diff between two versions of a document is computed. The causal graph decides
// it (dag/find_common_ancestor.h, oplog/replay_iter.h); the diff calculators act on it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

namespace quom {

// The values are fixed: the mode travels as this byte.
enum class DiffMode : uint8_t {
  kCheckout = 0,  // `to` does not provably lie after `from`
  kImport = 1,    // a checkout result whose `to` is greater than or concurrent with `from`
  kImportGreaterUpdates = 2,  // everything `to` adds comes after all of `from`'s heads
  kLinear = 3,                // `to` follows `from` along a single chain of changes
};

// "Checkout", "Import", "ImportGreaterUpdates" or "Linear".
constexpr std::string_view diff_mode_name(DiffMode mode) {
  switch (mode) {
    case DiffMode::kCheckout:
      return "Checkout";
    case DiffMode::kImport:
      return "Import";
    case DiffMode::kImportGreaterUpdates:
      return "ImportGreaterUpdates";
    case DiffMode::kLinear:
      return "Linear";
  }
  return "DiffMode(?)";
}

inline std::ostream& operator<<(std::ostream& os, DiffMode mode) {
  return os << diff_mode_name(mode);
}

}  // namespace quom
