// The byte reader and the compact forms of the primitive data, sequences and options.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/round_trip.h"

namespace quom::fuzz {
namespace {
namespace compact_fuzz_local {

using Strings = std::vector<std::string>;
using Numbers = std::vector<int64_t>;
using MaybeText = std::optional<std::string>;

void run(BytesView input) {
  auto [which, body] = pick(input, 10);
  switch (which) {
    case 0:
      return compact_round_trip<uint32_t>(body, "u32");
    case 1:
      return compact_round_trip<uint64_t>(body, "u64");
    case 2:
      return compact_round_trip<int32_t>(body, "i32");
    case 3:
      return compact_round_trip<int64_t>(body, "i64");
    case 4:
      return compact_round_trip<double>(body, "f64");
    case 5:
      return compact_round_trip<std::string>(body, "text");
    case 6:
      return compact_round_trip<Strings>(body, "texts");
    case 7:
      return compact_round_trip<Numbers>(body, "numbers");
    case 8:
      return compact_round_trip<MaybeText>(body, "optional text");
    default: {
      // The raw reader: every primitive in turn until one fails.
      ByteReader r(body);
      while (!r.at_end()) {
        if (!r.varint_u128().ok() || !r.varint_i128().ok() || !r.boolean().ok() ||
            !r.f64_be().ok() || !r.u16_le().ok() || !r.byte_string().ok()) {
          return;
        }
      }
    }
  }
}

std::vector<Bytes> seeds() {
  return {
      with_selector(0, to_compact_bytes(uint32_t{300})),
      with_selector(1, to_compact_bytes(uint64_t{1} << 63)),
      with_selector(2, to_compact_bytes(int32_t{-70000})),
      with_selector(3, to_compact_bytes(int64_t{-1} << 40)),
      with_selector(4, to_compact_bytes(2.5)),
      with_selector(5, to_compact_bytes(std::string("caf\xC3\xA9"))),
      with_selector(6, to_compact_bytes(Strings{"a", "", "bc"})),
      with_selector(7, to_compact_bytes(Numbers{1, -2, 1 << 20})),
      with_selector(8, to_compact_bytes(MaybeText("x"))),
      with_selector(8, to_compact_bytes(MaybeText())),
      with_selector(9, Bytes{0x80, 0x01, 0x03, 0x01, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18,
                             0x34, 0x12, 0x02, 'h', 'i'}),
  };
}

TESSAVANT_FUZZ_TARGET(compact, run, seeds);

}  // namespace compact_fuzz_local
}  // namespace

}  // namespace quom::fuzz
