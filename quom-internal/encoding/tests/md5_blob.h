// Blobs in the form older writers made (modes 1 and 2), which readers now refuse: the tests build
// them with a correct MD5 digest so that only the mode is wrong.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "base/bytes.h"

namespace quom::test_blobs {

// The MD5 digest of [20, end) at [4, 20), then the mode in bytes 20 and 21, then `body`.
inline Bytes md5_blob(uint8_t mode, const Bytes& body) {
  Bytes blob = {'q', 'u', 'o', 'm'};
  blob.resize(20, 0);
  blob.push_back(0);
  blob.push_back(mode);
  blob.insert(blob.end(), body.begin(), body.end());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(blob.data() + 20, blob.size() - 20, digest.data(), &len, EVP_md5(), nullptr),
            1);
  std::copy(digest.begin(), digest.begin() + 16, blob.begin() + 4);
  return blob;
}

}  // namespace quom::test_blobs
