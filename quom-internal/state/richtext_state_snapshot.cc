// Writes and reads the text body laid out in richtext_state_snapshot.h.
#include "quom-internal/state/richtext_state_snapshot.h"

#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "base/byte_reader.h"
#include "base/panic.h"
#include "quom-internal/encoding/value_register.h"
#include "quom-internal/state/entry_readers.h"
#include "quom-internal/state/state_texts.h"

namespace quom {

namespace {

using richtext::AnchorType;
using richtext::RichtextStateChunk;
using richtext::TextChunk;
using state_text::in_context;
using state_text::kRichtextStateContext;

constexpr uint64_t kFieldCount = 3;
constexpr uint64_t kMarkFieldCount = 3;

QuomError failed(std::string_view what) {
  return state_decode_error(in_context(kRichtextStateContext, what));
}

// A fault of the fields, as the state decoder reports it.
QuomError invalid_spans(const QuomError& inner) {
  return failed(in_context(state_text::kRichtextInvalidSpans, to_string(inner)));
}

QuomError fields_failed(std::string_view what) {
  return state_decode_error(in_context(state_text::kRichtextFieldsContext, what));
}

QuomError fields_failed(DecodeFailure f) {
  return fields_failed(decode_failure_text(f));
}

// Any fault inside a span column reads as the compact reader's custom error.
QuomError failing_span_column() {
  return fields_failed(DecodeFailure::kShape);
}

bool is_continuation(char c) {
  return (static_cast<uint8_t>(c) & 0xC0) == 0x80;
}

// Calls `f` with every chunk in rope order, from the loader while the rope is unbuilt.
template <class F>
void for_each_chunk(const RichtextContainerState& state, F&& f) {
  if (const richtext::RichtextStateLoader* loader = state.loader()) {
    for (const RichtextStateChunk& chunk : loader->elements) f(chunk);
    return;
  }
  for (const RichtextStateChunk& chunk : state.built_rope()->tree()) f(chunk);
}

size_t text_bytes(const RichtextContainerState& state) {
  if (const richtext::RichtextState* rope = state.built_rope()) return rope->len_utf8();
  size_t bytes = 0;
  for (const RichtextStateChunk& chunk : state.loader()->elements) {
    if (const TextChunk* t = chunk.as_text()) bytes += t->text().size();
  }
  return bytes;
}

// A run of the text by byte offsets, placed once the whole body has been checked.
struct TextRun {
  uint32_t from = 0;
  uint32_t to = 0;
  IdFull id;
};
using Piece = std::variant<TextRun, RichtextStateChunk>;

// Walks the spans against the text and the marks with every check; when building, collects the
// pieces of the loader (anchors complete, text as byte ranges).
class SpanWalk {
 public:
  SpanWalk(const std::vector<PeerID>& peers, std::string_view text, EncodedText& fields, bool build)
      : peers_(peers), text_(text), fields_(fields), build_(build) {
    if (build_) keys_.resize(fields_.keys.size());
  }

  Result<void, QuomError> run() {
    while (true) {
      auto span = fields_.next_span();
      if (!span.ok()) return err(invalid_spans(span.error()));
      if (!*span) break;
      QUOM_TRY(step(**span));
    }
    if (pos_ != text_.size()) return err(failed(state_text::kRichtextValueNotCovered));
    if (next_mark_ != fields_.marks.size())
      return err(failed(state_text::kRichtextUnusedStyleMark));
    return {};
  }

  std::vector<Piece> pieces;

 private:
  Result<void, QuomError> step(const EncodedTextSpan& span) {
    if (span.peer_index >= peers_.size()) return err(failed(state_text::kPeerIndexOutOfRange));
    const PeerID peer = peers_[static_cast<size_t>(span.peer_index)];
    const Lamport lamport = QUOM_TRY(
        decode_lamport_from_delta(span.counter, span.lamport_delta, kRichtextStateContext));
    if (span.length > 0) return text_run(span, IdFull{peer, lamport, span.counter});
    if (span.length == 0) return start(IdFull{peer, lamport, span.counter});
    if (span.length == -1) return end(peer, span.counter);
    return err(failed(state_text::kRichtextInvalidSpanLength));
  }

