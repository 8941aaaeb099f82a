// The two bodies of a handle. BasicHandler is the attached core: a container of one document,
// named by its id, the document (kept alive by the handle) and the index the document's arena
// gave the id. MaybeDetached<T> holds either that core or a detached local value of type T behind
// a poisoning mutex that every clone of the handle shares.
//
//   MaybeDetached<DetachedText> body = MaybeDetached<DetachedText>::new_detached();
//   if (auto* local = body.detached()) local->lock()->rope.len_unicode();
//   if (const BasicHandler* a = body.attached()) a->get_value();
#pragma once

#include <memory>
#include <utility>
#include <variant>

#include "quom-common/container_id.h"
#include "quom-common/container_type.h"
#include "quom-common/value.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/sync/mutex.h"

namespace quom {

// The peer of every detached handle's id (all 64 bits set); it names no container of any
// document.
inline constexpr PeerID kDetachedPeer = 0xFFFFFFFFFFFFFFFFull;

// Normal {kDetachedPeer, counter 0, kind}: the id every detached handle of `kind` reports.
inline ContainerID detached_container_id(ContainerType kind) {
  return ContainerID::new_normal(ID{kDetachedPeer, 0}, kind);
}

struct BasicHandler {
  ContainerID id;
  QuomDoc doc;
  ContainerIdx idx;

  // The container's shallow value, under the state lock, without building its full state when it
  // is not resident: only the value part of the stored entry is decoded. A container stored
  // nowhere reads as its kind's default value. A stored entry that does not decode stops the
  // process.
  QuomValue get_value() const;
  // Whether the store holds a resident entry for the container with a decoded state.
  bool has_decoded_state() const;

  // The same container of the same document.
  friend bool operator==(const BasicHandler& a, const BasicHandler& b) {
    return a.idx == b.idx && a.id == b.id && a.doc == b.doc;
  }
};

template <class T>
class MaybeDetached {
 public:
  using Local = sync::Mutex<T>;

  MaybeDetached(BasicHandler attached) : variant_(std::move(attached)) {}
  explicit MaybeDetached(std::shared_ptr<Local> local) : variant_(std::move(local)) {}

  // A fresh local value, default-constructed. REQUIRES: T is complete where this is called.
  static MaybeDetached new_detached() { return MaybeDetached(std::make_shared<Local>()); }

  bool is_attached() const { return std::holds_alternative<BasicHandler>(variant_); }
  const BasicHandler* attached() const { return std::get_if<BasicHandler>(&variant_); }
  // The shared local value; null for an attached body.
  Local* detached() const {
    const auto* p = std::get_if<std::shared_ptr<void>>(&variant_);
    return p == nullptr ? nullptr : static_cast<Local*>(p->get());
  }

  // Attached: the same container of the same document; detached: the same local value. Written
  // out so that comparing needs no complete T (the variant's own == would instantiate Local).
  friend bool operator==(const MaybeDetached& a, const MaybeDetached& b) {
    const BasicHandler* x = a.attached();
    const BasicHandler* y = b.attached();
    if (x != nullptr || y != nullptr) return x != nullptr && y != nullptr && *x == *y;
    return a.detached() == b.detached();
  }

 private:
  // The local value is held type-erased: a variant naming shared_ptr<Local> makes clang complete
  // Local (and so T) for argument-dependent lookup in every file that copies a handle, and the
  // handler headers declare the detached kinds' T only forward.
  std::variant<BasicHandler, std::shared_ptr<void>> variant_;
};

}  // namespace quom
