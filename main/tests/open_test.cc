#include "main/open.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/linux/runner.h"
#include "main/tests/temp_dir.h"
#include "main/tests/test_data.h"

namespace tessavant::computer_use {
namespace {
namespace open_test_local {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Strings = std::vector<std::string>;

const std::string kStandIn = testing::test_data("open.sh");

// Notes every run and answers with `answer`.
class RecordingRunner final : public Runner {
 public:
  quom::Result<Finished, std::string> run(const std::string& path,
                                          const Strings& arguments) override {
    runs.push_back(arguments);
    paths.push_back(path);
    return answer;
  }

  quom::Result<Finished, std::string> answer = Finished{0, ""};
  std::vector<Strings> runs;
  Strings paths;
};

TEST(Open, ApplicationsGoAfterDashAOtherTargetsAlone) {
  struct Case {
    std::string target;
    Strings arguments;
  };
  const Case cases[] = {
      {"Safari", {"-a", "Safari"}},
      {"https://example.com", {"https://example.com"}},
      {"/Applications", {"/Applications"}},
      {"Documents/notes.txt", {"-a", "Documents/notes.txt"}},
      {"-n", {"-a", "-n"}},
      {"Text Edit; rm -rf ~", {"-a", "Text Edit; rm -rf ~"}},
      {"file:///tmp/a b", {"file:///tmp/a b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    RecordingRunner runner;
    EXPECT_TRUE(native::open(runner, "/usr/bin/open", c.target).ok());
    EXPECT_THAT(runner.runs, ElementsAre(c.arguments));
    EXPECT_THAT(runner.paths, ElementsAre("/usr/bin/open"));
  }
}

TEST(Open, TargetsTheCommandWouldMisreadAreRefusedBeforeAnythingRuns) {
  struct Case {
    std::string target;
    std::string message;
  };
  const Case cases[] = {
      {"-x:y", "Could not open -x:y: a target cannot begin with \"-\"."},
      {"--args:1", "Could not open --args:1: a target cannot begin with \"-\"."},
      {std::string("Safari\0-x", 9),
       std::string("Could not open Safari\0-x: a target cannot hold a NUL character.", 63)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    RecordingRunner runner;
    auto opened = native::open(runner, "/usr/bin/open", c.target);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, c.message);
    EXPECT_TRUE(runner.runs.empty());
  }
}

TEST(Open, AFailureCarriesTheCommandsTrimmedComplaint) {
  struct Case {
    std::string_view name;
    quom::Result<Runner::Finished, std::string> answer;
    std::string message;
  };
  const Case cases[] = {
      {"a complaint", Runner::Finished{1, "  Unable to find application named 'Nope'\n"},
       "Could not open Nope: Unable to find application named 'Nope'"},
      {"nothing said", Runner::Finished{1, ""}, "Could not open Nope: "},
      {"Unicode white space and bad bytes", Runner::Finished{2, "\u3000\r\n no \xFF such\u2028 \t"},
       "Could not open Nope: no \uFFFD such"},
      {"not started", quom::err(std::string("Permission denied")), "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRunner runner;
    runner.answer = c.answer;
    auto opened = native::open(runner, "/usr/bin/open", "Nope");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, c.message);
  }
}

TEST(LinuxRunner, RunsTheCommandWithNothingButStandardError) {
  linux_os::Runner runner;
  EXPECT_TRUE(native::open(runner, kStandIn, "Safari").ok());
  struct Case {
    std::string target;
    std::string message;
  };
  const Case cases[] = {
      {"Nope", "Could not open Nope: Unable to find application named 'Nope'"},
      {"Silent", "Could not open Silent: "},
      // Neither the desktop application's connection nor anything else reaches the command.
      {"Where", "Could not open Where: /dev/null /dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto opened = native::open(runner, kStandIn, c.target);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, c.message);
  }
  auto missing = native::open(runner, "/nonexistent/open", "Safari");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(LinuxRunner, AMegabyteOfComplaintIsReadWhole) {
  linux_os::Runner runner;
  auto opened = native::open(runner, kStandIn, "Loud");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, "Could not open Loud: " + std::string(1 << 20, 'x'));
}

// "Nope" runs and answers while "Sleepy" is held open, which it is until after that answer.
TEST(LinuxRunner, OpensAtTheSameTimeDoNotWaitForEachOther) {
  testing::TempDir dir;
  ::setenv("TESSAVANT_TEST_SLEEPY", dir.path("").c_str(), 1);
  linux_os::Runner runner;
  std::mutex mutex;
  Strings answered;
  const auto open = [&](const std::string& target) {
    auto opened = native::open(runner, kStandIn, target);
    std::lock_guard lock(mutex);
    answered.push_back(target + (opened.ok() ? " opened" : " failed"));
  };
  std::thread sleepy(open, "Sleepy");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(dir.path("started")) &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::thread nope(open, "Nope");
  nope.join();
  testing::write_file(dir.path("release"), "");
  sleepy.join();
  ::unsetenv("TESSAVANT_TEST_SLEEPY");
  EXPECT_THAT(answered, ElementsAre("Nope failed", "Sleepy opened"));
}

}  // namespace open_test_local
}  // namespace
}  // namespace tessavant::computer_use
