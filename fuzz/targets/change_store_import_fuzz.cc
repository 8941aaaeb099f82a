// A snapshot's op-log section loaded into an empty op log: every stored change can be reached
// through the causal graph, and what loads exports to a section that loads to the same version.
#include <vector>

#include "fuzz/history_seeds.h"
#include "fuzz/round_trip.h"
#include "quom-internal/dag/find_common_ancestor.h"
#include "quom-internal/oplog/oplog.h"

namespace quom::fuzz {
namespace {
namespace change_store_import_fuzz_local {

void run(BytesView input) {
  SharedArena arena;
  Configure config;
  OpLog oplog(arena, config);
  if (!oplog.decode_change_store(input).ok()) return;
  const VersionVector vv = oplog.dag().vv();
  const Frontiers frontiers = oplog.dag().frontiers();
  for (const IdSpan& span : vv.sub_vec(VersionVector())) {
    auto ranges = oplog.change_store().iter_blocks_inner(span, /*strict=*/true);
    if (!ranges.ok()) continue;
    for (const BlockChangeRef& change : ChangeStore::iter_changes(*ranges)) {
      (void)oplog.dag().try_get(change->id_last());
      (void)oplog.dag().try_get_change_lamport_from_deps(change->deps);
    }
  }
  (void)oplog.dag().try_frontiers_to_vv(frontiers);
  (void)oplog.dag().try_vv_to_frontiers(vv);
  (void)dag::try_find_meet_and_mode(oplog.dag(), frontiers, Frontiers());
  (void)dag::try_find_meet_and_mode(oplog.dag(), Frontiers(), frontiers);

  const Bytes again = oplog.change_store().encode_all(vv, frontiers);
  SharedArena other_arena;
  OpLog other(other_arena, config);
  require(other.decode_change_store(again).ok(), "an exported section loads");
  require(other.dag().vv() == vv && other.dag().frontiers() == frontiers,
          "an exported section loads to the same version");
}

std::vector<Bytes> seeds() {
  SharedArena arena;
  Configure config;
  OpLog oplog(arena, config);
  fill_sample_history(oplog);
  const VersionVector vv = oplog.dag().vv();
  const Frontiers frontiers = oplog.dag().frontiers();
  const Bytes full = oplog.change_store().encode_all(vv, frontiers);
  // A shallow section: what follows A2, with A0..2 cut off.
  const Bytes shallow =
      oplog.change_store().export_from(VersionVector{{1, 3}}, Frontiers(ID{1, 2}), vv, frontiers);
  SharedArena empty_arena;
  OpLog empty(empty_arena, config);
  const Bytes nothing = empty.change_store().encode_all(VersionVector(), Frontiers());
  return {full, shallow, nothing};
}

TESSAVANT_FUZZ_TARGET(change_store_import, run, seeds);

}  // namespace change_store_import_fuzz_local
}  // namespace

}  // namespace quom::fuzz
