#include "main/simulated/accessibility.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/panic.h"

namespace tessavant::computer_use {

namespace {

constexpr double kDefaultTimeout = 6;
constexpr AxCode kAxIllegalArgument = -25201;

// A value made by a message that has nothing to give back.
struct Done {};

}  // namespace

class SimulatedAccessibility::Element final : public AxElement::Handle {
 public:
  // No node: the application's own element.
  Element(int32_t pid, const std::shared_ptr<AxNode>& node)
      : pid(pid), application(node == nullptr), node(node) {}

  bool refers_to_same(const Handle& other) const override {
    const auto* element = dynamic_cast<const Element*>(&other);
    return element && pid == element->pid && application == element->application &&
           !node.owner_before(element->node) && !element->node.owner_before(node);
  }

  const int32_t pid;
  const bool application;
  // Weak, so that an element removed from the desktop is gone for its references too.
  const std::weak_ptr<AxNode> node;
  // Guarded by the service's mutex.
  mutable std::optional<double> timeout;
};

// What a message reached, under the desktop's lock.
struct SimulatedAccessibility::Reached {
  Desktop::State& state;
  const Desktop::Application& app;
  AxNode* node;  // none: the application's element
};

namespace {

using Element = SimulatedAccessibility::Element;
using Reached = SimulatedAccessibility::Reached;

const Element& own(const AxElement& element) {
  const auto* ours = dynamic_cast<const Element*>(&element.handle());
  QUOM_CHECK(ours != nullptr);
  return *ours;
}

AxElement element_of(int32_t pid, const std::shared_ptr<AxNode>& node) {
  return AxElement(std::make_shared<Element>(pid, node));
}

std::vector<AxElement> simulated_elements_of(int32_t pid,
                                             const std::vector<std::shared_ptr<AxNode>>& nodes) {
  std::vector<AxElement> out;
  out.reserve(nodes.size());
  for (const auto& node : nodes) out.push_back(element_of(pid, node));
  return out;
}

// The window whose element `node` is, if any.
const Desktop::Window* window_of(const Desktop::State& state, const AxNode& node) {
  const auto found = std::find_if(state.windows.begin(), state.windows.end(),
                                  [&](const Desktop::Window& w) { return w.ax.get() == &node; });
  return found == state.windows.end() ? nullptr : &*found;
}

quom::Result<AxValue, AxCode> read_application(const Reached& r, std::string_view name) {
  const int32_t pid = r.app.pid;
  const auto owned = [&](const Desktop::Window& w) { return w.owner_pid == pid && w.ax; };
  if (name == "AXRole") return AxValue(std::string("AXApplication"));
  if (name == "AXTitle" && r.app.name) return AxValue(*r.app.name);
  if (name == "AXWindows") {
    std::vector<AxElement> windows;
    for (auto w = r.state.windows.rbegin(); w != r.state.windows.rend(); ++w) {
      if (owned(*w)) windows.push_back(element_of(pid, w->ax));
    }
    return AxValue(std::move(windows));
  }
  if (name == "AXFocusedWindow" && r.app.focused_window) {
    for (const Desktop::Window& w : r.state.windows) {
      if (owned(w) && w.number == *r.app.focused_window) return AxValue(element_of(pid, w.ax));
    }
  }
  if (name == "AXMenuBar" && r.app.menubar) return AxValue(element_of(pid, r.app.menubar));
  return quom::err(kAxNoValue);
}

quom::Result<AxValue, AxCode> read_visible(
    const Reached& r, const std::optional<std::vector<AxNode::Visible>>& list) {
  if (!list) return quom::err(kAxNoValue);
  std::vector<AxElement> out;
  for (const AxNode::Visible& visible : *list) {
    const std::shared_ptr<AxNode>* node = std::get_if<std::shared_ptr<AxNode>>(&visible);
    out.push_back(
        element_of(r.app.pid, node ? *node : r.node->children[std::get<size_t>(visible)]));
  }
  return AxValue(std::move(out));
}

quom::Result<AxValue, AxCode> read(const Reached& r, std::string_view name) {
  if (!r.node) return read_application(r, name);
  const AxNode& node = *r.node;
  if (const auto error = node.errors.find(name); error != node.errors.end())
    return quom::err(error->second);
  if (name == "AXChildren") return AxValue(simulated_elements_of(r.app.pid, node.children));
  if (name == "AXVisibleRows") return read_visible(r, node.visible_rows);
  if (name == "AXVisibleChildren") return read_visible(r, node.visible_children);
  if (const Desktop::Window* window = window_of(r.state, node)) {
    const Rect& b = window->bounds;
    if (name == "AXPosition") return AxValue(Point{b.x, b.y});
    if (name == "AXSize") return AxValue(AxSize{b.width, b.height});
  }
  const auto found = node.attributes.find(name);
  if (found == node.attributes.end()) return quom::err(kAxNoValue);
  return std::visit([](const auto& v) { return AxValue(v); }, found->second);
}

// The model's form of a value that is set; none for kinds an attribute cannot hold.
std::optional<AxNode::Value> stored(const AxValue& value) {
  return std::visit(
      [](const auto& v) -> std::optional<AxNode::Value> {
        if constexpr (std::is_constructible_v<AxNode::Value, decltype(v)>) {
          return AxNode::Value(v);
        } else {
          return std::nullopt;
        }
      },
      value);
}

// Where `target` stands below `node`, whose path is `path`.
std::optional<std::string> path_below(const AxNode& node, const AxNode& target, std::string path) {
  if (&node == &target) return path;
  for (size_t i = 0; i < node.children.size(); ++i) {
    if (auto found = path_below(*node.children[i], target, path + "." + std::to_string(i)))
      return found;
  }
  return std::nullopt;
}

nlohmann::json path_of(const Reached& r, const AxNode& node) {
  for (const Desktop::Window& w : r.state.windows) {
    if (w.owner_pid != r.app.pid || !w.ax) continue;
    if (auto path = path_below(*w.ax, node, "w" + std::to_string(w.number))) return *path;
  }
  if (r.app.menubar) {
    if (auto path = path_below(*r.app.menubar, node, "m")) return *path;
  }
  return nullptr;
}

nlohmann::json value_json(const AxNode::Value& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, AxNumber>) {
          return std::visit([](auto n) { return nlohmann::json(n); }, v.value);
        } else if constexpr (std::is_same_v<T, Point>) {
          return {{"x", v.x}, {"y", v.y}};
        } else if constexpr (std::is_same_v<T, AxSize>) {
          return {{"width", v.width}, {"height", v.height}};
        } else {
          return {{"location", v.location}, {"length", v.length}};
        }
      },
      value);
}

}  // namespace

