// Version vectors and frontiers.
#include <vector>

#include "fuzz/round_trip.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom::fuzz {
namespace {
namespace versions_fuzz_local {

template <class T>
void round_trip(BytesView body, std::string_view what) {
  auto decoded = T::decode(body);
  if (!decoded.ok()) return;
  const Bytes once = decoded->encode();
  auto again = T::decode(once);
  require(again.ok() && again->encode() == once, what);
}

void run(BytesView input) {
  auto [which, body] = pick(input, 2);
  if (which == 0) return round_trip<VersionVector>(body, "version vector");
  round_trip<Frontiers>(body, "frontiers");
}

std::vector<Bytes> seeds() {
  Frontiers many;
  for (ID id : {ID{1, 4}, ID{9, 0}, ID{1ull << 60, 77}}) many.push(id);
  return {
      with_selector(0, VersionVector().encode()),
      with_selector(0, VersionVector{{1, 2}, {7, 0}, {1ull << 63, 1 << 30}}.encode()),
      with_selector(1, Frontiers().encode()),
      with_selector(1, Frontiers(ID{1, 2}).encode()),
      with_selector(1, many.encode()),
  };
}

TESSAVANT_FUZZ_TARGET(versions, run, seeds);

}  // namespace versions_fuzz_local
}  // namespace

}  // namespace quom::fuzz
