#include "engine/flow_reconcile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/args.h>
#include <fmt/format.h>

#include "base/testing/result_matchers.h"
#include "engine/edit.h"
#include "engine/internal/flow_text_edits.h"
#include "engine/roots.h"
#include "engine/tests/corpus.h"
#include "fuzz/flow_written.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/handler/apply_diff.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::xml {
namespace {
namespace flow_reconcile_test_local {

using quom::QuomValue;
using quom::testing::IsOk;
using PosType = quom::richtext::PosType;

std::string value_text(const QuomValue& v) {
  if (v.is_null()) return "null";
  if (const bool* b = v.get_if<bool>()) return *b ? "true" : "false";
  if (const int64_t* i = v.get_if<int64_t>()) return std::to_string(*i);
  if (const auto* s = v.get_if<quom::QuomStringValue>()) return fmt::format("\"{}\"", s->str());
  return "?";
}

// The body's share of one commit's events, as "r3 r2{bold=true} +'ab' -1": retains (with the
// keys they change), insertions (with their keys) and deletions.
std::string delta_text(const std::vector<quom::TextDelta>& delta) {
  std::string out;
  auto keys = [](const std::optional<quom::QuomMap>& attributes) {
    std::string s;
    if (!attributes || attributes->empty()) return s;
    for (const auto& [k, v] : *attributes) {
      s += fmt::format("{}{}={}", s.empty() ? "{" : ",", k, value_text(v));
    }
    return s + "}";
  };
  for (const quom::TextDelta& d : delta) {
    if (!out.empty()) out += ' ';
    if (const auto* r = std::get_if<quom::TextDelta::Retain>(&d.variant)) {
      out += fmt::format("r{}{}", r->retain, keys(r->attributes));
    } else if (const auto* i = std::get_if<quom::TextDelta::Insert>(&d.variant)) {
      out += fmt::format("+'{}'{}", i->insert, keys(i->attributes));
    } else {
      out += fmt::format("-{}", std::get<quom::TextDelta::Delete>(d.variant).delete_);
    }
  }
  return out;
}

// A text document of peer 0x1a2b that records what each commit did to its body.
struct FlowDoc {
  FlowDoc() : doc(flow_written::fresh_document()), body(root_text(doc, "body")) {
    events = doc.subscribe_root([this](const quom::DiffEvent& e) {
      for (const quom::ContainerDiff* d : e.events) {
        if (const quom::TextDiff* t = d->diff.as_text()) {
          changes.push_back(delta_text(quom::handler::text_diff_to_delta(*t)));
        }
      }
    });
  }

  // Commits, and gives what the commit did to the body ("" for nothing) and whether it made any
  // operation at all.
  std::string commit() {
    changes.clear();
    const quom::VersionVector before = doc.oplog_vv();
    quom::CommitOptions renew;
    renew.immediate_renew = true;
    doc.commit_internal(renew, false);
    operations = doc.oplog_vv().get(doc.peer_id()) - before.get(doc.peer_id());
    return fmt::format("{}", fmt::join(changes, " | "));
  }

  quom::Result<void, source::Error> reconcile_source(std::string_view source) const {
    auto root = parse(source);
    if (!root.ok()) return quom::err(root.error());
    auto written = document_of(*root);
    if (!written.ok()) return quom::err(written.error());
    return reconcile(body, *written);
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const flow::Paragraph& p : flow::paragraphs(body)) out.push_back(p.id);
    return out;
  }
  std::string source() const { return document(doc, std::nullopt); }

