// SimulatedAccessibility: the accessibility service of the simulated desktop. It answers from the
// desktop's applications and the elements of their windows and menu bars, always with their
// present state.
//
// An application's "AXWindows" are its windows that have an element, front to back; its
// "AXFocusedWindow" and "AXMenuBar" come from its fixture entry. A window's "AXPosition" and
// "AXSize" are its bounds. An element that does not answer fails each message with -25204 after
// sleeping, on the clock, for the messaging timeout set on it, else on its application's element,
// else 6 s; an element that is gone, or no longer in the desktop, fails with -25202 at once, as
// does an application that is not running.
//
// An offered action that is performed is journaled, {"what":"perform","pid","path","action"}, and
// returns the element's scripted result (0 unless its "results" say otherwise); a settable
// attribute that is set changes and is journaled, {"what":"set","pid","path","attribute",
// "value"}. "path" is the element's path below its window or menu bar ("w8131.0", "m.2"), null
// for an element outside them.
#pragma once

#include <map>
#include <mutex>

#include "main/platform/accessibility.h"
#include "main/platform/clock.h"
#include "main/simulated/desktop.h"
#include "main/simulated/journal.h"

namespace tessavant::computer_use {

class SimulatedAccessibility final : public Accessibility {
 public:
  SimulatedAccessibility(Desktop& desktop, Clock& clock, Journal& journal)
      : desktop_(desktop), clock_(clock), journal_(journal) {}

  AxElement application(int32_t pid) override;
  AxCode set_messaging_timeout(const AxElement& element, double seconds) override;
  quom::Result<std::vector<AxAnswer>, AxCode> copy_multiple(
      const AxElement& element, const std::vector<std::string>& names) override;
  quom::Result<AxValue, AxCode> copy(const AxElement& element, const std::string& name) override;
  quom::Result<bool, AxCode> is_settable(const AxElement& element,
                                         const std::string& name) override;
  quom::Result<std::vector<std::string>, AxCode> action_names(const AxElement& element) override;
  AxCode perform(const AxElement& element, const std::string& action) override;
  AxCode set(const AxElement& element, const std::string& name, const AxValue& value) override;
  quom::Result<uint32_t, AxCode> window_number(const AxElement& element) override;

  // Defined in accessibility.cc.
  class Element;
  struct Reached;

 private:
  // Runs `answer(Reached&)` → Result<T, AxCode> under the desktop's lock when the element answers;
  // otherwise fails as the element does, sleeping outside the lock.
  template <class T, class F>
  quom::Result<T, AxCode> message(const AxElement& element, F answer);
  double timeout_of(const Element& element);

  Desktop& desktop_;
  Clock& clock_;
  Journal& journal_;
  std::mutex mutex_;  // the timeouts
  std::map<int32_t, double> application_timeouts_;
};

}  // namespace tessavant::computer_use
