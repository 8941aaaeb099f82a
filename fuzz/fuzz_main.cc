// The libFuzzer entry of one target, named at compile time by TESSAVANT_FUZZ_TARGET_NAME.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const quom::fuzz::Target* target = [] {
    const quom::fuzz::Target* t = quom::fuzz::find_target(TESSAVANT_FUZZ_TARGET_NAME);
    if (t == nullptr) {
      std::fprintf(stderr, "no fuzz target named %s\n", TESSAVANT_FUZZ_TARGET_NAME);
      std::abort();
    }
    return t;
  }();
  target->run(quom::BytesView(data, size));
  return 0;
}
