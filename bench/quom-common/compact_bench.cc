// Throughput of the compact encoding's primitives: 1,000,000 varints and 100,000 short texts per
// iteration, encoded into one buffer and decoded back (bytes/s over the encoded size).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "quom-common/compact.h"

namespace quom {
namespace {

constexpr size_t kVarints = 1'000'000;
constexpr size_t kTexts = 100'000;

// Values spread over all varint lengths: small counters dominate, some full-width ids.
std::vector<uint64_t> sample_varints() {
  std::mt19937_64 rng(42);
  std::vector<uint64_t> out(kVarints);
  for (uint64_t& v : out) v = rng() >> (rng() % 64);
  return out;
}

std::vector<std::string> sample_texts() {
  std::mt19937_64 rng(7);
  std::vector<std::string> out(kTexts);
  for (std::string& s : out) {
    s.resize(1 + rng() % 16);
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
  }
  return out;
}

Bytes encode_varints(const std::vector<uint64_t>& values) {
  ByteWriter w;
  for (uint64_t v : values) w.varint_u64(v);
  return w.take();
}

Bytes encode_texts(const std::vector<std::string>& texts) {
  ByteWriter w;
  for (const std::string& s : texts) w.str(s);
  return w.take();
}

void BM_EncodeVarints(benchmark::State& state) {
  auto values = sample_varints();
  size_t bytes = 0;
  for (auto _ : state) {
    Bytes out = encode_varints(values);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeVarints)->Unit(benchmark::kMillisecond);

void BM_DecodeVarints(benchmark::State& state) {
  Bytes encoded = encode_varints(sample_varints());
  for (auto _ : state) {
    ByteReader r(encoded);
    uint64_t sum = 0;
    for (size_t i = 0; i < kVarints; ++i) sum += r.varint_u64().value();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_DecodeVarints)->Unit(benchmark::kMillisecond);

void BM_EncodeTexts(benchmark::State& state) {
  auto texts = sample_texts();
  size_t bytes = 0;
  for (auto _ : state) {
    Bytes out = encode_texts(texts);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeTexts)->Unit(benchmark::kMillisecond);

// Decoding into owned strings, as a value reader does (UTF-8 check included).
void BM_DecodeTexts(benchmark::State& state) {
  Bytes encoded = encode_texts(sample_texts());
  for (auto _ : state) {
    ByteReader r(encoded);
    std::vector<std::string> out;
    out.reserve(kTexts);
    for (size_t i = 0; i < kTexts; ++i) out.push_back(Compact<std::string>::read(r).value());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_DecodeTexts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
