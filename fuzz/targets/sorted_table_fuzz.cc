// The sorted table and the memory store's import: a table that imports reads back whole, and
// whatever the store exports imports again with the same entries.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/round_trip.h"
#include "quom-kv-store/mem_store.h"

namespace quom::fuzz {
namespace {
namespace sorted_table_fuzz_local {

using kv::Bound;
using kv::MemKvStore;
using kv::SharedBytes;

std::vector<std::pair<Bytes, Bytes>> entries(const kv::KvStore& store) {
  std::vector<std::pair<Bytes, Bytes>> out;
  auto it = store.scan(Bound::unbounded(), Bound::unbounded());
  while (std::optional<kv::KvEntry> e = it->next()) out.emplace_back(e->key, e->value.to_bytes());
  return out;
}

void run(BytesView input) {
  auto [which, body] = pick(input, 2);
  MemKvStore store;
  auto imported = which == 0 ? store.import_all(SharedBytes::copy_of(body))
                             : store.import_all_unchecked(SharedBytes::copy_of(body));
  if (!imported.ok()) return;
  const std::vector<std::pair<Bytes, Bytes>> held = entries(store);
  size_t back = 0;
  auto reverse = store.scan(Bound::unbounded(), Bound::unbounded());
  while (reverse->next_back()) ++back;
  require(back == held.size(), "a scan from the back meets every entry once");
  for (const auto& [key, value] : held) {
    std::optional<SharedBytes> got = store.get(key);
    require(got && got->to_bytes() == value, "every scanned entry can be looked up");
  }
  const bool damaged = store.corrupt_block_error().has_value();

  (void)store.set(as_bytes("fuzz-added"), SharedBytes::copy_of(std::string_view("x")));
  SharedBytes exported = store.export_all();
  MemKvStore again;
  require(again.import_all(exported).ok(), "an export imports under the checked import");
  if (damaged) return;  // the damaged blocks' entries are missing from both
  std::vector<std::pair<Bytes, Bytes>> expected = held;
  std::erase_if(expected, [](const auto& e) { return as_chars(e.first) == "fuzz-added"; });
  expected.emplace_back(Bytes(as_bytes("fuzz-added").begin(), as_bytes("fuzz-added").end()),
                        Bytes{'x'});
  std::sort(expected.begin(), expected.end());
  require(entries(again) == expected, "an export holds the entries of the store");
}

Bytes table_of(size_t n, size_t block_size, kv::CompressionType compression, size_t value_len,
               bool with_marks) {
  MemKvStore store(block_size, compression, with_marks);
  for (size_t i = 0; i < n; ++i) {
    std::string key = "key" + std::to_string(1000 + i * 7);
    std::string value(value_len + i % 5, static_cast<char>('a' + i % 26));
    (void)store.set(as_bytes(key), SharedBytes::copy_of(std::string_view(value)));
  }
  if (with_marks) (void)store.set(as_bytes("key1000"), SharedBytes());
  return store.export_all().to_bytes();
}

std::vector<Bytes> seeds() {
  using kv::CompressionType;
  std::vector<Bytes> tables = {
      table_of(3, 4096, CompressionType::kNone, 4, false),
      table_of(60, 256, CompressionType::kLz4, 20, false),
      table_of(40, 128, CompressionType::kNone, 10, true),
      table_of(2, 4096, CompressionType::kLz4, 9000, false),  // large blocks
  };
  std::vector<Bytes> out;
  for (const Bytes& t : tables) {
    out.push_back(with_selector(0, t));
    out.push_back(with_selector(1, t));
  }
  return out;
}

TESSAVANT_FUZZ_TARGET(sorted_table, run, seeds);

}  // namespace sorted_table_fuzz_local
}  // namespace

}  // namespace quom::fuzz
