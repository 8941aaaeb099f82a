// SharedArena: a document's registry of containers and its append-only string arena. Each
// container gets a compact ContainerIdx (registration order, never reused); the arena keeps the
// container tree's parent links and cached depths (roots have depth 1) and the text of every stored
// text insert. A SharedArena is a shared handle: copies, const ones included, use the same tables.
//
//   SharedArena arena;
//   ContainerIdx body = arena.register_container(ContainerID::new_root("body",
//   ContainerType::Text)); arena.get_depth(body);                          // 1 auto text =
//   arena.alloc_str_with_slice("hi");   // text.slice views the stored bytes
//
// Every operation takes the locks it needs; callers hold no arena lock. The container tables
// (read-write lock, poison kind "rwlock") come before the string arena (mutex, "mutex") when both
// are held. Parent links come from the ids themselves (roots, mergeable child roots), from
// set_parent, and lazily from two resolvers that other parts install.
//
// The string arena of a document's arena (the one its op log, state and transactions share) is
// touched only by a thread that holds the document's op log lock or its state lock: every string
// operation below (alloc_str_with_slice, can_import_snapshot, checkpoint_for_rollback, rollback)
// is called so, and takes the arena's string mutex besides, which orders a holder of the op log
// lock against a holder of the state lock. A thread that holds both excludes every other, and
// alloc_str_under_doc_locks lets it append without the mutex: a typed character takes one lock
// fewer. extent() alone is read by threads that hold neither (a block parse, from the parent
// resolution of event delivery): it reads the buffer length from an atomic, not the mutex. An
// arena that is no document's (a decoder's scratch arena) has one thread and needs no rule. An
// arena's strings are never shared with another document's locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/arena/checkpoint.h"
#include "quom-internal/arena/str_arena.h"
#include "quom-internal/container/idx.h"

namespace quom {

class SharedArena;
struct InnerSharedArena;

// Installed by the document state when it decodes its stored containers: reads the stored state
// entry of the container (keyed by the id's byte form) and returns the parent id its header
// records, or none when the store holds no entry for the id. It must not call back into the
// arena, which may call it while holding its container tables' write lock.
using ParentResolver = std::function<std::optional<ContainerID>(const ContainerID&)>;

// Installed by the change store: given the arena and the id of the op that created a container,
// loads and parses the history block holding that op, which registers its containers and parent
// links, and answers 0; any other answer means it could not. Called with no arena lock held; it
// may call back into the arena.
using CreatorResolver = std::function<uint8_t(const SharedArena&, ID)>;

// A known parent link: none for a container without a parent (a root), else its parent.
using ParentLink = std::optional<ContainerIdx>;

class SharedArena {
 public:
  // An empty arena: no containers, no resolvers, an empty string buffer.
  SharedArena();
  // For tests of the container limit: an arena that takes at most `limit` containers.
  static SharedArena with_container_limit(uint32_t limit);

  // Returns the id's handle, registering it (and, for a mergeable child root, the parent its name
  // encodes) when new. For ids the engine made itself: registering past 2^27 containers stops the
  // process.
  ContainerIdx register_container(const ContainerID& id) const;
  // As register_container, for ids read from received data: registering past 2^27 containers
  // fails with DecodeDataCorruptionError and registers nothing.
  Result<ContainerIdx, QuomError> try_register_container(const ContainerID& id) const;
  // As try_register_container for many ids under one write lock of the container table; the
  // handles come back in the order of `ids`. On failure the ids before the failing one stay
  // registered.
  Result<std::vector<ContainerIdx>, QuomError> try_register_containers(
      std::span<const ContainerID> ids) const;

  std::optional<ContainerIdx> id_to_idx(const ContainerID& id) const;
  // None when the index is past the last registered container; the kind bits are not compared.
  std::optional<ContainerID> idx_to_id(ContainerIdx idx) const;
  std::optional<ContainerID> get_container_id(ContainerIdx idx) const { return idx_to_id(idx); }

  // Records (or replaces) the child's parent link and sets the child's depth: 1 without a parent,
  // the parent's depth + 1 when known and within 16 bits, otherwise undetermined. Depths of the
  // child's descendants are not touched.
  void set_parent(ContainerIdx child, ParentLink parent) const;

  // The recorded link, without resolving: none when no link is recorded.
  std::optional<ParentLink> get_registered_parent(ContainerIdx idx) const;

  // The container's parent, consulting the recorded links and then the resolvers (called with no
  // arena lock held); none when no source can tell.
  std::optional<ParentLink> resolve_parent(ContainerIdx idx) const;

  // Whether `idx` is a root that is not a mergeable child's: such a root has no parent and is
  // never deleted. REQUIRES: `idx` is registered.
  bool is_plain_root(ContainerIdx idx) const;

  // As resolve_parent; an undetermined parent counts as none when a creator resolver is installed,
  // and stops the process with "InternalError: Parent is not registered" when none is.
  ParentLink get_parent(ContainerIdx idx) const;

  // The container's depth (roots 1), computed from the parent links and cached; none while some
  // link up the chain is undetermined, when the depth does not fit 16 bits, or when the walk gives
  // up at the 65,536th link (parent links that form a cycle, which received history can contain).
  std::optional<uint16_t> get_depth(ContainerIdx idx) const;

  // Installs a resolver, replacing an earlier one.
  void set_creator_resolver(CreatorResolver resolver) const;
  // Asks the creator resolver to load the change that created the container made by op `id`,
  // with no arena lock held during the call: its answer (0 when it loaded it), or none when no
  // resolver is installed.
  std::optional<uint8_t> call_creator_resolver(ID id) const;
  void set_parent_resolver(ParentResolver resolver) const;

  // Every registered root container, mergeable child roots included, in registration order; and
  // only those that are not mergeable children.
  std::vector<ContainerIdx> root_containers() const;
  std::vector<ContainerIdx> plain_root_containers() const;

  // Appends UTF-8 text to the string arena: the slice of the stored bytes, and the arena's Unicode
  // offsets of the text. Stops the process when the text is not valid UTF-8.
  StrArena::Allocated alloc_str_with_slice(std::string_view text) const;
  // The same for a text already checked and counted. REQUIRES: `counts` are those of `text`.
  StrArena::Allocated alloc_str_with_slice(std::string_view text, const Utf8Counts& counts) const;
  // As the last, without the string mutex. REQUIRES: the caller holds both the op log lock and
  // the state lock of the document this arena belongs to.
  StrArena::Allocated alloc_str_under_doc_locks(std::string_view text,
                                                const Utf8Counts& counts) const;

  // True while the string arena is empty.
  bool can_import_snapshot() const;

  ArenaCheckpoint checkpoint_for_rollback() const;
  // Rolls back to `checkpoint`: parent links of normal containers that involve containers
  // registered after it are removed and every cached depth is reset; registrations themselves and
  // their indexes stay. The string arena is restored completely; slices taken earlier keep reading
  // their text.
  void rollback(const ArenaCheckpoint& checkpoint) const;

  // Forgets the parent link and cached depth of every registered normal container that `peer`
  // created at counter `from` or later; the registrations stay.
  void forget_parents_created_since(PeerID peer, Counter from) const;

  // The container count and the string buffer's byte length, read together.
  ArenaExtent extent() const;

 private:
  explicit SharedArena(uint32_t container_limit);

  std::shared_ptr<InnerSharedArena> inner_;
};

}  // namespace quom
