// X11Accessibility: the accessibility service of an X desktop, the applications' objects on the
// accessibility bus (AT-SPI 2 over D-Bus), read through GDBus. The bus's address comes from
// org.a11y.Bus on the user bus; an element is a (bus name, object path) pair.
//
// Every call carries its element's messaging timeout: a call that times out gives
// kAxCannotComplete, an unknown bus name or object kAxInvalidElement, a missing interface or
// method kAxAttributeUnsupported, any other error kAxFailure. Calls may run at once on any
// thread: GDBus's synchronous calls are thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/platform/accessibility.h"
#include "main/x11/connection.h"

using GDBusConnection = struct _GDBusConnection;

namespace tessavant::computer_use {

class X11Accessibility final : public Accessibility {
 public:
  // `display` gives the window numbers (the window manager's clients).
  explicit X11Accessibility(X11Connection& display);
  ~X11Accessibility() override;

  // Accessibility's operations: every desktop's service declares them so (SimulatedAccessibility
  // too).
  //
  // The registry's child whose bus connection belongs to `pid`; when none, an element every call
  // answers with kAxInvalidElement.
  AxElement application(int32_t pid) override;
  AxCode set_messaging_timeout(const AxElement& element, double seconds) override;
  quom::Result<std::vector<AxAnswer>, AxCode> copy_multiple(
      const AxElement& element, const std::vector<std::string>& names) override;
  // All elements' calls are sent at once, in two rounds (those their roles and interfaces decide
  // come second).
  std::vector<quom::Result<std::vector<AxAnswer>, AxCode>> copy_multiple_each(
      const std::vector<AxElement>& elements, const std::vector<std::string>& names) override;
  quom::Result<AxValue, AxCode> copy(const AxElement& element, const std::string& name) override;
  quom::Result<bool, AxCode> is_settable(const AxElement& element,
                                         const std::string& name) override;
  // "click", "press", "activate" and "toggle" (in any case) are AXPress; others "AX" and their
  // words capitalised.
  quom::Result<std::vector<std::string>, AxCode> action_names(const AxElement& element) override;
  AxCode perform(const AxElement& element, const std::string& action) override;
  AxCode set(const AxElement& element, const std::string& name, const AxValue& value) override;
  // The client of the element's process whose frame is the element's extents within 2 px, ties
  // broken by title; for a toolkit that knows no screen position (its window at the origin), the
  // client with the element's title, else the process's only client; 0 when none.
  quom::Result<uint32_t, AxCode> window_number(const AxElement& element) override;

  // The accessibility bus answers now (within half a second).
  bool bus_answers();

  struct Element;

 private:
  // The accessibility bus, connected afresh when there is none or it closed; null when it cannot
  // be reached.
  GDBusConnection* bus();

  X11Connection& display_;
  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;
  bool connected_once_ = false;
  // Connections that closed (the bus went away).
  std::vector<GDBusConnection*> closed_;
};

}  // namespace tessavant::computer_use
