#include "engine/source.h"

#include <fmt/format.h>

#include "quom-common/text_helpers.h"

namespace tessavant::engine::source {
namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string to_string(const Error& e) {
  if (const auto* q = e.get_if<Error::Quom>()) return quom::to_string(q->error);
  if (const auto* f = e.get_if<Error::Find>()) {
    if (f->count == 0) {
      return fmt::format(
          "edit {}: the text to find is not in the source; inspect again and copy it exactly",
          f->edit + 1);
    }
    return fmt::format(
        "edit {}: the text to find occurs {} times; include more around it so it occurs once",
        f->edit + 1, f->count);
  }
  return std::get<Error::Invalid>(e.value).message;
}

std::string debug_string(const Error& e) {
  if (const auto* q = e.get_if<Error::Quom>()) return "Quom(" + quom::debug_string(q->error) + ")";
  if (const auto* f = e.get_if<Error::Find>()) {
    return fmt::format("Find {{ edit: {}, count: {} }}", f->edit, f->count);
  }
  // Quoted and escaped, as the engine's own errors show their texts.
  return "Invalid(" + quom::quote_escaped(std::get<Error::Invalid>(e.value).message) + ")";
}

bool is_valid_id(std::string_view id) {
  if (id.empty() || !is_ascii_letter(id.front())) return false;
  for (char c : id.substr(1)) {
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_' && c != '.') {
      return false;
    }
  }
  return true;
}

}  // namespace tessavant::engine::source