  quom::QuomDoc doc;
  quom::TextHandler body;
  quom::Subscription events;
  std::vector<std::string> changes;
  uint64_t operations = 0;
};

std::string lines(std::string_view paragraphs) {
  return fmt::format("<document>\n{}</document>", paragraphs);
}

std::vector<Written> read_source(std::string_view source) {
  auto root = parse(source);
  EXPECT_TRUE(root.ok()) << source;
  if (!root.ok()) return {};
  auto written = document_of(*root);
  EXPECT_TRUE(written.ok()) << source;
  return written.ok() ? *written : std::vector<Written>{};
}

std::vector<std::string> corpus_sources() {
  std::vector<std::string> out;
  for (std::string_view name : {"readme.vdoc", "fuzzing.vdoc", "pride-chapter-1.vdoc"}) {
    std::string s = corpus::file(name);
    EXPECT_FALSE(s.empty()) << name;
    if (s.ends_with('\n')) s.pop_back();  // the line feed saving adds
    out.push_back(std::move(s));
  }
  return out;
}

// ---- Nothing to do ---------------------------------------------------------------------------

TEST(FlowReconcile, TheSourceJustWrittenMakesNoOperation) {
  std::vector<std::string> sources = flow_written::sample_sources();
  for (std::string& s : corpus_sources()) sources.push_back(std::move(s));
  for (const std::string& s : sources) {
    SCOPED_TRACE(s.substr(0, 80));
    FlowDoc d;
    ASSERT_THAT(d.reconcile_source(s), IsOk());
    d.commit();
    const std::string written = d.source();
    ASSERT_THAT(d.reconcile_source(written), IsOk());
    EXPECT_EQ(d.commit(), "");
    EXPECT_EQ(d.operations, 0u);
    EXPECT_EQ(d.source(), written);
  }
}

// ---- Edits -----------------------------------------------------------------------------------

// A body made from `before` (paragraphs without ids, so they carry their newlines' ids), then
// reconciled with `after`, in which {0}, {1}, ... stand for those ids. `ids` are the paragraph
// ids afterwards, in the same notation; "new" is an id derived from a new newline.
struct EditCase {
  std::string_view name;
  std::string_view before;
  std::string_view after;
  std::string_view change;  // what the commit did to the body
  std::vector<std::string_view> ids;
};

std::string with_ids(std::string_view text, const std::vector<std::string>& ids) {
  fmt::dynamic_format_arg_store<fmt::format_context> args;
  for (const std::string& id : ids) args.push_back(id);
  return fmt::vformat(text, args);
}

TEST(FlowReconcile, EditsOnlyWhatDiffers) {
  const EditCase cases[] = {
      {"one word changed",
       "<p>the cat sat</p>",
       "<p id=\"{0}\">the dog sat</p>",
       "r4 -3 +'dog'",
       {"{0}"}},
      {"inserted characters take exactly their run's marks",
       "<p><span bold=\"true\">one</span> two</p>",
       "<p id=\"{0}\"><span bold=\"true\">one</span>XY two</p>",
       "r3 +'XY'{bold=null}",
       {"{0}"}},
      {"a word made bold",
       "<p>one two three</p>",
       "<p id=\"{0}\">one <span bold=\"true\">two</span> three</p>",
       "r4 r3{bold=true}",
       {"{0}"}},
      {"italics removed",
       "<p>a <span italic=\"true\">bcd</span> e</p>",
       "<p id=\"{0}\">a bcd e</p>",
       "r2 r3{italic=null}",
       {"{0}"}},
      {"two paragraphs joined", "<p>ab</p>\n<p>cd</p>", "<p id=\"{1}\">abcd</p>", "r2 -1", {"{1}"}},
      {"joined, with another id",
       "<p>ab</p>\n<p>cd</p>",
       "<p id=\"joined\">abcd</p>",
       "r2 -1 r2 r1{pid=\"joined\"}",
       {"joined"}},
      {"a new paragraph with an id",
       "<p>ab</p>",
       "<p id=\"{0}\">ab</p>\n<p id=\"fresh\">cd</p>",
       "r3 +'cd' +'\n'{pid=\"fresh\"}",
       {"{0}", "fresh"}},
      {"a new paragraph without an id",
       "<p>ab</p>",
       "<p id=\"{0}\">ab</p>\n<p>cd</p>",
       "r3 +'cd\n'",
       {"{0}", "new"}},
      {"h1 to h2",
       "<p style=\"h1\">T</p>",
       "<p id=\"{0}\" style=\"h2\">T</p>",
       "r1 r1{style=\"h2\"}",
       {"{0}"}},
      {"every block key",
       "<p style=\"h1\" list=\"bullet\" indent=\"2\" align=\"center\">T</p>",
       "<p id=\"{0}\" list=\"number\" indent=\"3\" align=\"end\">T</p>",
       "r1 r1{align=\"end\",indent=3,list=\"number\",style=null}",
       {"{0}"}},
      {"newline marks",
       "<p>T</p>",
       "<p id=\"{0}\">T<span size=\"18\"/></p>",
       "r1 r1{size=18}",
       {"{0}"}},
      {"a paragraph split",
       "<p>abcd</p>",
       "<p id=\"first\">ab</p>\n<p id=\"{0}\">cd</p>",
       "r2 +'\n'{pid=\"first\"}",
       {"first", "{0}"}},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlowDoc d;
    ASSERT_THAT(d.reconcile_source(lines(fmt::format("{}\n", c.before))), IsOk());
    d.commit();
    const std::vector<std::string> ids = d.ids();
    const std::string after = lines(with_ids(c.after, ids) + "\n");
    ASSERT_THAT(d.reconcile_source(after), IsOk());
    EXPECT_EQ(d.commit(), c.change);
    std::vector<std::string> want;
    for (std::string_view id : c.ids) want.push_back(with_ids(id, ids));
    const std::vector<std::string> got = d.ids();
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      if (want[k] == "new") {
        EXPECT_TRUE(got[k].starts_with("p1a2b-")) << got[k];
        EXPECT_EQ(std::find(ids.begin(), ids.end(), got[k]), ids.end()) << got[k];
      } else {
        EXPECT_EQ(got[k], want[k]);
      }
    }
    // The body reads back as the source, ids apart where it gave none.
    std::vector<Written> back = read_source(d.source());
    std::vector<Written> wanted = read_source(after);
    for (size_t k = 0; k < back.size() && k < wanted.size(); ++k) {
      if (!wanted[k].id) back[k].id.reset();
    }
    EXPECT_TRUE(back == wanted) << d.source();
  }
}

