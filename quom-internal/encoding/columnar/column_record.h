// Column records: rows stored column by column, and the unframed form of a single column.
//
//   record   field-count column-group        field count: varint, written as 1, read as >= 1
//   group    column-count column{count}      column count: varint; each column a byte string
//                                            (varint length, the column's bytes)
//
// A reader needs as many columns as its row has fields; more are neither read nor checked, fewer
// are an error. The rows are the columns read side by side; there are as many as the shortest
// column has values. Bytes after the group are ignored.
//
// Layouts name a column's coding: RleColumn<u8|u32|u64>, DeltaRleColumn<u32|i32|u64|i64>,
// BoolRleColumn, DeltaOfDeltaColumn<i64|u32>, PlainColumn (byte strings) and PlainSizeColumn.
//
//   ColumnRecordWriter<RleColumn<uint64_t>, PlainColumn> w;
//   w.push(0, rest);
//   Bytes bytes = std::move(w).finish();
//   auto rows = decode_column_record<RleColumn<uint64_t>, PlainColumn>(bytes);
//
// Readers never expand a column ahead of the rows: the lazy iterator holds one run per column, and
// the eager reader builds rows in lockstep, so a repeat run of a billion values in a few bytes
// costs memory only for the rows the shortest column yields.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "quom-internal/encoding/columnar/bool_rle.h"
#include "quom-internal/encoding/columnar/delta_of_delta.h"
#include "quom-internal/encoding/columnar/delta_rle.h"
#include "quom-internal/encoding/columnar/plain.h"
#include "quom-internal/encoding/columnar/rle.h"

namespace quom {

template <class T>
struct RleColumn {
  using Value = T;
  using Encoder = RleEncoder<T>;
  using Decoder = RleDecoder<T>;
  static ColumnarResult<Decoder> open(BytesView b, BadRunHeader h) { return Decoder(b, h); }
};

template <class T>
struct DeltaRleColumn {
  using Value = T;
  using Encoder = DeltaRleEncoder<T>;
  using Decoder = DeltaRleDecoder<T>;
  static ColumnarResult<Decoder> open(BytesView b, BadRunHeader h) { return Decoder(b, h); }
};

struct BoolRleColumn {
  using Value = bool;
  using Encoder = BoolRleEncoder;
  using Decoder = BoolRleDecoder;
  static ColumnarResult<Decoder> open(BytesView b, BadRunHeader) { return Decoder(b); }
};

template <class T>
struct DeltaOfDeltaColumn {
  using Value = T;
  using Encoder = DeltaOfDeltaEncoder<T>;
  using Decoder = DeltaOfDeltaDecoder<T>;
  static ColumnarResult<Decoder> open(BytesView b, BadRunHeader) { return Decoder::open(b); }
};

struct PlainColumn {
  using Value = BytesView;
  using Encoder = PlainBytesEncoder;
  using Decoder = PlainBytesDecoder;
  static ColumnarResult<Decoder> open(BytesView b, BadRunHeader) { return Decoder(b); }
};

struct PlainSizeColumn {
  using Value = uint64_t;
  using Encoder = PlainSizeEncoder;
  using Decoder = PlainSizeDecoder;
  static ColumnarResult<Decoder> open(BytesView b, BadRunHeader) { return Decoder(b); }
};

// Collects rows and writes them as a column record.
template <class... Layouts>
class ColumnRecordWriter {
  static_assert(
      (std::is_same_v<decltype(std::declval<typename Layouts::Encoder&>().finish()), Bytes> && ...),
      "records hold only columns whose writing cannot fail");

 public:
  void push(const typename Layouts::Value&... values) {
    push_impl(std::index_sequence_for<Layouts...>(), values...);
  }

  Bytes finish() && {
    ByteWriter w;
    w.len(1);
    std::move(*this).write_group(w);
    return w.take();
  }

  // Appends only the column group, for a record that holds several row vectors.
  void write_group(ByteWriter& w) && {
    w.len(sizeof...(Layouts));
    std::apply([&](auto&... encoders) { (w.byte_string(encoders.finish()), ...); }, encoders_);
  }

