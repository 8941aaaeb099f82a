// The X11 tests' desktop: a private user bus, Xvfb (1280 × 800 × 24) and openbox, with DISPLAY,
// DBUS_SESSION_BUS_ADDRESS and the XDG folders (a scratch folder) set in this process for its
// code and its children. One per test program, started by a suite's SetUpTestSuite:
//
//   class MySuite : public x11_test::DesktopSuite {};
//   TEST_F(MySuite, Works) { … desktop().display() … }
//
// Without Xvfb a suite's cases skip with a message, unless TESSAVANT_REQUIRE_X11=1 (CI), where they
// fail. Every process started is stopped by its pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct xcb_connection_t;

namespace tessavant::computer_use::x11_test {

// A child process with pipes on its standard input and output; stopped when destroyed.
class Child {
 public:
  // Starts `argv` (found through PATH). Its standard error is this process's.
  static std::unique_ptr<Child> start(const std::vector<std::string>& argv);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The next line of its output without the newline; none at its end or after `timeout`.
  std::optional<std::string> read_line(
      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void write(const std::string& text);
  // Ends its input and waits for it to exit; SIGKILL after `grace`. Its exit status, or -signal.
  int finish(std::chrono::milliseconds grace = std::chrono::seconds(10));
  // SIGTERM, then SIGKILL after `grace`.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  Child(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  int reap(std::chrono::milliseconds grace);

  pid_t pid_;
  int in_;
  int out_;
  std::string buffer_;
  std::optional<int> status_;
};

class TestDesktop {
 public:
  // Starts a desktop; none, with the reason, when Xvfb is not installed.
  static std::unique_ptr<TestDesktop> start(std::string& why_not);
  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;
  ~TestDesktop();

  // ":N".
  const std::string& display() const { return display_; }
  const std::string& scratch() const { return scratch_; }
  // Kills the X server (and so the window manager); restart_server() starts both again on the
  // same display.
  void kill_server();
  void restart_server();
  pid_t window_manager_pid() const;
  // Kills the window manager (SIGKILL: its root properties stay behind); start_window_manager()
  // starts it again and waits until it frames windows.
  void kill_window_manager();
  void start_window_manager();

 private:
  TestDesktop() = default;
  void start_server(bool same_display);
  void close_watch();

  std::string scratch_;
  std::string display_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> server_;
  std::unique_ptr<Child> window_manager_;
  // The connection that saw the window manager ready; open while the server runs.
  xcb_connection_t* watch_ = nullptr;
};

// A suite on the test program's desktop.
class DesktopSuite : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  void SetUp() override;
  static TestDesktop& desktop();
};

// A test window: x11_test_window with `arguments`, announced (framed and mapped).
struct TestWindow {
  std::unique_ptr<Child> process;
  uint32_t id = 0;
};
TestWindow open_test_window(const std::vector<std::string>& arguments);

}  // namespace tessavant::computer_use::x11_test
