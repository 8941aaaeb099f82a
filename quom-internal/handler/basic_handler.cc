#include "quom-internal/handler/basic_handler.h"

#include "base/panic.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/doc_state.h"

namespace quom {

QuomValue BasicHandler::get_value() const {
  auto state = doc.inner()->state->lock();
  std::optional<Result<QuomValue, QuomError>> value =
      state->store.read_stored(idx, [&](ContainerWrapper& w, const StateDecodeContext& ctx) {
        return w.try_get_value(idx, ctx);
      });
  if (!value) return id.container_type().default_value();
  if (!value->ok())
    QUOM_PANIC("a stored container entry does not decode: " + to_string(value->error()));
  return std::move(*value).value();
}

bool BasicHandler::has_decoded_state() const {
  auto state = doc.inner()->state->lock();
  const ContainerWrapper* w = state->store.inner().resident(idx);
  return w != nullptr && w->state() != nullptr;
}

}  // namespace quom
