#include "quom-internal/delta/text_delta_value.h"

#include "base/panic.h"

namespace quom {

void TextDeltaValue::insert(size_t at, const TextDeltaValue& other) {
  if (text_.try_insert(at, other.text_)) QUOM_PANIC("text insert refused by a checked slice");
  len_ += other.len_;
}

}  // namespace quom