TEST(FlowReconcile, EmptyBodiesAndBodiesWithoutAFinalNewline) {
  {
    SCOPED_TRACE("one empty paragraph into an empty body");
    FlowDoc d;
    ASSERT_THAT(reconcile(d.body, std::vector<Written>{Written{}}), IsOk());
    EXPECT_EQ(d.commit(), "+'\n'");
    EXPECT_EQ(d.body.to_string(), "\n");
  }
  {
    SCOPED_TRACE("a body without a final newline");
    FlowDoc d;
    ASSERT_THAT(d.body.insert(0, "ab\ncd", PosType::kUnicode), IsOk());
    d.commit();
    const std::vector<std::string> ids = d.ids();
    const std::string written = d.source();
    ASSERT_THAT(d.reconcile_source(written), IsOk());
    EXPECT_EQ(d.commit(), fmt::format("r5 +'\n'{{pid=\"{}\"}}", ids[1]));
    EXPECT_EQ(d.ids(), ids);
    EXPECT_EQ(d.source(), written);
  }
}

TEST(FlowReconcile, RefusesWhatTheEngineRefuses) {
  FlowDoc d;
  ASSERT_THAT(d.reconcile_source(lines("<p>ab</p>\n")), IsOk());
  d.commit();
  std::vector<Written> written = read_source(d.source());
  written[0].runs[0].marks.link = "a\x01z";
  auto r = reconcile(d.body, written);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()), "Invalid argument (links cannot contain XML control characters)");
  EXPECT_EQ(d.commit(), "");

  // A document without the flow rules refuses the first mark of a key it has no rule for.
  quom::QuomDoc bare;
  bare.start_auto_commit();
  written[0].runs[0].marks.link = "ok";
  auto refused = reconcile(root_text(bare, "body"), written);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), source::Error(quom::QuomError::StyleConfigMissing{"pid"}));
}

