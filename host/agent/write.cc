#include "host/agent/write.h"

#include <vector>

namespace tessavant::host::agent {

quom::Result<void, HostError> write(const office::Document& document, std::span<const Edit> edits) {
  std::vector<office::source::Replace> replaces;
  replaces.reserve(edits.size());
  for (const Edit& edit : edits) {
    replaces.push_back({.find = edit.find, .replace = edit.replace, .element = edit.element_id});
  }
  if (auto written = office::source::write(document, replaces); !written) {
    return quom::err(HostError(office::source::to_string(written.error())));
  }
  return {};
}

}  // namespace tessavant::host::agent
