// Writes and reads the op value stream laid out in value.h and owned_value.h.
#include "quom-internal/encoding/value.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {

namespace nested_kind {
constexpr uint8_t kNull = 0;
constexpr uint8_t kTrue = 1;
constexpr uint8_t kFalse = 2;
constexpr uint8_t kI64 = 3;
constexpr uint8_t kDouble = 4;
constexpr uint8_t kString = 5;
constexpr uint8_t kBinary = 6;
constexpr uint8_t kList = 7;
constexpr uint8_t kMap = 8;
constexpr uint8_t kContainer = 9;
}  // namespace nested_kind

// Larger counts are refused before any room is reserved.
constexpr uint64_t kMaxCollectionLen = uint64_t{1} << 28;

void write_sleb128(ByteWriter& w, int64_t v) {
  while (true) {
    uint8_t byte = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;  // arithmetic
    bool done = (v == 0 && (byte & 0x40) == 0) || (v == -1 && (byte & 0x40) != 0);
    w.u8(done ? byte : byte | 0x80);
    if (done) return;
  }
}

DecodeResult<int64_t> read_sleb128(ByteReader& r) {
  uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    uint8_t byte = QUOM_TRY(r.u8());
    int shift = 7 * i;
    if (i == 9) {
      // Only bit 63 and its sign extension are left: 0x00 or 0x7F.
      if (byte != 0x00 && byte != 0x7F) return err(DecodeFailure::kBadVarint);
      value |= static_cast<uint64_t>(byte & 1) << 63;
      return static_cast<int64_t>(value);
    }
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      if ((byte & 0x40) != 0) value |= ~uint64_t{0} << (shift + 7);
      return static_cast<int64_t>(value);
    }
  }
  return err(DecodeFailure::kBadVarint);  // unreachable: the tenth byte returns above
}

// A 32-bit field stored as a varint: its low 32 bits.
DecodeResult<uint32_t> read_u32_field(ByteReader& r) {
  return static_cast<uint32_t>(QUOM_TRY(r.varint_u64()));
}
DecodeResult<Counter> read_counter_field(ByteReader& r) {
  return static_cast<Counter>(QUOM_TRY(read_u32_field(r)));
}

DecodeResult<uint64_t> read_key_index(ByteReader& r, std::span<const InternalString> keys) {
  uint64_t idx = QUOM_TRY(r.varint_u64());
  if (idx >= keys.size()) return err(DecodeFailure::kShape);
  return idx;
}

Counter saturating_counter(Counter base, size_t k) {
  int64_t c = static_cast<int64_t>(base) + static_cast<int64_t>(std::min<size_t>(k, INT32_MAX));
  return static_cast<Counter>(std::min<int64_t>(c, std::numeric_limits<Counter>::max()));
}

// A list or map being filled while its elements are read.
struct Frame {
  bool is_map = false;
  uint64_t remaining = 0;
  Counter counter = 0;  // for the containers inside the elements
  QuomList list;
  QuomMap map;
  std::string key;  // of the map entry being read
};

