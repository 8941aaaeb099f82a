#include "main/accessibility/ref.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "main/accessibility/describe.h"

namespace tessavant::computer_use {
namespace {

Failure not_a_ref(std::string_view ref) {
  return Failure{fmt::format("{} is not an element ref.", ref)};
}

Failure gone(std::string_view ref) {
  return Failure{fmt::format("The element {} is gone; find it again.", ref)};
}

// The pieces of `text` between `separator`s, empty ones dropped.
std::vector<std::string> pieces(std::string_view text, char separator) {
  std::vector<std::string> out;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(separator, begin);
    if (end == std::string_view::npos) end = text.size();
    if (end > begin) out.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

}  // namespace

std::optional<int64_t> parse_decimal(std::string_view text, int64_t min, int64_t max) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Magnitudes are gathered as negative numbers, whose range holds every int64_t.
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (kLowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kLowest) return std::nullopt;
    value = -value;
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

quom::Result<ElementRef, Failure> parse_ref(std::string_view ref) {
  // The first piece runs from the first character that is no "/" to the next "/"; all after that
  // "/" is the second.
  const size_t start = ref.find_first_not_of('/');
  if (start == std::string_view::npos) return quom::err(not_a_ref(ref));
  const size_t slash = ref.find('/', start);
  if (slash == std::string_view::npos || slash + 1 == ref.size()) return quom::err(not_a_ref(ref));
  const auto pid =
      parse_decimal(ref.substr(start, slash - start), std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max());
  if (!pid) return quom::err(not_a_ref(ref));

  std::vector<std::string> path = pieces(ref.substr(slash + 1), '.');
  if (path.empty()) return quom::err(not_a_ref(ref));
  ElementRef out{static_cast<int32_t>(*pid), std::nullopt, {}};
  const std::string& root = path.front();
  if (root.starts_with('w')) {
    const auto number =
        parse_decimal(std::string_view(root).substr(1), 0, std::numeric_limits<uint32_t>::max());
    if (!number) return quom::err(not_a_ref(ref));
    out.window = static_cast<uint32_t>(*number);
  } else if (root != "m") {
    return quom::err(not_a_ref(ref));
  }
  out.steps.assign(path.begin() + 1, path.end());
  return out;
}

quom::Result<AxElement, Failure> resolve(Accessibility& ax, const ElementRef& parsed,
                                         std::string_view ref) {
  const AxElement application = ax.application(parsed.pid);
  ax.set_messaging_timeout(application, kMessagingTimeout);

  std::optional<AxElement> current;
  if (!parsed.window) {
    auto bar = ax.copy(application, "AXMenuBar");
    if (bar.ok() && std::holds_alternative<AxElement>(*bar)) current = std::get<AxElement>(*bar);
  } else {
    for (const AxElement& window : elements_of(ax.copy(application, "AXWindows"))) {
      const auto number = ax.window_number(window);
      if (number.ok() && *number != 0 && *number == *parsed.window) {
        current = window;
        break;
      }
    }
  }
  if (!current) return quom::err(gone(ref));
  for (const std::string& step : parsed.steps) {
    const std::vector<AxElement> children = elements_of(ax.copy(*current, "AXChildren"));
    const auto index = parse_decimal(step, 0, std::numeric_limits<int64_t>::max());
    if (!index || std::cmp_greater_equal(*index, children.size())) return quom::err(gone(ref));
    current = children[static_cast<size_t>(*index)];
  }
  return *current;
}

}  // namespace tessavant::computer_use
