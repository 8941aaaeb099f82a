#include "host/editor.h"

#include <fmt/format.h>

#include "host/agent/selection.h"
#include "host/error.h"
#include "host/free_memory.h"
#include "host/host.h"
#include "host/json_reader.h"

namespace tessavant::host {
namespace {

// The last member named `key`, or null when there is none.
const nlohmann::ordered_json* member_named(const nlohmann::ordered_json& object,
                                           std::string_view key) {
  const nlohmann::ordered_json* found = nullptr;
  for (const auto& [name, value] : object.get_ref<const nlohmann::ordered_json::object_t&>()) {
    if (name == key) found = &value;
  }
  return found;
}

quom::Result<void, HostError> import_into(const office::QuomDoc& doc, const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  auto imported = doc.import_with_history_mode(quom::BytesView(data, bytes.size()),
                                               quom::InternalString(), false);
  if (!imported) return quom::err(HostError(quom::to_string(imported.error())));
  return {};
}

// The size the document's file would have with the update, worked out on a copy of the document;
// the update is refused when that would take the file past the bound. Costs the whole document
// twice over, so it is done only where the update may reach the bound.
// REQUIRES: room_for gave false.
quom::Result<uint64_t, HostError> trial_import(Open& open, const std::string& bytes) {
  uint64_t after = 0;
  {
    const office::QuomDoc trial = QUOM_TRY(open.trial());
    QUOM_TRY(import_into(trial, bytes));
    after = saved_size_of(office::Document(trial, open.document.kind()));
  }
  release_free_memory();
  if (open.saved_size.refuses(after)) {
    return quom::err(
        HostError(fmt::format("the update would make document {} {}", open.id, kPastTheBound)));
  }
  return after;
}

quom::Result<void, HostError> import_update(Documents& documents, ClientId client,
                                            std::string_view document_id,
                                            const std::string& bytes) {
  Open* open = QUOM_TRY(documents.find(document_id));
  const uint64_t allowance = allowance_for(open->document.kind(), bytes);
  std::optional<uint64_t> measured;
  if (!open->room_for(allowance)) measured = QUOM_TRY(trial_import(*open, bytes));
  const office::QuomDoc& doc = open->document.doc();
  const office::VersionVector before = doc.oplog_vv();
  QUOM_TRY(import_into(doc, bytes));
  if (doc.oplog_vv() == before) return {};
  if (measured) {
    open->saved_size.measured(*measured);
  } else {
    open->saved_size.grew(allowance);
  }
  open->changed();
  // A queue whose connection has ended refuses the message; that editor leaves with its task.
  for (const auto& [other, queue] : open->editors) {
    if (other != client) queue.send(Message::binary(bytes));
  }
  return {};
}

}  // namespace

void editor_update(Host& host, ClientId client, std::string_view document_id,
                   const std::string& bytes) {
  // Once the final save has begun, an update would change what is no longer saved.
  auto documents = host.serving_documents();
  if (!documents) return;
  auto applied = import_update(**documents, client, document_id, bytes);
  if (!applied) report(kEditorUpdatePrefix, applied.error());
}

std::optional<std::string> editor_text(Host& host, std::string_view document_id,
                                       std::string_view text) {
  auto parsed = read_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  if (const auto* value = member_named(*parsed, "selection")) {
    std::optional<agent::Selection> selection = agent::decode_selection(*value);
    if (!selection) return std::nullopt;
    auto documents = host.documents();
    // Dropped when the document is no longer open.
    if (auto open = documents->find(document_id)) (*open)->selection = std::move(*selection);
    return std::nullopt;
  }
  if (const auto* value = member_named(*parsed, "sync")) {
    // The answer tells the editor that its earlier updates are in; once the final save has begun
    // they were dropped, so there is none.
    if (!host.serving_documents()) return std::nullopt;
    const nlohmann::json answer = {{"synced", sorted_json(*value)}};
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return std::nullopt;
}

}  // namespace tessavant::host
