// The op value stream of a change block: the first byte is the value kind of every op, the rest
// the stream, read op after op until it ends or fails.
#include <vector>

#include "fuzz/round_trip.h"
#include "quom-internal/encoding/value.h"

namespace quom::fuzz {
namespace {
namespace op_values_fuzz_local {

using O = OwnedValue;

constexpr PeerID kPeer = 7;
constexpr Counter kCounter = 40;
constexpr size_t kMaxOps = 1 << 12;

const std::vector<InternalString>& key_table() {
  static const std::vector<InternalString> keys = {InternalString("a"), InternalString("bold"),
                                                   InternalString("k")};
  return keys;
}

// Reads values of `kind` until the stream ends, fails or stops moving.
std::vector<OwnedValue> read_all(ValueKind kind, BytesView stream,
                                 std::span<const InternalString> keys) {
  std::vector<OwnedValue> out;
  ByteReader r(stream);
  while (!r.at_end() && out.size() < kMaxOps) {
    const size_t before = r.position();
    auto v = Value::decode(kind, r, keys, kPeer, kCounter);
    if (!v.ok()) break;
    out.push_back(std::move(v).value());
    if (r.position() == before) break;
  }
  return out;
}

// The stream of `values` and the key table its map keys and marks registered.
std::pair<Bytes, std::vector<InternalString>> write_all(const std::vector<OwnedValue>& values) {
  ByteWriter w;
  ValueRegister<InternalString> keys;
  for (const OwnedValue& v : values) ValueWriter::write_owned_value(w, v, keys);
  return {w.take(), keys.values()};
}

void run(BytesView input) {
  if (input.empty()) return;
  const ValueKind kind = ValueKind::from_u8(input[0]);
  const std::vector<OwnedValue> values = read_all(kind, input.subspan(1), key_table());
  if (values.empty()) return;
  auto [once, keys] = write_all(values);
  // Read back as many values (some kinds have no content bytes at all).
  std::vector<OwnedValue> again;
  ByteReader r(once);
  for (size_t i = 0; i < values.size(); ++i) {
    auto v = Value::decode(kind, r, keys, kPeer, kCounter);
    require(v.ok(), "op values read back");
    again.push_back(std::move(v).value());
  }
  require(r.at_end() && write_all(again).first == once, "op values write back the same");
}

std::vector<Bytes> seeds() {
  QuomMap map;
  map.insert_or_assign("k", QuomValue(std::string("v")));
  map.insert_or_assign("a", QuomValue(QuomList{QuomValue(1.5), QuomValue()}));
  const std::vector<std::vector<OwnedValue>> streams = {
      {O::I64{-5}, O::I64{1 << 20}},
      {O::Str{QuomStringValue("caf\xC3\xA9")}},
      {O::QuomValue{QuomValue(std::move(map))},
       O::QuomValue{QuomValue(ContainerID::Normal{kPeer, kCounter, ContainerType::Text})}},
      {O::MarkStart{3, InternalString("bold"), QuomValue(true), 0x84}},
      {O::RawTreeMove{0, 3, false, 1, 2, 0}, O::RawTreeMove{1, 9, true, 0, 0, 4}},
      {O::ListMove{4, 1, 90}},
      {O::ListSet{0, 12, QuomValue(int64_t{3})}},
      {O::DeltaInt{-9}},
      {O::OwnedFutureValue{20, QuomBinaryValue(Bytes{1, 2, 3})}},
  };
  std::vector<Bytes> out;
  for (const std::vector<OwnedValue>& stream : streams) {
    ByteWriter w;
    ValueRegister<InternalString> keys;
    for (const InternalString& k : key_table()) keys.register_value(k);
    ValueKind kind;
    for (const OwnedValue& v : stream) kind = ValueWriter::write_owned_value(w, v, keys);
    out.push_back(with_selector(kind.to_u8(), w.bytes()));
  }
  return out;
}

TESSAVANT_FUZZ_TARGET(op_values, run, seeds);

}  // namespace op_values_fuzz_local
}  // namespace

}  // namespace quom::fuzz
