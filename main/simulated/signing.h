// SimulatedSigning: the code-signing service of a machine without code signatures. The peer's
// credentials and executable are real; which executables are signed, by whom and as what, is the
// configuration's.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "main/json_read.h"
#include "main/platform/signing.h"
#include "main/requirement.h"

namespace tessavant::computer_use {

struct SigningConfiguration {
  // The app's own signing information; none: it cannot be had.
  std::optional<SigningInformation> self;
  // By executable path, as /proc/{pid}/exe gives it.
  std::map<std::string, Signature> signatures;
};

// The fixture's "code": {"self": {"team": …} or null, "signatures": {path: {"team",
// "identifier"}}}. Absent or null, like "self": no signing information and no signatures, so that
// every peer is refused. A "team" that is absent or null is missing; one that is no string is kept
// as such.
Decoded<SigningConfiguration> parse_signing(const JsonValue& section);

class SimulatedSigning final : public Signing {
 public:
  explicit SimulatedSigning(SigningConfiguration configuration)
      : configuration_(std::move(configuration)) {}

  std::optional<SigningInformation> own_signing_information() override;
  // The real peer credentials of the socket.
  std::optional<AuditToken> peer_audit_token(int fd) override;
  // The signature of the token's pid's executable; none when it has none.
  std::unique_ptr<Code> guest_code(const AuditToken& token) override;
  // The requirement parse_requirement reads; none for every other text.
  std::unique_ptr<Requirement> requirement(const std::string& text) override;
  // Holds when the guest's team and identifier are the requirement's.
  bool check_validity(const Code& guest, const Requirement& requirement) override;

 private:
  const SigningConfiguration configuration_;
};

}  // namespace tessavant::computer_use
