#include "formats/package.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "formats/testing/zip_fixture.h"

namespace tessavant::formats {
namespace {
namespace package_test_local {

using zip_fixture::Entry;

Package opened(const std::vector<Entry>& entries, bool zip64 = false) {
  auto package = Package::open(zip_fixture::archive(entries, zip64));
  if (!package.ok()) {
    ADD_FAILURE() << package.error();
    QUOM_PANIC("the fixture did not open");
  }
  return std::move(package).value();
}

std::string error_chain(const quom::Result<std::string, Error>& result) {
  if (result.ok()) return "(ok) " + result.value();
  return result.error().chain();
}

TEST(Package, NamesInDirectoryOrderAsStored) {
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "zip");
    Package package = opened({{.name = "mimetype", .data = "x", .method = 0},
                              {.name = "content.xml", .data = "<a/>"},
                              {.name = "../x", .data = "up"},
                              {.name = "/abs", .data = ""},
                              {.name = "dir/", .data = ""},
                              {.name = "A\\b", .data = ""}},
                             zip64);
    EXPECT_EQ(package.names(), (std::vector<std::string>{"mimetype", "content.xml", "../x", "/abs",
                                                         "dir/", "A\\b"}));
    EXPECT_EQ(error_chain(package.text("../x")), "(ok) up");
    EXPECT_EQ(error_chain(package.text("mimetype")), "(ok) x");
    EXPECT_EQ(error_chain(package.text("content.xml")), "(ok) <a/>");
  }
}

TEST(Package, NamesThatAreNotUtf8AreCodePage437) {
  Package package = opened({{.name = "caf\x82.xml", .data = "1"},
                            {.name = "caf\xc3\xa9", .data = "2"},
                            {.name = "\xe1\x01\xff", .data = "3"}});
  EXPECT_EQ(package.names(),
            (std::vector<std::string>{"caf\xc3\xa9.xml", "caf\xc3\xa9", "\xc3\x9f\x01\xc2\xa0"}));
  // Looked up by the listed name.
  EXPECT_EQ(error_chain(package.text("caf\xc3\xa9.xml")), "(ok) 1");
  EXPECT_EQ(error_chain(package.text("caf\x82.xml")),
            "missing Office part caf\x82.xml: No such file");
}

TEST(Package, LookupIsExact) {
  Package package =
      opened({{.name = "content.xml", .data = "<a/>"}, {.name = "word/document.xml"}});
  for (std::string_view name :
       {"Content.xml", "/content.xml", "content.xml ", "word\\document.xml", "./content.xml", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_chain(package.text(name)),
              "missing Office part " + std::string(name) + ": No such file");
  }
}

TEST(Package, TextIsTheBytesUnchanged) {
  const std::string bom_text = "\xef\xbb\xbf<a>\r\n</a>";
  Package package = opened({{.name = "bom.xml", .data = bom_text},
                            {.name = "stored.xml", .data = bom_text, .method = 0},
                            {.name = "empty", .data = ""}});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(error_chain(package.text("bom.xml")), "(ok) " + bom_text);
    EXPECT_EQ(error_chain(package.text("stored.xml")), "(ok) " + bom_text);
    EXPECT_EQ(error_chain(package.text("empty")), "(ok) ");
  }
}

