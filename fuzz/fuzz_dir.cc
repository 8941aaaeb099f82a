#include "fuzz/fuzz_dir.h"

namespace quom::fuzz {

const char* fuzz_dir() {
  return TESSAVANT_FUZZ_DIR;
}

}  // namespace quom::fuzz
