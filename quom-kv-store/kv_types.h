// Entries and scan bounds shared by the tables, the memory store and their iterators.
#pragma once

#include "base/bytes.h"
#include "quom-kv-store/shared_bytes.h"

namespace quom::kv {

// One key and its value. The key is the caller's own copy; the value shares the store's bytes.
struct KvEntry {
  Bytes key;
  SharedBytes value;

  friend bool operator==(const KvEntry&, const KvEntry&) = default;
};

// One end of a scan: unbounded, or a key that is included or excluded.
struct Bound {
  enum class Kind : uint8_t { kUnbounded, kIncluded, kExcluded };

  Kind kind = Kind::kUnbounded;
  Bytes key;

  static Bound unbounded() { return {}; }
  static Bound included(BytesView key) { return {Kind::kIncluded, Bytes(key.begin(), key.end())}; }
  static Bound excluded(BytesView key) { return {Kind::kExcluded, Bytes(key.begin(), key.end())}; }

  bool is_unbounded() const { return kind == Kind::kUnbounded; }
  bool is_excluded() const { return kind == Kind::kExcluded; }
};

// True when no key can lie between the two bounds, including a start after the end and an
// excluded bound equal to the other; scans of such a range yield nothing.
inline bool is_empty_range(const Bound& start, const Bound& end) {
  if (start.is_unbounded() || end.is_unbounded()) return false;
  int c = compare_bytes(start.key, end.key);
  return c > 0 || (c == 0 && (start.is_excluded() || end.is_excluded()));
}

}  // namespace quom::kv
