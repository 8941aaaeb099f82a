#include "main/accessibility/tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "main/accessibility/describe.h"
#include "main/accessibility/roles.h"
#include "main/unicode.h"

namespace tessavant::computer_use {
namespace {

constexpr int64_t kDepthLimit = 40;
// Lists of more children than this walk only their visible ones.
constexpr size_t kLongList = 50;

// Names compare in lower case and in one normalization form.
std::string folded(std::string_view text) {
  return nfc(lowercase(text));
}

class Walk {
 public:
  Walk(Accessibility& ax, int32_t pid, int64_t limit, Tree& out)
      : ax_(ax), pid_(pid), limit_(limit), out_(out) {}

  // Elements of one parent, walked in turn, their attributes read together first.
  struct Sibling {
    AxElement element;
    std::string path;
  };
  void elements(const std::vector<Sibling>& siblings, int64_t depth) {
    // Those past the limit are not read.
    const size_t room =
        static_cast<size_t>(std::max<int64_t>(0, limit_ - std::ssize(out_.elements)));
    std::vector<AxElement> read;
    for (size_t i = 0; i < siblings.size() && i < room; ++i) read.push_back(siblings[i].element);
    const std::vector<Attributes> attributes = attributes_of_each(ax_, read);
    for (size_t i = 0; i < siblings.size(); ++i) {
      element(siblings[i].element, i < attributes.size() ? attributes[i] : Attributes{},
              siblings[i].path, depth);
    }
  }

 private:
  void element(const AxElement& element, const Attributes& read, const std::string& path,
               int64_t depth) {
    std::vector<ElementRecord>& records = out_.elements;
    if (std::cmp_greater_equal(records.size(), limit_)) {
      out_.truncated = true;
      return;
    }
    ElementRecord record = describe(read);
    record.ref = fmt::format("{}/{}", pid_, path);
    record.depth = depth;
    record.stable = depth == 0;
    if (is_editable(record.role))
      record.settable = ax_.is_settable(element, "AXValue").value_or(false);
    record.actions = extra(action_names(ax_, element));
    const size_t at = records.size();
    records.push_back(std::move(record));

    if (depth < kDepthLimit) children(element, elements_of(read, "AXChildren"), path, depth + 1);
    name_from_text(at);
  }

  void children(const AxElement& parent, const std::vector<AxElement>& all, const std::string& path,
                int64_t depth) {
    std::vector<Sibling> walked;
    if (all.size() > kLongList) {
      if (const auto visible = visible_of(parent)) {
        for (const AxElement& child : *visible) {
          const auto found = std::find(all.begin(), all.end(), child);
          if (found != all.end())
            walked.push_back({*found, fmt::format("{}.{}", path, found - all.begin())});
        }
        elements(walked, depth);
        return;
      }
    }
    for (size_t i = 0; i < all.size(); ++i)
      walked.push_back({all[i], fmt::format("{}.{}", path, i)});
    elements(walked, depth);
  }

  // The rows the element shows, or else its visible children; none when it answers neither
  // with a list of elements.
  std::optional<std::vector<AxElement>> visible_of(const AxElement& parent) {
    for (const char* name : {"AXVisibleRows", "AXVisibleChildren"}) {
      const auto value = ax_.copy(parent, name);
      if (value.ok() && std::holds_alternative<std::vector<AxElement>>(*value))
        return std::get<std::vector<AxElement>>(*value);
    }
    return std::nullopt;
  }

  // An unnamed row, cell, button and the like takes the name of the first text below it.
  void name_from_text(size_t at) {
    std::vector<ElementRecord>& records = out_.elements;
    if (!records[at].name.empty() || !is_unnamed(records[at].role)) return;
    for (size_t i = at + 1; i < records.size(); ++i) {
      if (records[i].role == "text" && !records[i].name.empty()) {
        records[at].name = records[i].name;
        return;
      }
    }
  }

  Accessibility& ax_;
  const int32_t pid_;
  const int64_t limit_;
  Tree& out_;
};

}  // namespace

quom::Result<RunningApplication, Failure> find_application(Workspace& workspace,
                                                           const std::optional<Target>& target) {
  if (!target) {
    auto front = workspace.frontmost_application();
    if (!front) return quom::err(Failure{"No application is in front."});
    return *std::move(front);
  }
  std::vector<RunningApplication> running = workspace.running_applications();
  if (const int32_t* pid = std::get_if<int32_t>(&*target)) {
    for (RunningApplication& app : running) {
      if (app.pid == *pid) return std::move(app);
    }
    return quom::err(Failure{fmt::format("No application with pid {} is running.", *pid)});
  }
  const std::string& name = std::get<std::string>(*target);
  std::erase_if(running, [](const RunningApplication& app) {
    return app.policy != ActivationPolicy::kRegular;
  });
  const std::string wanted = folded(name);
  const auto first = [&](auto matches) {
    return std::find_if(running.begin(), running.end(), matches);
  };
  auto found =
      first([&](const RunningApplication& app) { return app.name && folded(*app.name) == wanted; });
  if (found == running.end()) {
    found = first([&](const RunningApplication& app) {
      return app.bundle_identifier && folded(*app.bundle_identifier) == wanted;
    });
  }
  if (found == running.end()) {
    found = first([&](const RunningApplication& app) {
      return app.name && folded(*app.name).find(wanted) != std::string::npos;
    });
  }
  if (found != running.end()) return std::move(*found);
  std::vector<std::string> names;
  for (const RunningApplication& app : running) {
    if (app.name && !app.name->empty()) names.push_back(*app.name);
  }
  return quom::err(Failure{fmt::format("No application named {} is running. Running: {}.", name,
                                       fmt::join(names, ", "))});
}

quom::Result<Tree, Failure> tree(Accessibility& ax, Workspace& workspace,
                                 const std::optional<Target>& target, bool menus, int64_t limit) {
  const RunningApplication app = QUOM_TRY(find_application(workspace, target));
  Tree out;
  out.app_name = app.name.value_or("");
  out.pid = app.pid;
  Walk walk(ax, app.pid, limit, out);

  const AxElement root = ax.application(app.pid);
  ax.set_messaging_timeout(root, kMessagingTimeout);
  std::vector<AxElement> windows = elements_of(ax.copy(root, "AXWindows"));
  if (const auto focused = ax.copy(root, "AXFocusedWindow");
      focused.ok() && std::holds_alternative<AxElement>(*focused)) {
    std::stable_partition(windows.begin(), windows.end(), [&](const AxElement& window) {
      return window == std::get<AxElement>(*focused);
    });
  }
  std::vector<Walk::Sibling> walked;
  for (const AxElement& window : windows) {
    const auto number = ax.window_number(window);
    if (number.ok() && *number != 0) walked.push_back({window, fmt::format("w{}", *number)});
  }
  walk.elements(walked, 0);
  if (menus) {
    const auto bar = ax.copy(root, "AXMenuBar");
    if (bar.ok() && std::holds_alternative<AxElement>(*bar))
      walk.elements({{std::get<AxElement>(*bar), "m"}}, 0);
  }
  return out;
}

}  // namespace tessavant::computer_use
