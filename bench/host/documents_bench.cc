// The registry's heavy calls: saving a changed 50-page text document through the safe file
// commit, and joining an editor to a 100,000-cell workbook (its snapshot export); and the open
// request for a 50-page text document and for the import of a 10,000-row CSV file, first and again
// after its close; and an autosave pass over twenty open 50-page documents, which holds the
// documents lock throughout.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "formats/import.h"
#include "host/autosave.h"
#include "host/documents/documents.h"
#include "host/host.h"
#include "host/request.h"

namespace tessavant::host {
namespace {

namespace fs = std::filesystem;
using office::Document;
using office::Kind;

// About 150 KB of body text in 1,000 paragraphs with marks: some 50 Letter pages at 11 pt.
Document fifty_pages() {
  std::string source = "<document>\n";
  for (int i = 0; i < 1000; ++i) {
    source += fmt::format(
        "<p>Paragraph {} of the report, where the figures of the quarter are <span "
        "bold=\"true\">set out</span> and <span italic=\"true\">compared</span> with the year "
        "before, line by line.</p>\n",
        i);
  }
  source += "</document>\n";
  auto loaded = Document::load(source);
  if (!loaded) std::abort();
  return *std::move(loaded);
}

Document hundred_thousand_cells() {
  Document book = Document::new_(Kind::Sheet);
  const quom::api::QuomMap sheet = office::sheet::read(book.doc()).at(0).map;
  office::sheet::Cell cell;
  for (uint32_t row = 0; row < 10000; ++row) {
    for (uint32_t column = 0; column < 10; ++column) {
      cell.source = std::to_string(row * 10 + column);
      if (!office::sheet::set(sheet, row, column, cell)) std::abort();
    }
  }
  formats::commit(book);
  return book;
}

struct Folder {
  Folder() : path(fs::temp_directory_path() / fmt::format("documents-bench-{}", getpid())) {
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

void BM_SaveChangedFiftyPages(benchmark::State& state) {
  Folder folder;
  Documents documents;
  Open first = documents.make(folder.path / "report.vdoc", fifty_pages(), std::nullopt);
  if (!first.save()) std::abort();
  Open& open = documents.add(std::move(first));
  for (auto _ : state) {
    state.PauseTiming();
    if (!open.document.body().handler().insert(0, "x", quom::richtext::PosType::kUnicode)) {
      std::abort();
    }
    formats::commit(open.document);
    state.ResumeTiming();
    if (!documents.save(open.id)) std::abort();
  }
}
BENCHMARK(BM_SaveChangedFiftyPages)->Unit(benchmark::kMillisecond);

void BM_JoinHundredThousandCells(benchmark::State& state) {
  Folder folder;
  Documents documents;
  Open first = documents.make(folder.path / "book.vsheet", hundred_thousand_cells(), std::nullopt);
  if (!first.save()) std::abort();
  const std::string id = documents.add(std::move(first)).id;
  uint64_t client = 0;
  for (auto _ : state) {
    auto [sender, receiver] = make_outgoing_queue();
    if (!documents.join(id, ClientId{++client}, sender)) std::abort();
    state.PauseTiming();
    documents.remove_editor(ClientId{client});
    state.ResumeTiming();
  }
}
BENCHMARK(BM_JoinHundredThousandCells)->Unit(benchmark::kMillisecond);

// Opens the file at `path` and closes it again; the close writes nothing, as nothing changed.
void open_and_close(Host& host, const fs::path& path) {
  auto opened = host.handle(Request{Request::Open{path.string(), std::nullopt, std::nullopt}});
  if (!opened || !*opened) std::abort();
  auto closed = host.handle(Request{Request::Close{(**opened)["id"].get<std::string>()}});
  if (!closed || !*closed) std::abort();
}

void BM_OpenFiftyPages(benchmark::State& state) {
  Folder folder;
  const fs::path path = folder.path / "report.vdoc";
  std::ofstream(path, std::ios::binary) << *fifty_pages().save();
  Host host;
  for (auto _ : state) open_and_close(host, path);
}
BENCHMARK(BM_OpenFiftyPages)->Unit(benchmark::kMillisecond);

// A CSV file of 10,000 rows of 8 columns.
void write_table(const fs::path& path) {
  std::ofstream csv(path, std::ios::binary);
  csv << "visits,coinsurance,plan,incentive,deductible,limitation,chronic,health\n";
  for (int row = 0; row < 10000; ++row) {
    csv << fmt::format("{},{},{},{},{}.5,{},{},good\n", row % 7, row % 100, row % 3, row, row % 11,
                       row % 2, row % 5);
  }
}

void BM_ImportTenThousandRows(benchmark::State& state) {
  Folder folder;
  const fs::path path = folder.path / "table.csv";
  write_table(path);
  Host host;
  for (auto _ : state) {
    open_and_close(host, path);
    state.PauseTiming();
    fs::remove(folder.path / "table.vsheet");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportTenThousandRows)->Unit(benchmark::kMillisecond);

// The same file opened again once its import is closed: the open finds the earlier import beside
// it and opens that.
void BM_ReopenImportTenThousandRows(benchmark::State& state) {
  Folder folder;
  const fs::path path = folder.path / "table.csv";
  write_table(path);
  Host host;
  open_and_close(host, path);
  for (auto _ : state) open_and_close(host, path);
  if (fs::exists(folder.path / "table (2).vsheet")) std::abort();
}
BENCHMARK(BM_ReopenImportTenThousandRows)->Unit(benchmark::kMillisecond);

// Arg 1: the seventh of the twenty documents changed 3 s ago and is saved; arg 0: none is due.
void BM_AutosavePassTwentyDocuments(benchmark::State& state) {
  const bool one_changed = state.range(0) != 0;
  Folder folder;
  Documents documents;
  for (int i = 0; i < 20; ++i) {
    Open open =
        documents.make(folder.path / fmt::format("report {}.vdoc", i), fifty_pages(), std::nullopt);
    if (!open.save()) std::abort();
    documents.add(std::move(open));
  }
  Open& changed = **documents.find("v7");
  for (auto _ : state) {
    const auto now = std::chrono::steady_clock::now();
    if (one_changed) {
      state.PauseTiming();
      if (!changed.document.body().handler().insert(0, "x", quom::richtext::PosType::kUnicode)) {
        std::abort();
      }
      formats::commit(changed.document);
      changed.changes = Changes{now - std::chrono::seconds(3), now - std::chrono::seconds(3)};
      state.ResumeTiming();
    }
    save_due(documents, now);
  }
  if (one_changed && changed.changes) std::abort();
}
BENCHMARK(BM_AutosavePassTwentyDocuments)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessavant::host

BENCHMARK_MAIN();
