#include "quom-internal/state/lazy_value.h"

#include <string>

#include "base/byte_reader.h"
#include "base/panic.h"
#include "quom-internal/state/entry_readers.h"
#include "quom-internal/state/state_texts.h"

namespace quom {

namespace {

QuomError value_failed(DecodeFailure f) {
  return state_decode_error(state_text::snapshot_value_failed(f));
}

}  // namespace

LazyDecodedValue LazyDecodedValue::plain(QuomValue value) {
  return LazyDecodedValue(std::move(value));
}

LazyDecodedValue LazyDecodedValue::text(QuomValue value) {
  const auto* s = value.get_if<QuomStringValue>();
  if (s == nullptr) QUOM_PANIC("a text value must be a string");
  // Every byte that is not a continuation byte starts a scalar value; those of four bytes (lead
  // byte 0xF0 and up) take two UTF-16 units.
  size_t unicode = 0;
  size_t astral = 0;
  for (char c : s->get()) {
    const auto b = static_cast<uint8_t>(c);
    unicode += (b & 0xC0) != 0x80;
    astral += b >= 0xF0;
  }
  return LazyDecodedValue(Text{std::move(value), unicode, unicode + astral});
}

LazyDecodedValue LazyDecodedValue::map(QuomMap entries) {
  return LazyDecodedValue(MapForm{QuomValue(std::move(entries))});
}

const QuomMap* LazyDecodedValue::map_entries() const {
  const auto* form = std::get_if<MapForm>(&repr_);
  return form == nullptr ? nullptr : &form->value.get_if<QuomMapValue>()->get();
}

QuomValue LazyDecodedValue::to_quom_value() const {
  if (const QuomValue* v = as_plain()) return *v;
  if (const Text* t = as_text()) return t->value;
  return std::get<MapForm>(repr_).value;
}

ValuePart<LazyDecodedValue> decode_map_value_part(BytesView body) {
  ByteReader r(body);
  auto count = r.len();
  if (!count.ok()) return err(value_failed(count.error()));
  QuomMap entries;
  for (uint64_t i = 0; i < *count; ++i) {
    auto key = r.str();
    if (!key.ok()) return err(value_failed(key.error()));
    auto value = Compact<QuomValue>::read(r);
    if (!value.ok()) return err(value_failed(value.error()));
    entries.insert_or_assign(std::string(*key), std::move(*value));
  }
  return std::pair{LazyDecodedValue::map(std::move(entries)), r.position()};
}

ValuePart<QuomList> decode_list_value_part(BytesView body) {
  ByteReader r(body);
  auto count = r.len();
  if (!count.ok()) return err(value_failed(count.error()));
  QuomList items;
  items.reserve(r.reserve_hint(*count, sizeof(QuomValue)));
  for (uint64_t i = 0; i < *count; ++i) {
    auto value = Compact<QuomValue>::read(r);
    if (!value.ok()) return err(value_failed(value.error()));
    items.push_back(std::move(*value));
  }
  return std::pair{std::move(items), r.position()};
}

ValuePart<LazyDecodedValue> decode_text_value_part(BytesView body) {
  ByteReader r(body);
  auto text = r.str();
  if (!text.ok()) return err(state_decode_error(state_text::kListValue));
  return std::pair{LazyDecodedValue::text(QuomValue(std::string(*text))), r.position()};
}

}  // namespace quom
