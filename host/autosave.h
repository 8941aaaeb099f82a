// The autosave ticker's work: one tick every kAutosavePeriod, the first at once.
#pragma once

#include <chrono>

namespace tessavant::host {

class Host;

inline constexpr std::chrono::milliseconds kAutosavePeriod{500};

// One tick: saves the open documents that are due, then announces the state.
void autosave_tick(Host& host);

}  // namespace tessavant::host
