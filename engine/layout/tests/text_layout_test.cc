#include "engine/layout/text_layout.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "engine/layout/layout_context.h"

namespace tessavant::engine::text {
namespace {
namespace text_layout_test_local {

constexpr std::string_view kPangram =
    "The quick brown fox jumps over the lazy dog while five wizards box jolly quickly and "
    "the sphinx of black quartz judges my vow, again and again, until the evening comes.";

Layout lay_out(fonts::Fonts& fonts, std::string_view text, float size = 11,
               std::string family = "Inter", float line_height = 1) {
  Builder builder(fonts, text);
  builder.push_default(FamilyName{std::move(family)});
  builder.push_default(FontSize{size});
  builder.push_default(LineHeight{line_height});
  return builder.build();
}

std::string line_text(const Layout& layout, const Line& line) {
  return std::string(layout.text().substr(line.begin, line.end - line.begin));
}

// The lines, runs and glyphs of a layout, as text: equal layouts give equal texts.
std::string describe(const Layout& layout) {
  std::ostringstream out;
  out.precision(9);
  for (const Line& line : layout.lines()) {
    out << "line " << line.begin << "-" << line.end << " w" << line.width << " x" << line.x
        << " top" << line.top << " h" << line.height << " b" << line.baseline << "\n";
    for (const GlyphRun& run : line.runs) {
      out << " run " << run.file->name << " level" << int(run.level) << " wght" << run.wght;
      for (const Glyph& g : run.glyphs) out << " " << g.id << "@" << g.x << "+" << g.advance;
      out << "\n";
    }
  }
  return out.str();
}

std::string run_command(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace text_layout_test_local
using namespace text_layout_test_local;

TEST(TextLayout, BreaksAtTheLastSpaceThatFits) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  const std::string text = "The quick brown fox jumps";
  Layout layout = lay_out(fonts, text);
  ASSERT_EQ(layout.lines().size(), 1u);
  const float one_line = layout.width();
  ASSERT_GT(one_line, 50);
  layout.break_lines(fonts, one_line);
  EXPECT_EQ(layout.lines().size(), 1u);
  layout.break_lines(fonts, one_line + 100);
  EXPECT_EQ(layout.lines().size(), 1u);
  layout.break_lines(fonts, one_line - 1);
  ASSERT_EQ(layout.lines().size(), 2u);
  EXPECT_EQ(line_text(layout, layout.lines()[0]), "The quick brown fox ");
  EXPECT_EQ(line_text(layout, layout.lines()[1]), "jumps");
  // The trailing space does not count.
  EXPECT_LT(layout.lines()[0].width, one_line - 1);
  EXPECT_FALSE(layout.lines()[0].hard_break);

  Layout word = lay_out(fonts, "Incomprehensibilities");
  word.break_lines(fonts, 10);
  ASSERT_EQ(word.lines().size(), 1u);
  EXPECT_GT(word.lines()[0].width, 10);
  word.align(10, Alignment::kCenter);
  EXPECT_EQ(word.lines()[0].x, 0);
  word.align(10, Alignment::kEnd);
  EXPECT_EQ(word.lines()[0].x, 0);

  // A long word between short ones takes a line of its own; at width 0 every word does.
  Layout mixed = lay_out(fonts, "a Incomprehensibilities b");
  mixed.break_lines(fonts, 30);
  ASSERT_EQ(mixed.lines().size(), 3u);
  EXPECT_EQ(line_text(mixed, mixed.lines()[1]), "Incomprehensibilities ");
  mixed.break_lines(fonts, 0);
  EXPECT_EQ(mixed.lines().size(), 3u);
}

TEST(TextLayout, GreedyLinesFillTheWidth) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  for (float width : {80.f, 150.f, 233.5f, 468.f}) {
    SCOPED_TRACE(width);
    Layout layout = lay_out(fonts, kPangram);
    layout.break_lines(fonts, width);
    auto lines = layout.lines();
    ASSERT_GT(lines.size(), 1u);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_LE(lines[i].width, width);
      // With the next line's first word it would not fit.
      std::string_view next = layout.text().substr(lines[i + 1].begin);
      size_t word = next.find(' ');
      std::string joined =
          std::string(layout.text().substr(lines[i].begin, lines[i].end - lines[i].begin)) +
          std::string(next.substr(0, word));
      EXPECT_GT(lay_out(fonts, joined).width(), width) << joined;
      EXPECT_EQ(lines[i].end, lines[i + 1].begin);
      EXPECT_FLOAT_EQ(lines[i + 1].top, lines[i].top + lines[i].height);
    }
    EXPECT_EQ(lines.back().end, layout.text().size());
  }
}

TEST(TextLayout, AlignsStartCenterEndAndJustify) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  const float width = 180;
  Layout start = lay_out(fonts, kPangram);
  start.break_lines(fonts, width);
  start.align(width, Alignment::kStart);
  for (const Line& line : start.lines()) EXPECT_EQ(line.x, 0);

