// Replicas that edit every container kind and meet through duplicated, reordered and delayed
// blobs converge: every root reads alike, trees stay acyclic, snapshots reload to the same
// reading, and a checkout to an older version reads what that version's snapshot loads to.
//
// QUOM_SOAK_SEED, QUOM_SOAK_SEEDS (how many seeds from it) and QUOM_SOAK_ROUNDS raise the run
// for long local soaks.
#include <cstdint>
#include <iostream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/tests/soak_fixture.h"
#include "quom-internal/quom/tests/doc_test_util.h"

namespace quom {
namespace {
namespace soak_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::soak;

constexpr uint64_t kSoakSeed = 0x50a'd12;

// A random earlier version of the merged history: one id below the version vector.
Frontiers random_version(EditGenerator& gen, const VersionVector& vv) {
  std::vector<std::pair<PeerID, Counter>> peers(vv.begin(), vv.end());
  const auto [peer, end] = peers[gen.pick(peers.size())];
  return Frontiers(ID{peer, static_cast<Counter>(gen.pick(static_cast<size_t>(end)))});
}

void check_converged(SoakRun& run) {
  const std::vector<QuomDoc>& docs = run.docs();
  const DocReading first = read_doc(docs[0]);
  int64_t ops = 0;
  for (const auto& [peer, end] : first.vv) ops += end;
  std::cout << "[ merged ] " << ops << " ops, " << reachable_containers(docs[0], SIZE_MAX).size()
            << " containers, " << run.parked_imports() << " imports parked changes\n";
  if (env_or("QUOM_SOAK_SHOW", 0) != 0) std::cout << first << "\n";
  EXPECT_TRUE(first.trees_acyclic) << first;
  for (size_t i = 1; i < docs.size(); ++i) {
    ASSERT_EQ(read_doc(docs[i]), first) << "replica " << i;
  }
  // Each one's snapshot loads into a new document that reads the same.
  for (const QuomDoc& doc : docs) {
    const QuomDoc loaded = replica();
    import_ok(loaded, exported(doc, ExportMode::Snapshot{}));
    ASSERT_EQ(read_doc(loaded), first);
  }
  // An older version: the checkout reads what that version's snapshot loads to, and the way
  // back reads the latest again.
  const QuomDoc& doc = docs[run.generator().pick(docs.size())];
  const Frontiers latest = first.frontiers;
  const Frontiers older = random_version(run.generator(), first.vv);
  SCOPED_TRACE(::testing::Message() << "older version " << older);
  const QuomDoc at = replica();
  import_ok(at, exported(doc, ExportMode::SnapshotAt{older}));
  ASSERT_THAT(checkout(doc, older), IsOk());
  EXPECT_TRUE(doc.is_detached());
  EXPECT_EQ(read_roots(doc), read_roots(at));
  ASSERT_THAT(checkout(doc, latest), IsOk());
  EXPECT_EQ(read_doc(doc), first);
}

struct SoakCase {
  size_t docs;
  uint64_t rounds;
};

TEST(Soak, ReplicasConvergeOverEveryContainerKind) {
  doc_test::FixedPeerIds peers([] {
    std::vector<PeerID> ids;
    for (PeerID p = 1; p < 4096; ++p) ids.push_back(p * 7919);
    return ids;
  }());
  const uint64_t seed0 = env_or("QUOM_SOAK_SEED", kSoakSeed);
  const uint64_t seeds = env_or("QUOM_SOAK_SEEDS", 1);
  for (const SoakCase c : {SoakCase{2, 300}, SoakCase{4, 400}}) {
    const uint64_t rounds = env_or("QUOM_SOAK_ROUNDS", c.rounds);
    for (uint64_t seed = seed0; seed < seed0 + seeds; ++seed) {
      std::cout << "[ seed ] " << seed << " with " << c.docs << " documents, " << rounds
                << " rounds\n";
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << c.docs << " documents");
      SoakRun run(seed, c.docs);
      for (uint64_t r = 0; r < rounds && !::testing::Test::HasFailure(); ++r) run.round();
      if (!::testing::Test::HasFailure()) run.settle();
      if (!::testing::Test::HasFailure()) check_converged(run);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace soak_test_local
}  // namespace
}  // namespace quom
