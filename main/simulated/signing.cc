#include "main/simulated/signing.h"

#include <fmt/format.h>

#include "main/linux/peer_token.h"
#include "main/linux/system_process.h"

namespace tessavant::computer_use {
namespace {

class SignedCode final : public Signing::Code {
 public:
  explicit SignedCode(Signature signature) : signature(std::move(signature)) {}
  const Signature signature;
};

class TeamAndIdentifier final : public Signing::Requirement {
 public:
  explicit TeamAndIdentifier(Signature wanted) : wanted(std::move(wanted)) {}
  const Signature wanted;
};

Decoded<Signature> parse_signature(const JsonValue& value) {
  const JsonObject object = QUOM_TRY(value.object());
  Signature signature;
  signature.team = QUOM_TRY(object["team"].string());
  signature.identifier = QUOM_TRY(object["identifier"].string());
  return signature;
}

Decoded<SigningInformation> parse_self(const JsonValue& value) {
  const JsonObject object = QUOM_TRY(value.object());
  const JsonValue team = object["team"];
  if (!team.present()) return SigningInformation{};
  if (auto text = team.string(); text.ok()) return SigningInformation{std::move(text).value()};
  return SigningInformation{NotAString{}};
}

}  // namespace

Decoded<SigningConfiguration> parse_signing(const JsonValue& section) {
  SigningConfiguration configuration;
  if (!section.present()) return configuration;
  const JsonObject object = QUOM_TRY(section.object());
  configuration.self = QUOM_TRY(optional(object["self"], parse_self));
  const JsonValue signatures = object["signatures"];
  if (signatures.present()) {
    const JsonObject by_path = QUOM_TRY(signatures.object());
    for (const std::string& path : by_path.keys()) {
      configuration.signatures[path] = QUOM_TRY(parse_signature(by_path[path]));
    }
  }
  return configuration;
}

std::optional<SigningInformation> SimulatedSigning::own_signing_information() {
  return configuration_.self;
}

std::optional<AuditToken> SimulatedSigning::peer_audit_token(int fd) {
  return linux_os::peer_audit_token(fd);
}

std::unique_ptr<Signing::Code> SimulatedSigning::guest_code(const AuditToken& token) {
  const auto executable =
      linux_os::read_link(fmt::format("/proc/{}/exe", linux_os::token_pid(token)));
  if (!executable) return nullptr;
  const auto found = configuration_.signatures.find(*executable);
  if (found == configuration_.signatures.end()) return nullptr;
  return std::make_unique<SignedCode>(found->second);
}

std::unique_ptr<Signing::Requirement> SimulatedSigning::requirement(const std::string& text) {
  std::optional<Signature> wanted = parse_requirement(text);
  if (!wanted) return nullptr;
  return std::make_unique<TeamAndIdentifier>(std::move(*wanted));
}

bool SimulatedSigning::check_validity(const Code& guest, const Requirement& requirement) {
  return static_cast<const SignedCode&>(guest).signature ==
         static_cast<const TeamAndIdentifier&>(requirement).wanted;
}

}  // namespace tessavant::computer_use