DecodeResult<QuomValue> read_nested(ByteReader& r, std::span<const InternalString> keys,
                                    PeerID peer, Counter base, bool top_list_rule) {
  std::vector<Frame> stack;
  while (true) {
    Counter counter = base;
    if (!stack.empty()) {
      Frame& top = stack.back();
      counter = top.counter;
      if (top.is_map) {
        top.key = std::string(keys[QUOM_TRY(read_key_index(r, keys))].str());
      } else if (top_list_rule && stack.size() == 1) {
        counter = saturating_counter(base, top.list.size());
      }
    }
    uint8_t k = QUOM_TRY(r.u8());
    QuomValue v;
    switch (k) {
      case nested_kind::kNull:
        break;
      case nested_kind::kTrue:
        v = QuomValue(true);
        break;
      case nested_kind::kFalse:
        v = QuomValue(false);
        break;
      case nested_kind::kI64:
        v = QuomValue(QUOM_TRY(read_sleb128(r)));
        break;
      case nested_kind::kDouble:
        v = QuomValue(QUOM_TRY(r.f64_be()));
        break;
      case nested_kind::kString:
        v = QuomValue(std::string(QUOM_TRY(r.str())));
        break;
      case nested_kind::kBinary: {
        BytesView b = QUOM_TRY(r.byte_string());
        v = QuomValue(Bytes(b.begin(), b.end()));
        break;
      }
      case nested_kind::kContainer: {
        const uint8_t code = QUOM_TRY(r.u8());
        // Codes of 16 and more do not fit a container index's kind field (nor, from 0x80, an
        // id's bytes): the child would come back as another container.
        if (code >= 16) return err(DecodeFailure::kShape);
        v = QuomValue(ContainerID::Normal{peer, counter, ContainerType::from_byte_code(code)});
        break;
      }
      case nested_kind::kList:
      case nested_kind::kMap: {
        uint64_t count = QUOM_TRY(r.varint_u64());
        if (count > kMaxCollectionLen) return err(DecodeFailure::kShape);
        bool is_map = k == nested_kind::kMap;
        if (count == 0) {
          v = is_map ? QuomValue(QuomMap()) : QuomValue(QuomList());
          break;
        }
        Frame f;
        f.is_map = is_map;
        f.remaining = count;
        f.counter = counter;
        if (!is_map) f.list.reserve(r.reserve_hint(count, sizeof(QuomValue)));
        stack.push_back(std::move(f));
        continue;
      }
      default:
        return err(DecodeFailure::kShape);
    }
    // Hand the finished value to its collection, closing every collection it completes.
    while (true) {
      if (stack.empty()) return v;
      Frame& top = stack.back();
      if (top.is_map) {
        top.map.insert_or_assign(std::move(top.key), std::move(v));
      } else {
        top.list.push_back(std::move(v));
      }
      if (--top.remaining > 0) break;
      v = top.is_map ? QuomValue(std::move(top.map)) : QuomValue(std::move(top.list));
      stack.pop_back();
    }
  }
}

