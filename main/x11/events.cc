#include "main/x11/events.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "main/keysyms.h"
#include "main/x11/monitors.h"
#include "main/x11/windows.h"

namespace tessavant::computer_use {
namespace {

// A character typed with a spare keycode may be unread by its application this long after.
constexpr std::chrono::milliseconds kSpareSettle{50};
// An application takes this long to read a changed map (GTK 3 under Xvfb typed the old
// characters of rebound keys for up to 50 ms).
constexpr std::chrono::milliseconds kRebindSettle{150};
// At most this many clicks a wheel an event: a larger delta would hold the posting lock for
// hours.
constexpr int32_t kMaxWheelClicks = 1000;
constexpr uint32_t kShiftL = 0xffe1;
// The vendor keysyms of media and launcher keys (XF86…).
constexpr uint32_t kVendorKeysyms = 0x1008ff00, kVendorKeysymsEnd = 0x1008ffff;
// How long a button event may wait for the server to carry it out. A window manager that sees
// clicks through a synchronous grab passes each on once it has handled what came before it, such
// as a notice for each of a text's changes to the map (openbox takes some 30 ms of processor time
// for one): on a loaded machine, seconds.
constexpr std::chrono::milliseconds kButtonSettle{30000};
// How long the map waits for a busy application to read the keys typed on it.
constexpr std::chrono::milliseconds kApplicationWait{10000};
// Set in the pings' timestamps, so that an answer to the window manager's own ping is not taken
// for ours.
constexpr uint32_t kPingTag = 0x7e5a0000;

bool is_modifier(uint32_t keysym) {
  return keysym == 0xffe1 || keysym == 0xffe3 || keysym == 0xffe9 || keysym == 0xffeb;
}

// Latin-1 keysyms are the code points; the rest of Unicode is offset.
uint32_t keysym_of(char32_t code_point) {
  if ((code_point >= 0x20 && code_point <= 0x7e) || (code_point >= 0xa0 && code_point <= 0xff))
    return code_point;
  return 0x01000000u + static_cast<uint32_t>(code_point);
}

std::vector<char32_t> code_points(std::u16string_view units) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xd800 && u < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
        units[i + 1] < 0xe000) {
      out.push_back(0x10000 + ((char32_t{u} - 0xd800) << 10) + (units[i + 1] - 0xdc00));
      ++i;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

class X11Event final : public Event {
 public:
  X11Event(X11Events& events, std::shared_ptr<X11Link> link, X11Events::Action action)
      : events_(events), link_(std::move(link)), action_(action) {}

  void set_click_state(int64_t) override {}
  void set_flags(EventFlags) override {}
  void set_unicode(std::u16string_view units) override { unicode_ = std::u16string(units); }
  void post() override { events_.post(link_, action_, unicode_); }

 private:
  X11Events& events_;
  const std::shared_ptr<X11Link> link_;
  const X11Events::Action action_;
  std::optional<std::u16string> unicode_;
};

// The root position of global point (0, 0).
std::pair<int32_t, int32_t> root_origin(X11Connection& connection, X11Link& link) {
  auto displays = read_displays(connection, link);
  if (!displays.ok()) return {0, 0};
  return {displays->origin_x, displays->origin_y};
}

}  // namespace

std::shared_ptr<X11Link> X11Events::live_link() {
  auto link = connection_.link();
  if (!link.ok()) return nullptr;
  xcb_connection_t* c = (*link)->xcb();
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
  if (xtest == nullptr || !xtest->present) return nullptr;
  return *link;
}

std::optional<Point> X11Events::current_location() {
  const std::shared_ptr<X11Link> link = live_link();
  if (!link) return std::nullopt;
  xcb_connection_t* c = link->xcb();
  const auto pointer = x11_reply(xcb_query_pointer_reply, c, xcb_query_pointer(c, link->root()));
  if (!pointer) return std::nullopt;
  const auto [x, y] = root_origin(connection_, *link);
  return Point{static_cast<double>(pointer->root_x - x), static_cast<double>(pointer->root_y - y)};
}

std::unique_ptr<Event> X11Events::mouse(MouseEventType type, Point point, uint32_t button) {
  std::shared_ptr<X11Link> link = live_link();
  if (!link || !std::isfinite(point.x) || !std::isfinite(point.y)) return nullptr;
  const auto [ox, oy] = root_origin(connection_, *link);
  const auto pixel = [](double at, int32_t origin) {
    return static_cast<int32_t>(std::clamp(std::round(at), -32768.0, 32767.0)) + origin;
  };
  const int32_t x = pixel(point.x, ox), y = pixel(point.y, oy);
  // The platform's buttons 0, 1 and 2 are left, right and middle: X's 1, 3 and 2.
  const uint8_t number = button == 0 ? 1 : button == 1 ? 3 : 2;
  Action action = Motion{x, y};
  switch (type) {
    case MouseEventType::kLeftDown:
    case MouseEventType::kRightDown:
    case MouseEventType::kOtherDown:
      action = Button{number, true, x, y};
      break;
    case MouseEventType::kLeftUp:
    case MouseEventType::kRightUp:
    case MouseEventType::kOtherUp:
      action = Button{number, false, x, y};
      break;
    default:
      break;
  }
  return std::make_unique<X11Event>(*this, std::move(link), action);
}

std::unique_ptr<Event> X11Events::keyboard(uint16_t code, bool down) {
  std::shared_ptr<X11Link> link = live_link();
  if (!link) return nullptr;
  // Text events have key code 0, the "a" key, and type their characters instead of it.
  const std::optional<uint32_t> keysym = x11_keysym(code);
  if (!keysym) return nullptr;
  return std::make_unique<X11Event>(*this, std::move(link), Key{*keysym, down});
}

std::unique_ptr<Event> X11Events::scroll_lines(int32_t wheel1, int32_t wheel2) {
  std::shared_ptr<X11Link> link = live_link();
  if (!link) return nullptr;
  return std::make_unique<X11Event>(*this, std::move(link), Wheel{wheel1, wheel2});
}

X11Events::Keymap& X11Events::keymap(const std::shared_ptr<X11Link>& link) {
  bool stale = std::exchange(map_changed_, false) || keymap_.link != link;
  xcb_connection_t* c = link->xcb();
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY &&
        reinterpret_cast<xcb_mapping_notify_event_t*>(event)->request == XCB_MAPPING_KEYBOARD) {
      stale = true;
    }
    std::free(event);
  }
  if (!stale) return keymap_;
  if (keymap_.link != link) {
    bound_.clear();
    originals_.clear();
  }
  keymap_ = Keymap{};
  keymap_.link = link;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const auto reply = x11_reply(
      xcb_get_keyboard_mapping_reply, c,
      xcb_get_keyboard_mapping(c, setup->min_keycode,
                               static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1)));
  if (!reply || reply->keysyms_per_keycode == 0) return keymap_;
  keymap_.min_keycode = setup->min_keycode;
  keymap_.per_keycode = reply->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  keymap_.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
  find_spare(keymap_);
  if (const auto modifiers =
          x11_reply(xcb_get_modifier_mapping_reply, c, xcb_get_modifier_mapping(c))) {
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const int length = xcb_get_modifier_mapping_keycodes_length(modifiers.get());
    for (int i = 0; i < length; ++i) {
      if (keycodes[i] != 0) keymap_.modifiers.insert(keycodes[i]);
    }
  }
  return keymap_;
}

