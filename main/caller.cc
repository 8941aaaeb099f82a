#include "main/caller.h"

#include <fmt/format.h>

#ifndef TESSAVANT_DESKTOP_BUNDLE_ID
#error "the build sets TESSAVANT_DESKTOP_BUNDLE_ID"
#endif

namespace tessavant::computer_use {

bool Caller::is_tessavant(Signing& signing, int fd) {
  const std::optional<SigningInformation> own = signing.own_signing_information();
  if (!own) return false;
  const std::string* team = std::get_if<std::string>(&own->team);
  if (team == nullptr) return false;
  const std::optional<AuditToken> token = signing.peer_audit_token(fd);
  if (!token) return false;
  const std::unique_ptr<Signing::Code> guest = signing.guest_code(*token);
  if (!guest) return false;
  const std::unique_ptr<Signing::Requirement> requirement =
      signing.requirement(requirement_text(*team, desktop_bundle_id()));
  if (!requirement) return false;
  return signing.check_validity(*guest, *requirement);
}

std::string Caller::requirement_text(std::string_view team, std::string_view bundle_id) {
  return fmt::format(
      "anchor apple generic and certificate leaf[subject.OU] = \"{}\" and identifier \"{}\"", team,
      bundle_id);
}

std::string_view Caller::desktop_bundle_id() {
  return TESSAVANT_DESKTOP_BUNDLE_ID;
}

}  // namespace tessavant::computer_use
