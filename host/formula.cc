#include "host/formula.h"

#include "formats/formula_program.h"

namespace tessavant::host {

quom::Result<nlohmann::json, HostError> formula_input(const Open& open) {
  if (open.document.kind() != office::Kind::Sheet) {
    return quom::err(HostError("only spreadsheets have formulas"));
  }
  nlohmann::json result = nlohmann::json::object();
  result["input"] = office::sheet::input(open.document.doc());
  result["program"] = formats::formula_program();
  result["revision"] = open.revision;
  return result;
}

bool calculated(Open& open, const Request::Calculated& request) {
  if (request.revision != open.revision) return false;
  open.calculated = Calculated{request.values, request.revision};
  // Built once; a queue whose connection has ended refuses its copy, the others still get theirs.
  const std::string message = calculated_message(open.calculated.values);
  for (const auto& [client, queue] : open.editors) queue.send(Message::text(message));
  return true;
}

}  // namespace tessavant::host
