// X11Events: the event system of an X display, through XTEST. The pointer moves and clicks at root
// pixels (a global point a pixel), a button event done once the server shows the button in its
// new state; keys go by keysym through the server's core keyboard map; text goes character by
// character, each on the key that has its keysym at level 1 or 2, else on a keycode bound to it for
// the text: a spare one (no keysym), else one lent by a one-level media or launcher key that no
// modifier and no character of the text uses. All the text's characters off the map are bound
// before its first, as far as there are keycodes: an application names a key with the map it holds
// when it reads the event, so a key rebound while its events are unread would type another
// character. Keys are rebound, and the map put back, once the application with the focus has
// answered a ping sent after the keys typed on them (EWMH's _NET_WM_PING), or a short while
// after them when it takes no pings.
//
// X events carry the modifier keys really held and toolkits count clicks by time and distance, so
// the flags and the click state set on an event change nothing. Without a display, no event is
// made. Calls come from one request at a time (the posting lock); the state is locked regardless.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include "main/platform/events.h"
#include "main/x11/connection.h"

namespace tessavant::computer_use {

class X11Events final : public Events {
 public:
  explicit X11Events(X11Connection& connection) : connection_(connection) {}

  std::optional<Point> current_location() override;
  std::unique_ptr<Event> mouse(MouseEventType type, Point point, uint32_t button) override;
  std::unique_ptr<Event> keyboard(uint16_t code, bool down) override;
  std::unique_ptr<Event> scroll_lines(int32_t wheel1, int32_t wheel2) override;
  // Releases the modifier keys earlier key events hold (text carries no flags) and binds spare
  // keycodes for the text's first characters that the map lacks; end_text() puts the map back
  // and presses the modifiers again.
  void begin_text(std::u16string_view whole) override;
  void end_text() override;

  // What a made event does when posted, in root pixels.
  struct Motion {
    int32_t x, y;
  };
  struct Button {
    uint8_t button;
    bool down;
    int32_t x, y;
  };
  struct Key {
    uint32_t keysym;
    bool down;
  };
  struct Wheel {
    int32_t lines, columns;
  };
  using Action = std::variant<Motion, Button, Key, Wheel>;
  // Carries out `action` on `link`; for a key with `unicode`, types those characters instead.
  void post(const std::shared_ptr<X11Link>& link, const Action& action,
            const std::optional<std::u16string>& unicode);

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;
  // The core keyboard map of one link.
  struct Keymap {
    std::shared_ptr<X11Link> link;
    uint8_t min_keycode = 0;
    uint8_t per_keycode = 0;
    std::vector<uint32_t> keysyms;
    // Keycodes with no keysym at all, or bound by this object, in order.
    std::vector<uint8_t> spare;
    // Keycodes in the modifier map.
    std::set<uint8_t> modifiers;
  };

  std::shared_ptr<X11Link> live_link();
  // The map of `link`, read again after a MappingNotify. REQUIRES: mutex_ held.
  Keymap& keymap(const std::shared_ptr<X11Link>& link);
  // The keycode with `keysym` at level 1 (shift false) or 2 (shift true), keycodes bound by this
  // object left out. REQUIRES: mutex_ held.
  std::optional<std::pair<uint8_t, bool>> find_key(Keymap& map, uint32_t keysym);
  // The keycode for a keysym the map lacks: bound now on a spare keycode, when one is free.
  std::optional<uint8_t> bind_spare(Keymap& map, uint32_t keysym);
  // Binds each keycode to its keysym at every level; keeps what it held before, to put back.
  void bind(Keymap& map, const std::vector<std::pair<uint8_t, uint32_t>>& keys);
  // The spare keycodes of `map`: those with no keysym, and those bound by this object.
  void find_spare(Keymap& map);
  // Writes each keycode's keysyms, a request for each run of adjacent keycodes.
  void write_keys(Keymap& map, std::map<uint8_t, std::vector<uint32_t>> keys);
  // The keycodes the text's characters off the map may be bound to: the spare ones first, then
  // those lent by one-level media and launcher keys no modifier, no held key and no character of
  // the text uses.
  std::vector<uint8_t> text_keycodes(Keymap& map);
  // Binds the spare keycodes to the next distinct keysyms of the text the map lacks, after
  // the characters typed with them can have been read.
  void bind_batch(Keymap& map);
  void release_spares(Keymap& map);
  // Returns once the application with the keyboard focus has read the keys typed on bound
  // keycodes: when it answers a ping sent after them, at most kApplicationWait; an application
  // that takes no pings is given kSpareSettle after the last of them. REQUIRES: mutex_ held.
  void await_reading(Keymap& map);
  // The window of the focus (or the one above it) that takes _NET_WM_PING; none when there is none.
  std::optional<xcb_window_t> pinged_window(X11Link& link);
  void type_character(Keymap& map, char32_t code_point);
  void fake_key(X11Link& link, uint8_t keycode, bool down);

  X11Connection& connection_;
  std::mutex mutex_;
  Keymap keymap_;
  // Keycodes bound, by keysym, and when a character was last typed with one.
  std::map<uint32_t, uint8_t> bound_;
  // What each keycode bound held before.
  std::map<uint8_t, std::vector<uint32_t>> originals_;
  // The keycodes the current text may bind.
  std::vector<uint8_t> text_keycodes_;
  SteadyTime last_typed_{};
  // Keys were typed on bound keycodes since the application last showed it had read them.
  bool unread_ = false;
  // A keyboard MappingNotify was taken off the link while waiting for a ping's answer.
  bool map_changed_ = false;
  // The pings sent, telling their answers apart.
  uint32_t pings_ = 0;
  // The text's code points, and how many of them have been typed.
  std::vector<char32_t> text_;
  size_t typed_ = 0;
  // Modifier keycodes pressed by key events and not yet released.
  std::set<uint8_t> held_modifiers_;
};

}  // namespace tessavant::computer_use
