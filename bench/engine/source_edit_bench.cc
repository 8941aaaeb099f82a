// An agent's write on documents of real size, the road the host takes for each write request:
// the document forked, the edit written on the fork, then on the document, then committed.
//   write_road/Doc     a 50-page text document (1,000 paragraphs, about 150 KB of body text with
//                      bold, italic and linked words, every tenth an "h2"): one edit scoped to
//                      the 500th paragraph
//   write_road/Sheet   a workbook of one sheet of 100,000 cells: one cell changed, scoped to the
//                      sheet
//   write_road/Deck    a deck of 200 slides of four elements each: one edit scoped to slide 100
//   rewrite_road/Whole the 50-page document's whole body replaced by unrelated paragraphs of the
//                      same size, then by its own again: the most one write can rewrite
//   rewrite_road/Tenth a tenth of its body, in the middle, so; rewrite_road/Page one page
// Each pass alternates between two edits, so that every pass changes the document; the timing
// holds the plan of the edits, the fork, the plan made in the fork, the ids not stored yet
// stored, the plan made in the document, the commit (an undo manager listening, as the host's
// does), and the ids it made stored (two_writes: a whole write on each instead). Parts of the road
// alone: write_only (one write, the commit outside the timing), fork_only, pin_only
// (source::pin_ids when every id is stored), source_only (source::of) and parse_only (the strict
// read of the source). load/* and save/* time Document::load of each document's native file and
// Document::save.
//
//   source_edit_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/panic.h"
#include "engine/deck.h"
#include "engine/deck_html.h"
#include "engine/document.h"
#include "engine/internal/commit_renewing.h"
#include "engine/roots.h"
#include "engine/sheet.h"
#include "engine/source_edit.h"
#include "engine/xml.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/txn/transaction.h"
#include "quom/undo_manager.h"

