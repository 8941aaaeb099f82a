#include "fuzz/fuzz_target.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quom::fuzz {
namespace {

// Built on first use: registrations run during static initialisation, in no fixed order.
std::vector<Target>& registry() {
  static std::vector<Target> all;
  return all;
}

}  // namespace

Registration::Registration(const Target& target) {
  std::vector<Target>& all = registry();
  auto at = std::lower_bound(all.begin(), all.end(), target,
                             [](const Target& a, const Target& b) { return a.name < b.name; });
  all.insert(at, target);
}

std::span<const Target> targets() {
  return registry();
}

const Target* find_target(std::string_view name) {
  for (const Target& t : registry()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

void require(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace quom::fuzz
