// Helpers of the stored-body tests of container states: a state's body, golden bytes written field
// by field, and the damaged copies of a body that the reader must survive.
#pragma once

#include <cstdint>
#include <string>

#include "base/byte_writer.h"
#include "base/bytes.h"
#include "quom-internal/state/fast_state_snapshot.h"

namespace quom::state_test {

// The body the state's snapshot encoder writes. REQUIRES: the header of
// FastStateSnapshot<S> is included.
template <class S>
Bytes body_of(const S& state) {
  ByteWriter w;
  FastStateSnapshot<S>::encode_snapshot_fast(state, w);
  return w.take();
}

// Hex with "|" between the fields.
inline Bytes hex(std::string text) {
  std::erase(text, '|');
  return hex_bytes(text);
}

// Hands `check` every cut of `body` (each proper prefix, the empty one included), then every copy
// of it with one bit flipped.
template <class Check>
void for_each_damaged(const Bytes& body, Check&& check) {
  for (size_t cut = 0; cut < body.size(); ++cut) check(BytesView(body).first(cut));
  for (size_t i = 0; i < body.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes flipped = body;
      flipped[i] ^= static_cast<uint8_t>(1u << bit);
      check(flipped);
    }
  }
}

}  // namespace quom::state_test
