// A recorded editing trace's end text as a text document's source: the text goes into a
// document through the handles, every fifth word bold, every seventh linked, every tenth
// paragraph an "h1". Its source must read back as its paragraphs, and read into a fresh document
// (text, marks, "pid" through the handles), on that document, its fork and a replica imported
// from the fork's snapshot, write the same bytes; the program fails otherwise.
//
//   flow_xml_trace_check /path/to/automerge-paper.json.gz
//
// The trace is read from the given path and never copied into the repository.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bench/common/edit_trace.h"
#include "engine/flow.h"
#include "engine/flow_xml.h"
#include "engine/roots.h"
#include "fuzz/flow_written.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine {
namespace {

using quom::richtext::PosType;

bool g_ok = true;

void check(bool ok, std::string_view what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %.*s\n", static_cast<int>(what.size()), what.data());
    g_ok = false;
  }
}

int run(const char* path) {
  std::optional<quom::bench::EditTrace> trace = quom::bench::read_edit_trace(path);
  if (!trace) return 1;
  quom::QuomDoc doc;
  doc.config_text_style(flow::text_styles());
  doc.start_auto_commit();
  const quom::TextHandler body = root_text(doc, "body");
  check(body.insert(0, trace->end, PosType::kUnicode).ok(), "insert the text");
  // Words and newlines by code point, then their marks.
  uint64_t position = 0;
  uint64_t word_start = 0;
  size_t words = 0;
  size_t lines = 0;
  bool in_word = false;
  for (size_t i = 0; i <= trace->end.size(); ++i) {
    const char c = i < trace->end.size() ? trace->end[i] : ' ';
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    const bool space = c == ' ' || c == '\n';
    if (space && in_word) {
      if (words % 5 == 0) check(body.mark(word_start, position, "bold", true).ok(), "bold");
      if (words % 7 == 0) {
        check(body.mark(word_start, position, "link", fmt::format("https://example.com/w{}", words))
                  .ok(),
              "link");
      }
      ++words;
    }
    if (!space && !in_word) word_start = position;
    in_word = !space;
    if (c == '\n' && i < trace->end.size() && lines++ % 10 == 0) {
      check(body.mark(position, position + 1, "style", "h1").ok(), "heading");
    }
    ++position;
  }

  const auto t0 = std::chrono::steady_clock::now();
  const std::string source = xml::document(doc, "trace.txt");
  const auto t1 = std::chrono::steady_clock::now();
  auto root = xml::parse(source);
  check(root.ok(), "the source parses");
  if (!root.ok()) return 1;
  xml::IdSet seen;
  check(xml::validate_ids(*root, seen).ok(), "the ids check");
  auto written = xml::document_of(*root);
  const auto t2 = std::chrono::steady_clock::now();
  check(written.ok(), "the source reads");
  if (!written.ok()) return 1;
  check(*written == xml::flow_written::of(flow::paragraphs(body)), "it reads as its paragraphs");

  quom::QuomDoc fresh;
  fresh.config_text_style(flow::text_styles());
  fresh.start_auto_commit();
  check(xml::flow_written::put(root_text(fresh, "body"), *written).ok(), "put the paragraphs");
  check(xml::document(fresh, "trace.txt") == source, "the fresh document writes the same");
  const quom::QuomDoc fork = fresh.fork().value();
  check(xml::document(fork, "trace.txt") == source, "the fork writes the same");
  auto snapshot = fork.export_(quom::ExportMode::Snapshot{});
  check(snapshot.ok(), "export a snapshot");
  if (snapshot.ok()) {
    quom::QuomDoc replica;
    replica.config_text_style(flow::text_styles());
    check(replica.import_with_history_mode(*snapshot, quom::InternalString(), false).ok(),
          "import the snapshot");
    check(xml::document(replica, "trace.txt") == source, "the replica writes the same");
  }
  std::printf(
      "%zu paragraphs, %zu body bytes, %zu source bytes; written in %.2f ms, read in "
      "%.2f ms: %s\n",
      written->size(), trace->end.size(), source.size(),
      std::chrono::duration<double, std::milli>(t1 - t0).count(),
      std::chrono::duration<double, std::milli>(t2 - t1).count(), g_ok ? "ok" : "FAILED");
  return g_ok ? 0 : 1;
}

}  // namespace
}  // namespace tessavant::engine

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <trace.json.gz>\n", argv[0]);
    return 2;
  }
  return tessavant::engine::run(argv[1]);
}
