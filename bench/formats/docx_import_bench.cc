// DOCX import of LibreOffice's own files against LibreOffice's conversion of the same file: the
// 50-page text of formats/testing/pages_odt.py converted to DOCX by soffice, "docProps/core.xml"
// taken out. BM_Import times `import` of it into a new document (file read, package, reader,
// engine load, metadata check); BM_ImportAndSave that and the save the host makes after it;
// BM_LibreOfficeToOdt one `soffice --headless --convert-to odt` of the same file with a profile
// that earlier runs set up, start-up included, as a user sees it. Run with
// --benchmark_repetitions=5 for medians. Needs soffice and python3 on the PATH.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

#include "formats/docx.h"
#include "formats/import.h"
#include "formats/tests/libreoffice.h"
#include "formats/tests/pages_docx.h"

namespace tessavant::formats {
namespace {
namespace docx_import_bench_local {

namespace fs = std::filesystem;

struct Files {
  libreoffice::Scratch scratch;
  std::map<int, fs::path> docx;  // by page count
};

Files& files() {
  static Files* files = new Files;
  return *files;
}

// The DOCX of `count` pages, made once per run of the program.
const fs::path& pages(int count) {
  Files& f = files();
  auto it = f.docx.find(count);
  if (it == f.docx.end()) {
    it = f.docx.emplace(count, pages_docx::make(f.scratch, count, f.scratch.path())).first;
  }
  return it->second;
}

void BM_Import(benchmark::State& state) {
  const fs::path& docx = pages(static_cast<int>(state.range(0)));
  if (docx.empty()) {
    state.SkipWithError("the DOCX was not made (soffice and python3 needed)");
    return;
  }
  size_t body_bytes = 0;
  for (auto _ : state) {
    auto imported = import(docx.string());
    if (!imported.ok() || !imported->warnings.empty()) {
      state.SkipWithError("the DOCX did not import without warnings");
      return;
    }
    body_bytes = imported->document.body().to_string().size();
    benchmark::DoNotOptimize(imported);
  }
  state.counters["file_KB"] = static_cast<double>(fs::file_size(docx)) / 1024;
  state.counters["body_KB"] = static_cast<double>(body_bytes) / 1024;
}
BENCHMARK(BM_Import)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// An import and its first save, as the host opens a file: the save writes the paragraphs the
// import kept.
void BM_ImportAndSave(benchmark::State& state) {
  const fs::path& docx = pages(static_cast<int>(state.range(0)));
  if (docx.empty()) {
    state.SkipWithError("the DOCX was not made (soffice and python3 needed)");
    return;
  }
  size_t saved_bytes = 0;
  for (auto _ : state) {
    auto imported = import(docx.string());
    if (!imported.ok() || !imported->warnings.empty()) {
      state.SkipWithError("the DOCX did not import without warnings");
      return;
    }
    auto saved = imported->document.save();
    if (!saved.ok()) {
      state.SkipWithError("the import did not save");
      return;
    }
    saved_bytes = saved->size();
    benchmark::DoNotOptimize(saved);
  }
  state.counters["saved_KB"] = static_cast<double>(saved_bytes) / 1024;
}
BENCHMARK(BM_ImportAndSave)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reader alone, up to the source it hands to the engine's loader.
void BM_Source(benchmark::State& state) {
  const fs::path& docx = pages(static_cast<int>(state.range(0)));
  auto bytes_read = read_file(docx.string());
  auto package = bytes_read.ok() ? Package::open(std::move(bytes_read).value())
                                 : quom::Result<Package, Error>(quom::err(bytes_read.error()));
  if (docx.empty() || !package.ok()) {
    state.SkipWithError("the DOCX was not made (soffice and python3 needed)");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto built = read::docx_source(*package);
    if (!built.ok()) {
      state.SkipWithError("the DOCX did not read");
      return;
    }
    bytes = built->source.size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["source_KB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_Source)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibreOfficeToOdt(benchmark::State& state) {
  const fs::path& docx = pages(static_cast<int>(state.range(0)));
  if (docx.empty()) {
    state.SkipWithError("the DOCX was not made (soffice and python3 needed)");
    return;
  }
  libreoffice::Scratch out;
  for (auto _ : state) {
    // The profile that made the DOCX: set up already, as a user's would be.
    if (libreoffice::convert(files().scratch, docx, "odt", out.path()).empty()) {
      state.SkipWithError("soffice made no odt");
      return;
    }
  }
}
BENCHMARK(BM_LibreOfficeToOdt)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace docx_import_bench_local
}  // namespace
}  // namespace tessavant::formats

BENCHMARK_MAIN();
