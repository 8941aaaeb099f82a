// Remote changes imported into an op log: the input is a run of change blocks (each a byte
// string), each parsed and imported as one batch the way a document imports, under a checkpoint.
// A refused batch leaves history and parked changes as they were; whatever lands exports to a
// section that loads again.
#include <map>
#include <memory>
#include <vector>

#include "fuzz/history_seeds.h"
#include "fuzz/round_trip.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/state/doc_state.h"

namespace quom::fuzz {
namespace {
namespace oplog_import_fuzz_local {

constexpr size_t kMaxBatches = 16;

struct Observed {
  VersionVector vv;
  Frontiers frontiers;
  std::vector<IdSpan> stored;
  std::map<ID, std::vector<ID>> parked;
  int64_t visible_ops = 0;
  friend bool operator==(const Observed&, const Observed&) = default;
};

Observed observe(OpLog& oplog) {
  Observed o{oplog.dag().vv(), oplog.dag().frontiers(), {}, {}, oplog.visible_op_count()->load()};
  oplog.change_store().visit_all_changes([&](const Change& c) { o.stored.push_back(c.id_span()); });
  for (const auto& [peer, slots] : oplog.pending_changes().changes) {
    for (const auto& [counter, slot] : slots) {
      for (const PendingChange& p : slot) o.parked[ID{peer, counter}].push_back(p.change.id);
    }
  }
  return o;
}

// One batch as an attached document imports it, without the state's diff; true when it landed.
bool import_batch(OpLog& oplog, BytesView block) {
  DocState state{oplog.arena(), oplog.configure(), std::make_shared<std::atomic<PeerID>>(0), {}};
  const ArenaCheckpoint arena = oplog.arena().checkpoint_for_rollback();
  auto fail = [&] {
    oplog.rollback_arena(arena, state);
    return false;
  };
  auto parsed = ChangesBlockBytes(std::make_shared<const Bytes>(block.begin(), block.end()))
                    .parse(oplog.arena());
  if (!parsed.ok()) return fail();
  auto changes = oplog.check_and_trim_known_part_in_arena(std::move(parsed).value(), oplog.arena());
  if (!changes.ok()) return fail();
  auto preflight = oplog.preflight_import_changes(*changes, /*detached=*/false);
  if (!preflight.ok()) return fail();
  auto before = std::make_shared<const VersionVector>(oplog.dag().vv());
  const bool checkpoint = preflight->needs_checkpoint || preflight->any_applicable;
  if (checkpoint) oplog.begin_import_rollback_with_version(arena, before);
  auto applied = apply_decoded_changes_to_oplog(oplog, std::move(changes).value());
  bool ok = applied.ok() && !applied->depends_on_outdated;
  if (ok && checkpoint) ok = oplog.validate_movable_list_elem_refs_in_import_scope().ok();
  if (!ok) {
    if (checkpoint) {
      oplog.rollback_import(state);
      return false;
    }
    return fail();
  }
  if (checkpoint) oplog.commit_import_rollback();
  return true;
}

void run(BytesView input) {
  SharedArena arena;
  Configure config;
  OpLog oplog(arena, config);
  ByteReader r(input);
  for (size_t i = 0; i < kMaxBatches && !r.at_end(); ++i) {
    auto block = r.byte_string();
    if (!block.ok()) break;
    const Observed before = observe(oplog);
    if (!import_batch(oplog, *block)) {
      require(observe(oplog) == before, "a refused import leaves the op log as it was");
    }
  }
  const Bytes section = oplog.change_store().encode_all(oplog.dag().vv(), oplog.dag().frontiers());
  SharedArena other_arena;
  OpLog other(other_arena, config);
  require(other.decode_change_store(section).ok(), "the imported history exports and loads");
  require(other.dag().vv() == oplog.dag().vv(), "the imported history loads to its version");
}

std::vector<Bytes> seeds() {
  SharedArena arena;
  const std::vector<Change> changes = sample_changes(arena);
  return {
      blocks_of(changes, arena, {0, 1, 2, 3, 4, 5}),
      blocks_of(changes, arena, {4, 3, 5, 1, 0, 2}),  // most wait for a dependency first
      blocks_of(changes, arena, {0, 0, 2, 5, 5}),     // repeats
  };
}

TESSAVANT_FUZZ_TARGET(oplog_import, run, seeds);

}  // namespace oplog_import_fuzz_local
}  // namespace

}  // namespace quom::fuzz
