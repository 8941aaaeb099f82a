// The full parse of a change block into changes, with its tables and op rows; what parses must
// write back to a block that parses to the same changes.
#include <memory>
#include <span>
#include <vector>

#include "fuzz/block_seeds.h"
#include "fuzz/round_trip.h"
#include "quom-internal/oplog/change_store/block_decode.h"

namespace quom::fuzz {
namespace {
namespace block_parse_fuzz_local {

Result<std::vector<Change>, QuomError> parse(BytesView bytes, const SharedArena& arena) {
  return ChangesBlockBytes(std::make_shared<const Bytes>(bytes.begin(), bytes.end())).parse(arena);
}

void run(BytesView input) {
  SharedArena arena;
  auto changes = parse(input, arena);
  if (!changes.ok()) return;
  const Bytes once = encode_block(*changes, arena);
  auto again = parse(once, arena);
  require(again.ok(), "a written block parses");
  require(encode_block(*again, arena) == once, "a written block parses to the same changes");
}

std::vector<Bytes> seeds() {
  return random_blocks(/*seed=*/5, /*count=*/16, /*max_changes=*/5);
}

TESSAVANT_FUZZ_TARGET(block_parse, run, seeds);

}  // namespace block_parse_fuzz_local
}  // namespace

}  // namespace quom::fuzz
