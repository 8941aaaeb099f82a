#include "engine/flow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <unordered_set>

#include <fmt/format.h>

#include "base/testing/result_matchers.h"
#include "engine/roots.h"
#include "engine/source.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/quom/peer_id.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::flow {
namespace {
namespace flow_test_local {

using quom::QuomMap;
using quom::QuomValue;
using quom::testing::IsErr;
using quom::testing::IsOk;
using PosType = quom::richtext::PosType;

constexpr quom::PeerID kPeer = 0x1a2b;

// A document of peer 0x1a2b with the flow rules installed and auto-commit on, as documents are.
struct FlowDoc {
  FlowDoc() : doc(make()), body(root_text(doc, "body")) {}

  static quom::QuomDoc make() {
    quom::set_peer_id_source_for_test([] { return kPeer; });
    quom::QuomDoc d;
    quom::set_peer_id_source_for_test(nullptr);
    d.config_text_style(text_styles());
    d.start_auto_commit();
    return d;
  }

  void insert(uint64_t pos, std::string_view s) const {
    ASSERT_THAT(body.insert(pos, s, PosType::kUnicode), IsOk());
  }
  void mark(uint64_t start, uint64_t end, std::string_view key, const QuomValue& v) const {
    ASSERT_THAT(body.mark(start, end, key, v), IsOk());
  }

  quom::QuomDoc doc;
  quom::TextHandler body;
};

// The derived id of the character of counter `counter` of kPeer.
std::string id_of(uint32_t counter) {
  return fmt::format("p{:x}-{:x}", kPeer, counter);
}

std::string describe(const Marks& m) {
  std::string s;
  for (const Mark& mark : m.all()) {
    if (auto v = mark.value()) s += fmt::format(" {}={}", mark.key(), quom::debug_string(*v));
  }
  return s.empty() ? " plain" : s;
}

std::string describe(const std::vector<Paragraph>& ps) {
  std::string s;
  for (const Paragraph& p : ps) {
    s += fmt::format("\n  {} [{}+{}] {:?} marks{} block", p.id, p.start, p.len, p.text,
                     describe(p.marks));
    for (const auto& [key, value] : p.block.values()) {
      if (value) s += fmt::format(" {}={}", key, quom::debug_string(*value));
    }
    for (const Span& span : p.spans) {
      s += fmt::format("\n    [{}, {}){}", span.range.start, span.range.end, describe(span.marks));
    }
  }
  return s;
}

void expect_paragraphs(const std::vector<Paragraph>& got, const std::vector<Paragraph>& want) {
  EXPECT_TRUE(got == want) << "got" << describe(got) << "\nwant" << describe(want);
}

Marks bold_18() {
  Marks m;
  m.bold = true;
  m.size = 18;
  return m;
}

TEST(FlowStyles, ExactlyTheFlowKeysWithoutDefault) {
  const quom::StyleConfigMap rules = text_styles();
  EXPECT_FALSE(rules.default_config().has_value());
  quom::StyleConfigMap want;
  for (const char* key : {"bold", "italic", "underline", "strike", "color", "family", "size"}) {
    want.insert(quom::InternalString(key), quom::StyleConfig{quom::StyleExpand::kAfter});
  }
  for (const char* key : {"link", "style", "list", "indent", "align", "pid"}) {
    want.insert(quom::InternalString(key), quom::StyleConfig{quom::StyleExpand::kNone});
  }
  EXPECT_TRUE(rules == want);
}

TEST(FlowStyles, InstalledRulesRefuseOtherKeysAndExpandAsSet) {
  FlowDoc d;
  d.insert(0, "ab");
  // "highlight" is among the engine's default rules; the flow rules replace them.
  EXPECT_THAT(d.body.mark(0, 1, "highlight", true),
              IsErr(quom::QuomError{quom::QuomError::StyleConfigMissing{"highlight"}}));
  d.mark(0, 2, "bold", true);
  d.mark(0, 2, "link", "x");
  d.insert(2, "c");  // typed at the end: joins bold (after), not link (none)
  std::vector<Paragraph> ps = paragraphs(d.body);
  ASSERT_EQ(ps.size(), 1u);
  Marks bold_link;
  bold_link.bold = true;
  bold_link.link = "x";
  Marks bold;
  bold.bold = true;
  EXPECT_EQ(ps[0].spans, (std::vector<Span>{{bold_link, {0, 2}}, {bold, {2, 3}}}));
}

TEST(FlowMarks, ValuesKeysAndOrder) {
  struct Case {
    Mark mark;
    std::string_view key;
    std::optional<QuomValue> value;
  };
  const Case kCases[] = {
      {Mark::Bold{true}, "bold", QuomValue(true)},
      {Mark::Bold{false}, "bold", std::nullopt},
      {Mark::Italic{true}, "italic", QuomValue(true)},
      {Mark::Underline{true}, "underline", QuomValue(true)},
      {Mark::Strike{false}, "strike", std::nullopt},
      {Mark::Link{"https://a.example/"}, "link", QuomValue("https://a.example/")},
      {Mark::Link{std::string()}, "link", QuomValue("")},
      {Mark::Link{}, "link", std::nullopt},
      {Mark::Color{geometry::Color{255, 0, 0, 128}}, "color", QuomValue("#ff000080")},
      {Mark::Color{geometry::Color{1, 2, 3, 255}}, "color", QuomValue("#010203")},
      {Mark::Color{}, "color", std::nullopt},
      {Mark::Family{Family::kSans}, "family", QuomValue("sans")},
      {Mark::Family{Family::kSerif}, "family", QuomValue("serif")},
      {Mark::Family{Family::kMono}, "family", QuomValue("mono")},
      {Mark::Size{uint16_t{0}}, "size", QuomValue(int64_t{0})},
      {Mark::Size{uint16_t{65535}}, "size", QuomValue(int64_t{65535})},
      {Mark::Size{}, "size", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.mark.key(), c.key);
    EXPECT_EQ(c.mark.value(), c.value);
  }

  Marks m;
  m.italic = true;
  m.size = 9;
  const std::array<Mark, 8> all = m.all();
  const char* const keys[] = {"bold", "italic", "underline", "strike",
                              "link", "color",  "family",    "size"};
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].key(), keys[i]);
  EXPECT_EQ(all[1], Mark(Mark::Italic{true}));
  EXPECT_EQ(all[7], Mark(Mark::Size{uint16_t{9}}));
  EXPECT_FALSE(all[0].value().has_value());
}

