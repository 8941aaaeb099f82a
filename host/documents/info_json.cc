#include "host/documents/info_json.h"

#include <nlohmann/json.hpp>

namespace tessavant::host {
namespace {

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json to_json(const Info& info) {
  return {{"id", info.id},
          {"path", info.path},
          {"kind", info.kind},
          {"format", info.format},
          {"revision", info.revision},
          {"dirty", info.dirty},
          {"error", optional_text(info.error)}};
}

nlohmann::json to_json(const State& state) {
  nlohmann::json documents = nlohmann::json::array();
  for (const Info& info : state.documents) documents.push_back(to_json(info));
  return {{"documents", std::move(documents)}, {"error", optional_text(state.error)}};
}

nlohmann::json to_json(const Exported& exported) {
  return {{"bytes", exported.bytes},
          {"format", exported.format},
          {"path", exported.path},
          {"revision", exported.revision}};
}

std::string state_push_text(const State& state) {
  const nlohmann::json push = {{"state", to_json(state)}, {"type", "state"}};
  return push.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessavant::host
