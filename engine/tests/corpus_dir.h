// Where the engine tests' committed data lives.
#pragma once

namespace tessavant::engine::corpus_dir {

// The folder of the flow source corpus (engine/tests/corpus in the checkout).
const char* flow_corpus();

}  // namespace tessavant::engine::corpus_dir
