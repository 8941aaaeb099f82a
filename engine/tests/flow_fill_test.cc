// The load's fill against the reconcile it stands for: on the body of a new document both must
// leave the same history and state (the snapshot and update bytes), the same reading and the same
// events, and the document must then take edits alike.
#include "engine/flow_fill.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/testing/result_matchers.h"
#include "engine/document.h"
#include "engine/flow.h"
#include "engine/flow_reconcile.h"
#include "engine/internal/commit_renewing.h"
#include "engine/native_file.h"
#include "engine/roots.h"
#include "engine/tests/corpus.h"
#include "engine/xml.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/handler/apply_diff.h"
#include "quom-internal/quom/peer_id.h"

namespace tessavant::engine::xml {
namespace {
namespace flow_fill_test_local {

using quom::QuomValue;
using quom::testing::IsOk;
using PosType = quom::richtext::PosType;

constexpr quom::PeerID kPeer = 0x7e57ab1e;

enum class Way { kReconcile, kFill };

// A text document of peer kPeer loaded from `source` one way, its load committed, with what each
// commit did to the body.
struct Loaded {
  Document document = Document::new_(Kind::Doc);
  std::vector<std::string> events;
  quom::Subscription subscription;

  quom::TextHandler body() const { return root_text(document.doc(), "body"); }
  std::string snapshot() const {
    const quom::Bytes bytes = document.doc().export_(quom::ExportMode::Snapshot{}).value();
    return std::string(bytes.begin(), bytes.end());
  }
  std::string updates() const {
    const quom::Bytes bytes = document.doc().export_(quom::ExportMode::Updates{}).value();
    return std::string(bytes.begin(), bytes.end());
  }
};

std::unique_ptr<Loaded> load(std::string_view source, Way way) {
  quom::set_peer_id_source_for_test([] { return kPeer; });
  auto out = std::make_unique<Loaded>();
  quom::set_peer_id_source_for_test(nullptr);
  Loaded* l = out.get();
  out->subscription = out->document.doc().subscribe_root([l](const quom::DiffEvent& e) {
    for (const quom::ContainerDiff* d : e.events) {
      if (const quom::TextDiff* t = d->diff.as_text()) {
        for (const quom::TextDelta& delta : quom::handler::text_diff_to_delta(*t)) {
          l->events.push_back(quom::debug_string(delta));
        }
      }
    }
  });
  auto root = parse(source);
  if (!root.ok()) ADD_FAILURE() << source::to_string(root.error());
  if (!root.ok()) return nullptr;
  auto written = document_of(*root);
  if (!written.ok()) ADD_FAILURE() << source::to_string(written.error());
  if (!written.ok()) return nullptr;
  const quom::TextHandler body = out->body();
  EXPECT_THAT(way == Way::kFill ? fill(body, *written) : reconcile(body, *written), IsOk());
  internal::commit_renewing(out->document.doc());
  return out;
}

// The same edits on a loaded document, by a seed: typing at anchors and inside runs, marks and
// unmarks across paragraphs, deletions that take anchors away.
void edit(const Loaded& l, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const quom::TextHandler body = l.body();
  for (int k = 0; k < 12; ++k) {
    const uint64_t len = body.len_unicode();
    const uint64_t at = rng() % (len + 1);
    const uint64_t to = std::min(len, at + 1 + rng() % 9);
    const uint64_t kind = rng() % 5;
    if (kind == 0) {
      ASSERT_THAT(body.insert(at, "xé", PosType::kUnicode), IsOk());
    } else if (at < to && kind == 1) {
      ASSERT_THAT(body.mark(at, to, "bold", QuomValue(true)), IsOk());
    } else if (at < to && kind == 2) {
      ASSERT_THAT(body.unmark(at, to, "family", PosType::kUnicode), IsOk());
    } else if (at < to && kind == 3) {
      ASSERT_THAT(body.mark(at, to, "link", QuomValue("https://a.b/")), IsOk());
    } else if (at < to && to < len) {
      ASSERT_THAT(body.delete_(at, to - at, PosType::kUnicode), IsOk());
    }
    internal::commit_renewing(l.document.doc());
  }
}

void expect_same(std::string_view source, uint64_t seed) {
  const std::unique_ptr<Loaded> a = load(source, Way::kReconcile);
  const std::unique_ptr<Loaded> b = load(source, Way::kFill);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->snapshot(), b->snapshot());
  EXPECT_EQ(a->updates(), b->updates());
  EXPECT_EQ(flow::read(a->body()), flow::read(b->body()));
  EXPECT_EQ(a->events, b->events);
  edit(*a, seed);
  edit(*b, seed);
  EXPECT_EQ(a->snapshot(), b->snapshot());
  EXPECT_EQ(a->updates(), b->updates());
  EXPECT_EQ(flow::read(a->body()), flow::read(b->body()));
  EXPECT_EQ(a->events, b->events);
}

// A random source: paragraphs of runs in every script width, with any marks, newline marks,
// blocks and ids.
std::string random_source(std::mt19937_64& rng) {
  const std::vector<std::string> texts = {"a", "word ", "é", "😀x", "  ", "tab\there", "ü€"};
  const std::vector<std::string> spans = {
      "bold=\"true\"",   "italic=\"true\"",        "underline=\"true\"",
      "strike=\"true\"", "link=\"https://x.y/z\"", "color=\"#1f4e79\"",
      "family=\"mono\"", "family=\"serif\"",       "size=\"14\"",
      "size=\"9\""};
  // One value of each block attribute at most.
  const std::vector<std::vector<std::string>> blocks = {
      {" style=\"h1\"", " style=\"title\""},
      {" list=\"bullet\"", " list=\"number\""},
      {" indent=\"3\""},
      {" align=\"center\"", " align=\"justify\""}};
  std::string out = "<document>\n";
  const int paragraphs = 1 + static_cast<int>(rng() % 12);
  for (int i = 0; i < paragraphs; ++i) {
    out += "<p";
    if (rng() % 3 == 0) out += fmt::format(" id=\"q{}\"", i);
    for (const std::vector<std::string>& values : blocks) {
      if (rng() % 4 == 0) out += values[rng() % values.size()];
    }
    out += ">";
    const int runs = static_cast<int>(rng() % 5);
    for (int r = 0; r < runs; ++r) {
      std::string attributes;
      for (const std::string& s : spans) {
        if (rng() % 4 == 0 && attributes.find(s.substr(0, s.find('='))) == std::string::npos) {
          attributes += " " + s;
        }
      }
      out += fmt::format("<span{}>{}</span>", attributes, texts[rng() % texts.size()]);
    }
    if (rng() % 4 == 0) out += "<span bold=\"true\" size=\"12\"/>";
    out += "</p>\n";
  }
  return out + "</document>";
}

TEST(FlowFill, LeavesWhatTheReconcileLeaves) {
  struct Case {
    std::string_view name;
    std::string_view source;
  };
  const Case kCases[] = {
      {"one empty paragraph", "<document>\n<p/>\n</document>"},
      {"no paragraph", "<document>\n</document>"},
      {"empty paragraphs first", "<document>\n<p/>\n<p/>\n<p>text</p>\n</document>"},
      {"empty paragraph last", "<document>\n<p>text</p>\n<p/>\n</document>"},
      {"heading then empty paragraphs",
       "<document>\n<p style=\"h1\">Head</p>\n<p/>\n<p style=\"h2\"/>\n<p/>\n</document>"},
      {"marks meeting at a boundary",
       "<document>\n<p><span bold=\"true\">a</span><span italic=\"true\">b</span>"
       "<span bold=\"true\" italic=\"true\">c</span>d</p>\n</document>"},
      {"link then plain", "<document>\n<p><span link=\"https://a/\">x</span>y</p>\n</document>"},
      {"links side by side, one under bold and italic",
       "<document>\n<p><span link=\"https://a/\">x</span><span link=\"https://b/\">y</span>"
       "<span bold=\"true\" link=\"https://b/\">z</span><span bold=\"true\" italic=\"true\">"
       "w</span></p>\n<p><span italic=\"true\">v</span></p>\n</document>"},
      {"newline marks only",
       "<document>\n<p><span bold=\"true\" family=\"mono\"/></p>\n</document>"},
      {"every block",
       "<document>\n<p style=\"h3\" list=\"number\" indent=\"8\" align=\"end\">"
       "<span size=\"30\">x</span></p>\n</document>"},
      {"ids", "<document>\n<p id=\"a\">one</p>\n<p id=\"b\"/>\n<p id=\"c\">three</p>\n</document>"},
  };
  uint64_t seed = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_same(c.source, seed++);
  }
  for (const char* name : {"readme.vdoc", "pride-chapter-1.vdoc", "fuzzing.vdoc"}) {
    SCOPED_TRACE(name);
    std::string source = corpus::file(name);
    ASSERT_FALSE(source.empty());
    expect_same(source, seed++);
  }
  std::mt19937_64 rng(7);
  for (int i = 0; i < 150; ++i) {
    const std::string source = random_source(rng);
    SCOPED_TRACE(source);
    expect_same(source, seed++);
  }
}

// The save that follows load_for_saving writes what the load read: the text a load and a save
// give, which reads back; an edit, or anything but the original name, makes it read the body.
TEST(FlowFill, TheSaveAfterALoadWritesWhatTheLoadRead) {
  std::vector<std::string> sources = {corpus::file("readme.vdoc"), corpus::file("fuzzing.vdoc"),
                                      corpus::file("pride-chapter-1.vdoc")};
  std::mt19937_64 rng(5);
  for (int i = 0; i < 100; ++i) sources.push_back(random_source(rng));
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    auto written = document_of(*parse(source));
    ASSERT_THAT(written, IsOk());
    quom::set_peer_id_source_for_test([] { return kPeer; });
    auto kept = Document::load_for_saving(source);
    auto plain = Document::load(source);
    // The load of the paragraphs read already is the load of the text.
    auto of_paragraphs = Document::load_for_saving(*written);
    quom::set_peer_id_source_for_test(nullptr);
    ASSERT_THAT(kept, IsOk());
    ASSERT_THAT(plain, IsOk());
    ASSERT_THAT(of_paragraphs, IsOk());
    const auto snapshot = [](const Document& d) {
      return d.doc().export_(quom::ExportMode::Snapshot{}).value();
    };
    EXPECT_EQ(snapshot(*of_paragraphs), snapshot(*kept));
    ASSERT_THAT(of_paragraphs->set_original("Report.docx"), IsOk());
    ASSERT_THAT(kept->set_original("Report.docx"), IsOk());
    ASSERT_THAT(plain->set_original("Report.docx"), IsOk());
    auto saved = kept->save();
    ASSERT_THAT(saved, IsOk());
    EXPECT_EQ(*saved, plain->save().value());
    EXPECT_EQ(of_paragraphs->save().value(), *saved);
    EXPECT_THAT(xml::validate(*saved), IsOk());
    EXPECT_EQ(kept->save().value(), *saved);
  }
  auto kept = Document::load_for_saving("<document>\n<p>one</p>\n</document>");
  ASSERT_THAT(kept, IsOk());
  ASSERT_THAT(root_text(kept->doc(), "body").insert(0, "new ", PosType::kUnicode), IsOk());
  internal::commit_renewing(kept->doc());
  EXPECT_NE(kept->save().value().find("new one"), std::string::npos);
}

