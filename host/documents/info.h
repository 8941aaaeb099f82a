// Info and State: what control clients see of the open documents, in every reply and state push.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessavant::host {

// One open document.
struct Info {
  std::string id;      // "v1", "v2", ...
  std::string path;    // the native file, in display form
  std::string kind;    // "odt", "odp" or "ods"
  std::string format;  // "vdoc", "vslides" or "vsheet"
  uint64_t revision = 0;
  bool dirty = false;                // changes not yet saved
  std::optional<std::string> error;  // the last save failure

  bool operator==(const Info&) const = default;
};

// What an export wrote.
struct Exported {
  uint64_t bytes = 0;
  std::string format;  // the target's extension, lower-cased
  std::string path;    // the absolute target, in display form
  uint64_t revision = 0;

  bool operator==(const Exported&) const = default;
};

// All open documents, in registry order.
struct State {
  std::vector<Info> documents;
  std::optional<std::string> error;  // the first document error, if any

  bool operator==(const State&) const = default;
};

}  // namespace tessavant::host
