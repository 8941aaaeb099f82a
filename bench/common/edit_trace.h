// Recorded editing traces for the benchmarks: gzipped JSON {startContent, endContent, txns}, each
// txn a list of patches [position, deleted count, inserted text] with positions in Unicode code
// points, applied one after another. A concurrent trace ("kind": "concurrent") also gives each
// txn its author ("agent") and the txns it was made on ("parents", indexes of earlier txns);
// in a sequential trace every txn follows the one before it, by one author.
//
//   std::optional<EditTrace> trace = read_edit_trace(argv[1]);
//
// Traces are read from a path given on the command line and never copied into the repository.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quom::bench {

struct TracePatch {
  size_t pos = 0;
  size_t del = 0;
  std::string insert;
};

struct TraceTxn {
  std::vector<size_t> parents;  // indexes of earlier txns; none for the first
  uint32_t agent = 0;
  std::vector<TracePatch> patches;
};

struct EditTrace {
  std::string start;
  std::string end;
  uint32_t agents = 1;
  std::vector<TraceTxn> txns;

  size_t patch_count() const;
};

// The trace at `path`; none, with the reason on standard error, when it cannot be read.
std::optional<EditTrace> read_edit_trace(const char* path);

}  // namespace quom::bench
