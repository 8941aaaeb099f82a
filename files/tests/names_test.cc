#include "files/names.h"

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/file_error.h"

namespace tessavant::files {
namespace {
namespace names_test_local {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string_view name;
    std::string_view in;
    std::string_view out;
  };
  const Case kCases[] = {
      {"ascii", "Report.vdoc", "Report.vdoc"},
      {"valid multi-byte", "R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"replacement char itself", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"lone continuation",
       "a\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"byte never in UTF-8", "\xFF", "\xEF\xBF\xBD"},
      {"truncated three-byte", "\xE2\x82", "\xEF\xBF\xBD"},
      {"truncated four-byte then ascii", "\xF0\x9F\x98z", "\xEF\xBF\xBDz"},
      {"overlong two-byte", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong three-byte", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Beside, NamesATemporaryFileInTheTargetsFolder) {
  struct Case {
    std::string_view name;
    std::string target;
    std::string extension;  // what follows ".tessavant-<32 digits>."
  };
  const Case kCases[] = {
      {"extension", "/docs/Report.vdoc", "vdoc"},
      {"no extension", "/docs/Notes", "tmp"},
      {"empty extension", "/docs/x.", ""},
      {"only a leading dot", "/docs/.hidden", "tmp"},
      {"last of several dots", "/docs/a.b.c", "c"},
      {"extension not UTF-8", "/docs/Report.v\xFF", "tmp"},
      {"stem not UTF-8", "/docs/R\xFFport.vdoc", "vdoc"},
  };
  const std::regex name("\\.tessavant-[0-9a-f]{32}\\.(.*)");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path temp = beside(c.target);
    EXPECT_EQ(temp.parent_path(), "/docs");
    std::smatch m;
    const std::string file = temp.filename().string();
    ASSERT_TRUE(std::regex_match(file, m, name)) << file;
    EXPECT_EQ(m[1].str(), c.extension);
  }
  EXPECT_EQ(beside("Report.vdoc").parent_path(), "");
}

TEST(Beside, DrawsAFreshNumberEachTime) {
  EXPECT_NE(beside("/docs/Report.vdoc"), beside("/docs/Report.vdoc"));
}

TEST(IsTemporaryName, TheFormBesideGivesAndNothingElse) {
  const std::string digits = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string_view name;
    std::string path;
    bool temporary;
  };
  const Case kCases[] = {
      {"native extension", "/d/.tessavant-" + digits + ".vdoc", true},
      {"no folder", ".tessavant-" + digits + ".docx", true},
      {"tmp", "/d/.tessavant-" + digits + ".tmp", true},
      {"empty extension", "/d/.tessavant-" + digits + ".", true},
      {"a further dot", "/d/.tessavant-" + digits + ".a.vdoc", false},
      {"upper-case digit", "/d/.tessavant-" + digits.substr(1) + "A.vdoc", false},
      {"31 digits", "/d/.tessavant-" + digits.substr(1) + ".vdoc", false},
      {"33 digits", "/d/.tessavant-" + digits + "0.vdoc", false},
      {"no extension", "/d/.tessavant-" + digits, false},
      {"no leading dot", "/d/tessavant-" + digits + ".vdoc", false},
      {"a document beside it", "/d/Report.vdoc", false},
      {"the form as a folder", "/d/.tessavant-" + digits + ".vdoc/Report.vdoc", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_temporary_name(c.path), c.temporary);
  }
  for (const char* target : {"/d/Report.vdoc", "/d/Notes", "/d/x.", "/d/a.b.c", "/d/R.v\xFF"}) {
    SCOPED_TRACE(target);
    EXPECT_TRUE(is_temporary_name(beside(target)));
  }
}

TEST(KeptPath, CountsCandidatesBesideTheTarget) {
  struct Case {
    std::string_view name;
    std::string target;
    uint64_t n;
    std::string expected;
  };
  const Case kCases[] = {
      {"first", "/d/Report.vdoc", 1, "/d/Report (changed outside Tessavant).vdoc"},
      {"second", "/d/Report.vdoc", 2, "/d/Report (changed outside Tessavant 2).vdoc"},
      {"third", "/d/Report.vdoc", 3, "/d/Report (changed outside Tessavant 3).vdoc"},
      {"no extension", "/d/Notes", 1, "/d/Notes (changed outside Tessavant)"},
      {"no extension, second", "/d/Notes", 2, "/d/Notes (changed outside Tessavant 2)"},
      {"empty extension", "/d/x.", 1, "/d/x (changed outside Tessavant)."},
      {"leading dot is stem", "/d/.hidden", 1, "/d/.hidden (changed outside Tessavant)"},
      {"invalid UTF-8 replaced", "/d/R\xFFport.v\xFE", 2,
       "/d/R\xEF\xBF\xBDport (changed outside Tessavant 2).v\xEF\xBF\xBD"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kept_path(c.target, c.n).native(), c.expected);
  }
}

TEST(FileError, MessagesNameThePathInDisplayForm) {
  const std::filesystem::path target = "/d/R\xFFport.vdoc";
  const std::filesystem::path kept = "/d/R\xFFport (changed outside Tessavant).vdoc";
  EXPECT_EQ(FileError::changed_outside(target).message,
            "/d/R\xEF\xBF\xBDport.vdoc changed outside Tessavant, so it was not overwritten. Your "
            "edits stay open here; save a copy to keep them.");
  EXPECT_EQ(FileError::already_exists(target).message,
            "/d/R\xEF\xBF\xBDport.vdoc already exists, and Tessavant never overwrites a file with "
            "a new one. Choose a new name.");
  EXPECT_EQ(FileError::saved_meanwhile(target, kept).message,
            "/d/R\xEF\xBF\xBDport.vdoc changed outside Tessavant while it was being saved, and a "
            "version saved meanwhile is /d/R\xEF\xBF\xBDport (changed outside Tessavant).vdoc. "
            "Your edits stay open here; save a copy to keep them.");
  EXPECT_EQ(FileError::system(ENOENT).message, "No such file or directory");
}

}  // namespace names_test_local
}  // namespace
}  // namespace tessavant::files