 private:
  template <size_t... I>
  void push_impl(std::index_sequence<I...>, const typename Layouts::Value&... values) {
    (std::get<I>(encoders_).append(values), ...);
  }

  std::tuple<typename Layouts::Encoder...> encoders_;
};

// Reads a column group at the reader's position into its first `columns.size()` column byte
// strings, leaving the reader just after them (columns beyond those are not read). The caller's
// list keeps a record's few columns off the heap: a block's op rows are opened on every import.
ColumnarResult<void> read_column_group(ByteReader& r, std::span<BytesView> columns);

// Reads the field count and the column group into its first `columns.size()` column byte strings,
// each checked to lie within `bytes` (borrowed from it).
ColumnarResult<void> open_column_group(BytesView bytes, std::span<BytesView> columns);

// The lazy row reader: opening reads the counts and the column lengths; a fault inside a column
// (a malformed run header included) appears at the step that meets it.
template <class... Layouts>
class ColumnRecordIter {
 public:
  using Row = std::tuple<typename Layouts::Value...>;

  // `bytes` must outlive the iterator and the rows it returns.
  static ColumnarResult<ColumnRecordIter> open(BytesView bytes,
                                               BadRunHeader bad_header = BadRunHeader::kFails) {
    Columns columns;
    QUOM_TRY(open_column_group(bytes, columns));
    return open_decoders(columns, bad_header, std::index_sequence_for<Layouts...>());
  }
  // The same over one column group of a record with several row vectors (read_column_group).
  static ColumnarResult<ColumnRecordIter> open_group(ByteReader& r, BadRunHeader bad_header) {
    Columns columns;
    QUOM_TRY(read_column_group(r, columns));
    return open_decoders(columns, bad_header, std::index_sequence_for<Layouts...>());
  }

  // The next row, or nullopt once any column has ended (and from then on).
  ColumnarResult<std::optional<Row>> next() {
    if (ended_) return std::optional<Row>();
    Row row;
    std::optional<ColumnarError> error;
    bool complete = read_row(row, error, std::index_sequence_for<Layouts...>());
    if (error) return err(std::move(*error));
    if (!complete) {
      ended_ = true;
      return std::optional<Row>();
    }
    return std::optional<Row>(std::move(row));
  }

  // Checks what every column holds beyond the rows delivered, without delivering it.
  ColumnarResult<void> skip_rest() {
    std::optional<ColumnarError> error;
    skip_columns(error, std::index_sequence_for<Layouts...>());
    if (error) return err(std::move(*error));
    return {};
  }

 private:
  explicit ColumnRecordIter(std::tuple<typename Layouts::Decoder...> d) : decoders_(std::move(d)) {}

  using Columns = std::array<BytesView, sizeof...(Layouts)>;

  using Opened = std::tuple<std::optional<typename Layouts::Decoder>...>;

  template <size_t I>
  static bool open_column(BytesView column, BadRunHeader bad_header, Opened& opened,
                          std::optional<ColumnarError>& error) {
    using Layout = std::tuple_element_t<I, std::tuple<Layouts...>>;
    auto d = Layout::open(column, bad_header);
    if (!d.ok()) {
      error = std::move(d).error();
      return false;
    }
    std::get<I>(opened).emplace(std::move(d).value());
    return true;
  }
  template <size_t... I>
  static ColumnarResult<ColumnRecordIter> open_decoders(const Columns& columns,
                                                        BadRunHeader bad_header,
                                                        std::index_sequence<I...>) {
    Opened opened;
    std::optional<ColumnarError> error;
    (open_column<I>(columns[I], bad_header, opened, error) && ...);
    if (error) return err(std::move(*error));
    return ColumnRecordIter(
        std::tuple<typename Layouts::Decoder...>(std::move(*std::get<I>(opened))...));
  }

