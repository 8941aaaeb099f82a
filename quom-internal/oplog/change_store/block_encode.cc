#include "quom-internal/oplog/change_store/block_encode.h"

#include "base/panic.h"

namespace quom {

Bytes encode_block(std::span<const Change>, const SharedArena&) {
  QUOM_PANIC("change blocks cannot be written yet");
}

}  // namespace quom
