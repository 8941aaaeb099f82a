// Agent writes as the host makes them, on each kind of document: the first byte picks a text
// document, a deck or a workbook, made as editors leave one (no id stored); the rest is a script
// of writes, undos, redos and saves (fuzz/agent_writes.h), run on two copies of the document:
// one whose writes read it anew, one whose writes start from what the last write kept, as the
// host's do. After every step each document must save and its file load to the same source; a
// refused write must change nothing; an undo must give back the exact source before its write and
// a redo the exact source after it; both copies must hold the same source and history, and what
// was kept must be what a read gives.
#include <random>
#include <string>
#include <vector>

#include "fuzz/agent_writes.h"
#include "fuzz/round_trip.h"

namespace quom::fuzz {
namespace {
namespace agent_write_fuzz_local {

namespace agent_writes = tessavant::engine::agent_writes;
using tessavant::engine::Kind;

constexpr Kind kKinds[] = {Kind::Doc, Kind::Slides, Kind::Sheet};
// Enough steps for writes to build on undos and redos, few enough for a run well under a second.
constexpr size_t kSteps = 24;

void run(BytesView input) {
  const auto [which, script_bytes] = pick(input, std::size(kKinds));
  agent_writes::Open fresh(agent_writes::first_document(kKinds[which]));
  agent_writes::Open keeping(agent_writes::first_document(kKinds[which]));
  keeping.keeps = true;
  const std::string failed = agent_writes::run_both(fresh, keeping, as_chars(script_bytes), kSteps);
  require(failed.empty(), "agent writes: " + failed);
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  std::mt19937 rng(6);
  for (uint8_t kind = 0; kind < std::size(kKinds); ++kind) {
    for (size_t length : {0, 40, 160, 400}) {
      Bytes script(length);
      for (uint8_t& b : script) b = static_cast<uint8_t>(rng());
      out.push_back(with_selector(kind, script));
    }
  }
  return out;
}

}  // namespace agent_write_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(agent_write, agent_write_fuzz_local::run, agent_write_fuzz_local::seeds);

}  // namespace quom::fuzz
