#include "main/x11/tests/test_desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "main/x11/tests/test_programs.h"

namespace tessavant::computer_use::x11_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One data folder for the whole test process: the desktop-entry index reads it once and keeps it,
// so a later suite's desktop in a new folder would never have its entries seen. Never freed: the
// removal at exit still reads it.
const std::string& process_data_home() {
  static const std::string* folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    auto* made =
        new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/tessavant-x11-data-XXXXXX");
    if (::mkdtemp(made->data()) == nullptr) {
      made->clear();
    } else {
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(process_data_home(), ignored);
      });
    }
    return made;
  }();
  return *folder;
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= rest.size();) {
    const size_t colon = std::min(rest.find(':', start), rest.size());
    const std::string candidate = rest.substr(start, colon - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

// The window manager has announced itself on the root of `c`'s display and frames a window mapped
// now: openbox sets the announcement before it takes the windows mapped meanwhile.
bool window_manager_ready(xcb_connection_t* c) {
  bool ready = false;
  if (!xcb_connection_has_error(c)) {
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
      xcb_get_property_reply_t* property = xcb_get_property_reply(
          c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
      ready = property != nullptr && xcb_get_property_value_length(property) == 4;
      std::free(property);
    }
    std::free(atom);
    if (ready) {
      const xcb_window_t probe = xcb_generate_id(c);
      const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                        &mask);
      xcb_map_window(c, probe);
      xcb_flush(c);
      ready = false;
      const auto deadline = Clock::now() + milliseconds(500);
      while (!ready && Clock::now() < deadline && !xcb_connection_has_error(c)) {
        xcb_generic_event_t* event = xcb_poll_for_event(c);
        if (event == nullptr) {
          std::this_thread::sleep_for(milliseconds(2));
          continue;
        }
        ready = (event->response_type & 0x7f) == XCB_REPARENT_NOTIFY;
        std::free(event);
      }
      xcb_destroy_window(c, probe);
      xcb_flush(c);
    }
  }
  return ready;
}

void fail_setup(const std::string& what) {
  std::fprintf(stderr, "test desktop: %s\n", what.c_str());
  std::abort();
}

// A lock file's content: the pid in ten columns and a newline.
std::string fmt_pid(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

TestDesktop* g_desktop = nullptr;
std::string g_why_not;

}  // namespace

std::unique_ptr<Child> Child::start(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return nullptr;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ends with the test program, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::signal(SIGPIPE, SIG_DFL);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return nullptr;
  }
  return std::unique_ptr<Child>(new Child(pid, in[1], out[0]));
}

