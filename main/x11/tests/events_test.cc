#include "main/x11/events.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "main/input.h"
#include "main/keys.h"
#include "main/keysyms.h"
#include "main/simulated/pasteboard.h"
#include "main/x11/clipboard.h"
#include "main/x11/tests/test_desktop.h"
#include "main/x11/tests/test_programs.h"

namespace tessavant::computer_use {
namespace {
namespace events_test_local {

using nlohmann::json;
using x11_test::Child;
using x11_test::DesktopSuite;

constexpr int kShiftMask = 1, kControlMask = 4, kMod4Mask = 0x40, kButton1Mask = 0x100;

const std::vector<std::string> kKeyNames = {
    "a",   "s",      "d",        "f",    "h",     "g",         "z",      "x",      "c",
    "v",   "b",      "q",        "w",    "e",     "r",         "y",      "t",      "1",
    "2",   "3",      "4",        "6",    "5",     "=",         "9",      "7",      "-",
    "8",   "0",      "]",        "o",    "u",     "[",         "i",      "p",      "l",
    "j",   "'",      "k",        ";",    "\\",    ",",         "/",      "n",      "m",
    ".",   "`",      "enter",    "tab",  "space", "backspace", "escape", "delete", "home",
    "end", "pageup", "pagedown", "left", "right", "down",      "up",     "f1",     "f2",
    "f3",  "f4",     "f5",       "f6",   "f7",    "f8",        "f9",     "f10",    "f11",
    "f12", "cmd",    "shift",    "alt",  "ctrl",  "fn"};

// 40 distinct characters off Xvfb's map (Greek and Cyrillic letters) among letters on it, 60 in
// all: more than the map's spare keycodes, in a text short enough to type while the machine is
// loaded (a GTK 3 entry under load lost runs of long texts, off the map or not).
std::string many_off_the_map() {
  std::string text;
  const auto append = [&](char32_t c) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xc0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3f));
    }
  };
  char32_t greek = 0x3b1, cyrillic = 0x430;
  for (size_t i = 0; i < 60; ++i) {
    if (i % 3 == 2) {
      append(U'a' + static_cast<char32_t>(i % 26));
    } else {
      append(greek <= 0x3c9 ? greek++ : cyrillic++);
    }
  }
  return text;
}

// A window manager that passes each left click on only after `hold`: a passive grab of the button
// on the root, in synchronous mode, as a window manager's click-to-focus grab is, answered late.
class HeldClicks {
 public:
  explicit HeldClicks(std::chrono::milliseconds hold) : c_(xcb_connect(nullptr, nullptr)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_generic_error_t* error =
        xcb_request_check(c_, xcb_grab_button_checked(c_, 0, root, XCB_EVENT_MASK_BUTTON_PRESS,
                                                      XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC,
                                                      XCB_NONE, XCB_NONE, XCB_BUTTON_INDEX_1, 0));
    grabbed_ = error == nullptr;
    std::free(error);
    if (!grabbed_) return;
    holder_ = std::thread([this, hold, root] {
      // At most a while: a test that clicks nothing ends all the same.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      bool pressed = false;
      while (!pressed && std::chrono::steady_clock::now() < give_up) {
        xcb_generic_event_t* event = xcb_poll_for_event(c_);
        if (event == nullptr) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        pressed = (event->response_type & 0x7f) == XCB_BUTTON_PRESS;
        std::free(event);
      }
      if (pressed) std::this_thread::sleep_for(hold);
      xcb_allow_events(c_, XCB_ALLOW_REPLAY_POINTER, XCB_CURRENT_TIME);
      xcb_ungrab_button(c_, XCB_BUTTON_INDEX_1, root, 0);
      xcb_flush(c_);
    });
  }
  HeldClicks(const HeldClicks&) = delete;
  HeldClicks& operator=(const HeldClicks&) = delete;
  ~HeldClicks() {
    if (holder_.joinable()) holder_.join();
    xcb_disconnect(c_);
  }
  bool grabbed() const { return grabbed_; }

 private:
  xcb_connection_t* const c_;
  bool grabbed_ = false;
  std::thread holder_;
};

