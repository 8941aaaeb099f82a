#include "quom-kv-store/format.h"

#include <xxhash.h>

namespace quom::kv {

uint32_t checksum(BytesView bytes) {
  return XXH32(bytes.data(), bytes.size(), kChecksumSeed);
}

}  // namespace quom::kv
