#include "host/hello.h"

#include <fmt/format.h>

#include "host/json_reader.h"

namespace tessavant::host {
namespace {

using Tree = nlohmann::ordered_json;

HostError invalid_hello_type(const Tree& value, std::string_view expected) {
  return HostError(
      fmt::format("invalid type: {}, expected {}", describe_json(value, false), expected));
}

quom::Result<std::string, HostError> token_of(const Tree& value) {
  if (!value.is_string()) return quom::err(invalid_hello_type(value, "a string"));
  return value.get<std::string>();
}

quom::Result<std::optional<std::string>, HostError> document_id_of(const Tree& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return quom::err(invalid_hello_type(value, "a string"));
  return std::optional<std::string>(value.get<std::string>());
}

}  // namespace

quom::Result<Hello, HostError> Hello::parse(std::string_view text) {
  const Tree value = QUOM_TRY(read_json(text));
  Hello hello;
  if (value.is_array()) {
    if (value.size() != 2) {
      return quom::err(HostError(
          fmt::format("invalid length {}, expected struct Hello with 2 elements", value.size())));
    }
    hello.token = QUOM_TRY(token_of(value[0]));
    hello.document_id = QUOM_TRY(document_id_of(value[1]));
    return hello;
  }
  if (!value.is_object()) return quom::err(invalid_hello_type(value, "struct Hello"));
  bool seen_token = false, seen_document = false;
  for (const auto& [key, member] : value.get_ref<const Tree::object_t&>()) {
    if (key == "token") {
      if (seen_token) return quom::err(HostError("duplicate field `token`"));
      seen_token = true;
      hello.token = QUOM_TRY(token_of(member));
    } else if (key == "documentId") {
      if (seen_document) return quom::err(HostError("duplicate field `documentId`"));
      seen_document = true;
      hello.document_id = QUOM_TRY(document_id_of(member));
    }
  }
  if (!seen_token) return quom::err(HostError("missing field `token`"));
  return hello;
}

}  // namespace tessavant::host