// A body that is not a new one is reconciled: the fill then changes only what differs.
TEST(FlowFill, ReconcilesABodyThatIsNotNew) {
  const std::unique_ptr<Loaded> l = load(
      "<document>\n<p>one <span bold=\"true\">two</span></p>\n"
      "</document>",
      Way::kFill);
  ASSERT_TRUE(l);
  auto root = parse("<document>\n<p>one <span bold=\"true\">two</span> three</p>\n</document>");
  ASSERT_THAT(root, IsOk());
  ASSERT_THAT(fill(l->body(), document_of(*root).value()), IsOk());
  EXPECT_EQ(l->body().to_string(), "one two three\n");
  const flow::Paragraph p = flow::read(l->body()).paragraphs[0];
  ASSERT_EQ(p.spans.size(), 3u);
  EXPECT_TRUE(p.spans[1].marks.bold);
  EXPECT_FALSE(p.spans[2].marks.bold);
}

TEST(FlowFill, RefusesALinkWithAControlCharacter) {
  const Document d = Document::new_(Kind::Doc);
  Written w;
  w.runs.push_back({"x", flow::Marks{.link = std::string("a\x01")}});
  EXPECT_EQ(fill(root_text(d.doc(), "body"), std::vector<Written>{w}).error(),
            source::Error(quom::QuomError(
                quom::QuomError::ArgErr{"links cannot contain XML control characters"})));
}

}  // namespace flow_fill_test_local
}  // namespace
}  // namespace tessavant::engine::xml
