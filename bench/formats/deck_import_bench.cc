// Large deck imports, each from a file on disk as the host imports it:
//   BM_PptxShapesOneSlide/40960  one PPTX slide of 40,960 text boxes (past the slide element
//                                bound: refused)
//   BM_PptxShapesOneSlide/15000  one of 15,000 (at the bound: imported)
//   BM_OdpPages/200000     200,000 one-frame ODP pages (past the slide bound: refused)
//   BM_OdpPages/10000      10,000 one-frame ODP pages (at the slide bound: imported)
// Counters, per element (shape or page): the time, the import's and the document's destruction
// both (as a caller drops it); the C++ allocations made ("allocs", counted by the test programs'
// operator new); the peak resident memory the import grows to beyond the process's own before it
// ("peak", VmHWM); and the heap the imported document holds ("held", mallinfo2). "imported" says
// whether the file was imported (1) or refused (0).
//
//   deck_import_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "formats/import.h"
#include "formats/testing/odf_fixture.h"
#include "formats/testing/zip_fixture.h"
#include "quom-common/tests/alloc_counter.h"

namespace tessavant::formats {
namespace {
namespace deck_import_bench_local {

namespace fs = std::filesystem;
using zip_fixture::Entry;

constexpr std::string_view kPresentation =
    R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

constexpr std::string_view kPptxShape =
    R"(<p:sp><p:spPr><a:xfrm><a:ext cx="9" cy="9"/></a:xfrm></p:spPr><p:txBody><a:p><a:r>)"
    R"(<a:t>x</a:t></a:r></a:p></p:txBody></p:sp>)";

constexpr std::string_view kOdpPage =
    R"(<draw:page><draw:frame svg:x="1cm" svg:y="1cm" svg:width="2cm" svg:height="1cm">)"
    R"(<draw:text-box><text:p>x</text:p></draw:text-box></draw:frame></draw:page>)";

std::string repeated(std::string_view piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

quom::Bytes pptx_one_slide(size_t shapes) {
  const std::vector<Entry> entries = {
      {.name = "[Content_Types].xml", .data = "<Types/>"},
      {.name = "ppt/presentation.xml",
       .data = "<p:presentation " + std::string(kPresentation) +
               R"(><p:sldIdLst><p:sldId id="256" r:id="rId0"/></p:sldIdLst>)"
               R"(<p:sldSz cx="10080625" cy="5670550"/></p:presentation>)"},
      {.name = "ppt/_rels/presentation.xml.rels",
       .data = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/)"
               R"(relationships"><Relationship Id="rId0" Type="slide" )"
               R"(Target="slides/slide1.xml"/></Relationships>)"},
      {.name = "ppt/slides/slide1.xml",
       .data = "<p:sld " + std::string(kPresentation) + "><p:cSld><p:spTree>" +
               repeated(kPptxShape, shapes) + "</p:spTree></p:cSld></p:sld>"},
  };
  return zip_fixture::archive(entries);
}

quom::Bytes odp_pages(size_t pages) {
  return odf_fixture::package("presentation",
                              odf_fixture::content("presentation", "", repeated(kOdpPage, pages)));
}

// The file written once into a scratch folder, removed when the benchmark ends.
class File {
 public:
  File(std::string_view stem, std::string_view extension, const quom::Bytes& bytes)
      : path_(fs::temp_directory_path() / fmt::format("{}-{}.{}", stem, getpid(), extension)) {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  ~File() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The process's peak resident memory in bytes, reset to the present one by `reset_peak`.
size_t peak_resident() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  size_t kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %zu kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib * 1024;
}

void reset_peak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void run(benchmark::State& state, const File& file, size_t elements) {
  size_t allocs = 0;
  size_t peak = 0;
  size_t held = 0;
  bool imported = false;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    reset_peak();
    const size_t resident = peak_resident();
    const size_t heap = heap_in_use();
    const size_t before = quom::testing::thread_allocations();
    state.ResumeTiming();
    auto result = import(file.path().string());
    state.PauseTiming();
    allocs = quom::testing::thread_allocations() - before;
    peak = peak_resident() - resident;
    held = heap_in_use() - heap;
    imported = result.ok();
    state.ResumeTiming();
    benchmark::DoNotOptimize(result);
  }
  const double n = static_cast<double>(elements);
  state.counters["per_element"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs"] = static_cast<double>(allocs) / n;
  state.counters["peak"] = static_cast<double>(peak) / n;
  state.counters["held"] = static_cast<double>(held) / n;
  state.counters["imported"] = imported;
}

void BM_PptxShapesOneSlide(benchmark::State& state) {
  const auto shapes = static_cast<size_t>(state.range(0));
  const File file("deck-import-bench", "pptx", pptx_one_slide(shapes));
  run(state, file, shapes);
}
BENCHMARK(BM_PptxShapesOneSlide)->Arg(40'960)->Arg(15'000)->Unit(benchmark::kMillisecond);

void BM_OdpPages(benchmark::State& state) {
  const auto pages = static_cast<size_t>(state.range(0));
  const File file("deck-import-bench", "odp", odp_pages(pages));
  run(state, file, pages);
}
BENCHMARK(BM_OdpPages)->Arg(200'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace deck_import_bench_local
}  // namespace
}  // namespace tessavant::formats

BENCHMARK_MAIN();
