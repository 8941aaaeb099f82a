// LinuxSigning: the peer check on Linux, which has no code signatures. An allow-list names, for
// each executable that may be a peer, its path, the SHA-256 of its bytes and the team and
// identifier it stands for; the peer's executable is hashed through /proc/PID/exe.
//
// The list: {"self": {"team": T}, "peers": [{"path", "sha256" (64 hex digits), "team",
// "identifier"}, …]}. Its path is fixed when the program is built (never taken from the
// environment, which the peer sets). A list that is missing, malformed, not a regular file, owned
// by another user than root or the program's, or writable by its group or others refuses every
// peer.
//
// An interpreter on the list accepts every script it runs: the installed list names only the
// desktop application's executable.
//
// Each refusal is told to `report`, one sentence naming the list or the peer's executable and why
// ("The peer's executable /usr/bin/x is not on the allow-list /etc/…."), so that whoever installs
// the list can mend it; the peer is never told.
#pragma once

#include <functional>
#include <string>

#include "main/platform/signing.h"

namespace tessavant::computer_use::linux_os {

class LinuxSigning final : public Signing {
 public:
  using Report = std::function<void(const std::string&)>;

  LinuxSigning(std::string allow_list_path, Report report)
      : path_(std::move(allow_list_path)), report_(std::move(report)) {}

  // Signing's operations: every platform's service declares them so (SimulatedSigning too).
  //
  // The list's "self"; none when the list cannot be used.
  std::optional<SigningInformation> own_signing_information() override;
  std::optional<AuditToken> peer_audit_token(int fd) override;
  // The entry for the peer's executable whose hash is that of its bytes. None when there is none,
  // when the peer runs as another user, or when its pid was reused during the hashing.
  std::unique_ptr<Code> guest_code(const AuditToken& token) override;
  std::unique_ptr<Requirement> requirement(const std::string& text) override;
  bool check_validity(const Code& guest, const Requirement& requirement) override;

 private:
  const std::string path_;
  const Report report_;
};

}  // namespace tessavant::computer_use::linux_os
