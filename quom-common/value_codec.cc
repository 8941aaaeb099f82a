// The compact form of QuomValue (layout in value.h). Writer and reader keep their open lists and
// maps on a heap stack, so a value of any nesting depth cannot exhaust the call stack.
#include <optional>
#include <vector>

#include "quom-common/value.h"

namespace quom {

namespace {

// Wire indexes of the compact form; not the declaration order (Binary comes last).
enum ValueIndex : uint32_t {
  kNull = 0,
  kBool = 1,
  kDouble = 2,
  kI64 = 3,
  kString = 4,
  kList = 5,
  kMap = 6,
  kContainer = 7,
  kBinary = 8,
};

// A list or map being written: the children still to come.
struct WriteFrame {
  const QuomList* list = nullptr;
  size_t next = 0;
  const QuomMap* map = nullptr;
  QuomMap::const_iterator at;
};

// Writes one value's tag and payload; a non-empty list or map writes its tag and count and opens
// a frame for its children.
struct HeadWriter {
  ByteWriter& w;
  std::vector<WriteFrame>& open;
  void operator()(QuomValue::Null) const { w.varint_u32(kNull); }
  void operator()(bool b) const {
    w.varint_u32(kBool);
    w.boolean(b);
  }
  void operator()(double d) const {
    w.varint_u32(kDouble);
    w.f64(d);
  }
  void operator()(int64_t i) const {
    w.varint_u32(kI64);
    w.varint_i64(i);
  }
  void operator()(const QuomStringValue& s) const {
    w.varint_u32(kString);
    w.str(s.get());
  }
  void operator()(const QuomListValue& l) const {
    w.varint_u32(kList);
    w.len(l.get().size());
    if (!l.get().empty()) open.push_back(WriteFrame{&l.get(), 0, nullptr, {}});
  }
  void operator()(const QuomMapValue& m) const {
    w.varint_u32(kMap);
    w.len(m.get().size());
    if (!m.get().empty()) open.push_back(WriteFrame{nullptr, 0, &m.get(), m.get().begin()});
  }
  void operator()(const ContainerID& id) const {
    w.varint_u32(kContainer);
    Compact<ContainerID>::write(w, id);
  }
  void operator()(const QuomBinaryValue& b) const {
    w.varint_u32(kBinary);
    w.byte_string(b.get());
  }
};

// A list or map being read: how many children are still to come, and those read so far.
struct OpenCollection {
  bool is_map;
  uint64_t remaining;
  QuomList items;
  QuomMap entries;
  std::string key;  // the key of the map value being read
};

}  // namespace

// Iterative, so that a value received from a peer at any depth is written back without
// exhausting the call stack.
void QuomValue::serialize(ByteWriter& w) const {
  std::vector<WriteFrame> open;
  const HeadWriter head{w, open};
  const QuomValue* v = this;
  while (v != nullptr) {
    std::visit(head, v->variant);
    // The next child of the innermost open collection; finished collections close.
    v = nullptr;
    while (v == nullptr && !open.empty()) {
      WriteFrame& top = open.back();
      if (top.list != nullptr && top.next < top.list->size()) {
        v = &(*top.list)[top.next++];
      } else if (top.map != nullptr && top.at != top.map->end()) {
        w.str(top.at->first);
        v = &top.at->second;
        ++top.at;
      } else {
        open.pop_back();
      }
    }
  }
}

DecodeResult<QuomValue> Compact<QuomValue>::read(ByteReader& r) {
  std::vector<OpenCollection> open;
  while (true) {
    if (!open.empty() && open.back().is_map) {
      std::string_view key = QUOM_TRY(r.str());
      open.back().key.assign(key);
    }
    uint32_t index = QUOM_TRY(r.varint_u32());
    std::optional<QuomValue> value;
    switch (index) {
      case kNull:
        value.emplace();
        break;
      case kBool:
        value.emplace(QUOM_TRY(r.boolean()));
        break;
      case kDouble:
        value.emplace(QUOM_TRY(r.f64()));
        break;
      case kI64:
        value.emplace(QUOM_TRY(r.varint_i64()));
        break;
      case kString:
        value.emplace(std::string(QUOM_TRY(r.str())));
        break;
      case kContainer:
        value.emplace(QUOM_TRY(Compact<ContainerID>::read(r)));
        break;
      case kBinary: {
        BytesView b = QUOM_TRY(r.byte_string());
        value.emplace(Bytes(b.begin(), b.end()));
        break;
      }
      case kList:
      case kMap: {
        uint64_t count = QUOM_TRY(r.len());
        if (count == 0) {
          value.emplace(index == kList ? QuomValue(QuomListValue()) : QuomValue(QuomMapValue()));
          break;
        }
        OpenCollection c{index == kMap, count, {}, {}, {}};
        if (!c.is_map) c.items.reserve(r.reserve_hint(count, sizeof(QuomValue)));
        open.push_back(std::move(c));
        continue;  // read its first child
      }
      default:
        return err(DecodeFailure::kShape);
    }
    // Hand the finished value to its parent; close every collection it completes.
    while (true) {
      if (open.empty()) return std::move(*value);
      OpenCollection& top = open.back();
      if (top.is_map) {
        top.entries.insert_or_assign(std::move(top.key), std::move(*value));
        top.key.clear();
      } else {
        top.items.push_back(std::move(*value));
      }
      if (--top.remaining > 0) break;
      if (top.is_map) {
        value.emplace(std::move(top.entries));
      } else {
        value.emplace(std::move(top.items));
      }
      open.pop_back();
    }
  }
}

}  // namespace quom
