// Rich-text layout on a recorded trace's end text: each paragraph laid out at 468 pt in Inter
// 11 pt. Every line but a paragraph's last must be at most 468 pt wide and exceed it with the next
// line's first word (up to its first break opportunity); the glyphs of every run must be those that
// HarfBuzz's own hb-shape gives for the run's text, file and variations (one hb-shape per file and
// variation, each run a line of its text file). The program fails otherwise.
//
//   text_layout_trace_check /path/to/automerge-paper.json.gz FONT_DIR
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bench/common/edit_trace.h"
#include "engine/layout/fonts.h"
#include "engine/layout/text_layout.h"

namespace tessavant::engine {
namespace {

constexpr float kWidth = 468;

text::Layout lay_out(fonts::Fonts& fonts, std::string_view paragraph) {
  text::Builder builder(fonts, paragraph);
  builder.push_default(text::FamilyName{"Inter"});
  builder.push_default(text::FontSize{11});
  builder.push_default(text::LineHeight{1.5});
  return builder.build();
}

std::string glyphs_text(const text::GlyphRun& run, float size) {
  const float units = static_cast<float>(run.file->upem) / size;
  // hb-shape lists a right-to-left run from its last cluster too, so the two read the same.
  std::string out = "[";
  for (size_t i = 0; i < run.glyphs.size(); ++i) {
    const text::Glyph& g = run.glyphs[i];
    if (i) out += "|";
    out += std::to_string(g.id) + "=" + std::to_string(g.cluster - run.begin);
    long dx = std::lround(g.x_offset * units);
    long dy = std::lround(g.y_offset * units);
    if (dx || dy) out += "@" + std::to_string(dx) + "," + std::to_string(dy);
    out += "+" + std::to_string(std::lround(g.advance * units));
  }
  return out + "]";
}

int run(const char* trace_path, const std::string& font_dir) {
  std::optional<quom::bench::EditTrace> trace = quom::bench::read_edit_trace(trace_path);
  if (!trace) return 1;
  fonts::Fonts fonts = fonts::Fonts::default_();
  size_t paragraphs = 0, lines = 0, failures = 0;
  // Per file and variations: the runs' texts and our glyphs for them.
  using Key = std::tuple<std::string, float, float, bool>;
  std::map<Key, std::vector<std::pair<std::string, std::string>>> runs;
  std::string_view text = trace->end;
  for (size_t at = 0; at <= text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view paragraph = text.substr(at, nl - at);
    at = nl + 1;
    ++paragraphs;
    text::Layout layout = lay_out(fonts, paragraph);
    layout.break_lines(fonts, kWidth);
    auto all = layout.lines();
    for (size_t i = 0; i < all.size(); ++i) {
      const text::Line& line = all[i];
      ++lines;
      if (i + 1 < all.size()) {
        // The next word: the next line's text up to its first break opportunity, which is the
        // first line it makes at width 0.
        std::string_view next =
            paragraph.substr(all[i + 1].begin, all[i + 1].end - all[i + 1].begin);
        text::Layout words = lay_out(fonts, next);
        words.break_lines(fonts, 0);
        const text::Line& word = words.lines()[0];
        std::string joined(paragraph.substr(line.begin, line.end - line.begin));
        joined += next.substr(0, word.end);
        if (line.width > kWidth || lay_out(fonts, joined).width() <= kWidth) {
          std::fprintf(stderr, "FAILED: line %zu of paragraph %zu (%.2f pt) is not greedy\n", i,
                       paragraphs - 1, line.width);
          ++failures;
        }
      }
      for (const text::GlyphRun& r : line.runs) {
        Key key{std::string(r.file->name), r.wght, r.opsz.value_or(-1), r.right_to_left()};
        runs[key].emplace_back(std::string(paragraph.substr(r.begin, r.end - r.begin)),
                               glyphs_text(r, 11));
      }
    }
    if (at > text.size()) break;
  }
  size_t compared = 0;
  for (const auto& [key, list] : runs) {
    const auto& [file, wght, opsz, rtl] = key;
    // The process id keeps concurrent checks (of two builds) apart.
    const std::string input =
        "/tmp/text_layout_trace_check_" + std::to_string(getpid()) + "_runs.txt";
    {
      std::ofstream out(input, std::ios::binary | std::ios::trunc);
      for (const auto& [run_text, glyphs] : list) out << run_text << "\n";
    }
    std::string command = "hb-shape --no-glyph-names --variations=wght=" + std::to_string(wght);
    if (opsz >= 0) command += ",opsz=" + std::to_string(opsz);
    if (rtl) command += " --direction=rtl";
    command += " --text-file=" + input + " '" + font_dir + "/" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 1;
    char buffer[1 << 16];
    for (const auto& [run_text, glyphs] : list) {
      std::string got = std::fgets(buffer, sizeof buffer, pipe) ? buffer : "";
      while (!got.empty() && got.back() == '\n') got.pop_back();
      ++compared;
      if (got != glyphs) {
        if (++failures < 10) {
          std::fprintf(stderr, "FAILED: %s %s\n  hb-shape %s\n  ours     %s\n", file.c_str(),
                       run_text.c_str(), got.c_str(), glyphs.c_str());
        }
      }
    }
    pclose(pipe);
    std::remove(input.c_str());
  }
  std::printf("%zu paragraphs, %zu lines, %zu runs compared with hb-shape, %zu failures\n",
              paragraphs, lines, compared, failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tessavant::engine

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TRACE FONT_DIR\n", argv[0]);
    return 2;
  }
  return tessavant::engine::run(argv[1], argv[2]);
}
