#include "quom-internal/handler/value_or_handler.h"

namespace quom {

ValueOrHandler ValueOrHandler::from_value(QuomValue value,
                                          const std::shared_ptr<QuomDocInner>& doc) {
  if (ContainerID* id = value.get_if<ContainerID>()) {
    return Handler::new_attached(std::move(*id), QuomDoc(doc));
  }
  return value;
}

QuomValue ValueOrHandler::to_value() const {
  if (const Handler* h = as_handler()) return h->id();
  return *as_value();
}

std::string debug_string(const ValueOrHandler& v, bool pretty) {
  if (const Handler* h = v.as_handler()) {
    return handler::debug_variant("Handler", debug_string(*h, pretty), pretty);
  }
  return handler::debug_variant("Value", debug_string(*v.as_value()), pretty);
}

std::ostream& operator<<(std::ostream& os, const ValueOrHandler& v) {
  return os << debug_string(v);
}

}  // namespace quom
