// The platform's event system: synthetic mouse, keyboard and scroll-wheel events, posted at the
// HID event tap, and the pointer position a fresh event reports.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "main/geometry.h"
#include "main/keys.h"

namespace tessavant::computer_use {

// The event system's mouse event types; the numbers are the platform's.
enum class MouseEventType : uint32_t {
  kLeftDown = 1,
  kLeftUp = 2,
  kRightDown = 3,
  kRightUp = 4,
  kMoved = 5,
  kLeftDragged = 6,
  kRightDragged = 7,
  kOtherDown = 25,
  kOtherUp = 26,
  kOtherDragged = 27,
};

// One created event, not yet posted.
class Event {
 public:
  virtual ~Event() = default;

  // The mouse event's click-state field (field number 1): 1 single, 2 double, ...
  virtual void set_click_state(int64_t clicks) = 0;
  virtual void set_flags(EventFlags flags) = 0;
  // The characters a keyboard event types, as UTF-16 code units.
  virtual void set_unicode(std::u16string_view units) = 0;
  // Posts the event at the HID event tap. Posting reports nothing.
  virtual void post() = 0;
};

// Each creating call gives none when the event system refuses to make the event. Any thread.
class Events {
 public:
  virtual ~Events() = default;

  // The location of a freshly made event: where the pointer is, in global points.
  virtual std::optional<Point> current_location() = 0;
  // `button` is the platform's button number: 0 left, 1 right, 2 the middle one.
  virtual std::unique_ptr<Event> mouse(MouseEventType type, Point point, uint32_t button) = 0;
  virtual std::unique_ptr<Event> keyboard(uint16_t code, bool down) = 0;
  // Line units, two wheels: `wheel1` vertical, `wheel2` horizontal, in the platform's signs.
  virtual std::unique_ptr<Event> scroll_lines(int32_t wheel1, int32_t wheel2) = 0;

  // Around the characters of one text step, `whole` its UTF-16 units: an event system that must
  // prepare keys for characters does so here. Nothing by default.
  virtual void begin_text(std::u16string_view whole) { (void)whole; }
  virtual void end_text() {}
};

}  // namespace tessavant::computer_use