  Result<void, QuomError> text_run(const EncodedTextSpan& span, IdFull id) {
    const size_t from = pos_;
    auto left = static_cast<uint32_t>(span.length);
    while (left > 0 && pos_ < text_.size()) {
      ++pos_;
      while (pos_ < text_.size() && is_continuation(text_[pos_])) ++pos_;
      --left;
    }
    if (left > 0) return err(failed(state_text::kRichtextSpanExceedsValue));
    // The counter after the run must exist: the rope computes it when typing continues a chunk.
    if (int64_t{span.counter} + span.length > std::numeric_limits<Counter>::max()) {
      return err(failed(state_text::kCounterOverflow));
    }
    if (build_) {
      pieces.emplace_back(TextRun{static_cast<uint32_t>(from), static_cast<uint32_t>(pos_), id});
    }
    return {};
  }

  Result<void, QuomError> start(IdFull id) {
    if (next_mark_ == fields_.marks.size())
      return err(failed(state_text::kRichtextMissingStyleMark));
    EncodedMark& mark = fields_.marks[next_mark_++];
    if (mark.key_index >= fields_.keys.size()) {
      return err(failed(state_text::kRichtextStyleKeyOutOfRange));
    }
    SharedStyleOp style;
    if (build_) {
      style = SharedStyleOp::make(StyleOp{id.lamport, id.peer, id.counter, key(mark.key_index),
                                          std::move(mark.value),
                                          TextStyleInfoFlag::from_byte(mark.flags)});
      pieces.emplace_back(RichtextStateChunk::anchor(style, AnchorType::kStart));
    }
    // A second start of the same id takes the first one's place.
    open_.insert_or_assign(ID{id.peer, id.counter}, std::move(style));
    return {};
  }

  Result<void, QuomError> end(PeerID peer, Counter counter) {
    const int64_t start_counter = int64_t{counter} - 1;
    const auto it =
        start_counter < 0 ? open_.end() : open_.find(ID{peer, static_cast<Counter>(start_counter)});
    if (it == open_.end()) return err(failed(state_text::kRichtextUnmatchedStyleEnd));
    if (build_) pieces.emplace_back(RichtextStateChunk::anchor(it->second, AnchorType::kEnd));
    open_.erase(it);
    return {};
  }

  // Keys are interned on first use, so that unused ones leave nothing behind.
  const InternalString& key(uint64_t index) {
    std::optional<InternalString>& k = keys_[static_cast<size_t>(index)];
    if (!k) k.emplace(fields_.keys[static_cast<size_t>(index)]);
    return *k;
  }