DecodeResult<OwnedValue> decode_content(ValueKind kind, ByteReader& r,
                                        std::span<const InternalString> keys, PeerID peer,
                                        Counter counter) {
  using O = OwnedValue;
  switch (kind.code) {
    case ValueKind::kNull:
      return O(O::Null{});
    case ValueKind::kTrue:
      return O(O::True{});
    case ValueKind::kFalse:
      return O(O::False{});
    case ValueKind::kDeleteOnce:
      return O(O::DeleteOnce{});
    case ValueKind::kDeleteSeq:
      return O(O::DeleteSeq{});
    case ValueKind::kI64:
      return O(O::I64{QUOM_TRY(read_sleb128(r))});
    case ValueKind::kDeltaInt:
      return O(O::DeltaInt{static_cast<int32_t>(QUOM_TRY(read_sleb128(r)))});
    case ValueKind::kContainerIdx:
      return O(O::ContainerIdx{QUOM_TRY(r.varint_u64())});
    case ValueKind::kF64:
      return O(O::F64{QUOM_TRY(r.f64_be())});
    case ValueKind::kStr:
      return O(O::Str{QuomStringValue(std::string(QUOM_TRY(r.str())))});
    case ValueKind::kBinary: {
      BytesView b = QUOM_TRY(r.byte_string());
      return O(O::Binary{QuomBinaryValue(Bytes(b.begin(), b.end()))});
    }
    case ValueKind::kQuomValue:
      return O(O::QuomValue{QUOM_TRY(read_nested(r, keys, peer, counter, true))});
    case ValueKind::kMarkStart: {
      O::MarkStart m;
      m.info = QUOM_TRY(r.u8());
      m.len = QUOM_TRY(read_u32_field(r));
      m.key = keys[QUOM_TRY(read_key_index(r, keys))];
      m.value = QUOM_TRY(read_nested(r, keys, peer, counter, true));
      return O(std::move(m));
    }
    case ValueKind::kTreeMove: {
      O::EncodedTreeMove t;
      t.target_idx = QUOM_TRY(r.varint_u64());
      t.is_parent_null = QUOM_TRY(r.u8()) != 0;
      t.position = QUOM_TRY(r.varint_u64());
      if (!t.is_parent_null) t.parent_idx = QUOM_TRY(r.varint_u64());
      return O(t);
    }
    case ValueKind::kRawTreeMove: {
      O::RawTreeMove t;
      t.subject_peer_idx = QUOM_TRY(r.varint_u64());
      t.subject_cnt = QUOM_TRY(read_counter_field(r));
      t.position_idx = QUOM_TRY(r.varint_u64());
      t.is_parent_null = QUOM_TRY(r.u8()) != 0;
      if (!t.is_parent_null) {
        t.parent_peer_idx = QUOM_TRY(r.varint_u64());
        t.parent_cnt = QUOM_TRY(read_counter_field(r));
      }
      return O(t);
    }
    case ValueKind::kListMove: {
      O::ListMove m;
      m.from = QUOM_TRY(read_u32_field(r));
      m.from_idx = QUOM_TRY(r.varint_u64());
      m.lamport = QUOM_TRY(read_u32_field(r));
      return O(m);
    }
    case ValueKind::kListSet: {
      O::ListSet s;
      s.peer_idx = QUOM_TRY(r.varint_u64());
      s.lamport = QUOM_TRY(read_u32_field(r));
      s.value = QUOM_TRY(read_nested(r, keys, peer, counter, true));
      return O(std::move(s));
    }
    default: {
      BytesView b = QUOM_TRY(r.byte_string());
      return O(O::OwnedFutureValue{kind.code, QuomBinaryValue(Bytes(b.begin(), b.end()))});
    }
  }
}

template <class T>
Result<T, QuomError> as_corruption(DecodeResult<T> r) {
  if (!r.ok()) return err(QuomError::DecodeDataCorruptionError{});
  return std::move(r).value();
}

}  // namespace

void ValueWriter::write_value_type_and_content(ByteWriter& w, const QuomValue& value,
                                               ValueRegister<InternalString>& keys) {
  // A pending map key (key set) or value.
  struct Item {
    const QuomValue* value;
    const std::string* key;
  };
  std::vector<Item> stack = {{&value, nullptr}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (item.key != nullptr) {
      w.varint_u64(keys.register_value(InternalString(*item.key)));
      continue;
    }
    std::visit(Overloaded{
                   [&](QuomValue::Null) { w.u8(nested_kind::kNull); },
                   [&](bool b) { w.u8(b ? nested_kind::kTrue : nested_kind::kFalse); },
                   [&](double d) {
                     w.u8(nested_kind::kDouble);
                     w.f64_be(d);
                   },
                   [&](int64_t i) {
                     w.u8(nested_kind::kI64);
                     write_sleb128(w, i);
                   },
                   [&](const QuomBinaryValue& b) {
                     w.u8(nested_kind::kBinary);
                     w.byte_string(b.get());
                   },
                   [&](const QuomStringValue& s) {
                     w.u8(nested_kind::kString);
                     w.str(s.str());
                   },
                   [&](const QuomListValue& l) {
                     w.u8(nested_kind::kList);
                     w.len(l.get().size());
                     for (auto it = l.get().rbegin(); it != l.get().rend(); ++it) {
                       stack.push_back({&*it, nullptr});
                     }
                   },
                   [&](const QuomMapValue& m) {
                     w.u8(nested_kind::kMap);
                     w.len(m.get().size());
                     for (auto it = m.get().rbegin(); it != m.get().rend(); ++it) {
                       stack.push_back({&it->second, nullptr});
                       stack.push_back({nullptr, &it->first});
                     }
                   },
                   [&](const ContainerID& id) {
                     w.u8(nested_kind::kContainer);
                     w.u8(id.container_type().to_byte_code());
                   },
               },
               item.value->variant);
  }
}

