// Hello: the greeting, the first message of every client.
//
// JSON: {"token": string, "documentId": string or null (optional)}; other members are ignored and a
// member given twice is refused. The same two values may come as an array [token, documentId].
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/error.h"

namespace tessavant::host {

struct Hello {
  std::string token;
  std::optional<std::string> document_id;  // none: a control client

  // Decodes the greeting text. The messages never quote the client's strings, so that a token
  // sent in the wrong place does not reach the log.
  static quom::Result<Hello, HostError> parse(std::string_view text);

  bool operator==(const Hello&) const = default;
};

}  // namespace tessavant::host