std::optional<json> next_json(Child& child, std::chrono::milliseconds timeout) {
  const std::optional<std::string> line = child.read_line(timeout);
  if (!line) return std::nullopt;
  return json::parse(*line, nullptr, false);
}

class X11EventsTest : public DesktopSuite {
 public:
  static void SetUpTestSuite() {
    DesktopSuite::SetUpTestSuite();
    if (std::getenv("DISPLAY") == nullptr) return;
    connection_ = new X11Connection();
    recorder_ = new x11_test::TestWindow(x11_test::open_test_window(
        {"--record", "--colour", "202020", "--geometry", "600x400+0+0"}));
    probe_ = Child::start({"/usr/bin/python3", x11_test::gtk_probe_program()}).release();
    // Read all along: a probe blocked on its output would read its keys late, with a later map.
    probe_reader_ = new std::thread([] {
      while (auto line = probe_->read_line(std::chrono::hours(1))) {
        std::lock_guard lock(probe_mutex_);
        probe_lines_.push_back(json::parse(*line, nullptr, false));
        probe_changed_.notify_all();
      }
    });
    if (auto ready = next_probe_line("ready", std::chrono::seconds(30)))
      probe_parts_ = new json((*ready)["at"]);
  }
  static void TearDownTestSuite() {
    if (probe_ != nullptr) probe_->finish();
    if (probe_reader_ != nullptr) probe_reader_->join();
    delete probe_reader_;
    delete probe_;
    delete probe_parts_;
    delete recorder_;
    delete connection_;
    DesktopSuite::TearDownTestSuite();
  }

 protected:
  void SetUp() override {
    DesktopSuite::SetUp();
    if (IsSkipped()) return;
    ASSERT_NE(probe_parts_, nullptr) << "the probe did not start";
  }

  // Runs `steps` as an "input" request does.
  void run(std::vector<Step> steps) { ASSERT_TRUE(input_.run(steps).ok()); }

  X11Link& link() { return *connection_->link().value(); }

  void focus_recorder() {
    // In front and focused, whatever the window manager did meanwhile.
    ASSERT_EQ(std::system(("wmctrl -i -a " + std::to_string(recorder_->id)).c_str()), 0);
    xcb_connection_t* c = link().xcb();
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, recorder_->id, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    drain_recorder();
  }
  void drain_recorder() {
    while (recorder_->process->read_line(std::chrono::milliseconds(100))) {
    }
  }
  // The recorder's next `count` events.
  std::vector<json> recorded(size_t count) {
    std::vector<json> events;
    while (events.size() < count) {
      auto line = next_json(*recorder_->process, std::chrono::seconds(10));
      if (!line) break;
      events.push_back(*line);
    }
    return events;
  }
  // The probe's next line holding `key`, waited for at most `timeout`.
  static std::optional<json> next_probe_line(const std::string& key,
                                             std::chrono::milliseconds timeout) {
    std::unique_lock lock(probe_mutex_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      while (!probe_lines_.empty()) {
        json line = std::move(probe_lines_.front());
        probe_lines_.pop_front();
        if (line.is_object() && line.contains(key)) return line;
      }
      if (probe_changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
          probe_lines_.empty()) {
        return std::nullopt;
      }
    }
  }
  // The probe's lines until one has `key` (with `value`, when given): its value, or the last
  // value of `key` seen when none came in time.
  json probe_until(const std::string& key, const json& value = nullptr) {
    json last;
    while (auto line = next_probe_line(key, std::chrono::seconds(5))) {
      last = (*line)[key];
      if (value.is_null() || last == value) break;
    }
    return last;
  }
  // Empties the probe's entry by the probe's own hand, so that a text's check starts from nothing.
  void clear_entry() {
    probe_->write("clear\n");
    ASSERT_EQ(probe_until("entry", ""), "");
  }
  Point middle_of(const std::string& part) {
    const json& at = (*probe_parts_)[part];
    return {at[0].get<double>() + at[2].get<double>() / 2,
            at[1].get<double>() + at[3].get<double>() / 2};
  }
  void click(Point at, int64_t clicks = 1) {
    run({MoveStep{at.x, at.y}, ButtonStep{Button::kLeft, true, clicks},
         ButtonStep{Button::kLeft, false, clicks}});
  }
  std::vector<uint32_t> keyboard_map() {
    xcb_connection_t* c = link().xcb();
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto reply = x11_reply(xcb_get_keyboard_mapping_reply, c,
                           xcb_get_keyboard_mapping(
                               c, setup->min_keycode,
                               static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1)));
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    return {syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get())};
  }

  static inline X11Connection* connection_ = nullptr;
  static inline x11_test::TestWindow* recorder_ = nullptr;
  static inline Child* probe_ = nullptr;
  static inline std::thread* probe_reader_ = nullptr;
  static inline std::mutex probe_mutex_;
  static inline std::condition_variable probe_changed_;
  static inline std::deque<json> probe_lines_;
  static inline json* probe_parts_ = nullptr;
  X11Events events_{*connection_};
  Journal journal_;
  SimulatedPasteboard pasteboard_{{}, journal_};
  SystemClock clock_;
  InputState state_;
  Input input_{state_, events_, pasteboard_, clock_};
};

