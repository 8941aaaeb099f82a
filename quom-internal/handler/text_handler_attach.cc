#include "base/panic.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/handler/value_or_handler.h"

namespace quom {

QuomValue TextHandler::get_value() const {
  if (const BasicHandler* a = attached()) return a->get_value();
  return QuomValue(inner.detached()->lock()->rope.to_string());
}

Handler TextHandler::to_handler() const {
  return *this;
}

Result<TextHandler, QuomError> TextHandler::attach(Transaction& txn, const BasicHandler& parent,
                                                   const ContainerID& target) const {
  if (target.container_type() != ContainerType::Text) {
    QUOM_PANIC("attach of a Text handle to the id " + quom::to_string(target));
  }
  Handler h = Handler::new_attached(target, parent.doc);
  TextHandler out = std::get<TextHandler>(std::move(h.variant));
  QUOM_TRY(out.insert_with_txn(txn, 0, to_string(), PosType::kUnicode));
  return out;
}

}  // namespace quom