std::optional<std::pair<uint8_t, bool>> X11Events::find_key(Keymap& map, uint32_t keysym) {
  if (map.per_keycode == 0) return std::nullopt;
  for (const int level : {0, 1}) {
    if (level >= map.per_keycode) break;
    for (size_t i = 0; i * map.per_keycode < map.keysyms.size(); ++i) {
      const uint8_t keycode = static_cast<uint8_t>(map.min_keycode + i);
      if (map.keysyms[i * map.per_keycode + level] == keysym && !originals_.contains(keycode) &&
          std::find(map.spare.begin(), map.spare.end(), keycode) == map.spare.end()) {
        return std::pair{keycode, level == 1};
      }
    }
  }
  return std::nullopt;
}

void X11Events::bind(Keymap& map, const std::vector<std::pair<uint8_t, uint32_t>>& keys) {
  if (map.per_keycode == 0) return;
  std::map<uint8_t, std::vector<uint32_t>> writes;
  for (const auto& [keycode, keysym] : keys) {
    if (!originals_.contains(keycode)) {
      const auto row = map.keysyms.begin() + (keycode - map.min_keycode) * map.per_keycode;
      originals_[keycode].assign(row, row + map.per_keycode);
    }
    for (auto it = bound_.begin(); it != bound_.end();) {
      it = it->second == keycode ? bound_.erase(it) : std::next(it);
    }
    bound_[keysym] = keycode;
    // The keysym at every level, so that a held Shift or Lock cannot change it.
    writes[keycode].assign(map.per_keycode, keysym);
  }
  write_keys(map, std::move(writes));
  find_spare(map);
}