TEST(FlowReconcileEdit, StyleAsAndSetBlockTouchOnlyWhatDiffers) {
  FlowDoc d;
  ASSERT_THAT(d.body.insert(0, "abcdef\n", PosType::kUnicode), IsOk());
  ASSERT_THAT(d.body.mark(0, 3, "bold", true), IsOk());
  ASSERT_THAT(d.body.mark(2, 5, "size", int64_t{12}), IsOk());
  d.commit();
  ASSERT_THAT(edit::style_as(d.body, 0, 6, flow::Marks{.bold = true, .size = 12}), IsOk());
  EXPECT_EQ(d.commit(), "r2{size=12} r1 r2{bold=true} r1{bold=true,size=12}");
  ASSERT_THAT(edit::style_as(d.body, 0, 6, flow::Marks{.bold = true, .size = 12}), IsOk());
  EXPECT_EQ(d.commit(), "");
  EXPECT_EQ(d.operations, 0u);
  ASSERT_THAT(edit::style_as(d.body, 0, 6, flow::Marks{}), IsOk());
  EXPECT_EQ(d.commit(),
            "r2{bold=null,size=null} r1{bold=null,size=null} r2{bold=null,size=null} "
            "r1{bold=null,size=null}");
  ASSERT_THAT(edit::set_block(d.body, 6, flow::Block{.style = flow::Style::kH3, .indent = 8}),
              IsOk());
  EXPECT_EQ(d.commit(), "r6 r1{indent=8,style=\"h3\"}");
  EXPECT_FALSE(edit::style_as(d.body, 5, 9, flow::Marks{.bold = true}).ok());
}

// ---- The character pass ----------------------------------------------------------------------

std::u32string u32(std::string_view s) {
  return std::u32string(s.begin(), s.end());
}

std::u32string applied(std::u32string old_text, const std::u32string& new_text,
                       const std::vector<internal::TextEdit>& edits) {
  for (auto e = edits.rbegin(); e != edits.rend(); ++e) {
    old_text.replace(e->at, e->old_len, new_text.substr(e->new_start, e->new_len));
  }
  return old_text;
}

TEST(FlowReconcileDiff, EditsAreCompactedReplacements) {
  using internal::TextEdit;
  const struct {
    std::string_view old_text, new_text;
    std::vector<TextEdit> edits;
  } cases[] = {
      {"", "", {}},
      {"abc", "abc", {}},
      {"", "\n", {{0, 0, 0, 1}}},
      {"unrelated text", "QWERTY", {{0, 14, 0, 6}}},
      {"the cat sat", "the dog sat", {{4, 3, 4, 3}}},
      {"ab\ncd\n", "abcd\n", {{2, 1, 2, 0}}},
      // A deletion and an insertion that the diff finds apart slide together.
      {"xabyab", "xyab", {{1, 2, 1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_text);
    const std::u32string o = u32(c.old_text), n = u32(c.new_text);
    const std::vector<TextEdit> got = internal::text_edits(o, n);
    EXPECT_EQ(got, c.edits);
    EXPECT_EQ(applied(o, n, got), n);
  }

  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    std::u32string o, n;
    for (size_t k = rng() % 40; k-- > 0;) o.push_back(U"ab\nc"[rng() % 4]);
    n = o;
    for (size_t k = rng() % 6; k-- > 0;) {
      const size_t at = rng() % (n.size() + 1);
      if (rng() % 2 && at < n.size()) {
        n.erase(at, 1 + rng() % (n.size() - at));
      } else {
        n.insert(at, std::u32string(1 + rng() % 3, U"ab\nd"[rng() % 4]));
      }
    }
    // A search cut short anywhere (a spent bound) still gives edits in order that make the text.
    for (const uint64_t max_work : {UINT64_MAX, uint64_t{0}, uint64_t{3}, uint64_t{12}}) {
      SCOPED_TRACE(max_work);
      const std::vector<TextEdit> got = internal::text_edits(o, n, max_work);
      ASSERT_EQ(applied(o, n, got), n) << round;
      for (size_t k = 0; k + 1 < got.size(); ++k) {
        EXPECT_LT(got[k].at + got[k].old_len, got[k + 1].at) << round;
      }
    }
  }
}

// About `size` code points of paragraphs of words from `words`, chosen by `seed`.
std::u32string word_text(size_t size, std::span<const std::string_view> words, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    out += words[rng() % words.size()];
    out += rng() % 12 == 0 ? '\n' : ' ';
  }
  return u32(out);
}

