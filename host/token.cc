#include "host/token.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

namespace tessavant::host {

quom::Result<std::string, HostError> draw_token() {
  std::array<uint64_t, 4> draws{};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(draws.data()), sizeof(draws)) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    return quom::err(HostError(text).context("could not draw the office token"));
  }
  return token_text(draws);
}

std::string token_text(const std::array<uint64_t, 4>& draws) {
  return fmt::format("{:016x}{:016x}{:016x}{:016x}", draws[1], draws[0], draws[3], draws[2]);
}

bool token_matches(std::string_view presented, std::string_view token) {
  return presented.size() == token.size() &&
         CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

}  // namespace tessavant::host