void X11Events::write_keys(Keymap& map, std::map<uint8_t, std::vector<uint32_t>> keys) {
  // Only the keycodes given: rewriting a key between would make the server rebuild its levels.
  for (auto run = keys.begin(); run != keys.end();) {
    std::vector<xcb_keysym_t> syms;
    auto end = run;
    uint8_t count = 0;
    do {
      syms.insert(syms.end(), end->second.begin(), end->second.end());
      ++end;
      ++count;
    } while (end != keys.end() && end->first == run->first + count);
    xcb_change_keyboard_mapping(map.link->xcb(), count, run->first, map.per_keycode, syms.data());
    std::copy(syms.begin(), syms.end(),
              map.keysyms.begin() + (run->first - map.min_keycode) * map.per_keycode);
    run = end;
  }
}

void X11Events::find_spare(Keymap& map) {
  map.spare.clear();
  const size_t count = map.per_keycode == 0 ? 0 : map.keysyms.size() / map.per_keycode;
  for (size_t i = 0; i < count; ++i) {
    const auto begin = map.keysyms.begin() + static_cast<ptrdiff_t>(i * map.per_keycode);
    const uint8_t keycode = static_cast<uint8_t>(map.min_keycode + i);
    if (originals_.contains(keycode) ||
        std::all_of(begin, begin + map.per_keycode, [](uint32_t s) { return s == 0; })) {
      map.spare.push_back(keycode);
    }
  }
}

std::vector<uint8_t> X11Events::text_keycodes(Keymap& map) {
  std::vector<uint8_t> keycodes = map.spare;
  if (map.per_keycode == 0) return keycodes;
  std::set<uint32_t> used = {kShiftL};
  for (char32_t code_point : text_) used.insert(keysym_of(code_point));
  xcb_connection_t* c = map.link->xcb();
  const auto pressed = x11_reply(xcb_query_keymap_reply, c, xcb_query_keymap(c));
  const size_t count = map.keysyms.size() / map.per_keycode;
  // From the top, where the keys an application least often needs lie.
  for (size_t i = count; i-- > 0;) {
    const uint8_t keycode = static_cast<uint8_t>(map.min_keycode + i);
    if (map.modifiers.contains(keycode) || originals_.contains(keycode) ||
        (pressed && (pressed->keys[keycode / 8] & (1u << (keycode % 8))) != 0)) {
      continue;
    }
    std::optional<uint32_t> only;
    bool one_level = true;
    for (size_t level = 0; level < map.per_keycode; ++level) {
      const uint32_t keysym = map.keysyms[i * map.per_keycode + level];
      if (keysym == 0) continue;
      if (only && *only != keysym) one_level = false;
      only = keysym;
    }
    // Only vendor keys (media, launchers): an application that reads a lent key with the map it
    // held before would do that key's work, and a navigation key would move the caret.
    if (only && one_level && *only >= kVendorKeysyms && *only <= kVendorKeysymsEnd &&
        !used.contains(*only)) {
      keycodes.push_back(keycode);
    }
  }
  return keycodes;
}

std::optional<uint8_t> X11Events::bind_spare(Keymap& map, uint32_t keysym) {
  if (auto found = bound_.find(keysym); found != bound_.end()) return found->second;
  for (uint8_t keycode : map.spare) {
    const bool used = std::any_of(bound_.begin(), bound_.end(),
                                  [&](const auto& b) { return b.second == keycode; });
    if (!used) {
      bind(map, {{keycode, keysym}});
      return keycode;
    }
  }
  return std::nullopt;
}

