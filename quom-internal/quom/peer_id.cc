#include "quom-internal/quom/peer_id.h"

#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "base/panic.h"

namespace quom {
namespace {

std::mutex& source_mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::function<PeerID()>& test_source() {
  static auto* source = new std::function<PeerID()>;
  return *source;
}

}  // namespace

PeerID draw_peer_id() {
  {
    std::lock_guard lock(source_mutex());
    if (test_source()) return test_source()();
  }
  unsigned char bytes[sizeof(PeerID)];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    QUOM_PANIC(std::string("the secure random source failed: ") + text);
  }
  PeerID peer;
  std::memcpy(&peer, bytes, sizeof peer);
  return peer;
}

void set_peer_id_source_for_test(std::function<PeerID()> source) {
  std::lock_guard lock(source_mutex());
  test_source() = std::move(source);
}

}  // namespace quom
