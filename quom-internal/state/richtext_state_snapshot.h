// The stored-entry body of a text container.
//
//   value part   the whole text: varint byte length, then its UTF-8 bytes (no value tag)
//   peer table   entry_readers.h
//   fields       EncodedText, to the end of the entry:
//     field count  varint, always 3
//     spans        a row vector, one row per rope chunk in rope order: peer index (DeltaRle u64),
//                  counter (DeltaRle i32), Lamport - counter (DeltaRle i32), length (DeltaRle
//                  i32): > 0 a run of that many characters, 0 the start anchor of a style, -1 its
//                  end anchor, written with the start's counter + 1 and the start's difference
//     style keys   varint count, then each key as text, in order of first use
//     style marks  varint count, then per start anchor in rope order: varint 3, the key index
//                  (varint), the style value in the compact value form, the expand flags byte
//
// An empty text:  00 | 00 | 03 | 04 00 00 00 00 | 00 | 00
//
// The decoder checks every span against the text and the marks before it copies the text, once,
// into the arena's string buffer; the decoded state keeps its chunks in a loader and builds the
// rope when first needed. Styles whose end anchor never came stay open.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quom-internal/encoding/columnar/column_record.h"
#include "quom-internal/state/fast_state_snapshot.h"
#include "quom-internal/state/richtext_container_state.h"

namespace quom {

struct EncodedTextSpan {
  uint64_t peer_index = 0;
  int32_t counter = 0;
  int32_t lamport_delta = 0;
  int32_t length = 0;

  friend bool operator==(const EncodedTextSpan&, const EncodedTextSpan&) = default;
};

struct EncodedMark {
  uint64_t key_index = 0;
  QuomValue value;
  uint8_t flags = 0;
};

// The fields after the peer table. Decoding checks every column to its end at once, as a whole
// read would, but hands the spans out one by one: a run header can stand for a billion rows in a
// few bytes, and the rows the text and marks can use are far fewer.
class EncodedText {
 public:
  using SpanWriter = ColumnRecordWriter<DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>,
                                        DeltaRleColumn<int32_t>, DeltaRleColumn<int32_t>>;

  static void push_span(SpanWriter& spans, const EncodedTextSpan& span) {
    spans.push(span.peer_index, span.counter, span.lamport_delta, span.length);
  }
  // Appends the fields.
  static void encode(SpanWriter spans, std::span<const std::string_view> keys,
                     std::span<const EncodedMark> marks, ByteWriter& w);
  // Reads the fields, which must end exactly at the end of `bytes`; the keys borrow from it.
  // Errors: "Decode richtext fields failed: " with "invalid field count", "trailing bytes" or the
  // compact reader's text; "Decode richtext mark failed: invalid field count"; a mark value's own
  // "Decode snapshot value failed: ..." text.
  static Result<EncodedText, QuomError> decode(BytesView bytes);

  // The next span in order; none after the last.
  Result<std::optional<EncodedTextSpan>, QuomError> next_span();

  std::vector<std::string_view> keys;
  std::vector<EncodedMark> marks;

 private:
  using SpanIter = ColumnRecordIter<DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>,
                                    DeltaRleColumn<int32_t>, DeltaRleColumn<int32_t>>;

  explicit EncodedText(SpanIter spans) : spans_(std::move(spans)) {}

  SpanIter spans_;
};

template <>
struct FastStateSnapshot<RichtextContainerState> {
  static void encode_snapshot_fast(const RichtextContainerState& state, ByteWriter& w);
  // The text with its lengths; "Decode list value failed" when it does not read.
  static ValuePart<LazyDecodedValue> decode_value(BytesView body);
  // REQUIRES: `value` is the String decode_value read. Errors are DecodeErrors under "Decode
  // richtext state failed"; the fields' own errors come inside "invalid spans: ".
  static Result<RichtextContainerState, QuomError> decode_snapshot_fast(
      ContainerIdx idx, QuomValue value, BytesView meta, const StateDecodeContext& ctx);
};

}  // namespace quom
