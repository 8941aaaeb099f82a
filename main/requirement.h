// The one requirement the peer check asks for, as the platforms without the code-signing
// service's language read it: a team and an identifier.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessavant::computer_use {

struct Signature {
  std::string team;
  std::string identifier;
  friend bool operator==(const Signature&, const Signature&) = default;
};

// The team and identifier of exactly `anchor apple generic and certificate leaf[subject.OU] = "T"
// and identifier "I"`, neither T nor I holding a double quote; none for every other text.
std::optional<Signature> parse_requirement(std::string_view text);

}  // namespace tessavant::computer_use
