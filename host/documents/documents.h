// Documents: the registry of open documents, guarded by the host's documents lock.
//
// No document can be opened yet, so the registry is always empty and every operation answers as
// an empty registry does: a lookup by id fails with "document {} is not open". The open-document
// records, their saving and joining come with the registry itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/client_id.h"
#include "host/documents/info.h"
#include "host/error.h"
#include "host/outgoing.h"

namespace tessavant::host {

// One open document.
struct Open;

class Documents {
 public:
  // The open document with exactly this id, or "document {} is not open".
  quom::Result<Open*, HostError> find(std::string_view id);

  // Saves the document when it has unsaved changes and returns its Info.
  quom::Result<Info, HostError> save(std::string_view id);

  // Joins `client` to the document as an editor: its first messages go on `queue`.
  quom::Result<void, HostError> join(std::string_view id, ClientId client, Sender queue);

  // Removes every editor entry of `client` from every open document.
  void remove_editor(ClientId client);

  // The ids of the open documents, in registry order.
  std::vector<std::string> ids() const;

  // The Info of every open document, and the first document error.
  State state() const;
};

}  // namespace tessavant::host
