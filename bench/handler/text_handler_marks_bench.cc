// Style marks, the text read back as a delta, and the whole-text update, on the final text of a
// recorded editing trace held by an attached root text:
//   BM_Marks           10,000 "bold" marks over random ranges of 1 to 200 characters;
//   BM_GetDelta        get_delta of the text after those marks;
//   BM_UpdateScattered update to a copy of the text with 1,000 scattered one-character edits
//                      (replacements, insertions and deletions in turn).
//
//   text_handler_marks_bench /path/to/automerge-paper.json.gz --benchmark_counters_tabular=true
//
// The trace (bench/common/edit_trace.h) is read from the given path and never copied into the
// repository. Document set-up and release are outside the timing.

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "bench/common/edit_trace.h"
#include "bench/common/trace_bench_main.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

using richtext::PosType;

constexpr int kMarks = 10'000;
constexpr int kEdits = 1'000;

const bench::EditTrace* g_trace = nullptr;
bool g_failed = false;

void check(const Result<void, QuomError>& r) {
  if (!r.ok()) QUOM_PANIC("a benchmark edit was refused: " + to_string(r.error()));
}

struct Setup {
  std::optional<QuomDoc> doc;
  std::optional<TextHandler> text;
  size_t chars = 0;

  Setup() : doc(std::in_place) {
    text = doc->try_get_text("text");
    check(text->insert(0, g_trace->end, PosType::kUnicode));
    chars = text->len_unicode();
    CommitOptions renew;
    renew.immediate_renew = true;
    doc->commit_internal(renew, false);
  }
  void marks() const {
    std::mt19937_64 rng(5);
    for (int i = 0; i < kMarks; ++i) {
      const size_t start = rng() % (chars - 1);
      const size_t end = std::min(chars, start + 1 + rng() % 200);
      check(text->mark(start, end, "bold", QuomValue(true)));
    }
  }
  void release() {
    text.reset();
    doc.reset();
  }
};

void BM_Marks(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Setup s;
    state.ResumeTiming();
    s.marks();
    state.PauseTiming();
    s.release();
    state.ResumeTiming();
  }
  state.counters["marks_per_s"] =
      benchmark::Counter(kMarks, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Marks)->Unit(benchmark::kMillisecond);

void BM_GetDelta(benchmark::State& state) {
  size_t items = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Setup s;
    s.marks();
    state.ResumeTiming();
    items = s.text->get_delta().size();
    state.PauseTiming();
    s.release();
    state.ResumeTiming();
  }
  state.counters["inserts"] = static_cast<double>(items);
}
BENCHMARK(BM_GetDelta)->Unit(benchmark::kMillisecond);

// The end text with kEdits one-character edits at random Unicode positions.
std::u32string scattered(const std::string& utf8) {
  std::u32string s;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    const size_t w = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = w == 1 ? lead : w == 2 ? (lead & 0x1F) : w == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t k = 1; k < w; ++k) c = (c << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    s.push_back(c);
    i += w;
  }
  std::mt19937_64 rng(9);
  for (int i = 0; i < kEdits; ++i) {
    const size_t at = rng() % s.size();
    switch (i % 3) {
      case 0:
        s[at] = U'#';
        break;
      case 1:
        s.insert(s.begin() + static_cast<ptrdiff_t>(at), U'%');
        break;
      default:
        s.erase(s.begin() + static_cast<ptrdiff_t>(at));
        break;
    }
  }
  return s;
}

std::string to_utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void BM_UpdateScattered(benchmark::State& state) {
  const std::string target = to_utf8(scattered(g_trace->end));
  TextUpdateOptions options;  // as the office host: no limit, refined
  for (auto _ : state) {
    state.PauseTiming();
    Setup s;
    state.ResumeTiming();
    if (!s.text->update(target, options).ok()) QUOM_PANIC("the update was refused");
    state.PauseTiming();
    if (s.text->to_string() != target) {
      state.SkipWithError("the updated text differs from the target");
      g_failed = true;
    }
    s.release();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UpdateScattered)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  return quom::bench::run_trace_benchmarks(argc, argv, &quom::g_trace, &quom::g_failed);
}
