// A recorded editing trace's end text as a native text-document file through agent edits: the
// text goes into a document with every fifth word bold and every tenth paragraph an "h1", and its
// saved file must load and save to the same bytes, take 20 random agent edits tried on a fork
// first, save and reload to the same bytes, and save alike from a replica (agent_round_trip.h);
// the program fails otherwise.
//
//   native_file_trace_check /path/to/automerge-paper.json.gz
//
// The trace is read from the given path and never copied into the repository.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/common/edit_trace.h"
#include "engine/document.h"
#include "engine/internal/commit_renewing.h"
#include "engine/roots.h"
#include "engine/tests/agent_round_trip.h"
#include "quom-internal/handler/text_handler.h"

namespace tessavant::engine {
namespace {

int run(const char* path) {
  std::optional<quom::bench::EditTrace> trace = quom::bench::read_edit_trace(path);
  if (!trace) return 1;
  const Document document = Document::new_(Kind::Doc);
  const quom::TextHandler body = root_text(document.doc(), "body");
  bool ok = body.insert(0, trace->end, quom::richtext::PosType::kUnicode).ok();
  uint64_t position = 0;
  uint64_t word_start = 0;
  size_t words = 0;
  size_t lines = 0;
  bool in_word = false;
  for (size_t i = 0; i <= trace->end.size() && ok; ++i) {
    const char c = i < trace->end.size() ? trace->end[i] : ' ';
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    const bool space = c == ' ' || c == '\n';
    if (space && in_word && words++ % 5 == 0) {
      ok = body.mark(word_start, position, "bold", true).ok();
    }
    if (!space && !in_word) word_start = position;
    in_word = !space;
    if (c == '\n' && i < trace->end.size() && lines++ % 10 == 0) {
      ok = ok && body.mark(position, position + 1, "style", "h1").ok();
    }
    ++position;
  }
  if (!ok) {
    std::fprintf(stderr, "FAILED: the trace's text did not go in\n");
    return 1;
  }
  internal::commit_renewing(document.doc());
  auto bytes = document.save();
  if (!bytes.ok()) {
    std::fprintf(stderr, "FAILED: %s\n", document::to_string(bytes.error()).c_str());
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const std::string failed = agent_round_trip::check(*bytes, 20);
  const auto t1 = std::chrono::steady_clock::now();
  std::printf("%zu file bytes, %zu paragraphs; round trip with 20 edits in %.0f ms: %s\n",
              bytes->size(), lines + 1, std::chrono::duration<double, std::milli>(t1 - t0).count(),
              failed.empty() ? "ok" : ("FAILED: " + failed).c_str());
  return failed.empty() ? 0 : 1;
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
