#include "quom-internal/encoding/blob_header.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "base/panic.h"
#include "quom-kv-store/format.h"

namespace quom {
namespace {

struct ModeEntry {
  BlobMode mode;
  uint16_t number;
  std::string_view name;
};

// Wire numbers, written out: the enum's values are never used as numbers directly.
constexpr std::array<ModeEntry, 5> kModes{{
    {BlobMode::kDeprecatedUpdates, 1, "DeprecatedUpdates"},
    {BlobMode::kDeprecatedSnapshot, 2, "DeprecatedSnapshot"},
    {BlobMode::kFastSnapshot, 3, "FastSnapshot"},
    {BlobMode::kFastUpdates, 4, "FastUpdates"},
    {BlobMode::kAuto, 255, "Auto"},
}};

constexpr size_t kChecksumOffset = 16;
constexpr size_t kModeOffset = 20;

const ModeEntry& entry_of(BlobMode mode) {
  for (const ModeEntry& e : kModes) {
    if (e.mode == mode) return e;
  }
  QUOM_PANIC("unknown blob mode");
}

uint32_t read_u32_le(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool md5_matches(BytesView blob) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  const BytesView covered = blob.subspan(kModeOffset);
  if (EVP_Digest(covered.data(), covered.size(), digest.data(), &len, EVP_md5(), nullptr) != 1 ||
      len != 16) {
    return false;
  }
  return std::memcmp(digest.data(), blob.data() + 4, 16) == 0;
}

}  // namespace

uint16_t blob_mode_number(BlobMode mode) {
  return entry_of(mode).number;
}

std::optional<BlobMode> blob_mode_from_number(uint16_t number) {
  for (const ModeEntry& e : kModes) {
    if (e.number == number) return e.mode;
  }
  return std::nullopt;
}

std::string debug_string(BlobMode mode) {
  return std::string(entry_of(mode).name);
}

Result<Bytes, QuomEncodeError> encode_with_capacity(BlobMode mode, size_t capacity,
                                                    const BodyWriter& write_body) {
  const uint16_t number = blob_mode_number(mode);
  QUOM_CHECK(number < 256 && mode != BlobMode::kAuto);
  Bytes out;
  out.reserve(std::max(capacity, kBlobHeaderSize));
  out.insert(out.end(), std::begin(kBlobMagic), std::end(kBlobMagic));
  out.resize(kModeOffset, 0);
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(number));
  QUOM_TRY(write_body(out));
  const uint32_t sum = kv::checksum(BytesView(out).subspan(kModeOffset));
  for (size_t i = 0; i < 4; ++i) out[kChecksumOffset + i] = static_cast<uint8_t>(sum >> (8 * i));
  return out;
}

Result<ParsedBlob, QuomError> parse_blob_header(BytesView blob) {
  if (blob.size() < kBlobHeaderSize) {
    return err(QuomError::DecodeError{"Invalid import data"});
  }
  if (!std::equal(std::begin(kBlobMagic), std::end(kBlobMagic), blob.begin())) {
    return err(QuomError::DecodeError{"Invalid magic bytes"});
  }
  const uint16_t number =
      static_cast<uint16_t>(uint16_t{blob[kModeOffset]} << 8 | blob[kModeOffset + 1]);
  const std::optional<BlobMode> mode = blob_mode_from_number(number);
  if (mode == BlobMode::kAuto) {
    return err(QuomError::DecodeError{"Invalid import mode `Auto` in encoded blob"});
  }
  if (!mode) return err(QuomError::IncompatibleFutureEncodingError{number});
  bool sum_ok = false;
  if (*mode == BlobMode::kDeprecatedUpdates || *mode == BlobMode::kDeprecatedSnapshot) {
    sum_ok = md5_matches(blob);
  } else {
    sum_ok = kv::checksum(blob.subspan(kModeOffset)) == read_u32_le(blob.data() + kChecksumOffset);
  }
  if (!sum_ok) return err(QuomError::DecodeChecksumMismatchError{});
  return ParsedBlob{*mode, blob.subspan(kBlobHeaderSize)};
}

}  // namespace quom
