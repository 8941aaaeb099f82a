// A change block read short of a full parse: the envelope numbers, the header and change
// metadata, the key table and container list, and the block as the change store holds it.
#include <memory>
#include <vector>

#include "fuzz/block_seeds.h"
#include "fuzz/round_trip.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/changes_block.h"

namespace quom::fuzz {
namespace {
namespace block_header_fuzz_local {

void run(BytesView input) {
  (void)decode_block_range(input);
  auto doc = EncodedBlock::decode(input);
  if (!doc.ok()) return;
  (void)decode_changes_meta(doc->change_meta, doc->numbers.n_changes);
  auto header = decode_cids(input, nullptr);
  if (header.ok()) (void)dag_nodes_of_header(**header);
  auto block = ChangesBlock::from_bytes(std::make_shared<const Bytes>(input.begin(), input.end()));
  if (block.ok()) (void)block->iter_dag_nodes();
  // The envelope writes back the bytes it was read from, up to what follows the sections.
  const Bytes again = doc->encode();
  auto reread = EncodedBlock::decode(again);
  require(reread.ok() && reread->encode() == again, "block envelope");
}

std::vector<Bytes> seeds() {
  return random_blocks(/*seed=*/3, /*count=*/12, /*max_changes=*/4);
}

TESSAVANT_FUZZ_TARGET(block_header, run, seeds);

}  // namespace block_header_fuzz_local
}  // namespace

}  // namespace quom::fuzz
