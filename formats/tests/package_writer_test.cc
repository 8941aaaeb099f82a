#include "formats/package_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/package.h"

namespace tessavant::formats {
namespace {
namespace package_writer_test_local {

uint32_t get(const quom::Bytes& zip, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | zip.at(at + i);
  return value;
}

// One entry's header fields as the central directory and its local header state them.
struct Listed {
  std::string name;
  uint32_t made_by, needed, flags, method, time, date, size, external, offset;
  uint32_t local_needed, local_flags, local_method, local_time, local_date, local_size;
};

std::vector<Listed> listing(const quom::Bytes& zip) {
  const size_t end = zip.size() - 22;
  EXPECT_EQ(get(zip, end, 4), 0x06054b50u);
  EXPECT_EQ(get(zip, end + 20, 2), 0u) << "archive comment";
  const uint32_t count = get(zip, end + 10, 2);
  size_t at = get(zip, end + 16, 4);
  EXPECT_EQ(at + get(zip, end + 12, 4), end);
  std::vector<Listed> out;
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(get(zip, at, 4), 0x02014b50u);
    Listed l{};
    l.made_by = get(zip, at + 4, 2);
    l.needed = get(zip, at + 6, 2);
    l.flags = get(zip, at + 8, 2);
    l.method = get(zip, at + 10, 2);
    l.time = get(zip, at + 12, 2);
    l.date = get(zip, at + 14, 2);
    l.size = get(zip, at + 24, 4);
    const uint32_t name = get(zip, at + 28, 2);
    EXPECT_EQ(get(zip, at + 30, 2) + get(zip, at + 32, 2), 0u) << "extra field or comment";
    l.external = get(zip, at + 38, 4);
    l.offset = get(zip, at + 42, 4);
    l.name.assign(zip.begin() + at + 46, zip.begin() + at + 46 + name);
    const size_t local = l.offset;
    EXPECT_EQ(get(zip, local, 4), 0x04034b50u);
    l.local_needed = get(zip, local + 4, 2);
    l.local_flags = get(zip, local + 6, 2);
    l.local_method = get(zip, local + 8, 2);
    l.local_time = get(zip, local + 10, 2);
    l.local_date = get(zip, local + 12, 2);
    l.local_size = get(zip, local + 22, 4);
    out.push_back(l);
    at += 46 + name;
  }
  return out;
}

// Pseudo-random lines, which deflate about as real text does.
std::string noise(size_t bytes) {
  std::string out;
  uint64_t state = 0x9e3779b97f4a7c15u;
  while (out.size() < bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out += std::to_string(state % 1000003) + (state % 5 ? " " : "\n");
  }
  return out;
}

std::vector<PackagePart> odt_like() {
  return {{"mimetype", "application/vnd.oasis.opendocument.text"},
          {"content.xml", "<office:document-content/>"},
          {"empty.xml", ""},
          {"caf\xc3\xa9/\xc3\xa9.xml", "<\xc3\xa9/>"},
          {"big.txt", noise(1 << 20)},
          {"META-INF/manifest.xml", "<manifest:manifest/>"}};
}

std::string chain(const quom::Result<quom::Bytes, Error>& result) {
  return result.ok() ? "(ok)" : result.error().chain();
}

TEST(PackageWriter, SamePartsGiveSameBytes) {
  auto first = package(odt_like());
  auto second = package(odt_like());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*first, *second);
}

TEST(PackageWriter, EntriesAsReadersRelyOnThem) {
  const std::vector<PackagePart> parts = odt_like();
  auto zip = package(parts);
  ASSERT_TRUE(zip.ok()) << zip.error();
  const std::vector<Listed> listed = listing(*zip);
  ASSERT_EQ(listed.size(), parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    const Listed& l = listed[i];
    SCOPED_TRACE(l.name);
    EXPECT_EQ(l.name, parts[i].name);
    const bool stored = i == 0;
    const bool utf8 = i == 3;
    EXPECT_EQ(l.method, stored ? 0u : 8u);
    EXPECT_EQ(l.needed, stored ? 10u : 20u);
    EXPECT_EQ(l.flags, utf8 ? 0x800u : 0u);
    EXPECT_EQ(l.date, 0x21u);
    EXPECT_EQ(l.time, 0u);
    EXPECT_EQ(l.size, parts[i].data.size());
    EXPECT_EQ(l.made_by >> 8, 3u) << "Unix host";
    EXPECT_EQ(l.external, 0100644u << 16);
    EXPECT_EQ(std::tie(l.local_needed, l.local_flags, l.local_method, l.local_time, l.local_date,
                       l.local_size),
              std::tie(l.needed, l.flags, l.method, l.time, l.date, l.size));
  }
  // The first entry's data follows its 30-byte header and 8-byte name.
  EXPECT_EQ(std::string(zip->begin() + 38, zip->begin() + 38 + parts[0].data.size()),
            parts[0].data);

  auto read = Package::open(*zip);
  ASSERT_TRUE(read.ok()) << read.error();
  std::vector<std::string> names;
  for (const PackagePart& p : parts) names.push_back(p.name);
  EXPECT_EQ(read->names(), names);
  for (const PackagePart& p : parts) {
    SCOPED_TRACE(p.name);
    auto text = read->text(p.name);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, p.data);
  }
}

TEST(PackageWriter, NoPartsGiveAnEmptyArchive) {
  auto zip = package({});
  ASSERT_TRUE(zip.ok()) << zip.error();
  EXPECT_EQ(zip->size(), 22u);
  EXPECT_TRUE(listing(*zip).empty());
}

TEST(PackageWriter, Failures) {
  const std::string longest(65504, 'n');
  const struct {
    std::string_view name;
    std::vector<PackagePart> parts;
    std::string error;
  } kCases[] = {
      {"duplicate",
       {{"content.xml", "<a/>"}, {"styles.xml", ""}, {"content.xml", "<b/>"}},
       "Duplicate filename: content.xml"},
      {"longest name", {{longest, "x"}}, "(ok)"},
      {"name too long",
       {{longest + "n", "x"}},
       "ZipLocalBlock + filename + extra fields must be less than 64KiB when combined"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chain(package(c.parts)), c.error);
  }
}

}  // namespace package_writer_test_local
}  // namespace
}  // namespace tessavant::formats
