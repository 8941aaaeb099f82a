// ChangesBlock: a run of consecutive changes of one peer, the unit in which the change store keeps
// history in memory and in its key-value store. A block holds its changes, its encoded bytes, or
// both, and moves between the forms lazily:
//
//   CowPtr<ChangesBlock> block = CowPtr<ChangesBlock>::make(QUOM_TRY(ChangesBlock::from_bytes(b)));
//   QUOM_TRY(ChangesBlock::ensure_changes(block, arena));   // Bytes -> Both
//   BlockChangeRef ref{block, block->get_change_index_by_counter(12).index};
//   ChangesBlockBytes out = ChangesBlock::to_bytes(block, arena);   // -> Bytes
//
// Blocks are shared through CowPtr: whoever changes one goes through make_mut(), which copies a
// block that others hold (the copy shares the change vector and the byte buffer), so holders of
// the old handle keep seeing the old contents. The change vector is copy-on-write the same way.
//
// Invariants: every change has the block's peer; each change starts at the previous change's end
// counter; Lamport times increase; a block that is not flushed holds parsed changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "quom-common/cow_ptr.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/arena/checkpoint.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/change/change.h"
#include "quom-internal/change/rich_op.h"
#include "quom-internal/dag/app_dag_node.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/change_index_search.h"

namespace quom {

// A shared, copy-on-write vector of changes.
using SharedChanges = CowPtr<std::vector<Change>>;

struct ChangesBlockContent {
  struct Changes {
    SharedChanges changes;
  };
  struct Bytes {
    ChangesBlockBytes bytes;
  };
  // Parsed changes and the bytes they were parsed from.
  struct Both {
    SharedChanges changes;
    ChangesBlockBytes bytes;
  };
  // Changes, Bytes, Both, in this order.
  using Variant = std::variant<Changes, Bytes, Both>;

  Variant variant;

  // The parsed changes, or null for the Bytes form.
  const std::vector<Change>* changes() const;
  // The bytes, or null for the Changes form.
  const ChangesBlockBytes* bytes() const;
  bool is_bytes_only() const { return std::holds_alternative<Bytes>(variant); }

  // The change vector for mutation, made unique; the content is left in Changes form (bytes are
  // dropped, a Bytes form is parsed first, registering its containers in `arena`). A parse
  // failure is returned and leaves the content unchanged.
  Result<std::vector<Change>*, QuomError> changes_mut(const SharedArena& arena);

  // One causal-graph node per change, joined by push_rle_element. The Bytes form reads only the
  // decoded header (stops the process when it was never decoded).
  std::vector<AppDagNode> iter_dag_nodes() const;
};

struct ChangesBlock {
  PeerID peer = 0;
  CounterSpan counter_range;                  // [first change's counter, last change's end)
  std::pair<Lamport, Lamport> lamport_range;  // [first change's Lamport, last one's + length)
  uint64_t estimated_size = 0;  // running estimate; for a block made from bytes, their length
  bool flushed = false;         // exactly what the key-value store holds for it
  ChangesBlockContent content;
  ArenaExtent parsed_extent;  // the arena's extent right after the bytes were last parsed

  // A block of one change, held as parsed changes and not flushed.
  static ChangesBlock from_change(Change change, uint64_t estimated_size);

  // A block in Bytes form, flushed, its header decoded. Fails with the header's decode error, or
  // DecodeError "Decode block error: missing counters" / "missing lamports" / "lamport overflow".
  static Result<ChangesBlock, QuomError> from_bytes(std::shared_ptr<const quom::Bytes> bytes);

  // Parses a Bytes block in place into Both and records the arena's extent; nothing to do for the
  // other forms. A parse failure is returned and leaves the block as it was.
  static Result<void, QuomError> ensure_changes(CowPtr<ChangesBlock>& block,
                                                const SharedArena& arena);

  // The block's bytes; afterwards the block holds bytes only (a Changes block is encoded first).
  // flushed, estimated_size and the ranges are kept.
  static ChangesBlockBytes to_bytes(CowPtr<ChangesBlock>& block, const SharedArena& arena);

  ID id() const { return {peer, counter_range.start}; }
  bool is_parsed() const { return content.changes() != nullptr; }
  // REQUIRES: is_parsed() (stops the process otherwise).
  const std::vector<Change>& changes() const;

  // Found: the change holding `counter`; not found: where such a change would stand.
  // REQUIRES: is_parsed().
  ChangeIndexSearch get_change_index_by_counter(Counter counter) const;
  // The last change starting at or before `lamport`; none below the first change.
  // REQUIRES: is_parsed().
  std::optional<size_t> get_change_index_by_lamport_lte(Lamport lamport) const;

  std::vector<AppDagNode> iter_dag_nodes() const { return content.iter_dag_nodes(); }
};

using SharedBlock = CowPtr<ChangesBlock>;

// One change of a parsed block.
struct BlockChangeRef {
  SharedBlock block;
  size_t change_index = 0;

  // REQUIRES: the block is parsed and change_index in range (stops the process otherwise).
  const Change& change() const;
  const Change& operator*() const { return change(); }
  const Change* operator->() const { return &change(); }

  // The op holding `counter`, or none at or past the change's end.
  // REQUIRES: counter >= the change's first counter.
  std::optional<struct BlockOpRef> get_op_with_counter(Counter counter) const;
};

// One op of one change of a parsed block.
struct BlockOpRef {
  SharedBlock block;
  size_t change_index = 0;
  size_t op_index = 0;

  const Change& change() const;
  const Op& op() const;
};

// Walks the ops of one change of a block that overlap a counter range, as RichOps owning a copy
// of each whole op with the local range it stands for.
class RichOpBlockIter {
 public:
  // REQUIRES: block parsed, change_index valid (stops the process otherwise).
  RichOpBlockIter(SharedBlock block, size_t change_index, Counter start, Counter end);

  std::optional<RichOp> next();

 private:
  SharedBlock block_;
  size_t change_index_;
  int64_t start_;
  int64_t end_;
  size_t op_index_;
};

// "ChangesBlock { peer: 1, counter_range: (0, 9), lamport_range: (0, 9), estimated_size: 12,
// flushed: false, content: ChangesBlockContent::Changes([...]), parsed_extent: ArenaExtent {...}
// }".
std::string debug_string(const ChangesBlockContent& content);
std::string debug_string(const ChangesBlock& block);
std::ostream& operator<<(std::ostream& os, const ChangesBlock& block);

}  // namespace quom