  Layout center = lay_out(fonts, kPangram);
  center.break_lines(fonts, width);
  center.align(width, Alignment::kCenter);
  for (const Line& line : center.lines()) {
    EXPECT_NEAR(line.x, width - line.x - line.width, 1e-3);
  }
  Layout end = lay_out(fonts, kPangram);
  end.break_lines(fonts, width);
  end.align(width, Alignment::kEnd);
  for (const Line& line : end.lines()) EXPECT_NEAR(line.x + line.width, width, 1e-3);

  Layout justify = lay_out(fonts, kPangram);
  justify.break_lines(fonts, width);
  justify.align(width, Alignment::kJustify);
  justify.align(width, Alignment::kCenter);  // aligning again starts afresh
  justify.align(width, Alignment::kJustify);
  auto lines = justify.lines();
  ASSERT_EQ(lines.size(), start.lines().size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const Line& line = lines[i];
    const Line& plain = start.lines()[i];
    EXPECT_EQ(line.x, 0);
    // The content's right edge: the end of its last glyph that is not trailing white space.
    float right = 0;
    for (const GlyphRun& run : line.runs) {
      for (const Glyph& g : run.glyphs) {
        if (justify.text()[g.cluster] != ' ') right = std::max(right, g.x + g.advance);
      }
    }
    if (i + 1 < lines.size()) {
      EXPECT_NEAR(right, width, 0.01);
    } else {
      EXPECT_NEAR(right, plain.width, 0.01);
    }
    size_t trimmed_end = line.end;
    while (trimmed_end > line.begin && justify.text()[trimmed_end - 1] == ' ') --trimmed_end;
    ASSERT_EQ(line.runs.size(), plain.runs.size());
    for (size_t r = 0; r < line.runs.size(); ++r) {
      ASSERT_EQ(line.runs[r].glyphs.size(), plain.runs[r].glyphs.size());
      for (size_t g = 0; g < line.runs[r].glyphs.size(); ++g) {
        const Glyph& a = line.runs[r].glyphs[g];
        const Glyph& b = plain.runs[r].glyphs[g];
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.advance, b.advance);
        // The pen moves on by the glyph's advance, and by more only after a space.
        if (g + 1 < line.runs[r].glyphs.size()) {
          const float step = line.runs[r].glyphs[g + 1].x - a.x;
          const bool space = justify.text()[a.cluster] == ' ' && a.cluster < trimmed_end;
          EXPECT_NEAR(step, a.advance + (space ? line.space_extra : 0), 1e-3);
        }
      }
    }
    if (i + 1 < lines.size()) {
      EXPECT_GT(line.space_extra, 0);
    } else {
      EXPECT_EQ(line.space_extra, 0);
    }
  }
  // Lines that end at a hard break keep their advances.
  Layout hard = lay_out(fonts, "one two\u2028three four five six seven");
  hard.break_lines(fonts, 400);
  hard.align(400, Alignment::kJustify);
  ASSERT_EQ(hard.lines().size(), 2u);
  EXPECT_TRUE(hard.lines()[0].hard_break);
  EXPECT_LT(hard.lines()[0].width, 100);
}

TEST(TextLayout, HardBreaksAndEmptyText) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty", "", {""}},
      {"line separator", "one\u2028two", {"one\u2028", "two"}},
      {"paragraph separator", "one\u2029two", {"one\u2029", "two"}},
      {"line feed", "one\ntwo", {"one\n", "two"}},
      {"carriage return and line feed", "one\r\ntwo", {"one\r\n", "two"}},
      {"trailing separator", "one\u2028", {"one\u2028", ""}},
      {"two separators", "\u2028\u2028", {"\u2028", "\u2028", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout layout = lay_out(fonts, c.text, 11, "Inter", 1.5);
    ASSERT_EQ(layout.lines().size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) {
      const Line& line = layout.lines()[i];
      EXPECT_EQ(line_text(layout, line), c.lines[i]);
      EXPECT_EQ(line.hard_break, i + 1 < c.lines.size());
      EXPECT_FLOAT_EQ(line.height, 16.5f);
      // Break characters are not drawn.
      for (const GlyphRun& run : line.runs) {
        for (const Glyph& g : run.glyphs) {
          EXPECT_NE(layout.text()[g.cluster], '\n');
          EXPECT_NE(static_cast<unsigned char>(layout.text()[g.cluster]), 0xe2);
        }
      }
    }
  }
}