Child::~Child() {
  stop();
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> Child::read_line(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (const size_t newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void Child::write(const std::string& text) {
  if (in_ >= 0 && ::write(in_, text.data(), text.size()) < 0) {
    ::close(in_);
    in_ = -1;
  }
}

int Child::reap(milliseconds grace) {
  if (status_) return *status_;
  const auto deadline = Clock::now() + grace;
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0) {
      status_ = -1;
      return *status_;
    }
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return *status_;
}

int Child::finish(milliseconds grace) {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  return reap(grace);
}

void Child::stop(milliseconds grace) {
  if (!status_) ::kill(pid_, SIGTERM);
  reap(grace);
}

std::unique_ptr<TestDesktop> TestDesktop::start(std::string& why_not) {
  if (!on_path("Xvfb")) {
    why_not = "Xvfb is not installed";
    return nullptr;
  }
  std::unique_ptr<TestDesktop> desktop(new TestDesktop());
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessavant-x11-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail_setup("no scratch folder");
  desktop->scratch_ = pattern;
  for (const char* name :
       {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    std::string folder = pattern + "/" + name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ::setenv(name, folder.c_str(), 1);
  }
  if (process_data_home().empty()) fail_setup("no data folder");
  ::setenv("XDG_DATA_HOME", process_data_home().c_str(), 1);
  desktop->bus_ = Child::start({"dbus-daemon", "--session", "--nofork", "--print-address"});
  const std::optional<std::string> address =
      desktop->bus_ ? desktop->bus_->read_line() : std::nullopt;
  if (!address || address->empty()) fail_setup("the user bus did not start");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
  desktop->start_server(false);
  return desktop;
}

void TestDesktop::start_server(bool same_display) {
  // A display of a high random number, so that other tests' servers, which take the lowest free
  // ones, do not take it while it is restarted.
  std::optional<std::string> number;
  std::mt19937 random(static_cast<unsigned>(::getpid()) ^
                      static_cast<unsigned>(Clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 20 && !number; ++attempt) {
    const std::string display =
        same_display ? display_ : ":" + std::to_string(1000 + random() % 29000);
    std::vector<std::string> argv{"Xvfb", display};
    for (const char* a : {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-br", "-screen", "0",
                          "1280x800x24"}) {
      argv.push_back(a);
    }
    server_ = Child::start(argv);
    number = server_ ? server_->read_line() : std::nullopt;
    if (!number || number->empty()) {
      number.reset();
      if (same_display) break;
    }
  }
  if (!number) fail_setup("Xvfb did not start");
  display_ = ":" + *number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  start_window_manager();
}

void TestDesktop::start_window_manager() {
  window_manager_ = Child::start({"openbox", "--sm-disable"});
  if (!window_manager_) fail_setup("openbox did not start");
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  // Asked on a connection kept until the server ends: the server gives the XIDs of a closed
  // connection to the next client, such as a test window, and openbox may still be framing or
  // letting go of a probe window by then. Unmanaging the probe would then shrink that window to
  // 1 × 1 and take it from under the pointer.
  close_watch();
  watch_ = xcb_connect(display_.c_str(), nullptr);
  while (!window_manager_ready(watch_)) {
    if (Clock::now() > deadline) fail_setup("openbox did not take the display");
    std::this_thread::sleep_for(milliseconds(10));
  }
}

void TestDesktop::close_watch() {
  if (watch_ != nullptr) xcb_disconnect(watch_);
  watch_ = nullptr;
}

TestDesktop::~TestDesktop() {
  close_watch();
  window_manager_.reset();
  server_.reset();
  bus_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(scratch_, ignored);
}

namespace {
// The X server's lock file of `display` (":N").
std::string lock_file(const std::string& display) {
  return "/tmp/.X" + display.substr(1) + "-lock";
}
}  // namespace

void TestDesktop::kill_server() {
  close_watch();
  server_->stop();
  window_manager_->stop();
  // Held in this process's name meanwhile, so that a server another test starts does not take the
  // display number.
  const std::string lock = lock_file(display_);
  const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
  if (fd >= 0) {
    const std::string pid = fmt_pid(::getpid());
    (void)::write(fd, pid.data(), pid.size());
    ::close(fd);
  }
}

void TestDesktop::restart_server() {
  ::unlink(lock_file(display_).c_str());
  start_server(true);
}

void TestDesktop::kill_window_manager() {
  ::kill(window_manager_->pid(), SIGKILL);
  window_manager_.reset();
}

pid_t TestDesktop::window_manager_pid() const {
  return window_manager_->pid();
}

void DesktopSuite::SetUpTestSuite() {
  if (g_desktop == nullptr && g_why_not.empty())
    g_desktop = TestDesktop::start(g_why_not).release();
}

void DesktopSuite::TearDownTestSuite() {
  delete g_desktop;
  g_desktop = nullptr;
  g_why_not.clear();
}

void DesktopSuite::SetUp() {
  if (g_desktop != nullptr) return;
  const char* required = std::getenv("TESSAVANT_REQUIRE_X11");
  if (required != nullptr && std::string(required) == "1")
    FAIL() << "The X11 tests cannot run: " << g_why_not;
  GTEST_SKIP() << "The X11 tests are skipped: " << g_why_not;
}

TestDesktop& DesktopSuite::desktop() {
  return *g_desktop;
}

TestWindow open_test_window(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{test_window_program()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  TestWindow window{Child::start(argv), 0};
  const std::optional<std::string> id = window.process ? window.process->read_line() : std::nullopt;
  if (!id || id->empty() || id->find_first_not_of("0123456789") != std::string::npos) {
    ADD_FAILURE() << "x11_test_window did not map its window";
    return window;
  }
  window.id = static_cast<uint32_t>(std::stoul(*id));
  return window;
}

}  // namespace tessavant::computer_use::x11_test