TEST_F(X11EventsTest, EveryKeyReachesTheWindowAsItsKeysym) {
  run({MoveStep{300, 200}});
  focus_recorder();
  for (const std::string& name : kKeyNames) {
    SCOPED_TRACE(name);
    run({KeyStep{name, true}, KeyStep{name, false}});
    const std::optional<uint32_t> keysym = x11_keysym(key_code(name).value());
    if (!keysym) {
      EXPECT_FALSE(recorder_->process->read_line(std::chrono::milliseconds(100)).has_value());
      continue;
    }
    const std::vector<json> events = recorded(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "key_press");
    EXPECT_EQ(events[1]["event"], "key_release");
    EXPECT_EQ(events[0]["keysym"], *keysym);
    EXPECT_EQ(events[1]["keysym"], *keysym);
  }
}

TEST_F(X11EventsTest, ModifiersAreReallyHeld) {
  run({MoveStep{300, 200}});
  focus_recorder();
  run({KeyStep{"cmd", true}, KeyStep{"a", true}, KeyStep{"a", false}, KeyStep{"cmd", false},
       KeyStep{"b", true}, KeyStep{"b", false}});
  const std::vector<json> events = recorded(6);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[1]["state"].get<int>() & kMod4Mask, kMod4Mask);
  EXPECT_EQ(events[2]["state"].get<int>() & kMod4Mask, kMod4Mask);
  EXPECT_EQ(events[4]["state"].get<int>() & kMod4Mask, 0);
  EXPECT_EQ(events[5]["state"].get<int>() & kMod4Mask, 0);

  // Released while not held: a release alone, which the server drops as it drops every release
  // of a key that is up.
  run({KeyStep{"shift", false}});
  EXPECT_FALSE(recorder_->process->read_line(std::chrono::milliseconds(100)).has_value());

  // Held by one request, in the state of the next one's click.
  run({KeyStep{"shift", true}});
  recorded(1);
  run({ButtonStep{Button::kLeft, true, 1}, ButtonStep{Button::kLeft, false, 1}});
  const std::vector<json> click = recorded(2);
  ASSERT_EQ(click.size(), 2u);
  EXPECT_EQ(click[0]["event"], "button_press");
  EXPECT_EQ(click[0]["state"].get<int>() & kShiftMask, kShiftMask);
  run({KeyStep{"shift", false}});
  recorded(1);
}

