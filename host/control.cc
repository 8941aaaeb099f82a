#include "host/control.h"

#include <nlohmann/json.hpp>

#include "host/documents/info_json.h"
#include "host/host.h"
#include "host/json_reader.h"
#include "host/request.h"

namespace tessavant::host {
namespace {

// The request's "id" (of members given twice, the last), or null.
nlohmann::json id_of(const nlohmann::ordered_json& value) {
  nlohmann::json id = nullptr;
  if (!value.is_object()) return id;
  for (const auto& [key, member] : value.get_ref<const nlohmann::ordered_json::object_t&>()) {
    if (key == "id") id = sorted_json(member);
  }
  return id;
}

}  // namespace

std::optional<std::string> control_reply(Host& host, std::string_view frame_text) {
  auto parsed = read_json(frame_text);
  const nlohmann::ordered_json value = parsed ? std::move(parsed).value() : nullptr;
  auto request = Request::deserialize(value);
  std::optional<quom::Result<nlohmann::json, HostError>> handled;
  if (request) {
    handled = host.handle(*request);
    if (!handled) return std::nullopt;
  }
  const quom::Result<nlohmann::json, HostError> outcome =
      handled ? *std::move(handled) : quom::err(std::move(request).error());

  nlohmann::json reply = {{"id", id_of(value)}, {"state", to_json(host.documents()->state())}};
  if (outcome) {
    reply["result"] = *outcome;
  } else {
    reply["error"] = outcome.error().chain();
  }
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessavant::host
