// Change blocks written by the project's own block writer, for the seeds of the targets that read
// blocks or whole histories.
#pragma once

#include <random>
#include <vector>

#include "base/bytes.h"
#include "quom-internal/oplog/change_store/block_encode.h"
#include "quom-internal/oplog/change_store/tests/block_test_changes.h"

namespace quom::fuzz {

// Blocks of random runs of changes of every op kind, of 1 to `max_changes` changes each.
inline std::vector<Bytes> random_blocks(uint32_t seed, size_t count, size_t max_changes) {
  std::mt19937 rng(seed);
  std::vector<Bytes> out;
  for (size_t i = 0; i < count; ++i) {
    block_testing::ChangeRun run = block_testing::random_run(rng, 1 + i % max_changes);
    out.push_back(encode_block(run.changes(), run.arena()));
  }
  return out;
}

}  // namespace quom::fuzz
