#include "main/requirement.h"

namespace tessavant::computer_use {
namespace {

// Takes `literal` off the front of `text`.
bool consume_literal(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

// Takes the text up to the next double quote, and the quote, off the front of `text`.
std::optional<std::string> quoted_rest(std::string_view& text) {
  const size_t quote = text.find('"');
  if (quote == std::string_view::npos) return std::nullopt;
  std::string value(text.substr(0, quote));
  text.remove_prefix(quote + 1);
  return value;
}

}  // namespace

std::optional<Signature> parse_requirement(std::string_view text) {
  if (!consume_literal(text, "anchor apple generic and certificate leaf[subject.OU] = \""))
    return std::nullopt;
  std::optional<std::string> team = quoted_rest(text);
  if (!team || !consume_literal(text, " and identifier \"")) return std::nullopt;
  std::optional<std::string> identifier = quoted_rest(text);
  if (!identifier || !text.empty()) return std::nullopt;
  return Signature{std::move(*team), std::move(*identifier)};
}

}  // namespace tessavant::computer_use