TEST(FlowBlock, ValuesAreTheFourPairsInOrder) {
  using Values = std::array<std::pair<std::string_view, std::optional<QuomValue>>, 4>;
  EXPECT_EQ(Block{}.values(), (Values{{{"style", std::nullopt},
                                       {"list", std::nullopt},
                                       {"indent", std::nullopt},
                                       {"align", std::nullopt}}}));
  EXPECT_EQ((Block{Style::kTitle, List::kNumber, 8, Align::kJustify}.values()),
            (Values{{{"style", QuomValue("title")},
                     {"list", QuomValue("number")},
                     {"indent", QuomValue(int64_t{8})},
                     {"align", QuomValue("justify")}}}));
  EXPECT_EQ((Block{Style::kH3, List::kBullet, 1, Align::kEnd}.values()),
            (Values{{{"style", QuomValue("h3")},
                     {"list", QuomValue("bullet")},
                     {"indent", QuomValue(int64_t{1})},
                     {"align", QuomValue("end")}}}));
}

TEST(FlowAttributes, ReadsEachKeyByItsRules) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view name;
    QuomMap attributes;
    std::function<void(Marks&, Block&)> want;  // edits the defaults
  };
  const Case kCases[] = {
      {"none", {}, [](Marks&, Block&) {}},
      {"flags",
       {{"bold", true}, {"italic", true}, {"underline", true}, {"strike", true}},
       [](Marks& m, Block&) { m.bold = m.italic = m.underline = m.strike = true; }},
      {"flags of other kinds",
       {{"bold", 1}, {"italic", "true"}, {"underline", false}},
       [](Marks&, Block&) {}},
      {"null is absent",
       {{"bold", QuomValue()}, {"size", QuomValue()}, {"style", QuomValue()}},
       [](Marks&, Block&) {}},
      {"size 12", {{"size", 12}}, [](Marks& m, Block&) { m.size = 12; }},
      {"size 0", {{"size", 0}}, [](Marks& m, Block&) { m.size = 0; }},
      {"size 65535", {{"size", 65535}}, [](Marks& m, Block&) { m.size = 65535; }},
      {"size 12.9", {{"size", 12.9}}, [](Marks& m, Block&) { m.size = 12; }},
      {"size -0.5", {{"size", -0.5}}, [](Marks& m, Block&) { m.size = 0; }},
      {"size 70000", {{"size", 70000}}, [](Marks&, Block&) {}},
      {"size 65536", {{"size", 65536}}, [](Marks&, Block&) {}},
      {"size -3", {{"size", -3}}, [](Marks&, Block&) {}},
      {"size NaN", {{"size", kNaN}}, [](Marks&, Block&) {}},
      {"size inf", {{"size", kInf}}, [](Marks&, Block&) {}},
      {"size string", {{"size", "12"}}, [](Marks&, Block&) {}},
      {"indent 3", {{"indent", 3}}, [](Marks&, Block& b) { b.indent = 3; }},
      {"indent 12", {{"indent", 12}}, [](Marks&, Block& b) { b.indent = 8; }},
      {"indent -1", {{"indent", -1}}, [](Marks&, Block&) {}},
      {"indent 2.7", {{"indent", 2.7}}, [](Marks&, Block& b) { b.indent = 2; }},
      {"indent huge", {{"indent", 1e300}}, [](Marks&, Block& b) { b.indent = 8; }},
      {"indent -inf", {{"indent", -kInf}}, [](Marks&, Block&) {}},
      {"indent NaN", {{"indent", kNaN}}, [](Marks&, Block&) {}},
      {"indent string", {{"indent", "2"}}, [](Marks&, Block&) {}},
      {"link",
       {{"link", "https://a.example/"}},
       [](Marks& m, Block&) { m.link = "https://a.example/"; }},
      {"empty link", {{"link", ""}}, [](Marks& m, Block&) { m.link = ""; }},
      {"link number", {{"link", 3}}, [](Marks&, Block&) {}},
      {"color",
       {{"color", "#FF000080"}},
       [](Marks& m, Block&) {
         m.color = geometry::Color{255, 0, 0, 128};
       }},
      {"color bad", {{"color", "red"}}, [](Marks&, Block&) {}},
      {"family", {{"family", "mono"}}, [](Marks& m, Block&) { m.family = Family::kMono; }},
      {"family case", {{"family", "Serif"}}, [](Marks&, Block&) {}},
      {"style h2", {{"style", "h2"}}, [](Marks&, Block& b) { b.style = Style::kH2; }},
      {"style title", {{"style", "title"}}, [](Marks&, Block& b) { b.style = Style::kTitle; }},
      {"style h4", {{"style", "h4"}}, [](Marks&, Block&) {}},
      {"style empty", {{"style", ""}}, [](Marks&, Block&) {}},
      {"list", {{"list", "bullet"}}, [](Marks&, Block& b) { b.list = List::kBullet; }},
      {"list bad", {{"list", "dash"}}, [](Marks&, Block&) {}},
      {"align", {{"align", "center"}}, [](Marks&, Block& b) { b.align = Align::kCenter; }},
      {"align start", {{"align", "start"}}, [](Marks&, Block&) {}},
      {"other keys", {{"pid", "x"}, {"highlight", true}}, [](Marks&, Block&) {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Marks marks;
    Block block;
    c.want(marks, block);
    auto [got_marks, got_block] = read_attributes(&c.attributes);
    EXPECT_EQ(got_marks, marks) << describe(got_marks);
    EXPECT_EQ(got_block, block);
  }
  EXPECT_EQ(read_attributes(std::optional<QuomMap>()), (std::pair<Marks, Block>()));
}

TEST(FlowParagraphs, SplitsTheBody) {
  struct Case {
    std::string_view name;
    std::function<void(const FlowDoc&)> edit;
    std::vector<Paragraph> want;
  };
  Marks plain;
  Marks bold;
  bold.bold = true;
  Marks italic;
  italic.italic = true;
  const Case kCases[] = {
      {"empty body", [](const FlowDoc&) {}, {Paragraph{.id = "empty"}}},
      {"one newline", [](const FlowDoc& d) { d.insert(0, "\n"); }, {Paragraph{.id = id_of(0)}}},
      {"a, newline, newline",
       [](const FlowDoc& d) { d.insert(0, "a\n\n"); },
       {Paragraph{.id = id_of(1), .text = "a", .spans = {{plain, {0, 1}}}, .len = 1},
        Paragraph{.id = id_of(2), .start = 2}}},
      {"a, newline, b",
       [](const FlowDoc& d) {
         d.insert(0, "a\nb");
         d.mark(0, 2, "style", "h1");
       },
       {Paragraph{.id = id_of(1),
                  .text = "a",
                  .spans = {{plain, {0, 1}}},
                  .block = {.style = Style::kH1},
                  .len = 1},
        Paragraph{.id = id_of(2), .text = "b", .spans = {{plain, {0, 1}}}, .start = 2, .len = 1}}},
      {"code points and bytes",
       [](const FlowDoc& d) {
         d.insert(0, "é😀x\nñ");
         d.mark(1, 2, "bold", true);
       },
       {Paragraph{.id = id_of(3),
                  .text = "é😀x",
                  .spans = {{plain, {0, 2}}, {bold, {2, 6}}, {plain, {6, 7}}},
                  .len = 3},
        Paragraph{.id = id_of(4), .text = "ñ", .spans = {{plain, {0, 2}}}, .start = 4, .len = 1}}},
      {"bold 18-point newline over plain text",
       [](const FlowDoc& d) {
         d.insert(0, "ab\n");
         d.mark(2, 3, "bold", true);
         d.mark(2, 3, "size", 18);
       },
       {Paragraph{.id = id_of(2),
                  .text = "ab",
                  .spans = {{plain, {0, 2}}},
                  .marks = bold_18(),
                  .len = 2}}},
      {"runs differing only in paragraph keys form one span",
       [](const FlowDoc& d) {
         d.insert(0, "abcd\n");
         d.mark(0, 4, "italic", true);
         d.mark(1, 2, "style", "h2");
         d.mark(2, 3, "pid", "q");
         d.mark(3, 4, "indent", 3);
         d.mark(1, 3, "bold", false);
       },
       {Paragraph{.id = id_of(4), .text = "abcd", .spans = {{italic, {0, 4}}}, .len = 4}}},
      {"a removed mark leaves no span boundary",
       [](const FlowDoc& d) {
         d.insert(0, "abc");
         d.mark(1, 2, "bold", true);
         ASSERT_THAT(d.body.unmark(1, 2, "bold", PosType::kUnicode), IsOk());
       },
       {Paragraph{.id = id_of(2), .text = "abc", .spans = {{plain, {0, 3}}}, .len = 3}}},
      {"the whole newline-run block and marks",
       [](const FlowDoc& d) {
         d.insert(0, "x\ny\n");
         d.mark(1, 2, "list", "number");
         d.mark(1, 2, "indent", 2);
         d.mark(1, 2, "align", "end");
         d.mark(3, 4, "style", "title");
       },
       {Paragraph{.id = id_of(1),
                  .text = "x",
                  .spans = {{plain, {0, 1}}},
                  .block = {.list = List::kNumber, .indent = 2, .align = Align::kEnd},
                  .len = 1},
        Paragraph{.id = id_of(3),
                  .text = "y",
                  .spans = {{plain, {0, 1}}},
                  .block = {.style = Style::kTitle},
                  .start = 2,
                  .len = 1}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FlowDoc d;
    c.edit(d);
    expect_paragraphs(paragraphs(d.body), c.want);
  }
}

TEST(FlowParagraphs, SourceIdsAreHonouredOnlyWhenWellFormedAndFirst) {
  struct Case {
    std::string_view name;
    QuomValue pid;
    std::string want;  // the first paragraph's id
  };
  const Case kCases[] = {
      {"well formed", "intro", "intro"}, {"dots and dashes", "a-1_b.c", "a-1_b.c"},
      {"a number", 7, id_of(1)},         {"leading digit", "1x", id_of(1)},
      {"space", "a b", id_of(1)},        {"quote and attribute", "x\" style=\"h1", id_of(1)},
      {"empty", "", id_of(1)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FlowDoc d;
    d.insert(0, "a\nb\n");
    d.mark(1, 2, "pid", c.pid);
    std::vector<Paragraph> ps = paragraphs(d.body);
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(ps[0].id, c.want);
    EXPECT_EQ(ps[1].id, id_of(3));
  }

  // A newline's marks copied onto later paragraphs: only the first keeps the source id, and a
  // source id equal to an earlier paragraph's derived id is not taken either.
  FlowDoc d;
  d.insert(0, "a\nb\nc\nd\n");
  d.mark(1, 2, "pid", "intro");
  d.mark(3, 4, "pid", "intro");
  d.mark(5, 6, "pid", id_of(3));
  d.mark(7, 8, "pid", "intro");
  std::vector<Paragraph> ps = paragraphs(d.body);
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[0].id, "intro");
  EXPECT_EQ(ps[1].id, id_of(3));
  EXPECT_EQ(ps[2].id, id_of(5));
  EXPECT_EQ(ps[3].id, id_of(7));

  // Nor is a source id that is a later paragraph's derived id, or the last character's; one
  // equal to the paragraph's own derived id changes nothing.
  FlowDoc later;
  later.insert(0, "a\nb\nc\nd");
  later.mark(1, 2, "pid", id_of(3));
  later.mark(3, 4, "pid", id_of(6));
  later.mark(5, 6, "pid", id_of(5));
  ps = paragraphs(later.body);
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[0].id, id_of(1));
  EXPECT_EQ(ps[1].id, id_of(3));
  EXPECT_EQ(ps[2].id, id_of(5));
  EXPECT_EQ(ps[3].id, id_of(6));
}

TEST(FlowParagraphs, IdsFollowTheNewline) {
  FlowDoc d;
  std::string text(63, 'x');
  text += "\nyz";
  d.insert(0, text);
  EXPECT_EQ(paragraph_id(d.body, 63), "p1a2b-3f");
  EXPECT_EQ(paragraph_id(d.body, 66), "empty");
  EXPECT_EQ(paragraph_id(quom::TextHandler::new_detached(), 0), "empty");

  std::vector<Paragraph> before = paragraphs(d.body);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].id, "p1a2b-3f");
  EXPECT_EQ(before[1].id, id_of(65));

  // Edits elsewhere keep the ids; deleting the first newline joins the paragraphs under the
  // second one's id (that of its last character, z).
  d.insert(10, "new\n");
  d.insert(0, "!");
  std::vector<Paragraph> edited = paragraphs(d.body);
  ASSERT_EQ(edited.size(), 3u);
  EXPECT_EQ(edited[1].id, "p1a2b-3f");
  EXPECT_EQ(edited[2].id, id_of(65));
  ASSERT_THAT(d.body.delete_(edited[1].start + edited[1].len, 1, PosType::kUnicode), IsOk());
  std::vector<Paragraph> joined = paragraphs(d.body);
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[1].id, id_of(65));
  EXPECT_EQ(joined[1].text, std::string(53, 'x') + "yz");
}

