// The package reader against LibreOffice's own files, with Python's zipfile as the reference.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/byte_reader.h"
#include "base/bytes.h"
#include "formats/package.h"
#include "formats/tests/libreoffice.h"

namespace tessavant::formats {
namespace {
namespace package_libreoffice_test_local {

namespace fs = std::filesystem;

// Every entry's name and bytes as zipfile lists and reads them.
constexpr std::string_view kZipfileDump = R"(
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
json.dump({"names": z.namelist(), "parts": [z.read(n).hex() for n in z.namelist()]},
          open(sys.argv[2], "w"))
)";

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

quom::Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return quom::Bytes(std::istreambuf_iterator<char>(in), {});
}

constexpr std::string_view kSlides = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation><draw:page draw:name="page1">
  <draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm">
   <draw:text-box><text:p>Hello slides &amp; caf&#xe9;</text:p></draw:text-box>
  </draw:frame>
 </draw:page></office:presentation></office:body>
</office:document>
)";

TEST(PackageLibreOffice, MatchesZipfile) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  const fs::path in = scratch.path() / "in";
  const fs::path out = scratch.path() / "out";
  fs::create_directories(in);
  write_file(in / "text.txt", "Hello package\nSecond line caf\xc3\xa9 & <tags>\n");
  write_file(in / "table.csv", "name,value\nalpha,1\nbeta,2.5\n");
  write_file(in / "slides.fodp", kSlides);
  const struct {
    std::string_view input;
    std::string_view format;
  } kConversions[] = {
      {"text.txt", "docx"}, {"text.txt", "odt"},     {"table.csv", "xlsx"},
      {"table.csv", "ods"}, {"slides.fodp", "pptx"}, {"slides.fodp", "odp"},
  };
  for (const auto& c : kConversions) {
    SCOPED_TRACE(c.format);
    const fs::path file = libreoffice::convert(scratch, in / c.input, c.format, out);
    ASSERT_FALSE(file.empty()) << "soffice made no " << c.format;
    const fs::path dump = scratch.path() / (std::string(c.format) + ".json");
    ASSERT_EQ(libreoffice::run({"/usr/bin/python3", "-c", std::string(kZipfileDump), file.string(),
                                dump.string()}),
              0);
    std::ifstream dump_in(dump);
    const nlohmann::json expected = nlohmann::json::parse(dump_in);

    auto package = Package::open(read_file(file));
    ASSERT_TRUE(package.ok()) << package.error();
    EXPECT_EQ(nlohmann::json(package->names()), expected["names"]);
    ASSERT_EQ(package->names().size(), expected["parts"].size());
    size_t texts = 0;
    for (size_t i = 0; i < package->names().size(); ++i) {
      const std::string& name = package->names()[i];
      SCOPED_TRACE(name);
      quom::Bytes bytes;
      ASSERT_TRUE(quom::from_hex(expected["parts"][i].get<std::string>(), &bytes));
      auto text = package->text(name);
      if (quom::is_valid_utf8(bytes)) {
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(*text, quom::as_chars(bytes));
        ++texts;
      } else {
        // A picture, such as the thumbnail of an OpenDocument file.
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error().chain(), "invalid data: the Zip entry is not valid UTF-8");
      }
    }
    EXPECT_GE(texts, 3u);
  }
}

}  // namespace package_libreoffice_test_local
}  // namespace
}  // namespace tessavant::formats
