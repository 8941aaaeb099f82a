// The deck HTML scanner and the balancing of element content over 1 MB of mixed markup.
//
//   html_bench
//
// bytes_per_second is the content's size over the time of one call. "Balanced" runs over markup
// that is already safe (returned unchanged) and over the same markup with a broken piece in every
// fortieth block (repaired); "Content" is a full scanner pass over the safe markup placed in a
// "div", as the deck reader makes for an element.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <string_view>

#include "engine/html_balanced.h"
#include "engine/html_scanner.h"

namespace tessavant::engine::html {
namespace {

constexpr size_t kSize = 1 << 20;

std::string mixed_markup(bool broken) {
  constexpr std::array<std::string_view, 12> kBlocks = {
      "<p class=\"body\" style='margin: 0'>Some text &amp; more <b>bold</b> <i>it</i></p>\n",
      "<table><tr><td>1</td><td colspan=2>2</td></tr><tr><td>3</td></tr></table>\n",
      "<!-- a note with </div> inside -->\n",
      "<ul><li>one</li><li>two <a href=\"#x\">link</a></li></ul>\n",
      "<script>if (a < b && c > d) { s = \"</p>\"; }</script>\n",
      "<br><img src='pic.png' alt=\"a picture\"><hr/>\n",
      "<div><div data-x=1>nested <span>deep</span></div></div>\n",
      "a < b and 1 <2 are text\n",
      "<![CDATA[ raw <stuff> ]]>\n",
      "<svg viewBox=\"0 0 10 10\"><path d=\"M0 0L10 10\"/></svg>\n",
      "<h1 id=title>Heading</h1><h2>Sub</h2>\n",
      "<style>p > a { color: red }</style>\n",
  };
  constexpr std::array<std::string_view, 5> kBroken = {
      "x <a t='never", "</div>", "<div>open", "<!-- open", "a</b",
  };
  std::mt19937 random(7);
  std::string out;
  for (size_t block = 0; out.size() < kSize; ++block) {
    if (broken && block % 40 == 39) {
      out += kBroken[random() % kBroken.size()];
      out += '\n';
      continue;
    }
    out += kBlocks[random() % kBlocks.size()];
  }
  return out;
}

void BM_BalancedUnchanged(benchmark::State& state) {
  const std::string content = mixed_markup(false);
  for (auto _ : state) benchmark::DoNotOptimize(balanced("div", content));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_BalancedUnchanged)->Unit(benchmark::kMillisecond);

void BM_BalancedRepaired(benchmark::State& state) {
  const std::string content = mixed_markup(true);
  for (auto _ : state) benchmark::DoNotOptimize(balanced("div", content));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_BalancedRepaired)->Unit(benchmark::kMillisecond);

void BM_Content(benchmark::State& state) {
  const std::string text = "<div>" + mixed_markup(false) + "</div>";
  for (auto _ : state) {
    Scanner scanner(text);
    auto tag = scanner.tag();
    auto range = scanner.content("div", 0);
    if (!tag.ok() || !range.ok()) state.SkipWithError("the markup does not scan");
    benchmark::DoNotOptimize(range);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Content)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::engine::html

BENCHMARK_MAIN();