void ValueWriter::write_list(ByteWriter& w, std::span<const QuomValue> items,
                             ValueRegister<InternalString>& keys) {
  w.u8(nested_kind::kList);
  w.len(items.size());
  for (const QuomValue& item : items) write_value_type_and_content(w, item, keys);
}

ValueKind ValueWriter::write_owned_value(ByteWriter& w, const OwnedValue& value,
                                         ValueRegister<InternalString>& keys) {
  using O = OwnedValue;
  std::visit(Overloaded{
                 [](const O::Null&) {},
                 [](const O::True&) {},
                 [](const O::False&) {},
                 [](const O::DeleteOnce&) {},
                 [](const O::DeleteSeq&) {},
                 [&](const O::I64& x) { write_sleb128(w, x.value); },
                 [&](const O::DeltaInt& x) { write_sleb128(w, x.value); },
                 [&](const O::ContainerIdx& x) { w.varint_u64(x.value); },
                 [&](const O::F64& x) { w.f64_be(x.value); },
                 [&](const O::Str& x) { w.str(x.value.str()); },
                 [&](const O::Binary& x) { w.byte_string(x.value.get()); },
                 [&](const O::QuomValue& x) { write_value_type_and_content(w, x.value, keys); },
                 [&](const O::MarkStart& x) {
                   w.u8(x.info);
                   w.varint_u32(x.len);
                   w.varint_u64(keys.register_value(x.key));
                   write_value_type_and_content(w, x.value, keys);
                 },
                 [&](const O::EncodedTreeMove& x) {
                   w.varint_u64(x.target_idx);
                   w.boolean(x.is_parent_null);
                   w.varint_u64(x.position);
                   if (!x.is_parent_null) w.varint_u64(x.parent_idx);
                 },
                 [&](const O::RawTreeMove& x) {
                   w.varint_u64(x.subject_peer_idx);
                   w.varint_u32(static_cast<uint32_t>(x.subject_cnt));
                   w.varint_u64(x.position_idx);
                   w.boolean(x.is_parent_null);
                   if (!x.is_parent_null) {
                     w.varint_u64(x.parent_peer_idx);
                     w.varint_u32(static_cast<uint32_t>(x.parent_cnt));
                   }
                 },
                 [&](const O::ListMove& x) {
                   w.varint_u32(x.from);
                   w.varint_u64(x.from_idx);
                   w.varint_u32(x.lamport);
                 },
                 [&](const O::ListSet& x) {
                   w.varint_u64(x.peer_idx);
                   w.varint_u32(x.lamport);
                   write_value_type_and_content(w, x.value, keys);
                 },
                 [&](const O::OwnedFutureValue& x) { w.byte_string(x.data.get()); },
             },
             value.variant);
  return value.kind();
}

Result<uint64_t, QuomError> ValueReader::read_usize(ByteReader& r) {
  return as_corruption(r.varint_u64());
}

Result<QuomValue, QuomError> ValueReader::read_value_type_and_content(
    ByteReader& r, std::span<const InternalString> keys, PeerID op_peer, Counter op_counter) {
  return as_corruption(read_nested(r, keys, op_peer, op_counter, true));
}

Result<QuomValue, QuomError> ValueReader::recursive_read_value_type_and_content(
    ByteReader& r, std::span<const InternalString> keys, PeerID op_peer, Counter counter) {
  return as_corruption(read_nested(r, keys, op_peer, counter, false));
}

Result<OwnedValue, QuomError> Value::decode(ValueKind kind, ByteReader& r,
                                            std::span<const InternalString> keys, PeerID op_peer,
                                            Counter op_counter) {
  return as_corruption(decode_content(kind, r, keys, op_peer, op_counter));
}

}  // namespace quom