template <class T, class F>
quom::Result<T, AxCode> SimulatedAccessibility::message(const AxElement& element, F answer) {
  const Element& target = own(element);
  using Answer = quom::Result<T, AxCode>;
  std::optional<Answer> answered =
      desktop_.with([&](Desktop::State& state) -> std::optional<Answer> {
        const auto app =
            std::find_if(state.applications.begin(), state.applications.end(),
                         [&](const Desktop::Application& a) { return a.pid == target.pid; });
        if (app == state.applications.end()) return Answer(quom::err(kAxInvalidElement));
        std::shared_ptr<AxNode> node;
        if (!target.application) {
          node = target.node.lock();
          if (!node || node->gone) return Answer(quom::err(kAxInvalidElement));
          if (!node->answers) return std::nullopt;
        }
        Reached reached{state, *app, node.get()};
        return Answer(answer(reached));
      });
  if (answered) return std::move(*answered);
  clock_.sleep(timeout_of(target));
  return quom::err(kAxCannotComplete);
}

double SimulatedAccessibility::timeout_of(const Element& element) {
  std::lock_guard lock(mutex_);
  if (element.timeout) return *element.timeout;
  const auto found = application_timeouts_.find(element.pid);
  return found == application_timeouts_.end() ? kDefaultTimeout : found->second;
}

