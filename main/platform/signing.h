// The code-signing service and the socket layer, as the peer check uses them: one method for each
// step of the check.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tessavant::computer_use {

// The 32 bytes the local-socket layer reports for the process at the other end.
using AuditToken = std::array<uint8_t, 32>;

// A signing information entry that holds something other than a string.
struct NotAString {
  friend bool operator==(NotAString, NotAString) = default;
};

// The signing information of the app's own code: its team entry is missing, a string, or some
// other value.
struct SigningInformation {
  std::variant<std::monostate, std::string, NotAString> team;
};

class Signing {
 public:
  // Opaque objects of the service; each implementation accepts only its own.
  class Code {
   public:
    virtual ~Code() = default;
  };
  class Requirement {
   public:
    virtual ~Requirement() = default;
  };

  virtual ~Signing() = default;

  // None when the app's own code object, static code or signing information cannot be had.
  virtual std::optional<SigningInformation> own_signing_information() = 0;
  // None when `fd` is not a connected local socket.
  virtual std::optional<AuditToken> peer_audit_token(int fd) = 0;
  // The code of the process the token names; none when the service has none.
  virtual std::unique_ptr<Code> guest_code(const AuditToken& token) = 0;
  // The requirement written in the service's language; none when the text is not one.
  virtual std::unique_ptr<Requirement> requirement(const std::string& text) = 0;
  // Whether `guest` satisfies `requirement`, checked with default flags.
  virtual bool check_validity(const Code& guest, const Requirement& requirement) = 0;
};

}  // namespace tessavant::computer_use
