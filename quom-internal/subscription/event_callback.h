// The event callback type, apart from the observer so that the document handle's header can name
// it without the event types (they hold container handles, which hold the document handle).
#pragma once

#include <functional>

namespace quom {

struct DiffEvent;

// An event callback. It must not open a transaction of the document while an import delivers
// (the import holds the transaction slot); during a commit's delivery it may edit and commit.
using EventCallback = std::function<void(const DiffEvent&)>;

}  // namespace quom
