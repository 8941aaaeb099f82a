// A text document built from a recorded editing trace's end text, read back as paragraphs: the
// text is appended paragraph by paragraph through the handles (flow rules installed, auto-commit
// on), every tenth paragraph is made "h2", every fifth word bold and every seventh linked. The
// paragraphs must be exactly those of a plain model of that text, ids included, on the document
// and on a replica imported from its snapshot; the program fails otherwise.
//
//   flow_trace_check /path/to/automerge-paper.json.gz
//
// The trace (format in bench/common/edit_trace.h) is read from the given path and never copied
// into the repository.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench/common/edit_trace.h"
#include "engine/flow.h"
#include "engine/roots.h"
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

void check(const quom::Result<void, quom::QuomError>& r, std::string_view what) {
  check(r.ok(), r.ok() ? what : fmt::format("{}: {}", what, quom::to_string(r.error())));
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t at = 0;;) {
    const size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl == std::string_view::npos ? nl : nl - at));
    if (nl == std::string_view::npos) return lines;
    at = nl + 1;
  }
}

// The first paragraph that differs, for the failure message.
std::string first_difference(const std::vector<flow::Paragraph>& got,
                             const std::vector<flow::Paragraph>& want) {
  if (got.size() != want.size()) {
    return fmt::format("{} paragraphs, want {}", got.size(), want.size());
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i]) continue;
    return fmt::format("paragraph {}: id {} text {:?} ({} spans), want id {} text {:?} ({} spans)",
                       i, got[i].id, got[i].text, got[i].spans.size(), want[i].id, want[i].text,
                       want[i].spans.size());
  }
  return "equal";
}

struct Word {
  uint64_t start = 0;  // body position, code points
  uint64_t end = 0;
  size_t byte_start = 0;  // in its paragraph
  size_t byte_end = 0;
};

int run(const char* path) {
  std::optional<quom::bench::EditTrace> trace = quom::bench::read_edit_trace(path);
  if (!trace) return 1;
  const std::vector<std::string_view> lines = split_lines(trace->end);

  quom::QuomDoc doc;
  doc.config_text_style(flow::text_styles());
  doc.start_auto_commit();
  const quom::TextHandler body = root_text(doc, "body");

  // The model: every paragraph with its words, the marks each word gets and the block of its
  // newline. Characters are appended in body order before any mark, so a character's counter is
  // its position.
  std::vector<flow::Paragraph> want;
  std::vector<std::pair<Word, flow::Marks>> marked;
  std::vector<uint64_t> headings;  // newline positions
  // Marks take counters too: they are made once all the text is in.
  uint64_t position = 0;
  size_t word_index = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const bool last = i + 1 == lines.size();
    if (last && line.empty() && i > 0) break;  // a final newline ends the last paragraph
    std::string piece(line);
    if (!last) piece += '\n';
    check(body.insert(position, piece, PosType::kUnicode), "insert a paragraph");

    flow::Paragraph p;
    p.text = std::string(line);
    p.start = position;
    std::vector<flow::Span> spans;
    size_t b = 0;
    uint64_t cp = position;
    size_t plain_from = 0;
    while (b < line.size()) {
      if (line[b] == ' ') {
        ++b;
        ++cp;
        continue;
      }
      Word w{cp, cp, b, b};
      while (b < line.size() && line[b] != ' ') {
        w.end += (static_cast<unsigned char>(line[b]) & 0xC0) != 0x80;
        ++b;
      }
      cp = w.end;
      w.byte_end = b;
      flow::Marks m;
      m.bold = word_index % 5 == 0;
      if (word_index % 7 == 0) m.link = fmt::format("https://example.com/w{}", word_index);
      ++word_index;
      if (m == flow::Marks{}) continue;
      if (plain_from < w.byte_start) spans.push_back({flow::Marks{}, {plain_from, w.byte_start}});
      spans.push_back({m, {w.byte_start, w.byte_end}});
      plain_from = w.byte_end;
      marked.emplace_back(w, m);
    }
    if (plain_from < line.size()) spans.push_back({flow::Marks{}, {plain_from, line.size()}});
    p.spans = std::move(spans);
    p.len = cp - position;
    position = cp;
    if (!last) {
      if (i % 10 == 0) {
        p.block.style = flow::Style::kH2;
        headings.push_back(position);
      }
      p.id = fmt::format("p{:x}-{:x}", doc.peer_id(), position);
      ++position;
    } else {
      p.id = position == 0 ? "empty" : fmt::format("p{:x}-{:x}", doc.peer_id(), position - 1);
    }
    want.push_back(std::move(p));
  }
  for (uint64_t at : headings) check(body.mark(at, at + 1, "style", "h2"), "mark a heading");
  for (const auto& [w, m] : marked) {
    for (const flow::Mark& mark : m.all()) {
      if (auto v = mark.value()) check(body.mark(w.start, w.end, mark.key(), *v), "mark a word");
    }
  }
  check(body.to_string() == trace->end, "the body is the trace's end text");

  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<flow::Paragraph> got = flow::paragraphs(body);
  const auto t1 = std::chrono::steady_clock::now();
  check(got == want, "paragraphs equal the model: " + first_difference(got, want));

  auto snapshot = doc.export_(quom::ExportMode::Snapshot{});
  check(snapshot.ok(), "export a snapshot");
  if (snapshot.ok()) {
    quom::QuomDoc replica;
    replica.config_text_style(flow::text_styles());
    auto imported = replica.import_with_history_mode(*snapshot, quom::InternalString(), false);
    check(imported.ok(), "import the snapshot");
    const std::vector<flow::Paragraph> again = flow::paragraphs(root_text(replica, "body"));
    check(again == got, "the replica's paragraphs equal: " + first_difference(again, got));
  }
  std::printf("%zu paragraphs, %zu bytes, %zu marked words; paragraphs in %.2f ms: %s\n",
              got.size(), trace->end.size(), marked.size(),
              std::chrono::duration<double, std::milli>(t1 - t0).count(), g_ok ? "ok" : "FAILED");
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
