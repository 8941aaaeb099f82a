#include "quom-internal/state/container_store/entry_check.h"

#include <string_view>

#include "quom-common/container_id.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/entry_readers.h"

namespace quom {

namespace {

constexpr std::string_view kKindDiffersFromKey =
    "Decode container state failed: entry kind differs from its key";

// A kind decoder may pass on an error of another variant (a tree's position table reports the
// column reader's Unknown errors): the store's caller gets a DecodeError with the same text.
QuomError as_decode_error(QuomError e) {
  if (e.get_if<QuomError::DecodeError>() != nullptr) return e;
  if (const auto* unknown = e.get_if<QuomError::Unknown>()) {
    return QuomError::DecodeError{unknown->message};
  }
  return QuomError::DecodeError{to_string(e)};
}

}  // namespace

Result<void, QuomError> check_stored_entry(BytesView key, const kv::SharedBytes& value,
                                           const StateDecodeContext& ctx) {
  const ContainerID id = QUOM_TRY(ContainerID::try_from_bytes(key));
  ContainerWrapper wrapper = QUOM_TRY(ContainerWrapper::try_new_from_bytes(value));
  if (wrapper.kind() != id.container_type()) return err(state_decode_error(kKindDiffersFromKey));
  // A throw-away index of the key's kind: nothing is registered for the check.
  const ContainerIdx idx = ContainerIdx::from_index_and_type(0, id.container_type());
  StateDecodeContext of_entry = ctx;
  of_entry.container = id;
  auto decoded = wrapper.decode_state(idx, of_entry);
  if (!decoded.ok()) return err(as_decode_error(std::move(decoded).error()));
  return {};
}

Result<void, QuomError> check_stored_entries(const KvWrapper& kv, const SharedArena& arena,
                                             const Configure& config, const VersionVector* covered,
                                             const TreeMoveLookup* tree_moves) {
  StateDecodeContext ctx{arena, config, 0};
  ctx.check_only = true;
  ctx.covered = covered;
  ctx.tree_moves = tree_moves;
  for (const kv::KvEntry& e : kv.scan_all_entries()) {
    if (as_chars(e.key) == kFrontiersKey) continue;
    QUOM_TRY(check_stored_entry(e.key, e.value, ctx));
  }
  return {};
}

}  // namespace quom
