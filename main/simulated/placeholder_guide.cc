#include "main/simulated/placeholder_guide.h"

#include <nlohmann/json.hpp>

namespace tessavant::computer_use {

void PlaceholderGuide::show(bool quit_on_close) {
  journal_.record({{"what", "guide"}, {"show", quit_on_close}});
}

void PlaceholderGuide::offer() {
  journal_.record({{"what", "guide"}, {"offer", true}});
}

}  // namespace tessavant::computer_use
