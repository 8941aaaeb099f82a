// Helpers shared by the column codec tests.
#pragma once

#include <vector>

#include "quom-internal/encoding/columnar/column_record.h"

namespace quom::column_test {

// Hex digits without the spaces that tests write between fields.
inline std::string hex(std::string_view spaced) {
  return to_hex(hex_bytes(spaced));
}

template <class Layout>
Bytes encode_column(const std::vector<typename Layout::Value>& values,
                    uint64_t max_run = kMaxRunLength) {
  typename Layout::Encoder e = [&] {
    if constexpr (std::is_constructible_v<typename Layout::Encoder, uint64_t>) {
      return typename Layout::Encoder(max_run);
    } else {
      return typename Layout::Encoder();
    }
  }();
  for (const auto& v : values) e.append(v);
  if constexpr (std::is_same_v<decltype(e.finish()), Bytes>) {
    return e.finish();
  } else {
    auto r = e.finish();
    QUOM_CHECK(r.ok());
    return std::move(r).value();
  }
}

// Decodes a framed column whole.
template <class Layout>
ColumnarResult<std::vector<typename Layout::Value>> decode_column(
    BytesView bytes, BadRunHeader bad_header = BadRunHeader::kFails) {
  auto d = QUOM_TRY(Layout::open(bytes, bad_header));
  std::vector<typename Layout::Value> out;
  while (auto v = QUOM_TRY(d.next())) out.push_back(*v);
  return out;
}

}  // namespace quom::column_test
