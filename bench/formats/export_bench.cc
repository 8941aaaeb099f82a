// TXT, RTF, DOCX and ODT export of a 50-page text document: 1,000 paragraphs, 150 KB of body text,
// each paragraph with a bold word, an italic phrase and a link, every tenth a heading and every
// seventh a list item. Each run reads the body's paragraphs, builds every part and packs them,
// as an export does. Counters: the package's size ("package_KB") and bytes_per_second of body
// text. BM_Paragraphs times the engine's read of the paragraphs and BM_Package the package writer
// alone on the DOCX's document part.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "base/panic.h"
#include "engine/flow.h"
#include "engine/roots.h"
#include "formats/package_writer.h"
#include "formats/write.h"
#include "formats/write_text.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::formats {
namespace {

struct Body {
  quom::QuomDoc doc;
  std::optional<quom::TextHandler> text;
  size_t bytes = 0;
};

void must(const quom::Result<void, quom::QuomError>& r) {
  if (!r.ok()) QUOM_PANIC("building the body failed: " + quom::to_string(r.error()));
}

const Body& fifty_pages() {
  static const std::unique_ptr<Body> body = [] {
    auto b = std::make_unique<Body>();
    b->doc.config_text_style(engine::flow::text_styles());
    b->doc.start_auto_commit();
    b->text = engine::root_text(b->doc, "body");
    constexpr int kParagraphs = 1000;
    constexpr size_t kLength = 150;  // with the newline
    std::string all;
    for (int i = 0; i < kParagraphs; ++i) {
      std::string p = fmt::format(
          "Paragraph {:04} has a bold word, an italic phrase in it, and a link to the next page; "
          "the rest is plain text",
          i);
      while (p.size() < kLength - 1) p += " and more";
      p.resize(kLength - 1);
      all += p + '\n';
    }
    must(b->text->insert(0, all, quom::richtext::PosType::kUnicode));
    for (int i = 0; i < kParagraphs; ++i) {
      const uint64_t at = static_cast<uint64_t>(i) * kLength;
      must(b->text->mark(at + 21, at + 25, "bold", true));
      must(b->text->mark(at + 35, at + 51, "italic", true));
      must(b->text->mark(at + 62, at + 66, "link", fmt::format("https://example.com/{}", i)));
      if (i % 10 == 0) must(b->text->mark(at + kLength - 1, at + kLength, "style", "h2"));
      if (i % 7 == 0) must(b->text->mark(at + kLength - 1, at + kLength, "list", "bullet"));
    }
    quom::CommitOptions renew;
    renew.immediate_renew = true;
    b->doc.commit_internal(renew, false);
    b->bytes = all.size();
    return b;
  }();
  return *body;
}

template <quom::Result<quom::Bytes, Error> (*kWrite)(const quom::TextHandler&)>
void BM_Export(benchmark::State& state) {
  const Body& body = fifty_pages();
  size_t size = 0;
  for (auto _ : state) {
    auto bytes = kWrite(*body.text);
    if (!bytes.ok()) {
      state.SkipWithError(bytes.error().chain().c_str());
      return;
    }
    size = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.bytes));
  state.counters["package_KB"] = static_cast<double>(size) / 1024;
}
BENCHMARK_TEMPLATE(
    BM_Export,
    static_cast<quom::Result<quom::Bytes, Error> (*)(const quom::TextHandler&)>(&write::docx))
    ->Name("BM_Docx")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(
    BM_Export,
    static_cast<quom::Result<quom::Bytes, Error> (*)(const quom::TextHandler&)>(&write::odt))
    ->Name("BM_Odt")
    ->Unit(benchmark::kMillisecond);

// The writers that cannot fail: TXT (the body's text as stored) and RTF.
template <quom::Bytes (*kWrite)(const quom::TextHandler&)>
void BM_PlainExport(benchmark::State& state) {
  const Body& body = fifty_pages();
  size_t size = 0;
  for (auto _ : state) {
    quom::Bytes bytes = kWrite(*body.text);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.bytes));
  state.counters["file_KB"] = static_cast<double>(size) / 1024;
}
BENCHMARK_TEMPLATE(BM_PlainExport, &write::txt)->Name("BM_Txt")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PlainExport,
                   static_cast<quom::Bytes (*)(const quom::TextHandler&)>(&write::rtf))
    ->Name("BM_Rtf")
    ->Unit(benchmark::kMillisecond);

// The body's paragraphs alone, the share of every export that is the engine's.
void BM_Paragraphs(benchmark::State& state) {
  const Body& body = fifty_pages();
  for (auto _ : state) benchmark::DoNotOptimize(engine::flow::paragraphs(*body.text));
}
BENCHMARK(BM_Paragraphs)->Unit(benchmark::kMillisecond);

void BM_Package(benchmark::State& state) {
  const Body& body = fifty_pages();
  write::LinkTargets links;
  std::string document;
  for (const engine::flow::Paragraph& p : engine::flow::paragraphs(*body.text)) {
    document += write::word_paragraphs(p, links);
  }
  for (auto _ : state) {
    auto bytes =
        package({{"[Content_Types].xml", std::string(1000, 't')}, {"word/document.xml", document}});
    if (!bytes.ok()) {
      state.SkipWithError(bytes.error().chain().c_str());
      return;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_Package)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::formats

BENCHMARK_MAIN();