// The pen position, from its line's start, of the glyph that shows byte `at` of the text.
std::optional<float> pen_at(const Line& line, size_t at) {
  for (const GlyphRun& run : line.runs) {
    for (const Glyph& g : run.glyphs) {
      if (g.cluster == at) return g.x;
    }
  }
  return std::nullopt;
}

TEST(TextLayout, TabsAdvanceToTheNextStop) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  const auto width_of = [&fonts](std::string_view text) {
    return lay_out(fonts, text).lines()[0].width;
  };
  const float long_prefix = width_of("abcdefghijkl");
  ASSERT_GT(long_prefix, 36);
  ASSERT_LT(long_prefix, 72);
  struct Case {
    const char* name;
    std::string text;
    std::optional<float> width;
    std::vector<std::string> lines;
    size_t line;  // of the probed byte
    size_t at;
    float x;
  };
  const Case cases[] = {
      {"one tab", "a\tb", std::nullopt, {"a\tb"}, 0, 2, 36},
      {"a tab at the start", "\tb", std::nullopt, {"\tb"}, 0, 1, 36},
      {"two tabs", "\t\tb", std::nullopt, {"\t\tb"}, 0, 2, 72},
      {"past the first stop", "abcdefghijkl\tb", std::nullopt, {"abcdefghijkl\tb"}, 0, 13, 72},
      {"within the width", "aaaa\tbbbb", 70, {"aaaa\tbbbb"}, 0, 5, 36},
      {"a tab at the line's end breaks like a space",
       "aaaa\tbbbb",
       50,
       {"aaaa\t", "bbbb"},
       1,
       5,
       0},
      {"every line measures from its own start",
       "aaaa\tbbbb cc\tdd",
       70,
       {"aaaa\tbbbb ", "cc\tdd"},
       1,
       13,
       36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout layout = lay_out(fonts, c.text);
    layout.break_lines(fonts, c.width);
    ASSERT_EQ(layout.lines().size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(line_text(layout, layout.lines()[i]), c.lines[i]);
    }
    const Line& line = layout.lines()[c.line];
    EXPECT_EQ(pen_at(line, c.at), c.x);
    // A line's width runs to the end of its last glyph; a trailing tab does not count.
    const size_t last = line.end - 1;
    if (layout.text()[last] != '\t') {
      EXPECT_FLOAT_EQ(line.width, *pen_at(line, last) + width_of(layout.text().substr(last, 1)));
    } else {
      EXPECT_FLOAT_EQ(line.width, width_of(layout.text().substr(line.begin, last - line.begin)));
    }
  }
}

TEST(TextLayout, LineHeightIsTheGreatestSizeTimesMultiple) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  for (const char* family : {"Inter", "Petrona", "JetBrains Mono"}) {
    for (bool italic : {false, true}) {
      SCOPED_TRACE(std::string(family) + (italic ? " italic" : ""));
      Builder builder(fonts, "Some text in one face, \u0416\u0443\u043a and \u2022 too");
      builder.push_default(FamilyName{family});
      builder.push_default(FontSize{11});
      builder.push_default(LineHeight{1.5});
      builder.push_default(Italic{italic});
      Layout layout = builder.build();
      layout.break_lines(fonts, 60);
      ASSERT_GT(layout.lines().size(), 1u);
      for (const Line& line : layout.lines()) {
        EXPECT_FLOAT_EQ(line.height, 16.5f);
        EXPECT_GT(line.baseline - line.top, 8);
        EXPECT_LT(line.baseline - line.top, 16.5);
      }
    }
  }
  Builder builder(fonts, "small LARGE small");
  builder.push_default(FontSize{11});
  builder.push_default(LineHeight{1.5});
  builder.push(FontSize{18}, 6, 11);
  Layout mixed = builder.build();
  ASSERT_EQ(mixed.lines().size(), 1u);
  EXPECT_FLOAT_EQ(mixed.lines()[0].height, 27);
  EXPECT_EQ(mixed.styles().size(), 2u);
}

