#include "quom-internal/delta/richtext_raw_value.h"

namespace quom {

bool operator==(const RichtextRawValue& a, const RichtextRawValue& b) {
  if (!a.chunk || !b.chunk) return !a.chunk && !b.chunk;
  const richtext::TextChunk* ta = a.chunk->as_text();
  const richtext::TextChunk* tb = b.chunk->as_text();
  if (ta != nullptr || tb != nullptr) {
    return ta != nullptr && tb != nullptr && ta->text() == tb->text() && ta->id() == tb->id();
  }
  const richtext::StyleAnchor* x = a.chunk->as_anchor();
  const richtext::StyleAnchor* y = b.chunk->as_anchor();
  return x->anchor_type == y->anchor_type && (x->style.ptr_eq(y->style) || *x->style == *y->style);
}

std::ostream& operator<<(std::ostream& os, const RichtextRawValue& v) {
  if (!v.chunk) return os << "None";
  return os << debug_string(*v.chunk);
}

}  // namespace quom
