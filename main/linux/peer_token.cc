#include "main/linux/peer_token.h"

#include <sys/socket.h>

#include <cstring>

namespace tessavant::computer_use::linux_os {

std::optional<AuditToken> peer_audit_token(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  AuditToken token{};
  static_assert(sizeof credentials == 12 && sizeof credentials <= sizeof token);
  std::memcpy(token.data(), &credentials, sizeof credentials);
  return token;
}

int token_pid(const AuditToken& token) {
  ucred credentials;
  std::memcpy(&credentials, token.data(), sizeof credentials);
  return credentials.pid;
}

unsigned token_uid(const AuditToken& token) {
  ucred credentials;
  std::memcpy(&credentials, token.data(), sizeof credentials);
  return credentials.uid;
}

}  // namespace tessavant::computer_use::linux_os