TEST(FlowParagraphs, SnapshotReplicaReadsTheSame) {
  FlowDoc d;
  d.insert(0, "Title\nSome bold text\nlast");
  d.mark(5, 6, "style", "title");
  d.mark(11, 15, "bold", true);
  d.mark(20, 21, "pid", "second");
  auto bytes = d.doc.export_(quom::ExportMode::Snapshot{});
  ASSERT_TRUE(bytes.ok());
  quom::QuomDoc replica;
  replica.config_text_style(text_styles());
  ASSERT_THAT(replica.import_with_history_mode(*bytes, quom::InternalString(), false), IsOk());
  expect_paragraphs(paragraphs(root_text(replica, "body")), paragraphs(d.body));
  EXPECT_EQ(paragraphs(d.body)[1].id, "second");
}

// ---- Randomised: the body against a plain model of characters with their attributes. -------

struct ModelChar {
  std::string text;  // one code point
  uint32_t counter;
  QuomMap attributes;
};

// Split on newlines; then, in order, a paragraph takes its well-formed "pid" unless an earlier
// paragraph has that id or it is another paragraph's derived id.
std::vector<Paragraph> model_paragraphs(const std::vector<ModelChar>& chars) {
  std::vector<Paragraph> out;
  std::vector<std::string> derived;
  std::vector<std::optional<std::string>> pids;
  Paragraph p;
  uint64_t pos = 0;
  for (const ModelChar& c : chars) {
    auto [marks, block] = read_attributes(&c.attributes);
    if (c.text == "\n") {
      p.marks = marks;
      p.block = block;
      auto pid = c.attributes.find("pid");
      const auto* s =
          pid == c.attributes.end() ? nullptr : pid->second.get_if<quom::QuomStringValue>();
      pids.push_back(s != nullptr && source::is_valid_id(s->str())
                         ? std::optional<std::string>(s->get())
                         : std::nullopt);
      derived.push_back(id_of(c.counter));
      out.push_back(std::move(p));
      p = Paragraph{.start = ++pos};
      continue;
    }
    const size_t begin = p.text.size();
    p.text += c.text;
    if (!p.spans.empty() && p.spans.back().marks == marks) {
      p.spans.back().range.end = p.text.size();
    } else {
      p.spans.push_back({marks, {begin, p.text.size()}});
    }
    ++p.len;
    ++pos;
  }
  if (!p.text.empty() || out.empty()) {
    pids.push_back(std::nullopt);
    derived.push_back(chars.empty() ? "empty" : id_of(chars.back().counter));
    out.push_back(std::move(p));
  }
  std::unordered_set<std::string> taken;
  for (size_t i = 0; i < out.size(); ++i) {
    bool usable = pids[i] && !taken.contains(*pids[i]);
    for (size_t j = 0; usable && j < derived.size(); ++j) usable = j == i || derived[j] != *pids[i];
    out[i].id = usable ? *pids[i] : derived[i];
    taken.insert(out[i].id);
  }
  return out;
}

