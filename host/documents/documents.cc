#include "host/documents/documents.h"

#include <fmt/format.h>

namespace tessavant::host {
namespace {

HostError not_open(std::string_view id) {
  return HostError(fmt::format("document {} is not open", id));
}

}  // namespace

quom::Result<Open*, HostError> Documents::find(std::string_view id) {
  return quom::err(not_open(id));
}

quom::Result<Info, HostError> Documents::save(std::string_view id) {
  QUOM_TRY(find(id));
  QUOM_PANIC("the empty registry found a document");
}

quom::Result<void, HostError> Documents::join(std::string_view id, ClientId, Sender) {
  QUOM_TRY(find(id));
  QUOM_PANIC("the empty registry found a document");
}

void Documents::remove_editor(ClientId) {}

std::vector<std::string> Documents::ids() const {
  return {};
}

State Documents::state() const {
  return State{};
}

}  // namespace tessavant::host