namespace tessavant::engine {
namespace {

using quom::richtext::PosType;

void checked(const quom::Result<void, quom::QuomError>& r) {
  if (!r.ok()) QUOM_PANIC("a benchmark edit was refused: " + quom::to_string(r.error()));
}

// 150 bytes: a paragraph of the 50-page document.
constexpr std::string_view kLine =
    "The quick brown fox keeps a ledger of every field visit, and the inspectors read it at "
    "noon before they sign the weekly report for the whole site team.";

Document text_document() {
  Document document = Document::new_(Kind::Doc);
  const quom::TextHandler body = root_text(document.doc(), "body");
  std::string text;
  for (size_t i = 0; i < 1000; ++i) {
    if (i > 0) text += '\n';
    text += kLine;
  }
  checked(body.insert(0, text, PosType::kUnicode));
  const uint64_t stride = kLine.size() + 1;
  for (uint64_t i = 0, start = 0; i < 1000; ++i, start += stride) {
    checked(body.mark(start + 10, start + 15, "bold", true));
    checked(body.mark(start + 20, start + 25, "italic", true));
    checked(body.mark(start + 40, start + 51, "link", "https://example.org/visits?a=1&b=2"));
    if (i % 10 == 0) checked(body.mark(start + stride - 1, start + stride, "style", "h2"));
  }
  internal::commit_renewing(document.doc());
  return document;
}

Document workbook() {
  Document document = Document::new_(Kind::Sheet);
  const quom::api::QuomMap first = sheet::read(document.doc())[0].map;
  for (uint32_t row = 0; row < 10000; ++row) {
    for (uint32_t column = 0; column < 10; ++column) {
      sheet::Cell cell;
      cell.source = column == 0 ? "Order " + std::to_string(row + 1)
                                : std::to_string(row * 10 + column) + ".5";
      cell.text = column == 0;
      cell.style.number_format = column == 3 ? "$0.00" : "";
      checked(sheet::set(first, row, column, cell));
    }
  }
  internal::commit_renewing(document.doc());
  return document;
}

Document deck_document() {
  Document document = Document::new_(Kind::Slides);
  const quom::api::QuomMovableList slides = document.slides();
  for (size_t s = 1; s < 200; ++s) {
    auto slide = deck::insert_slide(slides, s, deck::SlideLayout::Blank);
    if (!slide.ok()) QUOM_PANIC("a slide was refused");
    const quom::api::QuomMovableList elements(
        *slide->handler().get_("elements")->as_handler()->get_if<quom::MovableListHandler>());
    const std::string n = std::to_string(s + 1);
    const deck::NewElement made[] = {
        {"h2", "Slide " + n + " of the review", {}, deck::Frame{80, 60, 880, 140}},
        {"ul",
         "\n<li>Where we started</li>\n<li>What <b>broke</b> first</li>\n<li>What we "
         "measured</li>\n<li>What we changed</li>\n",
         {{"class", "points"}},
         deck::Frame{80, 160, 880, 480}},
        {"p", "Speaker note for slide " + n, {{"class", "note"}}, deck::Frame{80, 490, 880, 530}},
        {"img",
         "",
         {{"src", "chart-" + n + ".png"}, {"alt", "chart"}},
         deck::Frame{600, 160, 880, 400}},
    };
    for (size_t i = 0; i < std::size(made); ++i) {
      if (!deck::insert_element(elements, i, made[i]).ok()) QUOM_PANIC("an element was refused");
    }
  }
  internal::commit_renewing(document.doc());
  return document;
}

// The id attribute of the `n`th (from 0) start tag `tag` of the source.
std::string nth_id(std::string_view text, std::string_view tag, size_t n) {
  size_t at = 0;
  for (size_t i = 0; i <= n; ++i) at = text.find(tag, at) + tag.size();
  const size_t start = text.find("id=\"", at) + 4;
  return std::string(text.substr(start, text.find('"', start) - start));
}

// Two edits that undo each other, so that every pass changes the document.
struct Edits {
  std::vector<source::Replace> there;
  std::vector<source::Replace> back;
};

Edits edits_of(std::string_view find, std::string_view replace, std::optional<std::string> id) {
  return {{{std::string(find), std::string(replace), id}},
          {{std::string(replace), std::string(find), id}}};
}

struct Case {
  Document document;
  Edits edits;
};

Case doc_case() {
  Document d = text_document();
  const std::string id = nth_id(source::of(d), "<p", 499);
  return {d, edits_of("ledger", "logbook", id)};
}

Case sheet_case() {
  Document d = workbook();
  const std::string id = nth_id(source::of(d), "<sheet", 0);
  return {d, edits_of(">50004.5<", ">50004.25<", id)};
}

Case deck_case() {
  Document d = deck_document();
  const std::string id = nth_id(source::of(d), "<section", 99);
  return {d, edits_of("What <b>broke</b> first", "What broke <i>first</i>", id)};
}

void written(const quom::Result<void, source::Error>& r) {
  if (!r.ok()) QUOM_PANIC("a benchmark write was refused: " + source::to_string(r.error()));
}

// One write as the host makes it, the document's undo manager listening: the batch worked out
// once and made on a fork; the ids it takes away stored outside the undo steps; the batch made
// in the document and committed; the ids it made stored so too.
void host_write(const Document& document, quom::api::UndoManager& undo,
                std::span<const source::Replace> edits) {
  auto plan = source::plan(document, edits);
  if (!plan.ok()) QUOM_PANIC("a benchmark plan was refused: " + source::to_string(plan.error()));
  const Document fork(document.doc().fork(), document.kind());
  written(source::apply(fork, *plan));
  undo.pause();
  written(source::pin_ids(document, *plan));
  undo.resume();
  written(source::apply(document, *plan));
  internal::commit_renewing(document.doc());
  undo.pause();
  written(source::pin_ids(document));
  undo.resume();
}

// `count` paragraphs of words drawn from a vocabulary that shares letters but hardly a word with
// the 50-page document's, each about as long as its paragraphs, written as an agent would: plain
// <p> elements without ids.
std::string unrelated_paragraphs(size_t count) {
  static constexpr std::string_view kWords[] = {
      "meadow", "copper", "lantern", "orbit",  "velvet", "harbor", "quartz", "mosaic",
      "timber", "saddle", "violet",  "gravel", "ember",  "nimbus", "parcel", "thistle"};
  std::mt19937 rng(11);
  std::string out;
  for (size_t p = 0; p < count; ++p) {
    if (p > 0) out += '\n';
    out += "<p>";
    for (size_t w = 0; w < 21; ++w) {
      if (w > 0) out += ' ';
      out += kWords[rng() % std::size(kWords)];
    }
    out += "</p>";
  }
  return out;
}

// The bytes of paragraph lines [first, first + count) of a text document's source.
std::pair<size_t, size_t> paragraph_lines(std::string_view text, size_t first, size_t count) {
  size_t start = text.find("\n<p") + 1;
  for (size_t i = 0; i < first; ++i) start = text.find("\n<p", start) + 1;
  size_t end = start;
  for (size_t i = 0; i < count; ++i) end = text.find("</p>\n", end) + 4;
  return {start, end};
}

// The host's road for a write that rewrites paragraphs [first, first + count) of the 50-page
// document wholesale, alternately with unrelated paragraphs and with its own again.
void rewrite_road(benchmark::State& state, size_t first, size_t count) {
  Document document = text_document();
  const std::string original = source::of(document);
  const auto [start, end] = paragraph_lines(original, first, count);
  const std::string own = original.substr(start, end - start);
  const std::string unrelated = unrelated_paragraphs(count);
  quom::api::UndoManager undo = quom::api::UndoManager::new_(document.doc());
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    state.PauseTiming();
    const std::string text = source::of(document);
    const auto [from, to] = paragraph_lines(text, first, count);
    const std::vector<source::Replace> edits = {
        {text.substr(from, to - from), flip ? unrelated : own, std::nullopt}};
    state.ResumeTiming();
    host_write(document, undo, edits);
  }
  state.counters["rewritten_bytes"] = static_cast<double>(own.size());
}

// The host's road (host_write).
void write_road(benchmark::State& state, Case (*make)()) {
  Case c = make();
  quom::api::UndoManager undo = quom::api::UndoManager::new_(c.document.doc());
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    host_write(c.document, undo, flip ? c.edits.there : c.edits.back);
  }
  state.counters["source_bytes"] = static_cast<double>(source::of(c.document).size());
}

