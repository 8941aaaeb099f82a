// Element refs: the address a tree record gives an element, read back and followed to the
// element it reaches now.
//
//   "412/w8131.0.3": process 412, the window numbered 8131, its first child's fourth child;
//   "412/m.2": the third child of process 412's menu bar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "main/failure.h"
#include "main/platform/accessibility.h"

namespace tessavant::computer_use {

struct ElementRef {
  int32_t pid = 0;
  std::optional<uint32_t> window;  // none: the menu bar
  // The steps below the root as written; each is read as a child's index when it is followed.
  std::vector<std::string> steps;
  friend bool operator==(const ElementRef&, const ElementRef&) = default;
};

// Empty pieces around "/" and "." are dropped ("/412/w8131" reads as "412/w8131"); the pid and
// the window number are decimal integers that may carry a sign. Fails with "{ref} is not an
// element ref.".
quom::Result<ElementRef, Failure> parse_ref(std::string_view ref);

// The element `parsed` (read from `ref`) reaches now, its children read afresh at every step.
// Fails with "The element {ref} is gone; find it again.".
quom::Result<AxElement, Failure> resolve(Accessibility& ax, const ElementRef& parsed,
                                         std::string_view ref);

// A decimal integer from `min` to `max` with an optional sign ("+7", "-0", "007"); none for
// anything else.
std::optional<int64_t> parse_decimal(std::string_view text, int64_t min, int64_t max);

}  // namespace tessavant::computer_use
