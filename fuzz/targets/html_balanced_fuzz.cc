// Element content balanced for its element: for any content and any tag name, the balanced text
// written inside its element scans back as exactly itself, and balancing it again changes nothing.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/html_balanced.h"
#include "engine/html_scanner.h"
#include "fuzz/round_trip.h"

namespace quom::fuzz {
namespace {
namespace html_balanced_fuzz_local {

namespace html = tessavant::engine::html;

// Void, raw-text and ordinary names, the head's among them; the first byte picks one.
constexpr std::array<std::string_view, 30> kNames = {
    "area",     "base",   "br",      "col",      "embed", "hr",     "img",     "input",
    "link",     "meta",   "source",  "track",    "wbr",   "iframe", "noembed", "noframes",
    "noscript", "script", "style",   "textarea", "title", "xmp",    "div",     "head",
    "p",        "span",   "section", "table",    "li",    "svg"};

void run(BytesView input) {
  auto [which, body] = pick(input, kNames.size());
  const std::string_view name = kNames[which];
  const std::string_view content = as_chars(body);
  const std::string out = html::balanced(name, content);

  const std::string open = "<" + std::string(name) + ">";
  const std::string text = open + out + "</" + std::string(name) + ">";
  html::Scanner scanner(text);
  auto tag = scanner.tag();
  require(tag.ok() && tag->name == name, "balanced: the start tag reads");
  auto range = scanner.content(name, tag->start);
  require(range.ok(), "balanced: the content scans back");
  require(
      *range == html::Range{open.size(), open.size() + out.size()} && scanner.pos == text.size(),
      "balanced: the content scans back as itself");
  require(html::balanced(name, out) == out, "balanced: balancing again changes nothing");
}

Bytes seed(std::string_view name, std::string_view content) {
  const auto at = std::find(kNames.begin(), kNames.end(), name);
  return with_selector(static_cast<uint8_t>(at - kNames.begin()), as_bytes(content));
}

std::vector<Bytes> seeds() {
  return {
      seed("div", "<p>a <b>b</b></p><!-- c --><![CDATA[ d ]]><br><img src=x> e < f"),
      seed("div", "<div class='x \"y\"'>a<div/>b</div><script>if (a < b) \"</div>\"</script>"),
      seed("div", "x <a t='y> </div> <div>z <!-- w"),
      seed("div", "</div>a</b <![CDATA[ <?x <!x"),
      seed("div", "<</div>/div><SCRIPT>x</script"),
      seed("head", "<meta charset=utf-8><title>t</title><style>p { color: red }</style></head>"),
      seed("style", "p > a { content: '</STYLE>' } </styles"),
      seed("script", "a < b && c </scrip </script"),
      seed("br", "<br>x</br>"),
  };
}

TESSAVANT_FUZZ_TARGET(html_balanced, run, seeds);

}  // namespace html_balanced_fuzz_local
}  // namespace
}  // namespace quom::fuzz
