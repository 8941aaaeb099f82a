#include "host/autosave.h"

#include <optional>
#include <string>
#include <vector>

#include "host/documents/documents.h"
#include "host/free_memory.h"
#include "host/host.h"

namespace tessavant::host {
namespace {

using Instant = std::chrono::steady_clock::time_point;

// Whether the time from `since` to `now` has reached `age`, in whole seconds. An instant later
// than now gives a negative time, which no age reaches.
bool aged(Instant since, Instant now, std::chrono::seconds age) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - since) >= age;
}

bool due(const Open& open, Instant now) {
  if (!open.changes) return false;
  return aged(open.changes->last, now, kQuietTime) || aged(open.changes->first, now, kLongestDelay);
}

}  // namespace

void save_due(Documents& documents, Instant now) {
  std::vector<std::string> ids;
  for (const std::string& id : documents.ids()) {
    if (due(**documents.find(id), now)) ids.push_back(id);
  }
  // Documents::save writes only a document whose op-log version moved since its last save, and
  // keeps a failure in its `error`.
  for (const std::string& id : ids) (void)documents.save(id);
}

void autosave_tick(Host& host, const AutosaveClock& now) {
  std::optional<Instant> at;
  if (auto documents = host.serving_documents()) {
    at = now();
    save_due(**documents, *at);
  }
  // Outside the documents lock: the walk over the allocator's free lists holds up no request.
  if (at && host.free_memory_watch().due(kept_free_memory(), *at)) release_free_memory();
  host.announce();
}

FinalSave final_save(Host& host) {
  FinalSave outcome = FinalSave::kAllSaved;
  auto documents = host.stop_serving();
  for (const std::string& id : documents->ids()) {
    if (auto saved = documents->save(id); !saved) {
      report(kReportPrefix, saved.error());
      outcome = FinalSave::kSomeFailed;
    }
  }
  return outcome;
}

}  // namespace tessavant::host
