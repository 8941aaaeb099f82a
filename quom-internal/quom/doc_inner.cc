#include "quom-internal/quom/doc_inner.h"

#include "base/panic.h"

namespace quom {

std::shared_ptr<QuomDocInner> upgrade_doc(const std::weak_ptr<QuomDocInner>& doc) {
  std::shared_ptr<QuomDocInner> live = doc.lock();
  if (!live) QUOM_PANIC("the document is gone");
  return live;
}

}  // namespace quom