TEST(TextLayout, ShapesWithWeightAndOpticalSize) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  struct Case {
    float size;
    float weight;
    const char* family;
    float wght;
    std::optional<float> opsz;
  };
  const Case cases[] = {
      {11, 700, "Inter", 700, 14},          {40, 700, "Inter", 700, 32},
      {20, 400, "Inter", 400, 20},          {11, 700, "Petrona", 700, std::nullopt},
      {11, 900, "JetBrains Mono", 800, {}}, {11, 50, "Inter", 100, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.size));
    Builder builder(fonts, "Bold");
    builder.push_default(FamilyName{c.family});
    builder.push_default(FontSize{c.size});
    builder.push_default(Weight{c.weight});
    Layout layout = builder.build();
    ASSERT_EQ(layout.lines().size(), 1u);
    ASSERT_EQ(layout.lines()[0].runs.size(), 1u);
    EXPECT_EQ(layout.lines()[0].runs[0].wght, c.wght);
    EXPECT_EQ(layout.lines()[0].runs[0].opsz, c.opsz);
  }
  // Bold is wider than regular: the weight reaches the advances.
  Builder regular(fonts, "Hello, world");
  regular.push_default(FontSize{11});
  Builder bold(fonts, "Hello, world");
  bold.push_default(FontSize{11});
  bold.push_default(Weight{700});
  EXPECT_GT(bold.build().width(), regular.build().width());

  // The Debian fallback file has no optical size axis: only the weight is set there.
  Builder marks(fonts, "\u25e6");
  marks.push_default(FontSize{11});
  marks.push_default(Weight{700});
  Layout fallback = marks.build();
  const GlyphRun& run = fallback.lines()[0].runs[0];
  EXPECT_EQ(run.file->name, "Inter-roman.var.ttf");
  EXPECT_EQ(run.wght, 700);
  EXPECT_EQ(run.opsz, std::nullopt);
}

TEST(TextLayout, ItemisesByStyleFileAndDirection) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  const std::string text = "Hello \u0645\u0631\u062d\u0628\u0627 world";
  Layout layout = lay_out(fonts, text);
  ASSERT_EQ(layout.lines().size(), 1u);
  const auto& runs = layout.lines()[0].runs;
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_FALSE(runs[0].right_to_left());
  EXPECT_TRUE(runs[1].right_to_left());
  EXPECT_FALSE(runs[2].right_to_left());
  EXPECT_EQ(layout.text().substr(runs[1].begin, runs[1].end - runs[1].begin),
            "\u0645\u0631\u062d\u0628\u0627");
  // Right to left: the glyphs run from the word's last character to its first.
  ASSERT_EQ(runs[1].glyphs.size(), 5u);
  EXPECT_GT(runs[1].glyphs.front().cluster, runs[1].glyphs.back().cluster);
  EXPECT_LT(runs[0].x, runs[1].x);
  EXPECT_LT(runs[1].x, runs[2].x);

  // A bold word and a Cyrillic word are items of their own; "é" decomposed stays in latin.
  Builder builder(fonts, "plain bold \u0416\u0443\u043a e\u0301");
  builder.push_default(FamilyName{"Petrona"});
  builder.push(Weight{700}, 6, 10);
  Layout styled = builder.build();
  ASSERT_EQ(styled.lines().size(), 1u);
  std::vector<std::string> files;
  for (const GlyphRun& r : styled.lines()[0].runs) files.emplace_back(r.file->name);
  EXPECT_EQ(files, (std::vector<std::string>{
                       "petrona-latin-wght-normal.ttf", "petrona-latin-wght-normal.ttf",
                       "petrona-latin-wght-normal.ttf", "inter-cyrillic-opsz-normal.ttf",
                       "petrona-latin-wght-normal.ttf"}));
  EXPECT_EQ(styled.lines()[0].runs[1].wght, 700);
}

