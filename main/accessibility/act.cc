#include "main/accessibility/act.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "main/accessibility/describe.h"
#include "main/accessibility/locate.h"
#include "main/accessibility/ref.h"
#include "main/accessibility/roles.h"
#include "main/unicode.h"

namespace tessavant::computer_use {
namespace {

using Done = quom::Result<void, Failure>;

const AxValue kTrue = AxNumber{true};

// The element an action works on, as it is now.
struct Subject {
  Accessibility& ax;
  const AxElement& element;
  const std::string& ref;
  int32_t pid;
  const Attributes& read;
  const std::string& role;  // the short role
  bool disabled;            // the element reports itself disabled

  bool settable(const std::string& attribute) const {
    return ax.is_settable(element, attribute).value_or(false);
  }
  // `check`, where a refusal of a disabled element says so: the agent can tell why.
  Done checked(AxCode code, std::string_view phrase) const {
    if (disabled && code != kAxSuccess && code != kAxCannotComplete && code != kAxInvalidElement)
      return quom::err(Failure{fmt::format("Could not {}: the element is disabled.", phrase)});
    return check(code, phrase);
  }
};

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Done press(const Subject& t) {
  const std::vector<std::string> names = action_names(t.ax, t.element);
  for (const char* action : {"AXPress", "AXPick"}) {
    if (contains(names, action))
      return t.checked(t.ax.perform(t.element, action), fmt::format("press {}", t.ref));
  }
  if (t.settable("AXSelected"))
    return t.checked(t.ax.set(t.element, "AXSelected", kTrue), fmt::format("select {}", t.ref));
  return quom::err(Failure{
      fmt::format("The {} {} cannot be pressed (it offers {}); click() it instead.", t.role, t.ref,
                  names.empty() ? "nothing" : fmt::format("{}", fmt::join(names, ", ")))});
}

Done focus(const Subject& t, Workspace& workspace) {
  if (text_of(t.read, "AXRole") == "AXWindow") {
    // A window that will not be raised or made main still comes to the front with its application.
    t.ax.perform(t.element, "AXRaise");
    t.ax.set(t.element, "AXMain", kTrue);
    workspace.activate(t.pid);
    return {};
  }
  return t.checked(t.ax.set(t.element, "AXFocused", kTrue), fmt::format("focus {}", t.ref));
}

Done set_value(const Subject& t, const std::optional<std::string>& value) {
  if (!t.settable("AXValue")) {
    return quom::err(Failure{fmt::format(
        "The {} {} does not take a value; focus() or click() it and type().", t.role, t.ref)});
  }
  return t.checked(t.ax.set(t.element, "AXValue", AxValue(value.value_or(""))),
                   fmt::format("set the value of {}", t.ref));
}

Done select(const Subject& t, const std::optional<Selection>& selection) {
  if (!selection) return quom::err(Failure{"select names the text to select."});
  const std::string* text = text_in(t.read, "AXValue");
  // A secure field's text is never searched: the messages would tell what it holds.
  const bool secure = text_of(t.read, "AXSubrole") == "AXSecureTextField";
  if (!text || secure || !t.settable("AXSelectedTextRange")) {
    return quom::err(Failure{fmt::format(
        "The {} {} has no text to select; click() and drag() over it instead.", t.role, t.ref)});
  }
  const AxRange range =
      QUOM_TRY(locate(*selection, *text, fmt::format("the {} {}", t.role, t.ref)));
  QUOM_TRY(t.checked(t.ax.set(t.element, "AXFocused", kTrue), fmt::format("focus {}", t.ref)));
  return t.checked(t.ax.set(t.element, "AXSelectedTextRange", range),
                   fmt::format("select text in {}", t.ref));
}

Done extra_action(const Subject& t, const std::string& action) {
  const std::vector<std::string> names = action_names(t.ax, t.element);
  for (const std::string& name : names) {
    if (name.starts_with("AX") && lowercase(name.substr(2)) == action)
      return t.checked(t.ax.perform(t.element, name), fmt::format("{} {}", action, t.ref));
  }
  const std::vector<std::string> extras = extra(names);
  if (extras.empty())
    return quom::err(Failure{fmt::format("The {} {} cannot {}.", t.role, t.ref, action)});
  return quom::err(Failure{fmt::format("The {} {} cannot {}; it can {}.", t.role, t.ref, action,
                                       fmt::join(extras, ", "))});
}

}  // namespace

Done act(Accessibility& ax, Workspace& workspace, const Action& a) {
  const ElementRef ref = QUOM_TRY(parse_ref(a.ref));
  const AxElement element = QUOM_TRY(resolve(ax, ref, a.ref));
  const Attributes read = attributes(ax, element);
  const ElementRecord now = describe(read);
  if (a.role && nfc(*a.role) != nfc(now.role)) {
    return quom::err(Failure{fmt::format("The element {} is now a {}, not a {}; find it again.",
                                         a.ref, now.role, *a.role)});
  }
  if (a.name && !a.name->empty()) {
    std::string name = now.name;
    if (name.empty() && is_unnamed(now.role)) name = first_text(ax, element, 0).value_or("");
    if (nfc(name) != nfc(*a.name)) {
      return quom::err(
          Failure{fmt::format("The element {} is now {} \"{}\", not \"{}\"; find it again.", a.ref,
                              now.role, name, *a.name)});
    }
  }
  const Subject subject{ax, element, a.ref, ref.pid, read, now.role, !now.enabled};
  if (a.action == "press") return press(subject);
  if (a.action == "focus") return focus(subject, workspace);
  if (a.action == "setValue") return set_value(subject, a.value);
  if (a.action == "select") return select(subject, a.selection);
  return extra_action(subject, a.action);
}

Done check(AxCode code, std::string_view phrase) {
  switch (code) {
    case kAxSuccess:
      return {};
    case kAxCannotComplete:
      return quom::err(
          Failure{fmt::format("Could not {}: the application did not answer.", phrase)});
    case kAxInvalidElement:
      return quom::err(
          Failure{fmt::format("Could not {}: the element is gone; find it again.", phrase)});
    default:
      return quom::err(
          Failure{fmt::format("Could not {} (accessibility error {}).", phrase, code)});
  }
}

}  // namespace tessavant::computer_use