TEST(FlowReconcileDiff, OnlyRewritesBeyondTheWorkBoundAreReplacedWhole) {
  using internal::TextEdit;
  constexpr std::string_view kWords[] = {"the",   "quick",  "brown", "fox",   "keeps",
                                         "a",     "ledger", "of",    "every", "field",
                                         "visit", "and",    "reads", "it"};
  constexpr std::string_view kOther[] = {"meadow", "copper", "lantern", "orbit",
                                         "velvet", "harbor", "quartz",  "mosaic"};
  const std::u32string base = word_text(150'000, kWords, 1);
  const size_t middle = base.find(U' ', base.size() / 2);

  // Ordinary edits of a large text make the very edits the diff makes with no bound.
  struct Case {
    std::string_view name;
    std::u32string new_text;
  };
  std::u32string scattered = base;
  for (size_t at = 1000; at + 10 < scattered.size(); at += 7000) scattered[at] = U'#';
  const Case kOrdinary[] = {
      {"one word", base.substr(0, middle) + U" logbook" + base.substr(middle)},
      {"two paragraphs joined",
       [&] {
         std::u32string t = base;
         t.erase(t.find(U'\n', middle), 1);
         return t;
       }()},
      {"a thousand characters rewritten",
       base.substr(0, middle) + word_text(1000, kOther, 2) + base.substr(middle + 1000)},
      {"twenty scattered characters", scattered},
  };
  for (const Case& c : kOrdinary) {
    SCOPED_TRACE(c.name);
    const std::vector<TextEdit> bounded = internal::text_edits(base, c.new_text);
    EXPECT_EQ(bounded, internal::text_edits(base, c.new_text, UINT64_MAX));
    EXPECT_EQ(applied(base, c.new_text, bounded), c.new_text);
  }

  // Unrelated text in place of 20,000 characters: the search gives up at its bound, and the
  // middle between the equal ends becomes one replacement that still makes the new text.
  const std::u32string unrelated =
      base.substr(0, middle) + word_text(20'000, kOther, 3) + base.substr(middle + 20'000);
  const std::vector<TextEdit> rewrite = internal::text_edits(base, unrelated);
  ASSERT_EQ(rewrite.size(), 1u);
  EXPECT_EQ(applied(base, unrelated, rewrite), unrelated);
  EXPECT_LE(rewrite[0].at, middle + 1);
  EXPECT_GE(rewrite[0].at + rewrite[0].old_len, middle + 20'000 - 1);
}

// ---- Random documents and edits --------------------------------------------------------------

// Neighbouring runs of equal marks joined and empty runs dropped, as a reader gives them.
void normalise(std::vector<Written>& ws) {
  for (Written& w : ws) {
    std::vector<Written::Run> runs;
    for (Written::Run& r : w.runs) {
      if (r.text.empty()) continue;
      if (!runs.empty() && runs.back().marks == r.marks) {
        runs.back().text += r.text;
      } else {
        runs.push_back(std::move(r));
      }
    }
    w.runs = std::move(runs);
  }
}

// The diff of only the paragraphs a change replaced gives the edits of the whole diff: changes
// of few letters, where equal letters run past the change's ends (a paragraph added after an equal
// one, one removed, one split), at the start and at the end of the body.
TEST(FlowReconcileDiff, TheDiffOfTheChangedParagraphsIsTheWholeDiff) {
  std::mt19937 rng(144);
  auto paragraph = [&] {
    std::string text;
    for (size_t n = rng() % 4; n > 0; --n) text += "ab\n"[rng() % 2];
    return text;
  };
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    quom::QuomDoc doc;
    doc.config_text_style(flow::text_styles());
    const quom::TextHandler body = root_text(doc, "body");
    std::string text;
    for (size_t n = 1 + rng() % 8; n > 0; --n) text += paragraph() + "\n";
    if (rng() % 8 == 0) text.pop_back();  // no line end at the end
    ASSERT_THAT(body.insert(0, text, PosType::kUnicode), IsOk());
    const flow::Body before = flow::read(body);
    const size_t count = before.paragraphs.size();
    const size_t first = rng() % (count + 1);
    const size_t old_end = first + rng() % (count - first + 1);
    std::vector<Written> written;
    auto add = [&](std::string_view t) {
      Written w;
      if (!t.empty()) w.runs.push_back({std::string(t), {}});
      written.push_back(std::move(w));
    };
    for (size_t i = 0; i < first; ++i) add(before.paragraphs[i].text);
    const size_t added = rng() % 3;
    for (size_t i = 0; i < added; ++i) {
      // Often the text of a neighbour, so that equal text runs past the change.
      add(rng() % 2 && first < count ? before.paragraphs[first].text : paragraph());
    }
    const size_t new_end = first + added;
    for (size_t i = old_end; i < count; ++i) add(before.paragraphs[i].text);
    if (written.empty()) continue;
    auto whole = character_edits(before, written);
    const WrittenPart read{
        std::vector<Written>(written.begin() + static_cast<std::ptrdiff_t>(first),
                             written.begin() + static_cast<std::ptrdiff_t>(new_end)),
        first, old_end};
    auto part = character_edits(before, read);
    ASSERT_THAT(whole, IsOk());
    ASSERT_THAT(part, IsOk());
    EXPECT_EQ(*part, *whole) << text;
  }
}

TEST(FlowReconcile, RandomEditsOfAWrittenSourceReadBack) {
  std::mt19937 rng(20261219);
  auto pick = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); };
  const std::string_view pieces[] = {"a", "bc", " ", "é", "\t", "\x1b", "<&>", "\xf0\x9f\x99\x82"};
  auto random_marks = [&] {
    flow::Marks m;
    m.bold = pick(3) == 0;
    m.italic = pick(4) == 0;
    if (pick(5) == 0) m.link = pick(2) ? "https://a.example/" : "x";
    if (pick(6) == 0) m.size = static_cast<uint16_t>(1 + pick(40));
    if (pick(6) == 0) m.family = flow::Family::kMono;
    return m;
  };
  auto random_block = [&] {
    flow::Block b;
    if (pick(3) == 0) b.style = static_cast<flow::Style>(pick(5));
    if (pick(4) == 0) b.list = static_cast<flow::List>(pick(3));
    if (pick(4) == 0) b.indent = static_cast<uint8_t>(pick(9));
    if (pick(4) == 0) b.align = static_cast<flow::Align>(pick(4));
    return b;
  };
  auto random_text = [&] {
    std::string s;
    for (size_t k = 1 + pick(4); k-- > 0;) s += pieces[pick(std::size(pieces))];
    return s;
  };
  int fresh_id = 0;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    std::vector<Written> start(1 + pick(6));
    for (Written& w : start) {
      for (size_t k = pick(4); k-- > 0;) w.runs.push_back({random_text(), random_marks()});
      if (pick(3) == 0) w.marks = random_marks();
      w.block = random_block();
    }
    normalise(start);
    FlowDoc d;
    ASSERT_THAT(reconcile(d.body, start), IsOk());
    d.commit();
    std::vector<Written> ws = read_source(d.source());

    for (size_t e = 1 + pick(5); e-- > 0;) {
      Written& w = ws[pick(ws.size())];
      switch (pick(6)) {
        case 0:  // characters in and out
          if (!w.runs.empty()) {
            std::string& t = w.runs[pick(w.runs.size())].text;
            if (pick(2) && !t.empty()) {
              t.clear();
            }
            t += random_text();
          } else {
            w.runs.push_back({random_text(), {}});
          }
          break;
        case 1:  // a span's marks
          if (!w.runs.empty()) w.runs[pick(w.runs.size())].marks = random_marks();
          break;
        case 2: {  // a paragraph split
          const size_t at = pick(ws.size());
          Written next{.runs = {}, .block = random_block()};
          if (!ws[at].runs.empty()) {
            const size_t r = pick(ws[at].runs.size());
            next.runs.assign(ws[at].runs.begin() + static_cast<std::ptrdiff_t>(r),
                             ws[at].runs.end());
            ws[at].runs.resize(r);
          }
          // The half after the split keeps the old newline, as an editor's line break does.
          next.id = ws[at].id;
          ws[at].id.reset();
          if (pick(2)) ws[at].id = fmt::format("n{}", ++fresh_id);
          ws.insert(ws.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(next));
          break;
        }
        case 3:  // a paragraph join
          if (ws.size() > 1) {
            const size_t at = pick(ws.size() - 1);
            for (Written::Run& r : ws[at + 1].runs) ws[at].runs.push_back(std::move(r));
            ws[at].marks = ws[at + 1].marks;
            ws[at].block = ws[at + 1].block;
            if (pick(2)) ws[at].id = ws[at + 1].id;
            ws.erase(ws.begin() + static_cast<std::ptrdiff_t>(at) + 1);
          }
          break;
        case 4:  // a block
          w.block = random_block();
          break;
        default:  // newline marks
          w.marks = random_marks();
          break;
      }
    }
    normalise(ws);
    ASSERT_THAT(reconcile(d.body, ws), IsOk());
    d.commit();
    std::vector<Written> back = read_source(d.source());
    // A written id stays with its paragraph, unless it is another paragraph's id or the id that
    // another paragraph's newline gives (when the diff kept an old newline on the other side of
    // a split): ids never repeat.
    ASSERT_EQ(back.size(), ws.size());
    const std::vector<flow::Paragraph> live = flow::paragraphs(d.body);
    for (size_t k = 0; k < back.size(); ++k) {
      bool elsewhere = false;
      for (size_t j = 0; j < live.size() && ws[k].id; ++j) {
        elsewhere |=
            j != k && (live[j].id == *ws[k].id ||
                       flow::paragraph_id(d.body, live[j].start + live[j].len) == *ws[k].id);
      }
      if (!ws[k].id || elsewhere) back[k].id = ws[k].id;
    }
    EXPECT_TRUE(back == ws) << d.source();
    const std::string once = d.source();
    ASSERT_THAT(d.reconcile_source(once), IsOk());
    EXPECT_EQ(d.commit(), "");
    EXPECT_EQ(d.operations, 0u);
  }
}

