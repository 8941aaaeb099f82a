// Rich-text layout of 3,000 paragraphs (about 100 pages) at 468 pt in Inter 11 pt, each built,
// shaped, broken into lines and justified, with a bold word in every paragraph.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "engine/layout/fonts.h"
#include "engine/layout/text_layout.h"

namespace {

namespace fonts = tessavant::engine::fonts;
namespace text = tessavant::engine::text;

std::vector<std::string> paragraphs_of(size_t count) {
  const char* words[] = {"the",     "layout",  "of",      "a",   "document", "keeps",
                         "every",   "line",    "within",  "its", "margins",  "while",
                         "shaping", "glyphs",  "quickly", "and", "breaking", "paragraphs",
                         "at",      "spaces,", "commas",  "or",  "hyphens.", "Text"};
  std::mt19937 random(7);
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string p;
    const size_t length = 30 + random() % 50;
    for (size_t w = 0; w < length; ++w) {
      if (w) p += ' ';
      p += words[random() % std::size(words)];
    }
    out.push_back(std::move(p));
  }
  return out;
}

void BM_LayOutParagraphs(benchmark::State& state) {
  const std::vector<std::string> paragraphs = paragraphs_of(3000);
  fonts::Fonts fonts = fonts::Fonts::default_();
  size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    for (const std::string& p : paragraphs) {
      text::Builder builder(fonts, p);
      builder.push_default(text::FamilyName{"Inter"});
      builder.push_default(text::FontSize{11});
      builder.push_default(text::LineHeight{1.5});
      builder.push(text::Weight{700}, 4, 10);
      text::Layout layout = builder.build();
      layout.break_lines(fonts, 468);
      layout.align(468, text::Alignment::kJustify);
      lines += layout.lines().size();
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paragraphs.size()));
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_LayOutParagraphs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
