#include "main/accessibility/locate.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "main/unicode.h"

namespace tessavant::computer_use {
namespace {

struct Occurrences {
  size_t count = 0;
  size_t first = 0;
};

// Every place `needle` stands in `text`, overlapping ones included, in one pass over each (the
// needle and the text both come from outside, so no search may take their product's time). An
// empty needle stands nowhere.
Occurrences occurrences(const std::u16string& needle, const std::u16string& text) {
  Occurrences out;
  if (needle.empty()) return out;
  // fallback[i]: the length of the longest proper prefix of needle[0, i] that is also its suffix.
  std::vector<size_t> fallback(needle.size(), 0);
  for (size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = fallback[k - 1];
    if (needle[i] == needle[k]) ++k;
    fallback[i] = k;
  }
  for (size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != needle[k]) k = fallback[k - 1];
    if (text[i] == needle[k]) ++k;
    if (k == needle.size()) {
      if (out.count++ == 0) out.first = i + 1 - needle.size();
      k = fallback[k - 1];
    }
  }
  return out;
}

}  // namespace

quom::Result<AxRange, Failure> locate(const Selection& selection, std::string_view text,
                                      std::string_view phrase) {
  const std::u16string prefix = utf16_units(selection.prefix.value_or(""));
  const std::u16string body = utf16_units(selection.text);
  const std::u16string suffix = utf16_units(selection.suffix.value_or(""));
  const std::u16string needle = prefix + body + suffix;
  const Occurrences found = occurrences(needle, utf16_units(text));
  if (found.count == 1) {
    const auto start = static_cast<int64_t>(found.first + prefix.size());
    const auto length = static_cast<int64_t>(body.size());
    if (selection.caret == "before") return AxRange{start, 0};
    if (selection.caret == "after") return AxRange{start + length, 0};
    return AxRange{start, length};
  }
  if (found.count > 1) {
    return quom::err(Failure{fmt::format(
        "\"{}\" is in {} {} times; give prefix or suffix, the text right before or after it, to "
        "say which.",
        selection.text, phrase, found.count)});
  }
  if (needle == body)
    return quom::err(Failure{fmt::format("\"{}\" is not in {}.", selection.text, phrase)});
  return quom::err(Failure{
      fmt::format("\"{}\" is not in {} between that prefix and suffix.", selection.text, phrase)});
}

}  // namespace tessavant::computer_use
