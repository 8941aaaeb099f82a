// Generated text documents for layout tests and benchmarks: paragraphs of common words with a
// bold word, an italic phrase and a link in each, every tenth a heading and every seventh a list
// item. Deterministic: equal arguments give equal paragraphs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/flow.h"

namespace tessavant::engine::generated_flow {

// `count` paragraphs of about `bytes` bytes of text each (headings are short).
inline std::vector<flow::Paragraph> paragraphs(size_t count, size_t bytes) {
  static const char* const kWords[] = {
      "the",     "layout",   "of",       "a",          "document", "keeps",   "every",
      "line",    "within",   "its",      "margins",    "while",    "shaping", "glyphs",
      "quickly", "and",      "breaking", "paragraphs", "at",       "spaces,", "commas",
      "or",      "hyphens.", "Text",     "moves",      "across",   "pages",   "without",
      "losing",  "anything", "written",  "before."};
  std::vector<flow::Paragraph> out;
  uint32_t state = 7;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (size_t i = 0; i < count; ++i) {
    flow::Paragraph p;
    p.id = "g" + std::to_string(i);
    const bool heading = i % 10 == 0;
    const size_t length = heading ? 30 : bytes;
    while (p.text.size() < length) {
      if (!p.text.empty()) p.text += ' ';
      p.text += kWords[next() % std::size(kWords)];
    }
    if (heading) {
      p.block.style = flow::Style::kH2;
      p.spans.push_back({{}, {0, p.text.size()}});
    } else {
      if (i % 7 == 0) p.block.list = flow::List::kBullet;
      // Plain, bold word, plain, italic phrase, plain, link, plain.
      const size_t n = p.text.size();
      const size_t cuts[] = {0, n / 8, n / 8 + 6, n / 3, n / 3 + 20, n / 2, n / 2 + 8, n};
      for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
        flow::Marks marks;
        if (k == 1) marks.bold = true;
        if (k == 3) marks.italic = true;
        if (k == 5) marks.link = "https://example.com/" + std::to_string(i);
        p.spans.push_back({marks, {cuts[k], cuts[k + 1]}});
      }
    }
    p.start = out.empty() ? 0 : out.back().start + out.back().len + 1;
    p.len = p.text.size();
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace tessavant::engine::generated_flow
