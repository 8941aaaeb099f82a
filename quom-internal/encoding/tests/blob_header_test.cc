#include "quom-internal/encoding/blob_header.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/encoding/tests/md5_blob.h"

namespace quom {
namespace {
namespace blob_header_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;

Bytes blob_of(BlobMode mode, const Bytes& body) {
  Result<Bytes, QuomEncodeError> blob =
      encode_with_capacity(mode, kBlobHeaderSize, [&](Bytes& out) -> Result<void, QuomEncodeError> {
        out.insert(out.end(), body.begin(), body.end());
        return {};
      });
  return std::move(blob).value();
}

using test_blobs::md5_blob;

TEST(BlobHeader, AnEmptyUpdatesBodyIsTheFixedTwentyTwoBytes) {
  const Bytes expected = {0x71, 0x75, 0x6F, 0x6D, 0, 0,    0,    0,    0,    0,    0,
                          0,    0,    0,    0,    0, 0x90, 0xC7, 0xDA, 0xB1, 0x00, 0x04};
  const Bytes blob = blob_of(BlobMode::kFastUpdates, {});
  EXPECT_EQ(blob, expected);
  Result<ParsedBlob, QuomError> parsed = parse_blob_header(blob);
  ASSERT_THAT(parsed, IsOk());
  EXPECT_EQ(parsed->mode, BlobMode::kFastUpdates);
  EXPECT_TRUE(parsed->body.empty());
}

TEST(BlobHeader, TheWriterCoversModeAndBodyAndLeavesTheAreaZero) {
  const Bytes body = {1, 2, 3, 250};
  for (BlobMode mode : {BlobMode::kFastSnapshot, BlobMode::kFastUpdates}) {
    const Bytes blob = blob_of(mode, body);
    ASSERT_EQ(blob.size(), 26u);
    EXPECT_EQ(blob[20], 0);
    EXPECT_EQ(blob[21], blob_mode_number(mode));
    for (size_t i = 4; i < 16; ++i) EXPECT_EQ(blob[i], 0) << i;
    Result<ParsedBlob, QuomError> parsed = parse_blob_header(blob);
    ASSERT_THAT(parsed, IsOk());
    EXPECT_EQ(parsed->mode, mode);
    EXPECT_EQ(Bytes(parsed->body.begin(), parsed->body.end()), body);
  }
}

TEST(BlobHeader, AFailingBodyWriterIsTheResult) {
  const QuomEncodeError failure = QuomEncodeError::DecodeError{"no"};
  Result<Bytes, QuomEncodeError> blob =
      encode_with_capacity(BlobMode::kFastUpdates, 0,
                           [&](Bytes&) -> Result<void, QuomEncodeError> { return err(failure); });
  EXPECT_THAT(blob, IsErr(failure));
}

TEST(BlobHeader, RefusalsComeInTheirOrder) {
  const Bytes good = blob_of(BlobMode::kFastUpdates, {7, 7, 7});
  auto with = [&](std::vector<std::pair<size_t, uint8_t>> edits) {
    Bytes b = good;
    for (auto [at, value] : edits) b[at] = value;
    return b;
  };
  struct Case {
    std::string_view name;
    Bytes blob;
    QuomError expected;
  };
  const std::vector<Case> cases = {
      {"21 bytes", Bytes(good.begin(), good.begin() + 21),
       QuomError::DecodeError{"Invalid import data"}},
      {"empty", Bytes{}, QuomError::DecodeError{"Invalid import data"}},
      {"wrong magic, also a wrong mode", with({{0, 'Q'}, {21, 0xFF}}),
       QuomError::DecodeError{"Invalid magic bytes"}},
      {"mode 0, also damaged", with({{21, 0}, {24, 1}}),
       QuomError::IncompatibleFutureEncodingError{0}},
      {"mode 256", with({{20, 1}, {21, 0}}), QuomError::IncompatibleFutureEncodingError{256}},
      {"mode 5", with({{21, 5}}), QuomError::IncompatibleFutureEncodingError{5}},
      {"mode Auto, also damaged", with({{21, 0xFF}, {16, 0}}),
       QuomError::DecodeError{"Invalid import mode `Auto` in encoded blob"}},
      {"wrong checksum", with({{16, static_cast<uint8_t>(good[16] ^ 1)}}),
       QuomError::DecodeChecksumMismatchError{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(parse_blob_header(c.blob), IsErr(c.expected));
  }
}

TEST(BlobHeader, OnlyTheAreaBeforeTheChecksumIsFreeToChange) {
  for (BlobMode mode : {BlobMode::kFastSnapshot, BlobMode::kFastUpdates}) {
    const Bytes good = blob_of(mode, {9, 8, 7, 6});
    for (size_t i = 4; i < good.size(); ++i) {
      SCOPED_TRACE(i);
      Bytes changed = good;
      // At byte 21 keep the mode in 1..4: 3 and 4 swap, so the checksum test is reached.
      changed[i] =
          i == 21 ? static_cast<uint8_t>(7 - good[i]) : static_cast<uint8_t>(good[i] ^ 0x5A);
      if (i < 16) {
        ASSERT_THAT(parse_blob_header(changed), IsOk());
      } else if (i == 20) {
        // No longer a mode below 256: refused before the checksum.
        const uint64_t mode = uint64_t{changed[20]} << 8 | changed[21];
        EXPECT_THAT(parse_blob_header(changed),
                    IsErr(QuomError::IncompatibleFutureEncodingError{mode}));
      } else {
        EXPECT_THAT(parse_blob_header(changed), IsErr(QuomError::DecodeChecksumMismatchError{}));
      }
    }
    // A mode byte turned into 1 or 2 is judged by MD5, which fails too.
    Bytes old_mode = good;
    old_mode[21] = 1;
    EXPECT_THAT(parse_blob_header(old_mode), IsErr(QuomError::DecodeChecksumMismatchError{}));
  }
}

TEST(BlobHeader, OldModesAreCheckedByMd5) {
  for (uint8_t mode : {uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE(mode);
    const Bytes blob = md5_blob(mode, {1, 2, 3});
    Result<ParsedBlob, QuomError> parsed = parse_blob_header(blob);
    ASSERT_THAT(parsed, IsOk());
    EXPECT_EQ(parsed->mode, *blob_mode_from_number(mode));
    EXPECT_EQ(parsed->body.size(), 3u);
    Bytes other = blob;
    other[10] ^= 1;
    EXPECT_THAT(parse_blob_header(other), IsErr(QuomError::DecodeChecksumMismatchError{}));
    EXPECT_THAT(parse_blob_header(md5_blob(mode, {})), IsOk());
  }
}

TEST(BlobMode, NumbersAndNamesComeFromTheTable) {
  struct Case {
    BlobMode mode;
    uint16_t number;
    std::string_view name;
  };
  const Case cases[] = {{BlobMode::kDeprecatedUpdates, 1, "DeprecatedUpdates"},
                        {BlobMode::kDeprecatedSnapshot, 2, "DeprecatedSnapshot"},
                        {BlobMode::kFastSnapshot, 3, "FastSnapshot"},
                        {BlobMode::kFastUpdates, 4, "FastUpdates"},
                        {BlobMode::kAuto, 255, "Auto"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(blob_mode_number(c.mode), c.number);
    EXPECT_EQ(blob_mode_from_number(c.number), c.mode);
    EXPECT_EQ(debug_string(c.mode), c.name);
  }
  EXPECT_EQ(blob_mode_from_number(0), std::nullopt);
  EXPECT_EQ(blob_mode_from_number(256), std::nullopt);
}

TEST(ExportMode, NumbersAndDebugForms) {
  Frontiers f;
  f.push(ID{7, 3});
  struct Case {
    ExportMode mode;
    uint8_t number;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {ExportMode::Snapshot{}, 0, "Snapshot"},
      {ExportMode::Updates{VersionVector{{7, 4}}}, 1,
       "Updates { from: " + VersionVector{{7, 4}}.debug_string() + " }"},
      {ExportMode::UpdatesInRange{{IdSpan{7, CounterSpan{0, 5}}}}, 2,
       "UpdatesInRange { spans: [" + debug_string(IdSpan{7, CounterSpan{0, 5}}) + "] }"},
      {ExportMode::ShallowSnapshot{f}, 3, "ShallowSnapshot(" + f.debug_string() + ")"},
      {ExportMode::StateOnly{f}, 4, "StateOnly(Some(" + f.debug_string() + "))"},
      {ExportMode::StateOnly{std::nullopt}, 4, "StateOnly(None)"},
      {ExportMode::SnapshotAt{f}, 5, "SnapshotAt { version: " + f.debug_string() + " }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(export_mode_number(c.mode), c.number);
    EXPECT_EQ(debug_string(c.mode), c.expected);
  }
}

}  // namespace blob_header_test_local
}  // namespace
}  // namespace quom
