// Page pictures as the view request makes them: BM_TextScene lays out the generated 50-page
// document (300 paragraphs of about 540 bytes, headings and list items among them) and paints
// its page 1, as every call does; BM_TextPng draws that page and encodes the PNG. BM_SheetScene
// and BM_SheetPng do the same for a full workbook page (25 rows of 6 columns of numbers and
// words), in a workbook of `rows` rows, whose every sheet each call reads again. BM_Pdf writes
// the PDF of every page of the 50-page document.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "base/panic.h"
#include "engine/document.h"
#include "engine/flow_xml.h"
#include "engine/layout/tests/generated_flow.h"
#include "engine/roots.h"
#include "engine/sheet.h"
#include "engine/write_root.h"
#include "engine/xml.h"
#include "formats/import.h"
#include "host/documents/page_pdf.h"
#include "host/render/png.h"
#include "host/render/scene.h"

namespace tessavant::host::render {
namespace {

const engine::sheet::ComputedValues kNoValues;

const engine::Document& fifty_pages() {
  static const engine::Document document = [] {
    engine::Document d = engine::Document::new_(engine::Kind::Doc);
    const std::string source =
        engine::xml::document(engine::generated_flow::paragraphs(300, 540), std::nullopt);
    auto root = engine::xml::parse(source);
    if (!root.ok() || !engine::xml::write_root(d, *root).ok()) QUOM_PANIC("no document");
    formats::commit(d);
    return d;
  }();
  return document;
}

engine::Document workbook(int64_t rows) {
  engine::Document d = engine::Document::new_(engine::Kind::Sheet);
  const quom::api::QuomMap sheet = engine::sheet::read(d.doc()).at(0).map;
  for (uint32_t row = 0; row < rows; ++row) {
    for (uint32_t column = 0; column < 6; ++column) {
      engine::sheet::Cell cell;
      cell.source = column % 2 == 0 ? fmt::format("{}", row * 6 + column * 1.25)
                                    : fmt::format("item {} of {}", row, column);
      cell.text = column % 2 == 1;
      if (!engine::sheet::set(sheet, row, column, cell).ok()) QUOM_PANIC("no cell");
    }
  }
  formats::commit(d);
  return d;
}

void BM_TextScene(benchmark::State& state) {
  const engine::Document& document = fifty_pages();
  size_t pages = 0;
  for (auto _ : state) {
    auto picture = scene(document, 1, kNoValues);
    if (!picture.ok()) QUOM_PANIC(picture.error().chain());
    pages = picture->pages;
    benchmark::DoNotOptimize(picture->items.data());
  }
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_TextScene)->Unit(benchmark::kMillisecond);

// Draws and encodes the picture.
void png_of(benchmark::State& state, const Picture& picture) {
  size_t size = 0;
  for (auto _ : state) {
    auto bytes = png(picture);
    if (!bytes.ok()) QUOM_PANIC(bytes.error().chain());
    size = bytes->size();
  }
  state.counters["png_KB"] = static_cast<double>(size) / 1024;
}

void BM_TextPng(benchmark::State& state) {
  png_of(state, scene(fifty_pages(), 1, kNoValues).value());
}
BENCHMARK(BM_TextPng)->Unit(benchmark::kMillisecond);

void BM_TextRaster(benchmark::State& state) {
  const Picture picture = scene(fifty_pages(), 1, kNoValues).value();
  for (auto _ : state) {
    auto image = rasterise(picture);
    if (!image.ok()) QUOM_PANIC(image.error().chain());
    benchmark::DoNotOptimize(image->rgba.data());
  }
}
BENCHMARK(BM_TextRaster)->Unit(benchmark::kMillisecond);

// The PDF of all pages of the 50-page document: n + 1 renderings, each laying the document out.
void BM_Pdf(benchmark::State& state) {
  size_t size = 0;
  for (auto _ : state) {
    auto pdf = documents::page_pdf(fifty_pages(), kNoValues);
    if (!pdf.ok()) QUOM_PANIC(pdf.error().chain());
    size = pdf->size();
  }
  state.counters["pdf_KB"] = static_cast<double>(size) / 1024;
}
BENCHMARK(BM_Pdf)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SheetScene(benchmark::State& state) {
  const engine::Document book = workbook(state.range(0));
  for (auto _ : state) {
    auto picture = scene(book, 1, kNoValues);
    if (!picture.ok()) QUOM_PANIC(picture.error().chain());
    benchmark::DoNotOptimize(picture->items.data());
  }
}
BENCHMARK(BM_SheetScene)->Arg(25)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SheetPng(benchmark::State& state) {
  png_of(state, scene(workbook(25), 1, kNoValues).value());
}
BENCHMARK(BM_SheetPng)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::host::render

BENCHMARK_MAIN();
