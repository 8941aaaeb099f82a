// The formula hand-off: formulaInput gives a workbook's cells and the formula program to the
// desktop application's worker; calculated brings the values back for the revision they were
// computed for. Both run with the documents lock held, on a document already found, and neither
// changes the State.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/documents/documents.h"
#include "host/error.h"
#include "host/request.h"

namespace tessavant::host {

// {"input": sheet::input of the workbook, "program": the program text, "revision": n};
// "only spreadsheets have formulas" for any other kind.
quom::Result<nlohmann::json, HostError> formula_input(const Open& open);

// True after the values replace the stored ones whole and go to every editor; false, with
// nothing stored or sent, when they were computed for another revision. The document's kind is
// not checked.
bool calculated(Open& open, const Request::Calculated& request);

}  // namespace tessavant::host
