// PPTX import of a 20-slide talk that LibreOffice made, against LibreOffice's own conversion of
// the same file to ODP (a fresh profile each run, as the tests run it; real time, since the work
// is another process's).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "formats/import.h"
#include "formats/pptx.h"
#include "formats/testing/talk.h"
#include "formats/tests/libreoffice.h"

namespace tessavant::formats {
namespace {
namespace pptx_import_bench_local {

namespace fs = std::filesystem;

// The talk as LibreOffice's PPTX, made once for the whole program.
struct Talk {
  libreoffice::Scratch scratch;
  fs::path pptx;

  Talk() {
    const fs::path in = scratch.path() / "talk.fodp";
    std::ofstream(in, std::ios::binary) << talk::fodp(20);
    pptx = libreoffice::convert(scratch, in, "pptx", scratch.path() / "made");
  }
};

const Talk& talk_file() {
  static const Talk talk;
  return talk;
}

void BM_PptxImportTalk(benchmark::State& state) {
  const Talk& talk = talk_file();
  if (talk.pptx.empty()) {
    state.SkipWithError("soffice made no talk.pptx");
    return;
  }
  for (auto _ : state) {
    auto imported = import(talk.pptx.string());
    if (!imported.ok()) state.SkipWithError(imported.error().chain().c_str());
    benchmark::DoNotOptimize(imported);
  }
}
BENCHMARK(BM_PptxImportTalk)->Unit(benchmark::kMillisecond);

// The translation alone, before the engine loads the deck.
void BM_PptxSourceTalk(benchmark::State& state) {
  const Talk& talk = talk_file();
  auto bytes = read_file(talk.pptx.string());
  if (!bytes.ok()) {
    state.SkipWithError(bytes.error().chain().c_str());
    return;
  }
  auto package = Package::open(std::move(bytes).value());
  if (!package.ok()) {
    state.SkipWithError(package.error().chain().c_str());
    return;
  }
  for (auto _ : state) {
    auto source = read::pptx_source(*package);
    if (!source.ok()) state.SkipWithError(source.error().chain().c_str());
    benchmark::DoNotOptimize(source);
  }
}
BENCHMARK(BM_PptxSourceTalk)->Unit(benchmark::kMillisecond);

void BM_SofficeTalkToOdp(benchmark::State& state) {
  const Talk& talk = talk_file();
  if (talk.pptx.empty()) {
    state.SkipWithError("soffice made no talk.pptx");
    return;
  }
  for (auto _ : state) {
    libreoffice::Scratch scratch;
    if (libreoffice::convert(scratch, talk.pptx, "odp", scratch.path()).empty()) {
      state.SkipWithError("soffice made no talk.odp");
    }
  }
}
BENCHMARK(BM_SofficeTalkToOdp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace pptx_import_bench_local
}  // namespace
}  // namespace tessavant::formats

BENCHMARK_MAIN();
