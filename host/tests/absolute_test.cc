#include "host/documents/absolute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/testing/result_matchers.h"

namespace tessavant::host {
namespace {
namespace absolute_test_local {

namespace fs = std::filesystem;
using quom::testing::IsOkAndHolds;

// A fresh folder with a sub-folder "real", a link "link" to it, and the test run inside it.
class AbsoluteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::canonical(fs::temp_directory_path()) / ("absolute-test-" + std::to_string(getpid()));
    fs::create_directories(root_ / "real");
    fs::create_directory_symlink(root_ / "real", root_ / "link");
    previous_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(root_);
  }
  fs::path root_, previous_;
};

TEST_F(AbsoluteTest, CanonicalFolderJoinedWithTheName) {
  struct Case {
    std::string_view path;
    fs::path expected;
  };
  const Case kCases[] = {
      {"a.vdoc", root_ / "a.vdoc"},
      {"./a.vdoc", root_ / "a.vdoc"},
      {"real/a.vdoc", root_ / "real" / "a.vdoc"},
      {"link/a.vdoc", root_ / "real" / "a.vdoc"},
      {"link/../real/./b.vsheet", root_ / "real" / "b.vsheet"},
      {"real//c.vdoc/", root_ / "real" / "c.vdoc"},
      {"real/c.vdoc/.", root_ / "real" / "c.vdoc"},
      {"/a.vdoc", fs::path("/a.vdoc")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(documents::absolute(c.path), IsOkAndHolds(c.expected));
  }
}

TEST_F(AbsoluteTest, PathsThatNameNoFileOrNoFolder) {
  struct Case {
    std::string_view path;
    std::string_view message;
  };
  const Case kCases[] = {
      {"", " names no file"},
      {"/", "/ names no file"},
      {".", ". names no file"},
      {"real/..", "real/.. names no file"},
      {"real/../", "real/../ names no file"},
      {"missing/a.vdoc", "the folder missing does not exist: No such file or directory"},
      {"link/missing/./a.vdoc",
       "the folder link/missing does not exist: No such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    auto result = documents::absolute(c.path);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().chain(), c.message);
  }
}

}  // namespace absolute_test_local
}  // namespace
}  // namespace tessavant::host
