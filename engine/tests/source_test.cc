#include "engine/source.h"

#include <gtest/gtest.h>

namespace tessavant::engine::source {
namespace {
namespace source_test_local {

TEST(SourceError, DisplayAndDebugForms) {
  struct Case {
    std::string_view name;
    Error error;
    std::string text;  // owned: the engine case's text is made here
    std::string_view debug;
  };
  const Case kCases[] = {
      {"not found", Error::Find{0, 0},
       "edit 1: the text to find is not in the source; inspect again and copy it exactly",
       "Find { edit: 0, count: 0 }"},
      {"found thrice", Error::Find{2, 3},
       "edit 3: the text to find occurs 3 times; include more around it so it occurs once",
       "Find { edit: 2, count: 3 }"},
      {"invalid", Error::invalid("line 4: <p> is never closed"), "line 4: <p> is never closed",
       "Invalid(\"line 4: <p> is never closed\")"},
      {"engine", Error(quom::QuomError::AutoCommitNotStarted{}),
       quom::to_string(quom::QuomError{quom::QuomError::AutoCommitNotStarted{}}), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_string(c.error), c.text);
    if (!c.debug.empty()) {
      EXPECT_EQ(debug_string(c.error), c.debug);
    }
  }
  EXPECT_EQ(
      debug_string(Error(quom::QuomError::AutoCommitNotStarted{})),
      "Quom(" + quom::debug_string(quom::QuomError{quom::QuomError::AutoCommitNotStarted{}}) + ")");
  // Equality, for matching exact errors.
  EXPECT_EQ(Error::invalid("x"), Error::invalid("x"));
  EXPECT_NE(Error(Error::Find{0, 1}), Error(Error::Find{0, 2}));
  EXPECT_NE(Error::invalid("x"), Error(quom::QuomError::AutoCommitNotStarted{}));
}

TEST(SourceError, IdRule) {
  for (std::string_view ok : {"a", "Z9", "p1a2b-3f", "x_y.z-1"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(is_valid_id(ok));
  }
  for (std::string_view bad : {"", "1x", "a b", "-a", "é", "a\"", "_a", "a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_valid_id(bad));
  }
}

}  // namespace source_test_local
}  // namespace
}  // namespace tessavant::engine::source