void X11Events::bind_batch(Keymap& map) {
  if (text_keycodes_.empty()) return;
  await_reading(map);
  std::vector<uint32_t> wanted;
  for (size_t i = typed_; i < text_.size() && wanted.size() < text_keycodes_.size(); ++i) {
    const uint32_t keysym = keysym_of(text_[i]);
    if (!find_key(map, keysym) && std::find(wanted.begin(), wanted.end(), keysym) == wanted.end())
      wanted.push_back(keysym);
  }
  std::vector<std::pair<uint8_t, uint32_t>> keys;
  for (size_t i = 0; i < wanted.size(); ++i) keys.emplace_back(text_keycodes_[i], wanted[i]);
  bind(map, keys);
  if (typed_ > 0 && !keys.empty()) {
    // An application that fetched keys while these changes were under way may have been told of
    // later ones in a notice it had already answered: once the server has made them all, the same
    // changes again make it fetch each key afresh.
    xcb_connection_t* c = map.link->xcb();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::this_thread::sleep_for(kSpareSettle);
    bind(map, keys);
  }
  xcb_flush(map.link->xcb());
  // An application reads key events in batches and names their keys with the map it had when it
  // read them: a key rebound while its application holds keys of the old map unread would type the
  // old character. The first batch binds keys no character of this text has used; later ones only
  // come for texts with more characters off the map than there are keycodes to lend.
  if (typed_ > 0) std::this_thread::sleep_for(kRebindSettle);
}

void X11Events::release_spares(Keymap& map) {
  if (originals_.empty()) return;
  await_reading(map);
  write_keys(map, std::move(originals_));
  originals_.clear();
  bound_.clear();
  find_spare(map);
  xcb_flush(map.link->xcb());
}

std::optional<xcb_window_t> X11Events::pinged_window(X11Link& link) {
  xcb_connection_t* c = link.xcb();
  const auto focus = x11_reply(xcb_get_input_focus_reply, c, xcb_get_input_focus(c));
  if (!focus) return std::nullopt;
  // The focus may be a window inside the application's top-level one, which holds its protocols.
  xcb_window_t window = focus->focus;
  while (window != XCB_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT && window != link.root()) {
    const std::vector<uint32_t> protocols = cardinals(link, window, "WM_PROTOCOLS", XCB_ATOM_ATOM);
    if (!protocols.empty()) {
      const bool pings = std::find(protocols.begin(), protocols.end(), link.atom("_NET_WM_PING")) !=
                         protocols.end();
      return pings ? std::optional(window) : std::nullopt;
    }
    const auto tree = x11_reply(xcb_query_tree_reply, c, xcb_query_tree(c, window));
    if (!tree) break;
    window = tree->parent;
  }
  return std::nullopt;
}

void X11Events::await_reading(Keymap& map) {
  if (!std::exchange(unread_, false)) return;
  X11Link& link = *map.link;
  const std::optional<xcb_window_t> window = pinged_window(link);
  if (!window) {
    std::this_thread::sleep_until(last_typed_ + kSpareSettle);
    return;
  }
  // The answer goes to the root, to those that watch its children (nothing else selects events
  // on the root through this link). The application reads its events in order: it answers once it
  // has read the keys sent before the ping.
  xcb_connection_t* c = link.xcb();
  const uint32_t watch = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, none = 0;
  xcb_change_window_attributes(c, link.root(), XCB_CW_EVENT_MASK, &watch);
  const xcb_atom_t protocols = link.atom("WM_PROTOCOLS"), ping = link.atom("_NET_WM_PING");
  const uint32_t stamp = kPingTag | (++pings_ & 0xffff);
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = *window;
  message.type = protocols;
  message.data.data32[0] = ping;
  message.data.data32[1] = stamp;
  message.data.data32[2] = *window;
  xcb_send_event(c, 0, *window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  xcb_flush(c);
  const auto deadline = std::chrono::steady_clock::now() + kApplicationWait;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < deadline && !link.broken()) {
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (event == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_CLIENT_MESSAGE) {
      const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event);
      answered = answer->window == link.root() && answer->type == protocols &&
                 answer->data.data32[0] == ping && answer->data.data32[1] == stamp &&
                 answer->data.data32[2] == *window;
    } else if (type == XCB_MAPPING_NOTIFY &&
               reinterpret_cast<xcb_mapping_notify_event_t*>(event)->request ==
                   XCB_MAPPING_KEYBOARD) {
      map_changed_ = true;
    }
    std::free(event);
  }
  xcb_change_window_attributes(c, link.root(), XCB_CW_EVENT_MASK, &none);
}

