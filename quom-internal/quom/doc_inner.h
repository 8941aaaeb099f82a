// QuomDocInner: the shared inner record of one document. Container states and child handles hold
// only a weak reference to it, so a document is released when its last document handle goes;
// they upgrade the reference for the length of one call while they register children.
//
//   auto doc = std::make_shared<QuomDocInner>();
//   std::weak_ptr<QuomDocInner> weak = doc;
//   std::shared_ptr<QuomDocInner> live = upgrade_doc(weak);  // stops the process once doc is gone
//
// So far the record holds the arena only; the document core adds the op log, the document state,
// the configuration and the rest of its fields.
#pragma once

#include <memory>

#include "quom-internal/arena/shared_arena.h"

namespace quom {

struct QuomDocInner {
  SharedArena arena;
};

// The live document behind `doc`. A document that is gone while one of its states still works
// for it is a broken invariant: the process stops.
std::shared_ptr<QuomDocInner> upgrade_doc(const std::weak_ptr<QuomDocInner>& doc);

}  // namespace quom
