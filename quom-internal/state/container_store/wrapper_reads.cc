// The reads of one stored container (ContainerWrapper's read section): from the state when the
// wrapper holds one, else from the value part, decoded once into the wrapper.
#include <string>

#include "base/panic.h"
#include "quom-internal/state/container_wrapper.h"

namespace quom {

namespace {

using Kind = ContainerType::Kind;

[[noreturn]] void wrapper_undecodable(const QuomError& e) {
  QUOM_PANIC("a stored container entry does not decode: " + to_string(e));
}

[[noreturn]] void wrong_kind(std::string_view read, ContainerType kind) {
  QUOM_PANIC(std::string(read) + " on a container state of kind " + to_string(kind));
}

// An empty binary, string, list or map value.
bool is_empty_collection(const QuomValue& v) {
  if (const auto* b = v.get_if<QuomBinaryValue>()) return b->get().empty();
  if (const auto* s = v.get_if<QuomStringValue>()) return s->get().empty();
  if (const auto* l = v.get_if<QuomListValue>()) return l->get().empty();
  if (const auto* m = v.get_if<QuomMapValue>()) return m->get().empty();
  return false;
}

// Decodes the value part unless the wrapper holds a state; afterwards it holds a decoded value or
// (a tree) a state. A failure stops the process.
void decode_value_or_stop(ContainerWrapper& w, ContainerIdx idx, const StateDecodeContext& ctx) {
  if (w.state() != nullptr) return;
  auto decoded = w.decode_value(idx, ctx);
  if (!decoded.ok()) wrapper_undecodable(decoded.error());
}

enum class TextUnit { kUtf8, kUtf16, kUnicode };

std::optional<size_t> text_len(ContainerWrapper& w, ContainerIdx idx, const StateDecodeContext& ctx,
                               TextUnit unit) {
  decode_value_or_stop(w, idx, ctx);
  if (const LazyDecodedValue* v = w.decoded_value()) {
    const LazyDecodedValue::Text* text = v->as_text();
    if (text == nullptr) return std::nullopt;
    switch (unit) {
      case TextUnit::kUtf8: {
        const auto* s = text->value.get_if<QuomStringValue>();
        return s == nullptr ? std::nullopt : std::optional<size_t>(s->get().size());
      }
      case TextUnit::kUtf16:
        return text->utf16_len;
      case TextUnit::kUnicode:
        return text->unicode_len;
    }
  }
  auto* rich = w.state()->as<RichtextContainerState>();
  if (rich == nullptr) wrong_kind("a text length", w.kind());
  const richtext::RichtextState& rope = rich->rope();
  switch (unit) {
    case TextUnit::kUtf8:
      return rope.len_utf8();
    case TextUnit::kUtf16:
      return rope.len_utf16();
    case TextUnit::kUnicode:
      break;
  }
  return rope.len_unicode();
}

}  // namespace

std::optional<QuomValue> ContainerWrapper::map_get(ContainerIdx idx, std::string_view key,
                                                   const StateDecodeContext& ctx) {
  decode_value_or_stop(*this, idx, ctx);
  if (const LazyDecodedValue* v = decoded_value()) {
    const QuomMap* entries = v->map_entries();
    if (entries == nullptr) return std::nullopt;
    auto found = entries->find(key);
    if (found == entries->end()) return std::nullopt;
    return found->second;
  }
  const auto* map = state()->as<MapState>();
  if (map == nullptr) wrong_kind("map_get", kind_);
  const QuomValue* value = map->get(key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::optional<QuomValue> ContainerWrapper::list_get(ContainerIdx idx, size_t index,
                                                    const StateDecodeContext& ctx) {
  if (const State* s = state()) {
    if (kind_ == ContainerType::List) {
      const auto* list = s->as<ListState>();
      if (list == nullptr) wrong_kind("list_get", kind_);
      const Elem* e = list->get(index);
      return e == nullptr ? std::nullopt : std::optional<QuomValue>(e->v);
    }
    if (kind_ == ContainerType::MovableList) {
      const auto* list = s->as<MovableListState>();
      if (list == nullptr) wrong_kind("list_get", kind_);
      const QuomValue* v = list->get(index, /*visible=*/true);
      return v == nullptr ? std::nullopt : std::optional<QuomValue>(*v);
    }
    return std::nullopt;
  }
  auto value = try_get_value(idx, ctx);
  if (!value.ok()) wrapper_undecodable(value.error());
  const auto* list = value->get_if<QuomListValue>();
  if (list == nullptr || index >= list->get().size()) return std::nullopt;
  return list->get()[index];
}

size_t ContainerWrapper::list_len(ContainerIdx idx, const StateDecodeContext& ctx) {
  if (const State* s = state()) {
    if (kind_ == ContainerType::List) {
      const auto* list = s->as<ListState>();
      if (list == nullptr) wrong_kind("list_len", kind_);
      return list->len();
    }
    if (kind_ == ContainerType::MovableList) {
      const auto* list = s->as<MovableListState>();
      if (list == nullptr) wrong_kind("list_len", kind_);
      return list->len();
    }
    return 0;
  }
  auto value = try_get_value(idx, ctx);
  if (!value.ok()) wrapper_undecodable(value.error());
  const auto* list = value->get_if<QuomListValue>();
  return list == nullptr ? 0 : list->get().size();
}

std::optional<size_t> ContainerWrapper::text_utf8_len(ContainerIdx idx,
                                                      const StateDecodeContext& ctx) {
  return text_len(*this, idx, ctx, TextUnit::kUtf8);
}

std::optional<size_t> ContainerWrapper::text_utf16_len(ContainerIdx idx,
                                                       const StateDecodeContext& ctx) {
  return text_len(*this, idx, ctx, TextUnit::kUtf16);
}

std::optional<size_t> ContainerWrapper::text_unicode_len(ContainerIdx idx,
                                                         const StateDecodeContext& ctx) {
  return text_len(*this, idx, ctx, TextUnit::kUnicode);
}

Result<QuomValue, QuomError> ContainerWrapper::try_get_value(ContainerIdx idx,
                                                             const StateDecodeContext& ctx) {
  if (state() == nullptr) QUOM_TRY(decode_value(idx, ctx));
  if (const LazyDecodedValue* v = decoded_value()) return v->to_quom_value();
  return state()->get_value();
}

std::vector<std::pair<InternalString, QuomValue>> ContainerWrapper::map_entries(
    ContainerIdx idx, const StateDecodeContext& ctx) {
  std::vector<std::pair<InternalString, QuomValue>> out;
  decode_value_or_stop(*this, idx, ctx);
  if (const LazyDecodedValue* v = decoded_value()) {
    const QuomMap* entries = v->map_entries();
    if (entries == nullptr) return out;
    out.reserve(entries->size());
    for (const auto& [key, value] : *entries) out.emplace_back(InternalString(key), value);
    return out;
  }
  const auto* map = state()->as<MapState>();
  if (map == nullptr) wrong_kind("map_entries", kind_);
  out.reserve(map->live_count());
  map->entries().for_each([&](const InternalString& key, const MapValue& entry) {
    if (entry.value) out.emplace_back(key, *entry.value);
  });
  return out;
}

bool ContainerWrapper::is_deleted_root_value_cleared() const {
  QuomValue value;
  if (const State* s = state()) {
    value = s->get_value();
  } else if (const LazyDecodedValue* v = decoded_value()) {
    value = v->to_quom_value();
  } else {
    return false;
  }
  switch (kind_.kind) {
    case Kind::Text: {
      const auto* text = value.get_if<QuomStringValue>();
      return text != nullptr && text->get().empty();
    }
    case Kind::Tree: {
      const auto* nodes = value.get_if<QuomListValue>();
      return nodes != nullptr && nodes->get().empty();
    }
    case Kind::Map:
    case Kind::List:
    case Kind::MovableList:
      return is_empty_collection(value);
    case Kind::Unknown:
      break;
  }
  return false;
}

}  // namespace quom
