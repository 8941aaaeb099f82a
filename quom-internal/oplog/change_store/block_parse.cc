#include "quom-internal/oplog/change_store/block_decode.h"

namespace quom {

Result<std::vector<Change>, QuomError> ChangesBlockBytes::parse(const SharedArena&) const {
  return err(QuomError{QuomError::DecodeDataCorruptionError{}});
}

}  // namespace quom