TEST(FlowParagraphs, RandomBodiesMatchAPlainModel) {
  const char* const kPieces[] = {"a", "b", "é", "😀", "\n", "\n"};
  const std::pair<const char*, std::vector<QuomValue>> kValues[] = {
      {"bold", {true, false, 1}},
      {"italic", {true}},
      {"link", {"https://a.example/", "https://b.example/", 3}},
      {"color", {"#ff0000", "#FF000080", "red"}},
      {"family", {"sans", "mono", "Mono"}},
      {"size", {12, 12.9, -3, 70000, "12"}},
      {"style", {"h1", "title", "h4", 1}},
      {"list", {"bullet", "number"}},
      {"indent", {3, 12, -1, 2.5, "2"}},
      {"align", {"center", "justify", "start"}},
      {"pid", {"a", "b", "1x", "a b", id_of(1), id_of(4), 7}},
  };
  std::mt19937 rng(20261219);
  auto below = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    FlowDoc d;
    std::vector<ModelChar> model;
    uint32_t counter = 0;
    // Insertions first, so that the model needs no expand rules; then marks and deletions.
    for (int i = 0, n = 1 + static_cast<int>(below(8)); i < n; ++i) {
      const uint64_t pos = below(model.size() + 1);
      std::string s;
      std::vector<ModelChar> chars;
      for (int k = 0, len = 1 + static_cast<int>(below(12)); k < len; ++k) {
        const char* piece = kPieces[below(std::size(kPieces))];
        s += piece;
        chars.push_back({piece, counter++, {}});
      }
      d.insert(pos, s);
      model.insert(model.begin() + static_cast<ptrdiff_t>(pos), chars.begin(), chars.end());
    }
    for (int i = 0, n = static_cast<int>(below(30)); i < n && !model.empty(); ++i) {
      const uint64_t start = below(model.size());
      const uint64_t end = start + 1 + below(std::min<uint64_t>(model.size() - start, 6));
      const auto& [key, values] = kValues[below(std::size(kValues))];
      const uint64_t what = below(10);
      if (what == 0) {
        ASSERT_THAT(d.body.delete_(start, end - start, PosType::kUnicode), IsOk());
        model.erase(model.begin() + static_cast<ptrdiff_t>(start),
                    model.begin() + static_cast<ptrdiff_t>(end));
      } else if (what <= 2) {
        ASSERT_THAT(d.body.unmark(start, end, key, PosType::kUnicode), IsOk());
        for (uint64_t k = start; k < end; ++k) model[k].attributes.erase(key);
      } else {
        const QuomValue& v = values[below(values.size())];
        d.mark(start, end, key, v);
        for (uint64_t k = start; k < end; ++k) model[k].attributes[key] = v;
      }
    }
    std::vector<Paragraph> got = paragraphs(d.body);
    expect_paragraphs(got, model_paragraphs(model));
    std::string joined;
    for (const Paragraph& p : got) joined += p.text + "\n";
    std::string body = d.body.to_string();
    if (body.empty() || body.back() != '\n') body += '\n';
    EXPECT_EQ(joined, body);
    if (HasFailure()) break;
  }
}