// ---- Real documents --------------------------------------------------------------------------

// The source with its first `from` replaced by `to` after byte `after`.
std::string replaced(std::string s, size_t after, std::string_view from, std::string_view to) {
  const size_t at = s.find(from, after);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(FlowReconcile, CorpusDocumentsChangeOnlyTheChangedWord) {
  for (const std::string& source : corpus_sources()) {
    SCOPED_TRACE(source.substr(0, 60));
    FlowDoc d;
    ASSERT_THAT(d.reconcile_source(source), IsOk());
    d.commit();
    // Reconciled in place of putting the paragraphs in by hand: the same bytes.
    ASSERT_EQ(d.source(), source);

    // The second word of the first paragraph from the middle on that has no markup inside.
    const std::vector<flow::Paragraph> ps = flow::paragraphs(d.body);
    const flow::Paragraph* plain = nullptr;
    for (size_t i = 0; i < ps.size() && plain == nullptr; ++i) {
      const flow::Paragraph& p = ps[(ps.size() / 2 + i) % ps.size()];
      if (p.spans.size() == 1 && p.spans[0].marks == flow::Marks{} &&
          p.text.find_first_of("&<>\"\x1b") == std::string::npos &&
          std::count(p.text.begin(), p.text.end(), ' ') >= 3 &&
          p.text.find("  ") == std::string::npos) {
        plain = &p;
      }
    }
    ASSERT_NE(plain, nullptr);
    const size_t first = plain->text.find(' ') + 1;
    const std::string before = plain->text.substr(first, plain->text.find(' ', first) - first);
    const std::string edited = replaced(source, source.find(fmt::format("<p id=\"{}\"", plain->id)),
                                        fmt::format(" {} ", before), " QQ ");
    ASSERT_THAT(d.reconcile_source(edited), IsOk());
    const std::string change = d.commit();
    // One retain up to the word, then its characters out and "QQ" in.
    std::vector<std::string_view> parts;
    for (size_t i = 0; i < change.size();) {
      const size_t sp = change.find(' ', i);
      parts.push_back(std::string_view(change).substr(i, sp == std::string::npos ? sp : sp - i));
      if (sp == std::string::npos) break;
      i = sp + 1;
    }
    ASSERT_EQ(parts.size(), 3u) << change;
    EXPECT_EQ(parts[1], fmt::format("-{}", flow_written::code_points(before))) << change;
    EXPECT_EQ(parts[2], "+'QQ'") << change;
    EXPECT_EQ(d.source(), edited);
  }
}

TEST(FlowReconcile, AgentAndEditorEditTheSameParagraphAtOnce) {
  const std::string source = corpus_sources()[2];
  FlowDoc a;
  ASSERT_THAT(a.reconcile_source(source), IsOk());
  a.commit();
  quom::QuomDoc b = a.doc.fork().value();
  b.config_text_style(flow::text_styles());
  b.start_auto_commit();
  const quom::TextHandler b_body = root_text(b, "body");

  // The agent changes a word of a paragraph; the editor types at that paragraph's start.
  const flow::Paragraph target = flow::paragraphs(a.body)[5];
  const size_t space = target.text.find(' ');
  ASSERT_NE(space, std::string::npos);
  const std::string word =
      target.text.substr(space + 1, target.text.find(' ', space + 1) - space - 1);
  const std::string edited = replaced(source, source.find(fmt::format("id=\"{}\"", target.id)),
                                      fmt::format(" {} ", word), " AGENT ");
  ASSERT_THAT(a.reconcile_source(edited), IsOk());
  const std::string change = a.commit();
  EXPECT_EQ(change.substr(change.find(' ') + 1),
            fmt::format("-{} +'AGENT'", flow_written::code_points(word)));
  ASSERT_THAT(b_body.insert(target.start, "EDITOR ", PosType::kUnicode), IsOk());
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  b.commit_internal(renew, false);

  auto to_b = a.doc.export_(quom::ExportMode::Updates{b.oplog_vv()});
  auto to_a = b.export_(quom::ExportMode::Updates{a.doc.oplog_vv()});
  ASSERT_TRUE(to_b.ok() && to_a.ok());
  ASSERT_THAT(b.import_with_history_mode(*to_b, quom::InternalString(), false), IsOk());
  ASSERT_THAT(a.doc.import_with_history_mode(*to_a, quom::InternalString(), false), IsOk());
  const std::string merged = a.source();
  EXPECT_EQ(document(b, std::nullopt), merged);
  const flow::Paragraph both = flow::paragraphs(a.body)[5];
  EXPECT_EQ(both.id, target.id);
  EXPECT_TRUE(both.text.starts_with("EDITOR ")) << both.text;
  EXPECT_NE(both.text.find(" AGENT "), std::string::npos) << both.text;
}

}  // namespace flow_reconcile_test_local
}  // namespace
}  // namespace tessavant::engine::xml