// The same road with the whole write made twice, on the fork and on the document.
void two_writes(benchmark::State& state, Case (*make)()) {
  Case c = make();
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    const std::vector<source::Replace>& edits = flip ? c.edits.there : c.edits.back;
    const Document fork(c.document.doc().fork(), c.document.kind());
    written(source::write(fork, edits));
    written(source::write(c.document, edits));
    internal::commit_renewing(c.document.doc());
  }
}

void write_only(benchmark::State& state, Case (*make)()) {
  Case c = make();
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    written(source::write(c.document, flip ? c.edits.there : c.edits.back));
    state.PauseTiming();
    internal::commit_renewing(c.document.doc());
    state.ResumeTiming();
  }
}

// The parts of the road, each alone: the fork, the source text, and its strict read.
void fork_only(benchmark::State& state, Case (*make)()) {
  const Case c = make();
  for (auto _ : state) {
    quom::QuomDoc fork = c.document.doc().fork();
    benchmark::DoNotOptimize(fork);
  }
}

// The storing of ids not stored yet, when all are.
void pin_only(benchmark::State& state, Case (*make)()) {
  const Case c = make();
  auto plan = source::plan(c.document, c.edits.there);
  if (!plan.ok()) QUOM_PANIC("a benchmark plan was refused: " + source::to_string(plan.error()));
  for (auto _ : state) written(source::pin_ids(c.document, *plan));
}

void source_only(benchmark::State& state, Case (*make)()) {
  const Case c = make();
  for (auto _ : state) {
    std::string text = source::of(c.document);
    benchmark::DoNotOptimize(text);
  }
}

void parse_only(benchmark::State& state, Case (*make)()) {
  const Case c = make();
  const std::string text = source::of(c.document);
  for (auto _ : state) {
    if (c.document.kind() == Kind::Slides) {
      auto parsed = html::parse(text);
      benchmark::DoNotOptimize(parsed);
    } else {
      auto parsed = xml::parse(text);
      benchmark::DoNotOptimize(parsed);
    }
  }
}

void load(benchmark::State& state, Case (*make)()) {
  const std::string bytes = *make().document.save();
  for (auto _ : state) {
    auto loaded = Document::load(bytes);
    if (!loaded.ok()) QUOM_PANIC("a saved document does not load");
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

void save(benchmark::State& state, Case (*make)()) {
  const Case c = make();
  for (auto _ : state) {
    auto saved = c.document.save();
    if (!saved.ok()) QUOM_PANIC("a document does not save");
    benchmark::DoNotOptimize(saved);
  }
}

BENCHMARK_CAPTURE(write_road, Doc, doc_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_road, Sheet, sheet_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_road, Deck, deck_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rewrite_road, Whole, 0, 1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rewrite_road, Tenth, 450, 100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rewrite_road, Page, 500, 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(two_writes, Doc, doc_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(two_writes, Sheet, sheet_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(two_writes, Deck, deck_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_only, Doc, doc_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_only, Sheet, sheet_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_only, Deck, deck_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fork_only, Doc, doc_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pin_only, Doc, doc_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pin_only, Sheet, sheet_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pin_only, Deck, deck_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(source_only, Doc, doc_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_only, Doc, doc_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fork_only, Deck, deck_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(source_only, Deck, deck_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_only, Deck, deck_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load, Doc, doc_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load, Sheet, sheet_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load, Deck, deck_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(save, Doc, doc_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(save, Sheet, sheet_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(save, Deck, deck_case)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::engine

BENCHMARK_MAIN();