TEST_F(X11EventsTest, ThePointerMovesAndClicksWhereTheStepsSay) {
  focus_recorder();
  run({MoveStep{120.4, 80.6}});
  std::vector<json> moved = recorded(1);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]["event"], "motion");
  EXPECT_EQ(moved[0]["x"], 120);
  EXPECT_EQ(moved[0]["y"], 81);

  // A button with no move presses where the pointer is.
  xcb_connection_t* c = link().xcb();
  xcb_warp_pointer(c, XCB_WINDOW_NONE, link().root(), 0, 0, 0, 0, 200, 150);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  drain_recorder();
  run({ButtonStep{Button::kLeft, true, 1}, ButtonStep{Button::kLeft, false, 1}});
  std::vector<json> pressed = recorded(2);
  ASSERT_EQ(pressed.size(), 2u);
  EXPECT_EQ(pressed[0]["event"], "button_press");
  EXPECT_EQ(pressed[0]["x"], 200);
  EXPECT_EQ(pressed[0]["y"], 150);

  // A drag.
  run({ButtonStep{Button::kLeft, true, 1}, MoveStep{500, 300},
       ButtonStep{Button::kLeft, false, 1}});
  std::vector<json> drag = recorded(3);
  ASSERT_EQ(drag.size(), 3u);
  EXPECT_EQ(drag[0]["event"], "button_press");
  EXPECT_EQ(drag[0]["button"], 1);
  EXPECT_EQ(drag[1]["event"], "motion");
  EXPECT_EQ(drag[1]["state"].get<int>() & kButton1Mask, kButton1Mask);
  EXPECT_EQ(drag[2]["event"], "button_release");
  EXPECT_EQ(drag[2]["x"], 500);
  EXPECT_EQ(drag[2]["y"], 300);

  for (const auto& [button, number] : {std::pair{Button::kRight, 3}, {Button::kMiddle, 2}}) {
    run({ButtonStep{button, true, 1}, ButtonStep{button, false, 1}});
    std::vector<json> events = recorded(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["button"], number);
    EXPECT_EQ(events[1]["button"], number);
  }
}