TEST(TextLayout, ShapingMatchesHbShape) {
  if (std::system("command -v hb-shape >/dev/null 2>&1") != 0) GTEST_SKIP() << "no hb-shape";
  fonts::Fonts fonts = fonts::Fonts::default_();
  const std::string text = "Hello, world";
  size_t compared = 0;
  for (const fonts::Face& face : fonts.faces()) {
    for (const fonts::FontFile& file : face.files) {
      for (bool rtl : {false, true}) {
        SCOPED_TRACE(std::string(file.name) + (rtl ? " right to left" : ""));
        const bool opsz = file.axis(HB_TAG('o', 'p', 's', 'z')) != nullptr;
        std::string path = std::string(TESSAVANT_FONT_DIR) + "/" + std::string(file.name);
        std::string expected =
            run_command("hb-shape --no-glyph-names --variations=wght=700" +
                        std::string(opsz ? ",opsz=14" : "") + (rtl ? " --direction=rtl" : "") +
                        " '" + path + "' '" + text + "'");
        std::vector<Glyph> glyphs =
            shape(fonts.layout_context(), file, text, 0, text.size(), static_cast<float>(file.upem),
                  700, opsz ? std::optional<float>(14) : std::nullopt, rtl);
        std::string ours = "[";
        for (size_t i = 0; i < glyphs.size(); ++i) {
          const Glyph& g = glyphs[i];
          if (i) ours += "|";
          ours += std::to_string(g.id) + "=" + std::to_string(g.cluster);
          if (g.x_offset != 0 || g.y_offset != 0) {
            ours += "@" + std::to_string(std::lround(g.x_offset)) + "," +
                    std::to_string(std::lround(g.y_offset));
          }
          ours += "+" + std::to_string(std::lround(g.advance));
        }
        ours += "]\n";
        EXPECT_EQ(ours, expected);
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 68u);
}

TEST(TextLayout, SameInAnEmptyEnvironment) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  Layout layout = lay_out(fonts, kPangram, 11);
  layout.break_lines(fonts, 200);
  layout.align(200, Alignment::kJustify);
  const std::string here = describe(layout);
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string there = run_command("env -i '" + exe +
                                  "' --gtest_filter=TextLayout.DISABLED_PrintsALayout "
                                  "--gtest_also_run_disabled_tests 2>&1");
  EXPECT_NE(there.find(here), std::string::npos) << there;
}

// GlyphRun by SameInAnEmptyEnvironment in a process of its own.
TEST(TextLayout, DISABLED_PrintsALayout) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  Layout layout = lay_out(fonts, kPangram, 11);
  layout.break_lines(fonts, 200);
  layout.align(200, Alignment::kJustify);
  std::fputs(describe(layout).c_str(), stdout);
}

TEST(TextLayout, AnyTextPropertiesAndWidthGiveALayout) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  std::mt19937 random(20261219);
  const char32_t pool[] = {U'a',          U'Z',          U' ',          U' ',      U'\u0301',
                           U'\u0645',     U'\u05d0',     U'\u2028',     U'\u2029', U'\n',
                           U'\u200d',     U'\U000e0fff', U'\U0010ffff', U'\u0416', U'\u25aa',
                           U'1',          U'\u0661',     U'\u202e',     U'\u2066', U'\t',
                           U'\U0001f600', U'\ufeff',     U'-',          U'.'};
  const char* families[] = {"Inter", "Petrona", "JetBrains Mono", "Nothing", ""};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    const int length = static_cast<int>(random() % 60);
    for (int i = 0; i < length; ++i) {
      if (random() % 10 == 0) {
        text.push_back(static_cast<char>(random() % 256));  // possibly malformed
        continue;
      }
      char32_t c = pool[random() % std::size(pool)];
      char buffer[4];
      int32_t n = 0;
      UBool error = false;
      U8_APPEND(buffer, n, 4, c, error);
      (void)error;
      text.append(buffer, static_cast<size_t>(n));
    }
    Builder builder(fonts, text);
    auto number = [&random]() {
      const float values[] = {0, -1, 1e6f, NAN, INFINITY, 11, 40, 0.5f};
      return values[random() % std::size(values)];
    };
    for (int p = 0, count = static_cast<int>(random() % 8); p < count; ++p) {
      Property property;
      switch (random() % 8) {
        case 0:
          property = FamilyName{families[random() % std::size(families)]};
          break;
        case 1:
          property = FontSize{number()};
          break;
        case 2:
          property = Weight{number()};
          break;
        case 3:
          property = Italic{random() % 2 == 0};
          break;
        case 4:
          property = Underline{};
          break;
        case 5:
          property = Strikethrough{};
          break;
        case 6:
          property = LineHeight{number()};
          break;
        default:
          property = Brush{{1, 2, 3, 4}};
          break;
      }
      size_t a = random() % (text.size() + 3);
      size_t b = random() % (text.size() + 3);
      if (p == 0) {
        builder.push_default(property);
      } else {
        builder.push(property, std::min(a, b), std::max(a, b));
      }
    }
    Layout layout = builder.build();
    const float widths[] = {0, 1, 7.5f, 100, 468, 1e6f, NAN};
    const float width = widths[random() % std::size(widths)];
    layout.break_lines(fonts, width);
    layout.align(width, static_cast<Alignment>(random() % 4));
    ASSERT_FALSE(layout.lines().empty());
    size_t at = 0;
    for (const Line& line : layout.lines()) {
      EXPECT_EQ(line.begin, at);
      at = line.end;
      for (const GlyphRun& run : line.runs) {
        ASSERT_NE(run.file, nullptr);
        for (const Glyph& g : run.glyphs) {
          EXPECT_GE(g.cluster, line.begin);
          EXPECT_LT(g.cluster, line.end);
        }
      }
    }
    EXPECT_EQ(at, layout.text().size());
  }
}

}  // namespace
}  // namespace tessavant::engine::text