AxElement SimulatedAccessibility::application(int32_t pid) {
  return element_of(pid, nullptr);
}

AxCode SimulatedAccessibility::set_messaging_timeout(const AxElement& element, double seconds) {
  const Element& target = own(element);
  std::lock_guard lock(mutex_);
  if (target.application) {
    application_timeouts_[target.pid] = seconds;
  } else {
    target.timeout = seconds;
  }
  return kAxSuccess;
}

quom::Result<std::vector<AxAnswer>, AxCode> SimulatedAccessibility::copy_multiple(
    const AxElement& element, const std::vector<std::string>& names) {
  return message<std::vector<AxAnswer>>(element, [&](const Reached& r) {
    std::vector<AxAnswer> answers;
    for (const std::string& name : names) {
      auto value = read(r, name);
      answers.push_back(value.ok() ? AxAnswer(std::move(value).value()) : AxAnswer(value.error()));
    }
    return answers;
  });
}

quom::Result<AxValue, AxCode> SimulatedAccessibility::copy(const AxElement& element,
                                                           const std::string& name) {
  return message<AxValue>(element, [&](const Reached& r) { return read(r, name); });
}

quom::Result<bool, AxCode> SimulatedAccessibility::is_settable(const AxElement& element,
                                                               const std::string& name) {
  return message<bool>(element,
                       [&](const Reached& r) { return r.node && r.node->settable.contains(name); });
}

quom::Result<std::vector<std::string>, AxCode> SimulatedAccessibility::action_names(
    const AxElement& element) {
  return message<std::vector<std::string>>(element, [](const Reached& r) {
    return r.node ? r.node->actions : std::vector<std::string>();
  });
}

AxCode SimulatedAccessibility::perform(const AxElement& element, const std::string& action) {
  const auto done = message<Done>(element, [&](const Reached& r) -> quom::Result<Done, AxCode> {
    const std::vector<std::string>* offered = r.node ? &r.node->actions : nullptr;
    if (!offered || std::find(offered->begin(), offered->end(), action) == offered->end())
      return quom::err(kAxActionUnsupported);
    journal_.record({{"what", "perform"},
                     {"pid", r.app.pid},
                     {"path", path_of(r, *r.node)},
                     {"action", action}});
    const auto scripted = r.node->results.find(action);
    if (scripted != r.node->results.end() && scripted->second != kAxSuccess)
      return quom::err(scripted->second);
    return Done{};
  });
  return done.ok() ? kAxSuccess : done.error();
}

AxCode SimulatedAccessibility::set(const AxElement& element, const std::string& name,
                                   const AxValue& value) {
  const auto done = message<Done>(element, [&](const Reached& r) -> quom::Result<Done, AxCode> {
    if (!r.node || !r.node->settable.contains(name)) return quom::err(kAxAttributeUnsupported);
    if (const auto error = r.node->errors.find(name); error != r.node->errors.end())
      return quom::err(error->second);
    auto model = stored(value);
    if (!model) return quom::err(kAxIllegalArgument);
    journal_.record({{"what", "set"},
                     {"pid", r.app.pid},
                     {"path", path_of(r, *r.node)},
                     {"attribute", name},
                     {"value", value_json(*model)}});
    r.node->attributes[name] = std::move(*model);
    return Done{};
  });
  return done.ok() ? kAxSuccess : done.error();
}

quom::Result<uint32_t, AxCode> SimulatedAccessibility::window_number(const AxElement& element) {
  return message<uint32_t>(element, [](const Reached& r) -> quom::Result<uint32_t, AxCode> {
    const Desktop::Window* window = r.node ? window_of(r.state, *r.node) : nullptr;
    if (!window) return quom::err(kAxFailure);
    return window->number;
  });
}

}  // namespace tessavant::computer_use
