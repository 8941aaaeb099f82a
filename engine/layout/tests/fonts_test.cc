#include "engine/layout/fonts.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/layout/fonts/embedded.h"

namespace tessavant::engine::fonts {
namespace {
namespace fonts_test_local {

std::string sha256_hex(std::span<const unsigned char> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  char buffer[3];
  for (unsigned i = 0; i < size; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", digest[i]);
    hex += buffer;
  }
  return hex;
}

const Face& face_of(const Fonts& fonts, const FontFile& file) {
  for (const Face& face : fonts.faces()) {
    for (const FontFile& f : face.files) {
      if (&f == &file) return face;
    }
  }
  ADD_FAILURE() << file.name << " belongs to no face";
  return fonts.face(0);
}

}  // namespace fonts_test_local
using namespace fonts_test_local;

TEST(Fonts, DefaultHoldsTheSixFacesOfTheTable) {
  struct Case {
    const char* family;
    const char* style;
    const char* version;
    float wght_max;
    bool opsz;
  };
  const Case cases[kFaceCount] = {
      {"Inter", "Regular", "4.001", 900, true},
      {"Inter", "Italic", "4.001", 900, true},
      {"Petrona", "Regular", "2.001", 900, false},
      {"Petrona", "Italic", "2.001", 900, false},
      {"JetBrains Mono", "Regular", "2.211", 800, false},
      {"JetBrains Mono", "Italic", "2.211", 800, false},
  };
  Fonts fonts = Fonts::default_();
  ASSERT_EQ(fonts.faces().size(), kFaceCount);
  for (size_t i = 0; i < kFaceCount; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const Face& face = fonts.face(i);
    EXPECT_EQ(face.italic, i % 2 == 1);
    EXPECT_EQ(Fonts::find(c.family, face.italic), i);
    // Every subset file carries the table's names, version and axes; Inter's last file is the
    // complete fallback font, checked on its own below.
    size_t subsets = face.files.size() - (i < 2 ? 1 : 0);
    ASSERT_GE(subsets, 3u);
    EXPECT_TRUE(face.first().name.find("latin-") != std::string_view::npos) << face.first().name;
    for (const FontFile& file : face.files.first(subsets)) {
      SCOPED_TRACE(file.name);
      EXPECT_EQ(file.family, c.family);
      EXPECT_EQ(file.style, c.style);
      EXPECT_EQ(file.version, c.version);
      const Axis* wght = file.axis(HB_TAG('w', 'g', 'h', 't'));
      ASSERT_NE(wght, nullptr);
      EXPECT_EQ(wght->min, 100);
      EXPECT_EQ(wght->default_value, 400);
      EXPECT_EQ(wght->max, c.wght_max);
      const Axis* opsz = file.axis(HB_TAG('o', 'p', 's', 'z'));
      ASSERT_EQ(opsz != nullptr, c.opsz);
      if (opsz) {
        EXPECT_EQ(opsz->min, 14);
        EXPECT_EQ(opsz->default_value, 14);
        EXPECT_EQ(opsz->max, 32);
      }
    }
    if (i < 2) {
      const FontFile& fallback = face.files.back();
      SCOPED_TRACE(fallback.name);
      EXPECT_EQ(fallback.family, "Inter");
      EXPECT_EQ(fallback.axis(HB_TAG('o', 'p', 's', 'z')), nullptr);
      ASSERT_NE(fallback.axis(HB_TAG('w', 'g', 'h', 't')), nullptr);
      RecordProperty(i == 0 ? "fallback_regular_version" : "fallback_italic_version",
                     fallback.version);
    }
  }
  EXPECT_EQ(fonts.face(kInterRegular).files.size(), 8u);
  EXPECT_EQ(fonts.face(kPetronaItalic).files.size(), 3u);
  EXPECT_EQ(fonts.face(kJetBrainsMonoRegular).files.size(), 6u);
  // Later collections share the files parsed by the first.
  EXPECT_EQ(&Fonts::default_().face(3).first(), &fonts.face(3).first());
}

TEST(Fonts, SelectTakesTheFirstFileThatCoversTheCluster) {
  struct Case {
    const char* name;
    size_t face;
    std::u32string cluster;
    const char* file;
  };
  const Case cases[] = {
      {"bullet in Inter", kInterRegular, U"\u2022", "inter-latin-opsz-normal.ttf"},
      {"bullet in Petrona", kPetronaItalic, U"\u2022", "petrona-latin-wght-italic.ttf"},
      {"bullet in mono", kJetBrainsMonoRegular, U"\u2022", "jetbrains-mono-latin-wght-normal.ttf"},
      {"white bullet in Inter", kInterRegular, U"\u25e6", "Inter-roman.var.ttf"},
      {"white bullet in Petrona", kPetronaRegular, U"\u25e6", "Inter-roman.var.ttf"},
      {"white bullet in mono italic", kJetBrainsMonoItalic, U"\u25e6", "Inter-italic.var.ttf"},
      {"square in Petrona italic", kPetronaItalic, U"\u25aa", "Inter-italic.var.ttf"},
      {"square in mono", kJetBrainsMonoRegular, U"\u25aa", "Inter-roman.var.ttf"},
      {"decomposed e acute", kInterRegular, U"e\u0301", "inter-latin-opsz-normal.ttf"},
      {"decomposed e acute in Petrona", kPetronaRegular, U"e\u0301",
       "petrona-latin-wght-normal.ttf"},
      {"Cyrillic in Petrona", kPetronaRegular, U"\u0416", "inter-cyrillic-opsz-normal.ttf"},
      {"Cyrillic in Petrona italic", kPetronaItalic, U"\u0431", "inter-cyrillic-opsz-italic.ttf"},
      {"Cyrillic in mono", kJetBrainsMonoRegular, U"\u0416",
       "jetbrains-mono-cyrillic-wght-normal.ttf"},
      {"Greek in Inter", kInterRegular, U"\u03a9", "inter-greek-opsz-normal.ttf"},
      {"Vietnamese in Petrona", kPetronaRegular, U"\u1ea1", "petrona-vietnamese-wght-normal.ttf"},
      {"a joiner needs no cover", kPetronaRegular, U"a\u200d", "petrona-latin-wght-normal.ttf"},
      {"unassigned", kPetronaRegular, U"\U000e0fff", "petrona-latin-wght-normal.ttf"},
      {"unassigned in Inter italic", kInterItalic, U"\U0010fff0", "inter-latin-opsz-italic.ttf"},
      {"empty cluster", kJetBrainsMonoItalic, U"", "jetbrains-mono-latin-wght-italic.ttf"},
  };
  Fonts fonts = Fonts::default_();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FontFile& file = fonts.select(c.face, c.cluster);
    EXPECT_EQ(file.name, c.file);
    // The file shows the cluster itself unless nothing covers it.
    if (std::string_view(c.name).find("unassigned") == std::string_view::npos) {
      for (char32_t ch : c.cluster) {
        if (ch != 0x200d) {
          EXPECT_TRUE(file.covers(ch)) << std::hex << static_cast<uint32_t>(ch);
        }
      }
    }
    EXPECT_EQ(face_of(fonts, file).italic, fonts.face(c.face).italic);
  }
  // No subset holds the list marks of the second and third levels.
  for (const Face& face : fonts.faces()) {
    for (const FontFile& file : face.files) {
      bool subset = file.name.find(".var.") == std::string_view::npos;
      EXPECT_EQ(file.covers(0x25e6), !subset) << file.name;
      EXPECT_EQ(file.covers(0x25aa), !subset) << file.name;
      EXPECT_EQ(file.covers(0x2022), file.name.find("-latin-opsz-") != std::string_view::npos ||
                                         file.name.find("-latin-wght-") != std::string_view::npos ||
                                         !subset)
          << file.name;
    }
  }
}

TEST(Fonts, EmbeddedBytesMatchTheManifest) {
  std::ifstream manifest(TESSAVANT_FONT_MANIFEST);
  ASSERT_TRUE(manifest.good());
  std::vector<std::pair<std::string, std::string>> listed;
  for (std::string line; std::getline(manifest, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string face, file, source, version, integrity, sha;
    fields >> face >> file >> source >> version >> integrity >> sha;
    listed.emplace_back(file, sha);
  }
  std::span<const EmbeddedFile> embedded = embedded_files();
  ASSERT_EQ(embedded.size(), listed.size());
  ASSERT_EQ(embedded.size(), 34u);
  size_t subset_bytes = 0;
  for (size_t i = 0; i < embedded.size(); ++i) {
    SCOPED_TRACE(listed[i].first);
    EXPECT_EQ(embedded[i].name, listed[i].first);
    EXPECT_EQ(sha256_hex(embedded[i].bytes), listed[i].second);
    if (embedded[i].name.find(".var.") == std::string_view::npos) {
      subset_bytes += embedded[i].bytes.size();
    }
  }
  EXPECT_EQ(subset_bytes, 2280488u);
}

TEST(Fonts, ProgramLinksNoFontDiscoveryLibrary) {
  std::string command =
      "ldd '" + std::filesystem::read_symlink("/proc/self/exe").string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  EXPECT_NE(out.find("libharfbuzz"), std::string::npos) << out;
  EXPECT_EQ(out.find("fontconfig"), std::string::npos) << out;
}

}  // namespace
}  // namespace tessavant::engine::fonts
