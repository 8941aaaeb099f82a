#include "host/autosave.h"

#include "host/host.h"

namespace tessavant::host {

void autosave_tick(Host& host) {
  // Saving the due documents comes with the registry's change times; the announcement already
  // records the first state and pushes every later change.
  host.announce();
}

}  // namespace tessavant::host