TEST_F(X11EventsTest, AWindowDestroyedDuringADragEndsNothing) {
  x11_test::TestWindow target = x11_test::open_test_window(
      {"--record", "--colour", "2020a0", "--geometry", "300x200+700+100"});
  ASSERT_NE(target.id, 0u);
  std::vector<Step> drag = {MoveStep{800, 200}, ButtonStep{Button::kLeft, true, 1}};
  for (int i = 0; i < 30; ++i) drag.push_back(MoveStep{800.0 + i * 5, 200.0 + i * 3});
  drag.push_back(ButtonStep{Button::kLeft, false, 1});
  std::thread dragging([&] { EXPECT_TRUE(input_.run(drag).ok()); });
  // Gone after the press, before the release.
  ASSERT_TRUE(target.process->read_line(std::chrono::seconds(10)).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  target.process->stop();
  dragging.join();

  // The next request runs.
  focus_recorder();
  run({MoveStep{300, 200}, ButtonStep{Button::kLeft, true, 1},
       ButtonStep{Button::kLeft, false, 1}});
  std::vector<std::string> types;
  for (const json& e : recorded(3)) types.push_back(e["event"]);
  EXPECT_EQ(types, (std::vector<std::string>{"motion", "button_press", "button_release"}));
}

TEST_F(X11EventsTest, ScrollsByWheelClicks) {
  run({MoveStep{300, 200}});
  focus_recorder();
  struct Case {
    int32_t lines, columns;
    int button;
    size_t pairs;
  } const cases[] = {{-3, 0, 5, 3}, {2, 0, 4, 2}, {0, 1, 6, 1}, {0, -2, 7, 2}, {5000, 0, 4, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lines << ", " << c.columns);
    run({ScrollStep{c.lines, c.columns}});
    const std::vector<json> events = recorded(c.pairs * 2);
    ASSERT_EQ(events.size(), c.pairs * 2);
    for (const json& e : events) EXPECT_EQ(e["button"], c.button);
    EXPECT_FALSE(recorder_->process->read_line(std::chrono::milliseconds(100)).has_value());
  }
}

TEST_F(X11EventsTest, TwoPairsSoonAfterEachOtherAreADoubleClick) {
  const Point area = middle_of("double");
  run({MoveStep{area.x, area.y}, ButtonStep{Button::kLeft, true, 1},
       ButtonStep{Button::kLeft, false, 1}, ButtonStep{Button::kLeft, true, 2},
       ButtonStep{Button::kLeft, false, 2}});
  EXPECT_EQ(probe_until("click", 2), 2);
}

TEST_F(X11EventsTest, TextGoesInWholeAndTheMapIsPutBack) {
  const std::string texts[] = {
      "H\u00e9llo \U0001F44B e\u0301 ab@\u00fc",
      // As many characters the map lacks as it has spare keycodes (Xvfb's 19), and more of
      // those on the map.
      "\u03b1\u03b2\u03b3\u03b4\u03b5\u03b6\u03b7\u03b8\u03b9\u03ba\u03bb\u03bc\u03bd\u03be"
      "\u03bf\u03c0\u03c1\u03c2\u03c3 abc \u03c3\u03b1",
      // More characters off the map than spare keycodes.
      many_off_the_map(),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::vector<uint32_t> before = keyboard_map();
    clear_entry();
    click(middle_of("entry"));
    run({TextStep{text}});
    EXPECT_EQ(probe_until("entry", text), text);
    EXPECT_EQ(keyboard_map(), before);
  }
}

// Keys after a click reach the window after it, however long the window manager holds the click.
TEST_F(X11EventsTest, KeysWaitForTheClickBeforeThem) {
  clear_entry();
  click(middle_of("entry"));
  run({TextStep{"abcdef"}});
  ASSERT_EQ(probe_until("entry", "abcdef"), "abcdef");
  {
    HeldClicks held(std::chrono::seconds(3));
    ASSERT_TRUE(held.grabbed());
    // Just inside the entry's text, before its first character: the caret goes there.
    const json& entry = (*probe_parts_)["entry"];
    click({entry[0].get<double>() + 12, middle_of("entry").y});
    run({TextStep{"XY"}});
  }
  const std::string typed = "XYabcdef";
  EXPECT_EQ(probe_until("entry", typed), typed);
}

// An application busy while a text goes in reads its keys late, with the map it finds then: the
// map is put back only once it has read them.
TEST_F(X11EventsTest, TextGoesInWholeIntoABusyApplication) {
  const std::string text = many_off_the_map();
  const std::vector<uint32_t> before = keyboard_map();
  clear_entry();
  click(middle_of("entry"));
  ASSERT_EQ(::kill(probe_->pid(), SIGSTOP), 0);
  // Busy until the map is put back, or for a second after its keys were bound.
  std::thread resume([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (keyboard_map() == before && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto bound = std::chrono::steady_clock::now();
    while (keyboard_map() != before && std::chrono::steady_clock::now() < give_up &&
           std::chrono::steady_clock::now() < bound + std::chrono::seconds(1))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(probe_->pid(), SIGCONT);
  });
  run({TextStep{text}});
  resume.join();
  EXPECT_EQ(probe_until("entry", text), text);
  EXPECT_EQ(keyboard_map(), before);
}

TEST_F(X11EventsTest, TextLeavesHeldModifiersHeld) {
  clear_entry();
  click(middle_of("entry"));
  run({KeyStep{"shift", true}});
  run({TextStep{"abc"}});
  EXPECT_EQ(probe_until("entry", "abc"), "abc");
  // Shift is still down: the key step types a capital.
  run({KeyStep{"d", true}, KeyStep{"d", false}, KeyStep{"shift", false}});
  EXPECT_EQ(probe_until("entry", "abcD"), "abcD");
}

TEST_F(X11EventsTest, PasteIsControlVWithTheModifiersHeld) {
  X11Clipboard clipboard;
  Input input(state_, events_, clipboard, clock_, "ctrl");
  run({MoveStep{300, 200}});
  focus_recorder();
  ASSERT_TRUE(input.run({KeyStep{"shift", true}}).ok());
  ASSERT_TRUE(input.paste("x").ok());
  ASSERT_TRUE(input.run({KeyStep{"shift", false}}).ok());
  std::vector<json> v;
  for (const json& e : recorded(6)) {
    if (e["keysym"] == 'v') v.push_back(e);
  }
  ASSERT_EQ(v.size(), 2u);
  for (const json& e : v)
    EXPECT_EQ(e["state"].get<int>() & (kShiftMask | kControlMask), kShiftMask | kControlMask);
}

}  // namespace events_test_local
}  // namespace
}  // namespace tessavant::computer_use