TEST(Package, FirstOfEqualNamesWins) {
  Package package = opened({{.name = "a", .data = "first"}, {.name = "a", .data = "second"}});
  EXPECT_EQ(package.names(), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(error_chain(package.text("a")), "(ok) first");
}

TEST(Package, LargeEntryReadsWhole) {
  std::string big;
  for (uint64_t i = 0; big.size() < 3'000'000; ++i) big += std::to_string(i * 7919) + ",";
  Package package = opened({{.name = "big", .data = big}});
  EXPECT_EQ(package.text("big").value(), big);
  EXPECT_EQ(package.declared_size("big").value(), big.size());
}

// The text grows by doubling as data arrives, the last step to the declared size itself: a part
// just past a power of two never holds twice its size, which near the expansion bound would be
// more than any one allocation may take.
TEST(Package, TextHoldsNoMoreThanItsDeclaredSize) {
  for (size_t size : {size_t{100'000}, size_t{64 * 1024 + 1}, size_t{1'100'000}}) {
    SCOPED_TRACE(size);
    Package package = opened({{.name = "part", .data = std::string(size, ' ')}});
    const std::string text = package.text("part").value();
    EXPECT_EQ(text.size(), size);
    EXPECT_LE(text.capacity(), size + 1);
  }
}

TEST(Package, ReadFailures) {
  const std::string data(1000, 'a');
  struct Case {
    std::string_view name;
    Entry entry;
    std::string chain;
  };
  const std::vector<Case> kCases = {
      {"wrong CRC-32", {.name = "p", .data = data, .crc = 1}, "CRC error"},
      {"stored with wrong CRC-32", {.name = "p", .data = data, .method = 0, .crc = 1}, "CRC error"},
      {"inflates past its declared size",
       {.name = "p", .data = data, .size = 999},
       "Zip entry is longer than its declared size"},
      {"inflates to far more than declared",
       {.name = "p", .data = std::string(1'000'000, 'a'), .size = 10},
       "Zip entry is longer than its declared size"},
      {"not UTF-8",
       {.name = "p", .data = "a\xff"},
       "invalid data: the Zip entry is not valid UTF-8"},
      {"bzip2",
       {.name = "p", .data = data, .method = 12},
       "missing Office part p: Compression method not supported"},
      {"LZMA",
       {.name = "p", .data = data, .method = 14},
       "missing Office part p: Compression method not supported"},
      {"method 97",
       {.name = "p", .data = data, .method = 97},
       "missing Office part p: Compression method not supported"},
      {"encrypted",
       {.name = "p", .data = data, .method = 0, .flags = 1},
       "missing Office part p: No password provided"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each fault shows at reading, not at opening.
    Package package = opened({{.name = "ok", .data = "fine"}, c.entry});
    EXPECT_EQ(error_chain(package.text("p")), c.chain);
    EXPECT_EQ(error_chain(package.text("ok")), "(ok) fine");
  }
}

TEST(Package, DamagedLocalHeaderFailsAtReading) {
  quom::Bytes zip = zip_fixture::archive({{.name = "a", .data = "x"}, {.name = "b", .data = "y"}});
  // The first local header's name length, pointing past the end of the file: the ZIP reader
  // reads a local header only when the entry's data is first read.
  zip[26] = 0xff;
  zip[27] = 0xff;
  auto package = Package::open(zip);
  ASSERT_TRUE(package.ok()) << package.error();
  EXPECT_EQ(error_chain(package->text("a")), "Invalid argument");
  EXPECT_EQ(error_chain(package->text("b")), "(ok) y");
}

TEST(Package, OpenFailures) {
  quom::Bytes zip = zip_fixture::archive({{.name = "a", .data = "x"}});
  struct Case {
    std::string_view name;
    quom::Bytes bytes;
    std::string chain;
  };
  const std::vector<Case> kCases = {
      {"empty", {}, "Not a zip archive"},
      {"text", quom::Bytes{'h', 'e', 'l', 'l', 'o'}, "Not a zip archive"},
      {"cut before its end record", quom::Bytes(zip.begin(), zip.end() - 1), "Not a zip archive"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto package = Package::open(c.bytes);
    ASSERT_FALSE(package.ok());
    EXPECT_EQ(package.error().chain(), c.chain);
  }
  // An archive of no entries opens with no names.
  auto none = Package::open(zip_fixture::archive({}));
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->names().empty());
}

TEST(Package, DeclaredSizes) {
  Package package = opened({{.name = "a", .data = "abc"},
                            {.name = "claims", .data = "x", .size = 209'715'200},
                            {.name = "z", .data = "x", .method = 12}});
  EXPECT_EQ(package.declared_size("a").value(), 3u);
  EXPECT_EQ(package.declared_size("claims").value(), 209'715'200u);
  EXPECT_EQ(package.declared_size("z").error().chain(), "Compression method not supported");
  EXPECT_EQ(package.declared_size("nope").error().chain(), "No such file");
}

// A sibling reads what its package reads, failures alike, from the bytes they share: it outlives
// the package, and reads of the two run at once, one thread each.
TEST(Package, SiblingReadsTheSameBytesAtOnce) {
  const std::string large(3 << 20, 'q');
  std::optional<Package> package(opened({{.name = "a", .data = "abc"},
                                         {.name = "large", .data = large},
                                         {.name = "bad", .data = "xyz", .crc = 1},
                                         {.name = "z", .data = "x", .method = 12}}));
  Package sibling = package->sibling().value();
  EXPECT_EQ(sibling.names(), package->names());
  for (std::string_view name : {"a", "large", "bad", "z", "nope"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_chain(sibling.text(name)), error_chain(package->text(name)));
  }
  std::string read_by_other;
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) read_by_other = error_chain(package->text("large"));
  });
  std::string read_here;
  for (int i = 0; i < 20; ++i) read_here = error_chain(sibling.text("large"));
  other.join();
  EXPECT_EQ(read_here, "(ok) " + large);
  EXPECT_EQ(read_by_other, read_here);
  package.reset();
  EXPECT_EQ(error_chain(sibling.text("a")), "(ok) abc");
}

}  // namespace package_test_local
}  // namespace
}  // namespace tessavant::formats
