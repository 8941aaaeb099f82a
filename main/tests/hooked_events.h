// HookedEvents: an event system that passes everything to another one, calling a hook inside each
// post (before the event reaches the inner system) and optionally unable to tell where the pointer
// is.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "main/platform/events.h"

namespace tessavant::computer_use::testing {

class HookedEvents final : public Events {
 public:
  explicit HookedEvents(Events& inner) : inner_(inner) {}

  std::optional<Point> current_location() override {
    if (no_location) return std::nullopt;
    return inner_.current_location();
  }
  std::unique_ptr<Event> mouse(MouseEventType type, Point point, uint32_t button) override {
    return wrap(inner_.mouse(type, point, button));
  }
  std::unique_ptr<Event> keyboard(uint16_t code, bool down) override {
    return wrap(inner_.keyboard(code, down));
  }
  std::unique_ptr<Event> scroll_lines(int32_t wheel1, int32_t wheel2) override {
    return wrap(inner_.scroll_lines(wheel1, wheel2));
  }

  // Set before use; called on the posting thread.
  std::function<void()> inside_post = [] {};
  bool no_location = false;

 private:
  class Hooked final : public Event {
   public:
    Hooked(std::unique_ptr<Event> inner, HookedEvents& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    void set_click_state(int64_t clicks) override { inner_->set_click_state(clicks); }
    void set_flags(EventFlags flags) override { inner_->set_flags(flags); }
    void set_unicode(std::u16string_view units) override { inner_->set_unicode(units); }
    void post() override {
      owner_.inside_post();
      inner_->post();
    }

   private:
    std::unique_ptr<Event> inner_;
    HookedEvents& owner_;
  };

  std::unique_ptr<Event> wrap(std::unique_ptr<Event> event) {
    if (!event) return nullptr;
    return std::make_unique<Hooked>(std::move(event), *this);
  }

  Events& inner_;
};

}  // namespace tessavant::computer_use::testing
