// Reading the op-log section of a mode-3 body into a document that already has history: the
// section is a sorted table of the sender's op log (change_store_persist.cc), decoded into a
// private change store over a fresh arena, so that nothing it names reaches the document before
// the known part is checked; what is left is then stored again against the document's arena.
//
//   SectionChanges s = QUOM_TRY(decode_oplog_section(oplog, section));
//   std::vector<Change> left = QUOM_TRY(oplog.check_and_trim_known_part_in_arena(
//       std::move(s.changes), s.arena));
//   std::vector<Change> ready = QUOM_TRY(reexpress_changes(std::move(left), s.arena,
//                                                          oplog.arena()));
#pragma once

#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/change/change.h"
#include "quom-internal/oplog/oplog.h"

namespace quom {

// Changes decoded into their own arena.
struct SectionChanges {
  SharedArena arena;
  std::vector<Change> changes;
};

// Loads `section` into a private in-memory change store over a new arena (ChangeStore::import_all,
// whose errors are returned) and decodes, in key order, every block the op log does not already
// store byte for byte under the same id; a block that cannot be decoded fails it with the block
// decoder's error. Meta entries are skipped. Changes nothing in the op log or its arena.
Result<SectionChanges, QuomError> decode_oplog_section(const OpLog& oplog, BytesView section);

// The changes, decoded into `from`, stored again against `to`: each op's container is registered
// in `to` by its id (ids come from received data: past the container limit this fails with
// DecodeDataCorruptionError), the containers the op creates are registered with that container as
// their parent, and the content is converted (inner_convert_op, text copied into `to`'s string
// buffer) and pushed onto the change's op list, which merges what continues. Registrations made
// before a failure stay. Ids, Lamports, deps, timestamps and messages are kept.
Result<std::vector<Change>, QuomError> reexpress_changes(std::vector<Change> changes,
                                                         const SharedArena& from,
                                                         const SharedArena& to);

}  // namespace quom
