#include "main/x11/workspace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "main/x11/tests/test_desktop.h"
#include "main/x11/tests/test_programs.h"

namespace tessavant::computer_use {
namespace {
namespace workspace_test_local {

using x11_test::Child;
using x11_test::DesktopSuite;
using x11_test::open_test_window;
using x11_test::TestWindow;

class X11WorkspaceTest : public DesktopSuite {
 public:
  static void SetUpTestSuite() {
    DesktopSuite::SetUpTestSuite();
    if (std::getenv("DISPLAY") == nullptr) return;
    // The probe's entry, known by its window class.
    const std::string folder = std::string(std::getenv("XDG_DATA_HOME")) + "/applications";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/gtk-probe.desktop")
        << "[Desktop Entry]\nType=Application\nName=GTK Probe\nExec=/bin/true\n"
           "StartupWMClass=Gtk_probe.py\n";
    probe_ = Child::start({"/usr/bin/python3", x11_test::gtk_probe_program()}).release();
    while (auto line = probe_->read_line(std::chrono::seconds(30))) {
      if (line->find("ready") != std::string::npos) break;
    }
    normal_ = new TestWindow(open_test_window({"--geometry", "200x100+50+600"}));
    utility_ =
        new TestWindow(open_test_window({"--type", "UTILITY", "--geometry", "200x100+300+600"}));
    elsewhere_ = new TestWindow(
        open_test_window({"--machine", "elsewhere.example", "--geometry", "200x100+550+600"}));
  }
  static void TearDownTestSuite() {
    for (TestWindow* w : {normal_, utility_, elsewhere_}) delete w;
    delete probe_;
    DesktopSuite::TearDownTestSuite();
  }

 protected:
  static std::string active_window() {
    FILE* pipe = ::popen("xprop -root _NET_ACTIVE_WINDOW", "r");
    char line[256] = {};
    std::fgets(line, sizeof line, pipe);
    ::pclose(pipe);
    return line;
  }
  static uint32_t top_client() {
    FILE* pipe = ::popen("xprop -root _NET_CLIENT_LIST_STACKING", "r");
    char line[4096] = {};
    std::fgets(line, sizeof line, pipe);
    ::pclose(pipe);
    const std::string text = line;
    const size_t last = text.rfind("0x");
    return last == std::string::npos
               ? 0
               : static_cast<uint32_t>(std::stoul(text.substr(last), nullptr, 16));
  }

  static inline Child* probe_ = nullptr;
  static inline TestWindow *normal_ = nullptr, *utility_ = nullptr, *elsewhere_ = nullptr;
  X11Workspace workspace_;
};

TEST_F(X11WorkspaceTest, ListsOneApplicationAProcessNamedByItsEntry) {
  const std::vector<RunningApplication> apps = workspace_.running_applications();
  const std::vector<RunningApplication> expected = {
      {probe_->pid(), "GTK Probe", "gtk-probe", ActivationPolicy::kRegular},
      {normal_->process->pid(), "X11TestWindow", std::nullopt, ActivationPolicy::kRegular},
      {utility_->process->pid(), "X11TestWindow", std::nullopt, ActivationPolicy::kAccessory},
  };
  EXPECT_EQ(apps, expected);
}

TEST_F(X11WorkspaceTest, FrontmostFollowsTheActiveWindowAndActivationWorks) {
  for (const TestWindow* window : {normal_, utility_}) {
    SCOPED_TRACE(window->id);
    ASSERT_EQ(std::system(("wmctrl -i -a " + std::to_string(window->id)).c_str()), 0);
    std::optional<RunningApplication> front;
    for (int i = 0; i < 100; ++i) {
      front = workspace_.frontmost_application();
      if (front && front->pid == window->process->pid()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->pid, window->process->pid());
  }
  EXPECT_TRUE(workspace_.activate(normal_->process->pid()));
  EXPECT_EQ(workspace_.frontmost_application()->pid, normal_->process->pid());
  EXPECT_EQ(top_client(), normal_->id);

  EXPECT_FALSE(workspace_.activate(999999));
  TestWindow gone = open_test_window({"--geometry", "100x100+800+600"});
  const pid_t gone_pid = gone.process->pid();
  EXPECT_EQ(gone.process->finish(), 0);
  EXPECT_FALSE(workspace_.activate(gone_pid));
}

}  // namespace workspace_test_local
}  // namespace
}  // namespace tessavant::computer_use
