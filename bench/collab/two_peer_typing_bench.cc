// Two peers typing into one text at the same time, each keystroke exchanged at once, as two live
// editors do: in each round both type one character at their own cursor (a backspace instead in
// one round of eight), commit, and export the keystroke; then each imports the other's, which is
// always concurrent with its own. The argument is the number of keystrokes of both together.
// Counters: import_us per import; the heap one document holds at the end (doc_bytes), of which the
// text trackers kept between imports (kept_bytes), and the heap of the same document loaded from
// its own snapshot and read (own_bytes), with doc_bytes / own_bytes as doc_over_own. The replicas'
// texts must be equal at the end, or the program fails.
//
//   two_peer_typing_bench --benchmark_counters_tabular=true

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/quom/peer_id.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

using richtext::PosType;

// Allocated bytes, the large blocks the allocator maps on their own included.
size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void check(bool ok, const char* what) {
  if (!ok) QUOM_PANIC(std::string("two_peer_typing_bench: ") + what);
}

struct Typist {
  std::optional<QuomDoc> doc;
  std::optional<TextHandler> text;
  size_t typed = 0;  // the characters of its own paragraph, at whose end it types
  VersionVector sent;
};

void BM_TwoPeerTyping(benchmark::State& state) {
  const auto keystrokes = static_cast<size_t>(state.range(0));
  CommitOptions renew;
  renew.immediate_renew = true;
  double import_us = 0;
  size_t imports = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::mt19937 rng(7);
    Typist typists[2];
    for (Typist& t : typists) {
      t.doc.emplace();
      t.doc->start_auto_commit();
      t.text = t.doc->try_get_text("text");
    }
    // Each writes at the end of a paragraph of its own: the first one's ends at the line break,
    // the second one's at the end of the text.
    check(typists[0].text->insert(0, "\n", PosType::kUnicode).ok(), "the first line");
    typists[0].doc->commit_internal(renew, false);
    check(typists[1]
              .doc
              ->import_with_history_mode(*typists[0].doc->export_(ExportMode::Updates{}),
                                         InternalString(), false)
              .ok(),
          "the first sync");
    for (Typist& t : typists) t.sent = t.doc->oplog_vv();
    state.ResumeTiming();

    for (size_t k = 0; k < keystrokes; k += 2) {
      Bytes keys[2];
      for (int i = 0; i < 2; ++i) {
        Typist& t = typists[i];
        const size_t at = i == 0 ? t.typed : t.text->len_unicode();
        if (rng() % 8 == 0 && t.typed > 0) {
          check(t.text->delete_(at - 1, 1, PosType::kUnicode).ok(), "a backspace");
          --t.typed;
        } else {
          const char c = static_cast<char>('a' + rng() % 26);
          check(t.text->insert(at, std::string_view(&c, 1), PosType::kUnicode).ok(), "a keystroke");
          ++t.typed;
        }
        t.doc->commit_internal(renew, false);
        keys[i] = *t.doc->export_(ExportMode::Updates{t.sent});
        t.sent = t.doc->oplog_vv();
      }
      for (int i = 0; i < 2; ++i) {
        Typist& t = typists[i];
        const auto t0 = std::chrono::steady_clock::now();
        check(t.doc->import_with_history_mode(keys[1 - i], InternalString(), false).ok(),
              "an import");
        import_us +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count();
        ++imports;
        t.sent = t.doc->oplog_vv();
      }
    }

    state.PauseTiming();
    check(typists[0].text->to_string() == typists[1].text->to_string(), "the replicas agree");
    const Bytes snapshot = *typists[0].doc->export_(ExportMode::Snapshot{});
    const size_t both = heap_in_use();
    typists[0].doc->inner()->import_texts.reset();
    const size_t without_kept = heap_in_use();
    typists[0].text.reset();
    typists[0].doc.reset();
    const size_t one = heap_in_use();
    {
      QuomDoc own;
      check(own.import_with_history_mode(snapshot, InternalString(), false).ok(), "the load");
      check(own.try_get_text("text")->to_string() == typists[1].text->to_string(), "the load");
      const size_t loaded = heap_in_use();
      const double doc_bytes = static_cast<double>(both - one);
      const double own_bytes = static_cast<double>(loaded - one);
      state.counters["doc_bytes"] = doc_bytes;
      state.counters["kept_bytes"] = static_cast<double>(both - without_kept);
      state.counters["own_bytes"] = own_bytes;
      state.counters["doc_over_own"] = doc_bytes / own_bytes;
      state.counters["text_chars"] = static_cast<double>(typists[1].text->len_unicode());
    }
    state.ResumeTiming();
  }
  state.counters["import_us"] = imports == 0 ? 0 : import_us / static_cast<double>(imports);
}
BENCHMARK(BM_TwoPeerTyping)
    ->Arg(200'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// The same with a fresh replay for each import, no trackers kept.
void BM_TwoPeerTypingFresh(benchmark::State& state) {
  set_kept_text_trackers_for_test(false);
  BM_TwoPeerTyping(state);
  set_kept_text_trackers_for_test(true);
}
BENCHMARK(BM_TwoPeerTypingFresh)->Arg(20'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  quom::set_peer_id_source_for_test([n = quom::PeerID(0)]() mutable { return ++n; });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