// A read of only what an edit touched gives what a whole read gives: random bodies with marks and
// source ids (some of the derived form, some a newline's own derived id), then deletions and
// insertions, newlines included, inside one range.
TEST(FlowParagraphs, ReadAgainAfterAnEditMatchesAWholeRead) {
  const char* const kPieces[] = {"a", "é", "😀", "\n", "\n"};
  const std::pair<const char*, std::vector<QuomValue>> kValues[] = {
      {"bold", {true}}, {"link", {"https://a.example/"}},          {"style", {"h1", "title"}},
      {"indent", {3}},  {"pid", {"a", "b", "intro", id_of(2), 7}},
  };
  std::mt19937 rng(20261220);
  auto below = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
  auto random_text = [&](int most) {
    std::string s;
    for (int k = 0, len = static_cast<int>(below(most + 1)); k < len; ++k) {
      s += kPieces[below(std::size(kPieces))];
    }
    return s;
  };
  int parts = 0;
  int with_ids = 0;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    FlowDoc d;
    d.insert(0, random_text(30));
    for (int i = 0, n = static_cast<int>(below(12)); i < n && d.body.len_unicode() > 0; ++i) {
      const uint64_t len = d.body.len_unicode();
      const uint64_t start = below(len);
      const uint64_t end = start + 1 + below(std::min<uint64_t>(len - start, 5));
      const auto& [key, values] = kValues[below(std::size(kValues))];
      d.mark(start, end, key, values[below(values.size())]);
    }
    // Now and then a newline given its own derived id, as undo brings one back.
    if (const std::string body = d.body.to_string(); below(3) == 0 && !body.empty()) {
      const uint64_t at = below(d.body.len_unicode());
      d.mark(at, at + 1, "pid", QuomValue(paragraph_id(d.body, at)));
    }
    const Body before = read(d.body);
    EXPECT_EQ(before.paragraphs, paragraphs(d.body));

    // The range [from, to): first a deletion inside it, then insertions inside what is left.
    const uint64_t len = d.body.len_unicode();
    const uint64_t from = below(len + 1);
    const uint64_t to = from + below(len - from + 1);
    uint64_t end = to;
    int64_t shift = 0;
    if (to > from && below(3) != 0) {
      const uint64_t at = from + below(to - from);
      const uint64_t n = 1 + below(to - at);
      ASSERT_THAT(d.body.delete_(at, n, PosType::kUnicode), IsOk());
      end -= n;
      shift -= static_cast<int64_t>(n);
    }
    for (int i = 0, n = static_cast<int>(below(3)); i < n; ++i) {
      const std::string s = random_text(6);
      const uint64_t at = from + below(end - from + 1);
      d.insert(at, s);
      const auto added = static_cast<int64_t>(d.body.len_unicode() - (len + shift));
      end += static_cast<uint64_t>(added);
      shift += added;
    }
    const Body whole = read(d.body);
    const Body again = reread(d.body, before, from, to, shift);
    EXPECT_EQ(again.paragraphs, whole.paragraphs);
    EXPECT_EQ(again.pids, whole.pids);
    EXPECT_EQ(again.derived, whole.derived);
    EXPECT_EQ(again.open_end, whole.open_end);
    // Only the part read again, where the ids allow, put in place of what it replaced.
    if (std::optional<Part> part = reread_part(d.body, before, from, to, shift)) {
      ++parts;
      with_ids += std::any_of(whole.pids.begin(), whole.pids.end(),
                              [](const std::string& pid) { return pid.size() == 1; });
      EXPECT_EQ(splice(before, *part), whole);
    }
    if (HasFailure()) break;
  }
  // Most bodies are read so, many of them holding source ids such as "a" and "b".
  EXPECT_GT(parts, 1500);
  EXPECT_GT(with_ids, 300);
}

}  // namespace flow_test_local
}  // namespace
}  // namespace tessavant::engine::flow
