#include "main/server.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "main/base64.h"

namespace tessavant::computer_use {

using nlohmann::json;

quom::Result<json, Failure> Server::handle(const Request& request, std::string_view line) {
  if (request.type == "access") {
    json reply = json::object();
    for (Permission p : Permission::all()) reply[std::string(p.raw())] = p.granted(permissions_);
    return reply;
  }
  if (request.type == "guide") {
    main_.run_and_wait([this] { guide_.show(false); });
    return json::object();
  }
  if (request.type == "offer") {
    bool all_granted = true;
    for (Permission p : Permission::all()) all_granted = all_granted && p.granted(permissions_);
    if (!all_granted) main_.run_and_wait([this] { guide_.offer(); });
    return json::object();
  }
  if (request.type == "capture") {
    QUOM_TRY(require(Permission::kScreen));
    return capture(line);
  }
  QUOM_TRY(require(Permission::kInput));
  return answer(request);
}

quom::Result<void, Failure> Server::require(Permission p) {
  if (p.granted(permissions_)) return {};
  main_.run_and_wait([this] { guide_.offer(); });
  return quom::err(Failure{p.missing()});
}

quom::Result<json, Failure> Server::capture(std::string_view line) {
  auto shot = decode_shot(line);
  if (!shot.ok()) return quom::err(Failure{"A capture names its display and size."});
  const Screenshot picture =
      QUOM_TRY(workers_.screenshot(shot->display, shot->region, shot->width, shot->height,
                                   shot->exclude.value_or(std::vector<uint32_t>{})));
  return json{
      {"width", picture.width}, {"height", picture.height}, {"jpeg", base64_encode(picture.jpeg)}};
}

quom::Result<json, Failure> Server::answer(const Request& r) {
  const auto empty = [](quom::Result<void, Failure> done) -> quom::Result<json, Failure> {
    if (!done.ok()) return quom::err(std::move(done).error());
    return json::object();
  };
  if (r.type == "input") return empty(workers_.run_input(r.steps.value_or(std::vector<Step>{})));
  if (r.type == "paste") {
    if (!r.text) return quom::err(Failure{"paste takes text."});
    return empty(workers_.paste(*r.text));
  }
  // Results are taken before the reply is built: a statement expression that returns from inside
  // a braced list would skip the destruction of what the list already holds.
  if (r.type == "apps") {
    json apps = QUOM_TRY(workers_.apps());
    return json{{"apps", std::move(apps)}};
  }
  if (r.type == "tree")
    return workers_.tree(r.app, r.menus.value_or(false), r.limit.value_or(2000));
  if (r.type == "act") {
    if (!r.ref || !r.action)
      return quom::err(Failure{"An element action names its ref and action."});
    return empty(workers_.act(*r.ref, *r.action, r.role, r.name, r.value, r.selection));
  }
  if (r.type == "open") {
    if (!r.target) return quom::err(Failure{"open names a URL, a path or an application."});
    return empty(workers_.open(*r.target));
  }
  if (r.type == "text") {
    if (!r.png) return quom::err(Failure{"text takes an image, a base64 PNG."});
    json lines = QUOM_TRY(workers_.text_lines(*r.png));
    return json{{"lines", std::move(lines)}};
  }
  return quom::err(Failure{fmt::format("Unknown request \"{}\".", r.type)});
}

}  // namespace tessavant::computer_use