  const std::vector<PeerID>& peers_;
  std::string_view text_;
  EncodedText& fields_;
  bool build_;
  size_t pos_ = 0;
  size_t next_mark_ = 0;
  std::vector<std::optional<InternalString>> keys_;
  // Styles whose end has not come yet, by the id of their start (null ops when only checking).
  std::unordered_map<ID, SharedStyleOp> open_;
};

}  // namespace

void EncodedText::encode(SpanWriter spans, std::span<const std::string_view> keys,
                         std::span<const EncodedMark> marks, ByteWriter& w) {
  w.len(kFieldCount);
  std::move(spans).write_group(w);
  w.len(keys.size());
  for (std::string_view key : keys) w.str(key);
  w.len(marks.size());
  for (const EncodedMark& mark : marks) {
    w.len(kMarkFieldCount);
    w.varint_u64(mark.key_index);
    mark.value.serialize(w);
    w.u8(mark.flags);
  }
}

Result<EncodedText, QuomError> EncodedText::decode(BytesView bytes) {
  ByteReader r(bytes);
  const auto fields = r.len();
  if (!fields.ok() || *fields != kFieldCount) {
    return err(state_decode_error(state_text::kRichtextInvalidFieldCount));
  }
  auto spans = SpanIter::open_group(r, BadRunHeader::kEndsColumn);
  if (!spans.ok()) return err(fields_failed(spans.error().message));
  // Every column to its end now, before the keys and marks are read.
  SpanIter check = *spans;
  if (!check.skip_rest().ok()) return err(failing_span_column());
  EncodedText out(std::move(spans).value());

  const auto key_count = r.len();
  if (!key_count.ok()) return err(fields_failed(key_count.error()));
  out.keys.reserve(r.reserve_hint(*key_count, 1));
  for (uint64_t i = 0; i < *key_count; ++i) {
    auto key = r.str();
    if (!key.ok()) return err(fields_failed(key.error()));
    out.keys.push_back(*key);
  }

  const auto mark_count = r.len();
  if (!mark_count.ok()) return err(fields_failed(mark_count.error()));
  // A mark takes at least four bytes.
  out.marks.reserve(r.reserve_hint(*mark_count / 4, sizeof(EncodedMark)));
  for (uint64_t i = 0; i < *mark_count; ++i) {
    const auto count = r.len();
    if (!count.ok()) return err(fields_failed(count.error()));
    if (*count != kMarkFieldCount) {
      return err(state_decode_error(state_text::kRichtextMarkInvalidFieldCount));
    }
    const auto key_index = r.varint_u64();
    if (!key_index.ok()) return err(fields_failed(key_index.error()));
    auto value = Compact<QuomValue>::read(r);
    if (!value.ok())
      return err(state_decode_error(state_text::snapshot_value_failed(value.error())));
    const auto flags = r.u8();
    if (!flags.ok()) return err(fields_failed(flags.error()));
    out.marks.push_back(EncodedMark{*key_index, std::move(*value), *flags});
  }
  if (!r.at_end()) return err(state_decode_error(state_text::kRichtextTrailingBytes));
  return out;
}

Result<std::optional<EncodedTextSpan>, QuomError> EncodedText::next_span() {
  auto row = spans_.next();
  if (!row.ok()) return err(failing_span_column());
  if (!*row) return std::optional<EncodedTextSpan>();
  const auto [peer_index, counter, lamport_delta, length] = **row;
  return std::optional<EncodedTextSpan>(
      EncodedTextSpan{peer_index, counter, lamport_delta, length});
}

ValuePart<LazyDecodedValue> FastStateSnapshot<RichtextContainerState>::decode_value(
    BytesView body) {
  return decode_text_value_part(body);
}

void FastStateSnapshot<RichtextContainerState>::encode_snapshot_fast(
    const RichtextContainerState& state, ByteWriter& w) {
  w.len(text_bytes(state));
  ValueRegister<PeerID> peers;
  ValueRegister<std::string_view> keys;  // the keys of the state's own style ops
  std::vector<EncodedMark> marks;
  EncodedText::SpanWriter spans;
  for_each_chunk(state, [&](const RichtextStateChunk& chunk) {
    if (const TextChunk* t = chunk.as_text()) {
      w.raw(t->text());
      const IdFull& id = t->id();
      EncodedText::push_span(
          spans, {peers.register_value(id.peer), id.counter,
                  lamport_delta_for_encoding(id.lamport, id.counter), t->unicode_len()});
      return;
    }
    const richtext::StyleAnchor& anchor = *chunk.as_anchor();
    const StyleOp& s = *anchor.style;
    const int32_t delta = lamport_delta_for_encoding(s.lamport, s.cnt);
    const uint64_t peer = peers.register_value(s.peer);
    if (anchor.anchor_type == AnchorType::kStart) {
      EncodedText::push_span(spans, {peer, s.cnt, delta, 0});
      marks.push_back(EncodedMark{keys.register_value(s.key.str()), s.value, s.info.to_byte()});
    } else {
      // Signed 32-bit arithmetic, wrapping as the format's writers do.
      const auto end_counter = static_cast<int32_t>(static_cast<uint32_t>(s.cnt) + 1);
      EncodedText::push_span(spans, {peer, end_counter, delta, -1});
    }
  });
  write_peer_table(w, peers.values());
  EncodedText::encode(std::move(spans), keys.values(), marks, w);
}

Result<RichtextContainerState, QuomError>
FastStateSnapshot<RichtextContainerState>::decode_snapshot_fast(ContainerIdx idx, QuomValue value,
                                                                BytesView meta,
                                                                const StateDecodeContext& ctx) {
  const auto* text = value.get_if<QuomStringValue>();
  if (text == nullptr) QUOM_PANIC("a text state decodes from a string value");
  auto [peers, rest] = QUOM_TRY(decode_peer_table(meta, kRichtextStateContext));
  auto fields = EncodedText::decode(rest);
  if (!fields.ok()) return err(invalid_spans(fields.error()));
  SpanWalk walk(peers, text->str(), *fields, !ctx.check_only);
  QUOM_TRY(walk.run());
  if (ctx.check_only) return RichtextContainerState(idx, ctx.config.text_style_config);

  // Checked: the text goes to the arena once, and the chunks view it.
  const ArenaByteSlice stored = ctx.arena.alloc_str_with_slice(text->str()).slice;
  richtext::RichtextStateLoader loader;
  loader.elements.reserve(walk.pieces.size());
  for (Piece& piece : walk.pieces) {
    if (auto* run = std::get_if<TextRun>(&piece)) {
      loader.push(RichtextStateChunk{TextChunk(stored.slice(run->from, run->to), run->id)});
    } else {
      loader.push(std::move(std::get<RichtextStateChunk>(piece)));
    }
  }
  return RichtextContainerState(idx, ctx.config.text_style_config, std::move(loader));
}

}  // namespace quom
