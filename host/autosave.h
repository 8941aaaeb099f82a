// Saving on their own: the autosave ticker's tick, one every kAutosavePeriod (the first at once),
// and the final save when the host stops.
//
//   autosave_tick(host, std::chrono::steady_clock::now);   // on the ticker's schedule
//   if (final_save(host) == FinalSave::kSomeFailed) ...    // after the stop on standard input
#pragma once

#include <chrono>
#include <functional>

namespace tessavant::host {

class Documents;
class Host;

inline constexpr std::chrono::milliseconds kAutosavePeriod{500};
// A document is due once its last change is this old, or its first unsaved change that old,
// counted in whole seconds.
inline constexpr std::chrono::seconds kQuietTime{2};
inline constexpr std::chrono::seconds kLongestDelay{15};

using AutosaveClock = std::function<std::chrono::steady_clock::time_point()>;

// Saves every document of `documents` that is due at `now` and whose op-log version differs from
// the saved one, in registry order. A failure is kept in the document's `error` (and its `changes`
// stay, so it is due again at the next tick); nothing is written to standard error.
// REQUIRES: the documents lock is held.
void save_due(Documents& documents, std::chrono::steady_clock::time_point now);

// One tick: under the documents lock, reads `now` once and saves what is due; gives freed memory
// back to the system when the host's FreeMemoryWatch says so; then announces the state. Once the
// final save has begun it does neither.
void autosave_tick(Host& host, const AutosaveClock& now);

enum class FinalSave { kAllSaved, kSomeFailed };

// Ends the serving of documents (Host::stop_serving), then saves every open document with
// unsaved changes, in registry order, each failure one line on standard error. The documents lock
// is released at the end, so that work waiting for it finds the host stopped and drops out.
FinalSave final_save(Host& host);

}  // namespace tessavant::host
