// CommitOptions: what the next commit of a document's transaction records besides its ops. A
// commit keeps the transaction's own value where an option is unset; Transaction::set_options
// replaces origin, message and timestamp, unset ones included.
//
//   CommitOptions options = CommitOptions().with_origin("undo").with_commit_msg("revert");
//   txn.set_options(options);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quom-common/internal_string.h"

namespace quom {

struct CommitOptions {
  // Seconds since the epoch; the commit raises it to its dependencies' greatest timestamp.
  std::optional<int64_t> timestamp;
  // Origin of the commit's change and events.
  std::optional<InternalString> origin;
  std::shared_ptr<const std::string> commit_msg;  // null: none
  // Open the next transaction inside the commit, before the transaction slot is released.
  bool immediate_renew = false;

  // The builders: these options with the origin replaced by `text` (interned), or with the
  // message replaced by a new shared copy of `text`. (A member function cannot share the name of
  // the field it sets.)
  CommitOptions with_origin(std::string_view text) const {
    CommitOptions out = *this;
    out.origin = InternalString(text);
    return out;
  }
  CommitOptions with_commit_msg(std::string_view text) const {
    CommitOptions out = *this;
    out.commit_msg = std::make_shared<const std::string>(text);
    return out;
  }
};

}  // namespace quom
