// The safe file commit of a file of a large document's size (4 MiB, as a 20,000-cell workbook's
// native file): written as a new file, as the first save after an import writes it, and written
// over the file it wrote before, as every later save does. Both include the syncs and the hash.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "files/commit.h"

namespace tessavant::files {
namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder() : path(fs::temp_directory_path() / ("commit-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

// Text of a native file's mix of markup and figures.
std::string bytes_of(size_t size) {
  std::string bytes;
  bytes.reserve(size);
  for (uint64_t i = 0; bytes.size() < size; ++i) {
    bytes += "<c r=\"" + std::to_string(i) + "\">" + std::to_string(i * 37 % 1000) + ".25</c>\n";
  }
  bytes.resize(size);
  return bytes;
}

void BM_WriteNewFile(benchmark::State& state) {
  Folder folder;
  const std::string bytes = bytes_of(static_cast<size_t>(state.range(0)));
  const fs::path target = folder.path / "book.vsheet";
  for (auto _ : state) {
    if (!write_beside(target, quom::as_bytes(bytes), std::nullopt).ok()) std::abort();
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WriteNewFile)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

void BM_WriteOverKnownFile(benchmark::State& state) {
  Folder folder;
  const std::string bytes = bytes_of(static_cast<size_t>(state.range(0)));
  const fs::path target = folder.path / "book.vsheet";
  auto known = write_beside(target, quom::as_bytes(bytes), std::nullopt);
  if (!known.ok()) std::abort();
  std::optional<Fingerprint> expected = *std::move(known);
  for (auto _ : state) {
    if (!check(target, expected).ok()) std::abort();
    auto written = write_beside(target, quom::as_bytes(bytes), expected);
    if (!written.ok()) std::abort();
    expected = *std::move(written);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WriteOverKnownFile)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::files

BENCHMARK_MAIN();
