// The fuzz targets of the decoders of outside bytes. Each target is one entry function that takes
// any bytes and must return normally (a decode error is a normal outcome), plus a seed writer that
// makes real encodings with the project's own encoders. A target registers itself:
//
//   void run(BytesView input) { ...decode, and where cheap re-encode and decode again... }
//   std::vector<Bytes> seeds() { return {to_compact_bytes(ID{1, 2}), ...}; }
//   TESSAVANT_FUZZ_TARGET(ids, run, seeds);
//
// The same entry runs under libFuzzer (fuzz_main.cc, the `fuzz` preset) and in the replay test of
// the ordinary builds (replay_test.cc), which feeds it the seeds and the saved regression inputs.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace quom::fuzz {

struct Target {
  std::string_view name;
  void (*run)(BytesView input);
  std::vector<Bytes> (*seeds)();
};

// Every registered target, by name.
std::span<const Target> targets();
const Target* find_target(std::string_view name);

struct Registration {
  explicit Registration(const Target& target);
};

// A property of a decoded input that must hold (say, that re-encoding gives equal data): a
// failure prints `what` and aborts, which both libFuzzer and the replay test report.
void require(bool holds, std::string_view what);

}  // namespace quom::fuzz

#define TESSAVANT_FUZZ_TARGET(name, run, seeds)                                      \
  [[maybe_unused]] static const ::quom::fuzz::Registration fuzz_registration_##name( \
      ::quom::fuzz::Target{#name, run, seeds})
