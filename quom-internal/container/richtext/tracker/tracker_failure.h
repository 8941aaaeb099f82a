// Why the diff tracker refused an op. Received ops drive the tracker, so positions and lengths
// that do not fit the tracked sequence come from outside and are reported, not trusted; the
// owner discards a tracker that reported one, and the diff calculators turn it into an error.
#pragma once

#include <cstdint>
#include <ostream>

namespace quom::richtext {

enum class TrackerFailure : uint8_t {
  kPosBeyondText,       // an insert or a move's target past the visible units
  kDeleteBeyondText,    // a delete runs past the visible units
  kMoveSourceNotFound,  // a move's source position holds no visible unit
};

// "PosBeyondText", "DeleteBeyondText", "MoveSourceNotFound".
std::ostream& operator<<(std::ostream& os, TrackerFailure failure);

}  // namespace quom::richtext
