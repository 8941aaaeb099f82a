// UTF-8 checks and the standard-input stop lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "host/stdin_lines.h"
#include "host/utf8.h"

namespace tessavant::host {
namespace {
namespace text_input_test_local {

TEST(Utf8, FindsTheFirstIllFormedByte) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<size_t> at;
  };
  const Case kCases[] = {
      {"empty", "", std::nullopt},
      {"ascii and more", "a\xC3\xA9\xE5\xAD\x97\xF0\x9F\x98\x80", std::nullopt},
      {"lone continuation", "ab\x80", 2},
      {"overlong two bytes", "\xC0\xAF", 0},
      {"overlong three bytes", "x\xE0\x80\xAF", 1},
      {"surrogate", "\xED\xA0\x80", 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"cut short at the end", "ok\xE5\xAD", 2},
      {"invalid lead", "\xFF", 0},
      {"largest code point", "\xF4\x8F\xBF\xBF", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(invalid_utf8_at(c.text), c.at);
  }
}

TEST(Utf8, LossyReplacesEachIllFormedPiece) {
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b\xE5\xAD"
                       "c"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c");
  EXPECT_EQ(lossy_utf8("fine \xC3\xA9"), "fine \xC3\xA9");
}

TEST(StdinLines, QuitLines) {
  struct Case {
    std::string_view line;
    bool quit;
  };
  const Case kCases[] = {
      {"quit", true},
      {"  quit\t", true},
      {"\xE3\x80\x80quit\xC2\xA0\xE2\x80\xA8", true},  // U+3000, U+00A0, U+2028
      {"\x0Bquit\x0C\xC2\x85", true},
      {"QUIT", false},
      {"quit now", false},
      {"", false},
      {"qu it", false},
      {"\xE2\x80\x8Bquit", false},  // U+200B is not White_Space
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_quit_line(c.line), c.quit);
  }
}

// wait_for_quit over a pipe holding `input`; the write end stays open unless `close_input`.
StopReason stop_reason(std::string_view input, bool close_input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  if (close_input) close(fds[1]);
  const StopReason reason = wait_for_quit(fds[0]);
  close(fds[0]);
  if (!close_input) close(fds[1]);
  return reason;
}

TEST(StdinLines, StopsOnQuitEndOfInputOrBadText) {
  EXPECT_EQ(stop_reason("QUIT\nquit now\n\n  quit\t\r\nmore\n", false), StopReason::kQuit);
  EXPECT_EQ(stop_reason("hello\r\n", true), StopReason::kEndOfInput);
  EXPECT_EQ(stop_reason("", true), StopReason::kEndOfInput);
  EXPECT_EQ(stop_reason("quit", true), StopReason::kQuit);  // a last line without a line feed
  EXPECT_EQ(stop_reason("ok\n\xFF\xFE\nquit\n", false), StopReason::kReadError);
  const std::string long_line = std::string(20000, ' ') + "quit" + std::string(9000, '\t') + "\n";
  EXPECT_EQ(stop_reason(long_line, false), StopReason::kQuit);
}

TEST(StdinLines, AReadErrorStops) {
  EXPECT_EQ(wait_for_quit(-1), StopReason::kReadError);
}

}  // namespace text_input_test_local
}  // namespace
}  // namespace tessavant::host