void X11Events::fake_key(X11Link& link, uint8_t keycode, bool down) {
  xcb_test_fake_input(link.xcb(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                      XCB_WINDOW_NONE, 0, 0, 0);
}

void X11Events::type_character(Keymap& map, char32_t code_point) {
  const uint32_t keysym = keysym_of(code_point);
  X11Link& link = *map.link;
  if (auto key = find_key(map, keysym)) {
    const auto shift = key->second ? find_key(map, kShiftL) : std::nullopt;
    if (shift) fake_key(link, shift->first, true);
    fake_key(link, key->first, true);
    fake_key(link, key->first, false);
    if (shift) fake_key(link, shift->first, false);
  } else {
    if (!bound_.contains(keysym)) bind_batch(map);
    if (auto found = bound_.find(keysym); found != bound_.end()) {
      fake_key(link, found->second, true);
      fake_key(link, found->second, false);
      last_typed_ = std::chrono::steady_clock::now();
      unread_ = true;
    }
  }
  if (typed_ < text_.size()) ++typed_;
}

void X11Events::begin_text(std::u16string_view whole) {
  std::lock_guard lock(mutex_);
  text_ = code_points(whole);
  typed_ = 0;
  const std::shared_ptr<X11Link> link = live_link();
  if (!link) return;
  Keymap& map = keymap(link);
  for (uint8_t keycode : held_modifiers_) fake_key(*link, keycode, false);
  text_keycodes_ = text_keycodes(map);
  bind_batch(map);
}

void X11Events::end_text() {
  std::lock_guard lock(mutex_);
  text_.clear();
  text_keycodes_.clear();
  typed_ = 0;
  const std::shared_ptr<X11Link> link = live_link();
  if (!link) return;
  Keymap& map = keymap(link);
  release_spares(map);
  for (uint8_t keycode : held_modifiers_) fake_key(*link, keycode, true);
  xcb_flush(link->xcb());
}

void X11Events::post(const std::shared_ptr<X11Link>& shared, const Action& action,
                     const std::optional<std::u16string>& unicode) {
  std::lock_guard lock(mutex_);
  X11Link& link = *shared;
  if (link.broken()) return;
  xcb_connection_t* c = link.xcb();
  if (const auto* motion = std::get_if<Motion>(&action)) {
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, link.root(),
                        static_cast<int16_t>(motion->x), static_cast<int16_t>(motion->y), 0);
  } else if (const auto* button = std::get_if<Button>(&action)) {
    // The press or release happens at the event's point.
    const auto pointer = x11_reply(xcb_query_pointer_reply, c, xcb_query_pointer(c, link.root()));
    if (!pointer || pointer->root_x != button->x || pointer->root_y != button->y) {
      xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, link.root(),
                          static_cast<int16_t>(button->x), static_cast<int16_t>(button->y), 0);
    }
    xcb_test_fake_input(c, button->down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button->button,
                        XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    // Done once the pointer's state shows it. A window manager's synchronous grab of the press
    // (click to focus) freezes the pointer until it replays the press, holding the release back
    // but not the keys: keys posted next would reach the window before the click, with the button
    // still held.
    const uint16_t mask = static_cast<uint16_t>(XCB_BUTTON_MASK_1 << (button->button - 1));
    const auto deadline = std::chrono::steady_clock::now() + kButtonSettle;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto now = x11_reply(xcb_query_pointer_reply, c, xcb_query_pointer(c, link.root()));
      if (!now || ((now->mask & mask) != 0) == button->down) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else if (const auto* key = std::get_if<Key>(&action)) {
    Keymap& map = keymap(shared);
    if (unicode) {
      // The key-down types the characters; its key-up has nothing left to do.
      if (key->down) {
        for (char32_t code_point : code_points(*unicode)) type_character(map, code_point);
      }
    } else {
      std::optional<uint8_t> keycode;
      if (auto found = find_key(map, key->keysym)) keycode = found->first;
      if (!keycode) keycode = bind_spare(map, key->keysym);
      if (!keycode) return;
      fake_key(link, *keycode, key->down);
      if (is_modifier(key->keysym)) {
        if (key->down) {
          held_modifiers_.insert(*keycode);
        } else {
          held_modifiers_.erase(*keycode);
        }
      }
    }
  } else {
    const auto& wheel = std::get<Wheel>(action);
    const auto clicks = [&](int32_t delta, uint8_t positive, uint8_t negative) {
      const uint8_t button = delta > 0 ? positive : negative;
      const int64_t count = std::min<int64_t>(std::abs(int64_t{delta}), kMaxWheelClicks);
      for (int64_t i = 0; i < count; ++i) {
        xcb_test_fake_input(c, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0,
                            0);
        xcb_test_fake_input(c, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0,
                            0);
      }
    };
    // Positive lines scroll up, positive columns left, as on the platform.
    clicks(wheel.lines, 4, 5);
    clicks(wheel.columns, 6, 7);
  }
  xcb_flush(c);
}

}  // namespace tessavant::computer_use
