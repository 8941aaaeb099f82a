// The peer's credentials in the place of the platform's audit token.
#pragma once

#include <optional>

#include "main/platform/signing.h"

namespace tessavant::computer_use::linux_os {

// SO_PEERCRED of `fd`: the peer's pid, uid and gid as the first 12 bytes (native byte order),
// zeros after. None when the call fails (a pipe, a file or a terminal: ENOTSOCK).
std::optional<AuditToken> peer_audit_token(int fd);

// The pid a token made by peer_audit_token names.
int token_pid(const AuditToken& token);
// The uid it names.
unsigned token_uid(const AuditToken& token);

}  // namespace tessavant::computer_use::linux_os
