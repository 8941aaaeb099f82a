// What the host relies on of the office engine, on real engine documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/office.h"
#include "formats/import.h"

namespace tessavant::host {
namespace {
namespace office_seam_test_local {

using office::Document;
using office::Kind;

quom::BytesView view(const quom::Bytes& bytes) {
  return quom::BytesView(bytes.data(), bytes.size());
}

TEST(OfficeSeam, VersionMovesOnlyWithNewOperations) {
  Document document = Document::new_(Kind::Doc);
  ASSERT_TRUE(document.body().handler().insert(0, "text", quom::richtext::PosType::kUnicode).ok());
  formats::commit(document);
  const office::VersionVector before = document.doc().oplog_vv();

  // A blob of what the document already holds brings nothing.
  auto nothing_new = document.doc().export_(office::ExportMode::Updates{before});
  ASSERT_TRUE(nothing_new.ok());
  ASSERT_TRUE(document.doc().import_with_history_mode(view(*nothing_new), {}, false).ok());
  EXPECT_EQ(document.doc().oplog_vv(), before);
  auto snapshot = document.doc().export_(office::ExportMode::Snapshot{});
  ASSERT_TRUE(snapshot.ok());
  ASSERT_TRUE(document.doc().import_with_history_mode(view(*snapshot), {}, false).ok());
  EXPECT_EQ(document.doc().oplog_vv(), before);

  // A failed import is rolled back.
  const quom::Bytes junk = {'q', 'u', 'o', 'm', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  EXPECT_FALSE(document.doc().import_with_history_mode(view(junk), {}, false).ok());
  quom::Bytes damaged = *snapshot;
  damaged[damaged.size() / 2] ^= 0x5a;
  EXPECT_FALSE(document.doc().import_with_history_mode(view(damaged), {}, false).ok());
  EXPECT_EQ(document.doc().oplog_vv(), before);

  // A replica's edit is new.
  office::QuomDoc replica;
  ASSERT_TRUE(replica.import_with_history_mode(view(*snapshot), {}, false).ok());
  Document other(replica, Kind::Doc);
  ASSERT_TRUE(other.body().handler().insert(0, "more ", quom::richtext::PosType::kUnicode).ok());
  formats::commit(other);
  auto update = replica.export_(office::ExportMode::Updates{before});
  ASSERT_TRUE(update.ok());
  ASSERT_TRUE(document.doc().import_with_history_mode(view(*update), {}, false).ok());
  EXPECT_FALSE(document.doc().oplog_vv() == before);
  EXPECT_EQ(document.body().to_string(), "more text\n");
}

TEST(OfficeSeam, KindFromExtension) {
  const std::pair<std::string_view, std::optional<Kind>> kCases[] = {
      {"vdoc", Kind::Doc},
      {"VDOC", Kind::Doc},
      {"vSlides", Kind::Slides},
      {"VSHEET", Kind::Sheet},
      {"vsheets", {}},
      {"doc", {}},
      {"csv", {}},
      {"", {}},
      {"v\xc4\xb1sheet", {}},
  };
  for (const auto& [extension, kind] : kCases) {
    SCOPED_TRACE(extension);
    EXPECT_EQ(Kind::from_extension(extension), kind);
    if (kind) {
      EXPECT_EQ(Kind::from_extension(kind->extension()), kind);
    }
  }
}

TEST(OfficeSeam, ColumnWidths) {
  Document book = Document::new_(Kind::Sheet);
  const quom::api::QuomMap sheet = office::sheet::read(book.doc()).at(0).map;
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInfinity = std::numeric_limits<float>::infinity();
  const std::pair<uint32_t, float> kWrites[] = {
      {0, 10}, {1, 2000}, {2, 64.5f}, {3, kNaN}, {4, kInfinity}, {16384, 100}, {16383, 40},
  };
  for (const auto& [column, width] : kWrites) {
    ASSERT_TRUE(office::sheet::resize(sheet, column, width).ok());
  }
  formats::commit(book);
  EXPECT_EQ(office::sheet::read(book.doc()).at(0).widths,
            (std::map<uint32_t, float>{{0, 32}, {1, 1000}, {2, 64.5f}, {16383, 40}}));
}

TEST(OfficeSeam, AddressesAndColours) {
  const std::pair<std::string_view, bool> kAddresses[] = {
      {"XFD1048576", true}, {"A1", true}, {"XFE1", false}, {"A0", false}, {"A1048577", false},
  };
  for (const auto& [text, inside] : kAddresses) {
    SCOPED_TRACE(text);
    EXPECT_EQ(office::Address::parse(text).has_value(), inside);
  }
  EXPECT_EQ((office::Address::parse("XFD1048576")), (office::Address{1048575, 16383}));

  EXPECT_EQ((office::Color{0x1f, 0x4e, 0x79, 255}).to_string(), "#1f4e79");
  EXPECT_EQ((office::Color{0x1f, 0x4e, 0x79, 128}).to_string(), "#1f4e7980");
  EXPECT_EQ(office::Color::parse("#1F4E7980"), (office::Color{0x1f, 0x4e, 0x79, 128}));
}

}  // namespace office_seam_test_local
}  // namespace
}  // namespace tessavant::host
