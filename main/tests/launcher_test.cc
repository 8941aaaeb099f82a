#include "main/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "main/linux/system_process.h"
#include "main/tests/temp_dir.h"
#include "main/tests/test_data.h"

namespace tessavant::computer_use {
namespace {
namespace launcher_test_local {

using ::testing::ElementsAre;

TEST(DecideMode, Table) {
  struct Case {
    std::string_view name;
    std::vector<std::string> argv;
    Mode mode;
  };
  const Case cases[] = {
      {"serve", {"p", "--serve"}, Launcher{{"--serve", "--disclaimed"}}},
      {"arguments around serve",
       {"p", "a", "--serve", "b"},
       Launcher{{"a", "--serve", "b", "--disclaimed"}}},
      {"both flags", {"p", "--serve", "--disclaimed"}, Application{true}},
      {"both flags, other order", {"p", "--disclaimed", "x", "--serve"}, Application{true}},
      {"disclaimed alone", {"p", "--disclaimed"}, Application{false}},
      {"nothing", {"p"}, Application{false}},
      {"flag as the program path", {"--serve"}, Launcher{{"--disclaimed"}}},
      {"no argument 0", {}, Application{false}},
      {"flags count whole", {"p", "--serve=1", "--served"}, Application{false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide_mode(c.argv), c.mode);
  }
}

// A Process naming the test's script, with a disclaim function that records its flag.
class ScriptProcess final : public Process {
 public:
  std::optional<std::string> executable_path() override { return path; }
  DisclaimFunction find_disclaim() override {
    if (!disclaim_present) return nullptr;
    return [this](posix_spawnattr_t* attributes, int flag) {
      disclaimed_with.push_back(flag);
      return attributes != nullptr ? disclaim_result : -1;
    };
  }

  std::optional<std::string> path = testing::test_data("child.sh");
  bool disclaim_present = true;
  int disclaim_result = 0;
  std::vector<int> disclaimed_with;
};

// Runs the launcher with standard output and error going to files, and puts back the three
// signals' dispositions, which it leaves ignored (children would inherit that).
class RunDisclaimedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], nullptr, &saved_[i]);
    setenv("TESSAVANT_TEST_RECORD", record_.c_str(), 1);
    setenv("TESSAVANT_TEST_VALUE", "seen", 1);
    unsetenv("TESSAVANT_TEST_END");
  }
  void TearDown() override {
    for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }

  int run(const std::vector<std::string>& arguments) {
    fflush(stdout);
    fflush(stderr);
    const int out = dup(1), err = dup(2);
    const int out_file = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_file = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out_file, 1);
    dup2(err_file, 2);
    const int status = run_disclaimed(arguments, process_, 2);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd : {out, err, out_file, err_file}) close(fd);
    return status;
  }

  std::string output() { return testing::read_file(out_path_); }
  std::string error_output() { return testing::read_file(err_path_); }
  std::string record() { return testing::read_file(record_); }

  static constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
  struct sigaction saved_[3];
  testing::TempDir dir_;
  const std::string record_ = dir_.path("record");
  const std::string out_path_ = dir_.path("out");
  const std::string err_path_ = dir_.path("err");
  ScriptProcess process_;
};

TEST_F(RunDisclaimedTest, StartsTheChildDisclaimedWithTheArgumentsAndEnvironment) {
  EXPECT_EQ(run(std::get<Launcher>(decide_mode({"p", "a", "--serve", "b"})).child_arguments), 0);
  EXPECT_EQ(record(),
            testing::test_data("child.sh") + "\na\n--serve\nb\n--disclaimed\nvalue=seen\n");
  EXPECT_EQ(output(), "child output\n");
  EXPECT_EQ(error_output(), "child error\n");
  EXPECT_THAT(process_.disclaimed_with, ElementsAre(1));
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST_F(RunDisclaimedTest, ExitsAsTheChildEnded) {
  struct Case {
    const char* end;
    int status;
  };
  for (const Case& c : {Case{"3", 3}, Case{"0", 0}, Case{"kill", 137}, Case{"term", 143}}) {
    SCOPED_TRACE(c.end);
    TearDown();  // the child must not inherit the ignored SIGTERM of the run before
    setenv("TESSAVANT_TEST_END", c.end, 1);
    EXPECT_EQ(run({"--serve"}), c.status);
  }
}

TEST_F(RunDisclaimedTest, StartUpFailures) {
  struct Case {
    std::string_view name;
    std::optional<std::string> path;
    bool disclaim_present;
    int disclaim_result;
    std::string error;
  };
  const Case cases[] = {
      {"no executable path", std::nullopt, true, 0,
       "This version of macOS cannot run Tessavant Computer Use on its own.\n"},
      {"no disclaim function", testing::test_data("child.sh"), false, 0,
       "This version of macOS cannot run Tessavant Computer Use on its own.\n"},
      {"disclaiming fails", testing::test_data("child.sh"), true, 5,
       "Tessavant Computer Use could not disclaim Tessavant's responsibility.\n"},
      {"missing executable", "/nonexistent/app", true, 0,
       "Tessavant Computer Use did not start: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    process_.path = c.path;
    process_.disclaim_present = c.disclaim_present;
    process_.disclaim_result = c.disclaim_result;
    EXPECT_EQ(run({"--serve"}), 1);
    EXPECT_EQ(error_output(), c.error);
    EXPECT_EQ(output(), "");
    EXPECT_FALSE(std::filesystem::exists(record_));  // no child started
  }
}

TEST(SystemProcess, FindsItsExecutableAndNoDisclaimFunction) {
  linux_os::SystemProcess process;
  EXPECT_EQ(process.executable_path(), std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_FALSE(process.find_disclaim());
}

}  // namespace launcher_test_local
}  // namespace
}  // namespace tessavant::computer_use
