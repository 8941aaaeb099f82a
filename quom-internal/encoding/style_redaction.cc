#include "quom-internal/encoding/style_redaction.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/entry_readers.h"
#include "quom-internal/state/richtext_state_snapshot.h"

namespace quom::shallow_snapshot {
namespace {

constexpr uint8_t kExpandBefore = 0x02;
constexpr uint8_t kExpandAfter = 0x04;
constexpr uint8_t kTextKeyPrefixes[] = {0x02, 0x82};

QuomEncodeError failed(std::string_view what) {
  std::string text(kRedactContext);
  text += ": ";
  text += what;
  return QuomEncodeError::DecodeError{std::move(text)};
}

struct OpenStart {
  size_t mark = 0;
  Counter counter = 0;
  uint64_t texts_before = 0;
};

// One text entry: the rewritten bytes when a mark lost its value, none when nothing changed.
Result<std::optional<Bytes>, QuomEncodeError> redact_entry(BytesView entry,
                                                           const std::set<ID>* filter,
                                                           std::set<ID>& noted) {
  Result<ContainerWrapper::Header, QuomError> header = ContainerWrapper::decode_header(entry);
  if (!header.ok()) return err(QuomEncodeError::from(header.error()));
  ByteReader r(entry.subspan(header->body_offset));
  if (!r.str().ok()) return err(failed("invalid text value"));
  auto peers_and_rest = decode_peer_table(r.rest(), kRedactContext);
  if (!peers_and_rest.ok()) return err(QuomEncodeError::from(peers_and_rest.error()));
  const std::vector<PeerID>& peers = peers_and_rest->first;
  const BytesView fields = peers_and_rest->second;
  auto invalid_spans = [](const QuomError& e) { return failed("invalid spans: " + to_string(e)); };
  Result<EncodedText, QuomError> text = EncodedText::decode(fields);
  if (!text.ok()) return err(invalid_spans(text.error()));

  size_t next_mark = 0;
  uint64_t texts = 0;
  std::map<std::pair<uint64_t, int64_t>, OpenStart> open;
  std::set<ID> nulled;
  for (;;) {
    Result<std::optional<EncodedTextSpan>, QuomError> span = text->next_span();
    if (!span.ok()) return err(invalid_spans(span.error()));
    if (!*span) break;
    const EncodedTextSpan& s = **span;
    if (s.length > 0) {
      ++texts;
    } else if (s.length == 0) {
      if (next_mark >= text->marks.size()) return err(failed("missing style mark"));
      if (s.counter == std::numeric_limits<Counter>::max()) return err(failed("counter overflow"));
      const auto [it, fresh] = open.try_emplace({s.peer_index, int64_t{s.counter} + 1},
                                                OpenStart{next_mark, s.counter, texts});
      if (!fresh) return err(failed("duplicated style start"));
      ++next_mark;
    } else if (s.length == -1) {
      auto it = open.find({s.peer_index, int64_t{s.counter}});
      if (it == open.end()) return err(failed("unmatched style end"));
      const OpenStart start = it->second;
      open.erase(it);
      if (start.texts_before != texts) continue;
      EncodedMark& mark = text->marks[start.mark];
      const bool expands_both =
          (mark.flags & kExpandBefore) != 0 && (mark.flags & kExpandAfter) != 0;
      if (expands_both || mark.value.is_null()) continue;
      if (s.peer_index >= peers.size()) return err(failed("peer index out of range"));
      const ID id{peers[s.peer_index], start.counter};
      if (filter != nullptr && !filter->contains(id)) continue;
      mark.value = QuomValue();
      nulled.insert(id);
    } else {
      return err(failed("invalid text span length"));
    }
  }
  if (next_mark != text->marks.size()) return err(failed("unused style mark"));
  if (nulled.empty()) return std::optional<Bytes>();

  // The spans again, as they were: only the marks' values differ.
  Result<EncodedText, QuomError> again = EncodedText::decode(fields);
  if (!again.ok()) return err(invalid_spans(again.error()));
  EncodedText::SpanWriter spans;
  for (;;) {
    Result<std::optional<EncodedTextSpan>, QuomError> span = again->next_span();
    if (!span.ok()) return err(invalid_spans(span.error()));
    if (!*span) break;
    EncodedText::push_span(spans, **span);
  }
  ByteWriter w;
  w.raw(entry.first(entry.size() - fields.size()));
  EncodedText::encode(std::move(spans), again->keys, text->marks, w);
  noted.insert(nulled.begin(), nulled.end());
  return std::optional<Bytes>(w.take());
}

}  // namespace

Result<std::optional<std::set<ID>>, QuomEncodeError> redact_dead_text_styles(
    KvWrapper& store, const std::set<ID>* filter) {
  std::set<ID> noted;
  bool rewritten = false;
  for (const uint8_t prefix : kTextKeyPrefixes) {
    const uint8_t from[] = {prefix};
    const uint8_t to[] = {static_cast<uint8_t>(prefix + 1)};
    for (const Bytes& key : store.keys_in(from, to)) {
      std::optional<kv::SharedBytes> entry = store.get(key);
      if (!entry) continue;
      std::optional<Bytes> redacted = QUOM_TRY(redact_entry(entry->view(), filter, noted));
      if (!redacted) continue;
      if (Result<void, QuomError> put = store.insert(key, kv::SharedBytes(std::move(*redacted)));
          !put.ok()) {
        return err(QuomEncodeError::from(put.error()));
      }
      rewritten = true;
    }
  }
  if (!rewritten) return std::optional<std::set<ID>>();
  return std::optional<std::set<ID>>(std::move(noted));
}

Result<bool, QuomEncodeError> redact_export_states(KvWrapper& shallow, KvWrapper* overlay) {
  const std::optional<std::set<ID>> gone = QUOM_TRY(redact_dead_text_styles(shallow, nullptr));
  if (gone && overlay != nullptr) (void)QUOM_TRY(redact_dead_text_styles(*overlay, &*gone));
  return gone.has_value();
}

}  // namespace quom::shallow_snapshot
