// The columnar codecs: unframed columns, the column records of a change block (op rows, delete
// start ids, the position table) and the container list.
#include <vector>

#include "fuzz/round_trip.h"
#include "quom-internal/encoding/columnar/column_record.h"
#include "quom-internal/encoding/container_arena.h"
#include "quom-internal/encoding/op_rows.h"
#include "quom-internal/encoding/position_arena.h"

namespace quom::fuzz {
namespace {
namespace columns_fuzz_local {

// Rows a lazy reader is walked for: run-length columns can stand for billions of rows, which are
// cheap one by one but not all together.
constexpr size_t kMaxWalkedRows = 1 << 16;

// Reads up to the number of values the first byte asks for from each unframed column layout.
void unframed(BytesView body) {
  if (body.empty()) return;
  const uint64_t n = body[0];
  body = body.subspan(1);
  auto read = [&]<class Layout>() {
    ByteReader r(body);
    (void)read_unframed<Layout>(r, n);
  };
  read.template operator()<RleColumn<uint8_t>>();
  read.template operator()<RleColumn<uint32_t>>();
  read.template operator()<RleColumn<uint64_t>>();
  read.template operator()<DeltaRleColumn<int32_t>>();
  read.template operator()<DeltaRleColumn<uint64_t>>();
  read.template operator()<BoolRleColumn>();
  read.template operator()<DeltaOfDeltaColumn<int64_t>>();
  read.template operator()<DeltaOfDeltaColumn<uint32_t>>();
  read.template operator()<PlainColumn>();
}

void op_rows(BytesView body) {
  auto it = EncodedOps::decode_iter(body);
  if (!it.ok()) return;
  std::vector<EncodedOp> rows;
  while (rows.size() < kMaxWalkedRows) {
    auto row = it->next();
    if (!row.ok() || !*row) break;
    rows.push_back(**row);
  }
  const Bytes again = EncodedOps::encode(rows);
  auto reread = EncodedOps::decode_iter(again);
  require(reread.ok(), "op rows");
  for (const EncodedOp& row : rows) {
    auto next = reread->next();
    require(next.ok() && *next && **next == row, "op rows");
  }
}

void delete_start_ids(BytesView body) {
  auto ids = EncodedDeleteStartIds::decode(body, kMaxWalkedRows);
  if (!ids.ok() || ids->empty()) return;
  auto again = EncodedDeleteStartIds::decode(EncodedDeleteStartIds::encode(*ids));
  require(again.ok() && *again == *ids, "delete start ids");
}

void positions(BytesView body) {
  auto rows = PositionArena::decode(body);
  if (!rows.ok()) return;
  auto table = PositionArena::try_parse_to_positions(*rows);
  if (!table.ok() || table->empty()) return;  // an empty table is written as no bytes at all
  std::vector<BytesView> views(table->begin(), table->end());
  const Bytes once = PositionArena::encode(views);
  auto reread = PositionArena::decode(once);  // views into `once`
  require(reread.ok(), "position table");
  auto again = PositionArena::try_parse_to_positions(*reread);
  require(again.ok() && *again == *table, "position table");
}

void container_list(BytesView body) {
  auto arena = ContainerArena::decode(body);
  if (!arena.ok()) return;
  auto again = ContainerArena::decode(arena->encode());
  require(again.ok() && again->containers == arena->containers, "container list");
}

void run(BytesView input) {
  auto [which, body] = pick(input, 5);
  switch (which) {
    case 0:
      return unframed(body);
    case 1:
      return op_rows(body);
    case 2:
      return delete_start_ids(body);
    case 3:
      return positions(body);
    default:
      return container_list(body);
  }
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  {
    RleEncoder<uint64_t> rle;
    for (uint64_t v : {5, 5, 5, 1, 2, 3}) rle.append(v);
    BoolRleEncoder flags;
    for (bool v : {false, true, true, false}) flags.append(v);
    DeltaOfDeltaEncoder<int64_t> dod;
    for (int64_t v : {1000, 1010, 1020, 990, 1 << 30}) dod.append(v);
    for (Bytes column : {rle.finish(), flags.finish(), dod.finish().value()}) {
      column.insert(column.begin(), 5);
      out.push_back(with_selector(0, column));
    }
  }
  std::vector<EncodedOp> ops;
  for (uint32_t i = 0; i < 40; ++i) {
    ops.push_back({i % 3, static_cast<int32_t>(i * 2) - 10, static_cast<uint8_t>(i % 4 ? 5 : 0x91),
                   1 + i % 2});
  }
  out.push_back(with_selector(1, EncodedOps::encode(ops)));
  out.push_back(with_selector(
      2, EncodedDeleteStartIds::encode(std::vector<EncodedDeleteStartId>{{0, 4, -3}, {2, 9, 7}})));
  const Bytes p1{0x80}, p2{0x80, 0x7F, 0x80}, p3{0x80, 0x80}, p4{0x81, 0x02, 0x80};
  out.push_back(with_selector(3, PositionArena::encode(std::vector<BytesView>{p1, p2, p3, p4})));
  ContainerArena arena;
  arena.containers = {{true, 2, 0, 0}, {false, 1, 1, 7}, {false, 9, 0, -4}};
  out.push_back(with_selector(4, arena.encode()));
  return out;
}

TESSAVANT_FUZZ_TARGET(columns, run, seeds);

}  // namespace columns_fuzz_local
}  // namespace

}  // namespace quom::fuzz