  template <size_t I>
  bool read_column(Row& row, std::optional<ColumnarError>& error) {
    auto& decoder = std::get<I>(decoders_);
    // Most values lie inside a run and read without a fault: taken without a result each.
    if constexpr (requires { decoder.next_in_run(std::get<I>(row)); }) {
      if (decoder.next_in_run(std::get<I>(row))) return true;
    }
    auto v = decoder.next();
    if (!v.ok()) {
      error = std::move(v).error();
      return false;
    }
    if (!*v) return false;
    std::get<I>(row) = std::move(**v);
    return true;
  }
  template <size_t... I>
  bool read_row(Row& row, std::optional<ColumnarError>& error, std::index_sequence<I...>) {
    return (read_column<I>(row, error) && ...);
  }

  template <size_t I>
  bool skip_column(std::optional<ColumnarError>& error) {
    auto r = std::get<I>(decoders_).skip_rest();
    if (!r.ok()) error = std::move(r).error();
    return r.ok();
  }
  template <size_t... I>
  void skip_columns(std::optional<ColumnarError>& error, std::index_sequence<I...>) {
    (skip_column<I>(error) && ...);
  }

  std::tuple<typename Layouts::Decoder...> decoders_;
  bool ended_ = false;
};

// A fault met inside a column of an eager record read becomes a compact-decoding fault with the
// column's message.
ColumnarError eager_column_fault(ColumnarError inner);

// The eager row reader: every row, or the first fault. Malformed run headers end their column.
// Rows are built in lockstep and the longer columns are then checked to their end, so the result
// is that of decoding every column whole, with memory only for the rows returned. Run-length
// columns give many rows per byte: a caller that knows how many rows can be used passes
// `max_rows`, and more rows than that are a column-decoding fault.
template <class... Layouts>
ColumnarResult<std::vector<std::tuple<typename Layouts::Value...>>> decode_column_record(
    BytesView bytes, size_t max_rows = SIZE_MAX) {
  auto it = QUOM_TRY(ColumnRecordIter<Layouts...>::open(bytes, BadRunHeader::kEndsColumn));
  std::vector<std::tuple<typename Layouts::Value...>> rows;
  while (true) {
    auto row = it.next();
    if (!row.ok()) return err(eager_column_fault(std::move(row).error()));
    if (!*row) break;
    if (rows.size() == max_rows) {
      return err(ColumnarError::column_decode("column record has more than " +
                                              std::to_string(max_rows) + " rows"));
    }
    rows.push_back(std::move(**row));
  }
  auto rest = it.skip_rest();
  if (!rest.ok()) return err(eager_column_fault(std::move(rest).error()));
  return rows;
}

// Reads exactly n values of an unframed column at the reader's position and moves the reader to
// just after the bytes they used. Fewer values than n is a column-decoding fault.
// The result holds n values: a caller whose n comes from input must bound it.
// read_unframed_into appends them to `out` (any vector-like list) instead.
template <class Layout, class Out>
ColumnarResult<void> read_unframed_into(ByteReader& r, uint64_t n, Out& out) {
  auto decoder = QUOM_TRY(Layout::open(r.rest(), BadRunHeader::kFails));
  // Runs give many values per byte, so the reservation is bounded by size alone (1 MiB).
  out.reserve(out.size() + static_cast<size_t>(std::min<uint64_t>(
                               n, ByteReader::kMaxReserveBytes / sizeof(typename Layout::Value))));
  for (uint64_t i = 0; i < n; ++i) {
    auto v = QUOM_TRY(decoder.next());
    if (!v) {
      return err(ColumnarError::column_decode("unframed column ended after " + std::to_string(i) +
                                              " of " + std::to_string(n) + " values"));
    }
    out.push_back(std::move(*v));
  }
  (void)r.take(decoder.position());
  return {};
}

template <class Layout>
ColumnarResult<std::vector<typename Layout::Value>> read_unframed(ByteReader& r, uint64_t n) {
  std::vector<typename Layout::Value> out;
  QUOM_TRY(read_unframed_into<Layout>(r, n, out));
  return out;
}

}  // namespace quom
