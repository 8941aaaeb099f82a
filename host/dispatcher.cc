// Host::handle: one control request against the open documents, under the documents lock.
#include <nlohmann/json.hpp>

#include "host/base64.h"
#include "host/documents/absolute.h"
#include "host/documents/info_json.h"
#include "host/host.h"
#include "host/request.h"

namespace tessavant::host {
namespace {

using Outcome = quom::Result<nlohmann::json, HostError>;

// The requests on an open document's content come with the registry; until then no document is
// open, so the lookup is all of them.
Outcome on_document(Documents& documents, std::string_view id) {
  QUOM_TRY(documents.find(id));
  QUOM_PANIC("the empty registry found a document");
}

Outcome info_of(quom::Result<Info, HostError> info) {
  return to_json(QUOM_TRY(std::move(info)));
}

}  // namespace

Outcome Host::handle(const Request& request) {
  auto documents = this->documents();
  return std::visit(
      [&](const auto& r) -> Outcome {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Request::Open>) {
          return quom::err(HostError("this host cannot open documents yet"));
        } else if constexpr (std::is_same_v<R, Request::Save>) {
          return info_of(documents->save(r.document_id));
        } else if constexpr (std::is_same_v<R, Request::Close>) {
          QUOM_TRY(documents->save(r.document_id));
          return on_document(*documents, r.document_id);
        } else if constexpr (std::is_same_v<R, Request::Copy>) {
          QUOM_TRY(documents::absolute(r.path));
          return on_document(*documents, r.document_id);
        } else if constexpr (std::is_same_v<R, Request::Export>) {
          if (r.pdf) QUOM_TRY(decode_base64(*r.pdf));
          QUOM_TRY(documents::absolute(r.path));
          return on_document(*documents, r.document_id);
        } else if constexpr (std::is_same_v<R, Request::State>) {
          return to_json(documents->state());
        } else {
          return on_document(*documents, r.document_id);
        }
      },
      request.kind);
}

}  // namespace tessavant::host
