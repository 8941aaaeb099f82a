// The folder of the flow source corpus, compiled into this file alone: a checkout's path compiled
// into a batch would make the compiler cache miss the batch in every other clone.
#include "engine/tests/corpus_dir.h"

namespace tessavant::engine::corpus_dir {

const char* flow_corpus() {
  return TESSAVANT_FLOW_CORPUS;
}

}  // namespace tessavant::engine::corpus_dir
