#include "quom-internal/oplog/change_store/changes_block.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "base/panic.h"
#include "quom-internal/oplog/change_store/block_encode.h"

namespace quom {
namespace {

int64_t lamport_end_of(const Change& c) {
  return int64_t{c.lamport} + static_cast<int64_t>(c.atom_len());
}

AppDagNode dag_node_of(const Change& c) {
  AppDagNodeInner inner;
  inner.peer = c.id.peer;
  inner.cnt = c.id.counter;
  inner.lamport = c.lamport;
  inner.deps = c.deps;
  inner.len = c.atom_len();
  return AppDagNode::make(std::move(inner));
}

QuomError decode_error(std::string_view what) {
  return QuomError::DecodeError{"Decode block error: " + std::string(what)};
}

}  // namespace

const std::vector<Change>* ChangesBlockContent::changes() const {
  if (const auto* c = std::get_if<Changes>(&variant)) return c->changes.get();
  if (const auto* b = std::get_if<Both>(&variant)) return b->changes.get();
  return nullptr;
}

const ChangesBlockBytes* ChangesBlockContent::bytes() const {
  if (const auto* b = std::get_if<Bytes>(&variant)) return &b->bytes;
  if (const auto* b = std::get_if<Both>(&variant)) return &b->bytes;
  return nullptr;
}

Result<std::vector<Change>*, QuomError> ChangesBlockContent::changes_mut(const SharedArena& arena) {
  if (auto* b = std::get_if<Bytes>(&variant)) {
    std::vector<Change> parsed = QUOM_TRY(b->bytes.parse(arena));
    variant.emplace<Changes>(Changes{SharedChanges::make(std::move(parsed))});
  } else if (auto* both = std::get_if<Both>(&variant)) {
    SharedChanges changes = std::move(both->changes);
    variant.emplace<Changes>(Changes{std::move(changes)});
  }
  return &std::get<Changes>(variant).changes.make_mut();
}

std::vector<AppDagNode> ChangesBlockContent::iter_dag_nodes() const {
  if (const auto* b = std::get_if<Bytes>(&variant)) {
    std::shared_ptr<ChangesBlockHeader> header = b->bytes.header();
    if (!header) QUOM_PANIC("a block held as bytes has its header decoded");
    return dag_nodes_of_header(*header);
  }
  std::vector<AppDagNode> nodes;
  for (const Change& c : *changes()) push_rle_element(nodes, dag_node_of(c));
  return nodes;
}

ChangesBlock ChangesBlock::from_change(Change change, uint64_t estimated_size) {
  ChangesBlock block;
  block.peer = change.id.peer;
  block.counter_range = {change.id.counter, static_cast<Counter>(change.ctr_end())};
  block.lamport_range = {change.lamport, static_cast<Lamport>(lamport_end_of(change))};
  block.estimated_size = estimated_size;
  block.flushed = false;
  std::vector<Change> changes;
  changes.push_back(std::move(change));
  block.content.variant.emplace<ChangesBlockContent::Changes>(
      ChangesBlockContent::Changes{SharedChanges::make(std::move(changes))});
  return block;
}

Result<ChangesBlock, QuomError> ChangesBlock::from_bytes(std::shared_ptr<const quom::Bytes> bytes) {
  const size_t byte_len = bytes->size();
  ChangesBlockBytes block_bytes(std::move(bytes));
  QUOM_TRY(block_bytes.ensure_header());
  const ChangesBlockHeader& h = *block_bytes.header();
  if (h.counters.size() < 2) return err(decode_error("missing counters"));
  if (h.lamports.empty()) return err(decode_error("missing lamports"));
  const int64_t n = h.counters.back();
  const int64_t m = h.counters[h.counters.size() - 2];
  const int64_t lamport_end = int64_t{h.lamports.back()} + (n - m);
  if (lamport_end < 0 || lamport_end > int64_t{std::numeric_limits<Lamport>::max()}) {
    return err(decode_error("lamport overflow"));
  }
  ChangesBlock block;
  block.peer = h.peer;
  block.counter_range = {h.counter, static_cast<Counter>(n)};
  block.lamport_range = {h.lamports.front(), static_cast<Lamport>(lamport_end)};
  block.estimated_size = byte_len;
  block.flushed = true;
  block.content.variant.emplace<ChangesBlockContent::Bytes>(
      ChangesBlockContent::Bytes{std::move(block_bytes)});
  return block;
}

Result<void, QuomError> ChangesBlock::ensure_changes(CowPtr<ChangesBlock>& block,
                                                     const SharedArena& arena) {
  const auto* b = std::get_if<ChangesBlockContent::Bytes>(&block->content.variant);
  if (b == nullptr) return {};
  std::vector<Change> parsed = QUOM_TRY(b->bytes.parse(arena));
  ChangesBlockBytes bytes = b->bytes;
  ChangesBlock& mut = block.make_mut();
  mut.content.variant.emplace<ChangesBlockContent::Both>(
      ChangesBlockContent::Both{SharedChanges::make(std::move(parsed)), std::move(bytes)});
  mut.parsed_extent = arena.extent();
  return {};
}

ChangesBlockBytes ChangesBlock::to_bytes(CowPtr<ChangesBlock>& block, const SharedArena& arena) {
  const ChangesBlockContent& content = block->content;
  if (const auto* b = std::get_if<ChangesBlockContent::Bytes>(&content.variant)) return b->bytes;
  if (const auto* both = std::get_if<ChangesBlockContent::Both>(&content.variant)) {
    ChangesBlockBytes bytes = both->bytes;
    block.make_mut().content.variant.emplace<ChangesBlockContent::Bytes>(
        ChangesBlockContent::Bytes{bytes});
    return bytes;
  }
  ChangesBlockBytes bytes(
      std::make_shared<const quom::Bytes>(encode_block(*content.changes(), arena)));
  if (!bytes.ensure_header().ok()) QUOM_PANIC("a freshly encoded block has a decodable header");
  block.make_mut().content.variant.emplace<ChangesBlockContent::Bytes>(
      ChangesBlockContent::Bytes{bytes});
  return bytes;
}

const std::vector<Change>& ChangesBlock::changes() const {
  const std::vector<Change>* changes = content.changes();
  if (changes == nullptr) QUOM_PANIC("the block's changes are not parsed");
  return *changes;
}

ChangeIndexSearch ChangesBlock::get_change_index_by_counter(Counter counter) const {
  const std::vector<Change>& cs = changes();
  // Lookups mostly ask for the peer's latest change, the last of its last block.
  if (!cs.empty() && counter >= cs.back().id.counter && counter < cs.back().ctr_end()) {
    return {true, cs.size() - 1};
  }
  return search_change_index(cs.size(), counter, [&](size_t i) {
    return std::pair<int64_t, int64_t>{cs[i].id.counter, cs[i].ctr_end()};
  });
}

std::optional<size_t> ChangesBlock::get_change_index_by_lamport_lte(Lamport lamport) const {
  const std::vector<Change>& cs = changes();
  return search_change_index_lte(cs.size(), lamport, [&](size_t i) {
    return std::pair<int64_t, int64_t>{cs[i].lamport, lamport_end_of(cs[i])};
  });
}

const Change& BlockChangeRef::change() const {
  const std::vector<Change>& cs = block->changes();
  if (change_index >= cs.size()) {
    QUOM_PANIC("index out of bounds: the len is " + std::to_string(cs.size()) +
               " but the index is " + std::to_string(change_index));
  }
  return cs[change_index];
}

std::optional<BlockOpRef> BlockChangeRef::get_op_with_counter(Counter counter) const {
  const Change& c = change();
  if (int64_t{counter} >= c.ctr_end()) return std::nullopt;
  const auto& ops = c.ops.vec();
  // The last op starting at or before the counter.
  auto it = std::upper_bound(ops.begin(), ops.end(), counter,
                             [](Counter value, const Op& op) { return value < op.counter; });
  size_t index = it == ops.begin() ? 0 : static_cast<size_t>(it - ops.begin()) - 1;
  return BlockOpRef{block, change_index, index};
}

const Change& BlockOpRef::change() const {
  return BlockChangeRef{block, change_index}.change();
}

const Op& BlockOpRef::op() const {
  return change().ops[op_index];
}

RichOpBlockIter::RichOpBlockIter(SharedBlock block, size_t change_index, Counter start, Counter end)
    : block_(std::move(block)), change_index_(change_index), start_(start), end_(end) {
  const Change& c = BlockChangeRef{block_, change_index_}.change();
  const auto& ops = c.ops.vec();
  auto first = std::upper_bound(ops.begin(), ops.end(), start_,
                                [](int64_t value, const Op& op) { return value < op.ctr_end(); });
  op_index_ = static_cast<size_t>(first - ops.begin());
}

std::optional<RichOp> RichOpBlockIter::next() {
  const Change& c = block_->changes()[change_index_];
  while (op_index_ < c.ops.size()) {
    const Op& op = c.ops[op_index_++];
    const int64_t g = op.counter;
    const int64_t n = static_cast<int64_t>(op.atom_len());
    const int64_t local_start = std::clamp<int64_t>(start_ - g, 0, n);
    const int64_t local_end = std::clamp<int64_t>(end_ - g, 0, n);
    if (local_start >= local_end) continue;
    const auto lamport = static_cast<Lamport>(int64_t{c.lamport} + g - c.id.counter);
    return RichOp::owned(op, c.id.peer, lamport, c.timestamp, static_cast<size_t>(local_start),
                         static_cast<size_t>(local_end));
  }
  return std::nullopt;
}

RichOpBlockIter RichOp::new_iter_by_cnt_range(CowPtr<ChangesBlock> block, size_t change_index,
                                              Counter start, Counter end) {
  return RichOpBlockIter(std::move(block), change_index, start, end);
}

std::string debug_string(const ChangesBlockContent& content) {
  auto changes_tuple = [](const std::vector<Change>& changes) {
    std::string out = "([";
    for (size_t i = 0; i < changes.size(); ++i) {
      if (i > 0) out += ", ";
      out += debug_string(changes[i]);
    }
    return out + "])";
  };
  if (const auto* c = std::get_if<ChangesBlockContent::Changes>(&content.variant)) {
    return "ChangesBlockContent::Changes" + changes_tuple(*c->changes);
  }
  if (const auto* b = std::get_if<ChangesBlockContent::Both>(&content.variant)) {
    return "ChangesBlockContent::Both" + changes_tuple(*b->changes);
  }
  return "ChangesBlockContent::Bytes";
}

std::string debug_string(const ChangesBlock& block) {
  std::ostringstream out;
  out << "ChangesBlock { peer: " << block.peer << ", counter_range: (" << block.counter_range.start
      << ", " << block.counter_range.end << "), lamport_range: (" << block.lamport_range.first
      << ", " << block.lamport_range.second << "), estimated_size: " << block.estimated_size
      << ", flushed: " << (block.flushed ? "true" : "false")
      << ", content: " << debug_string(block.content)
      << ", parsed_extent: " << debug_string(block.parsed_extent) << " }";
  return out.str();
}

std::ostream& operator<<(std::ostream& os, const ChangesBlock& block) {
  return os << debug_string(block);
}

}  // namespace quom
