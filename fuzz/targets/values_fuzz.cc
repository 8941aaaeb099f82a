// The compact form of document values, nested to any depth.
#include <string>
#include <vector>

#include "fuzz/round_trip.h"
#include "quom-common/value.h"

namespace quom::fuzz {
namespace {
namespace values_fuzz_local {

void run(BytesView input) {
  compact_round_trip<QuomValue>(input, "value");
}

std::vector<Bytes> seeds() {
  QuomMap map;
  map.insert_or_assign("n", QuomValue(int64_t{-3}));
  map.insert_or_assign("text", QuomValue(std::string("h\xC3\xA9llo")));
  map.insert_or_assign("bin", QuomValue(Bytes{0, 1, 0xFF}));
  QuomList list{QuomValue(), QuomValue(true), QuomValue(0.25), QuomValue(std::move(map)),
                QuomValue(ContainerID::Normal{4, 2, ContainerType::List})};
  QuomValue deep(QuomList{QuomValue(QuomList{QuomValue(QuomList{QuomValue(false)})})});
  std::vector<Bytes> out;
  for (const QuomValue& v : {QuomValue(), QuomValue(int64_t{1} << 50), QuomValue(list), deep}) {
    out.push_back(to_compact_bytes(v));
  }
  return out;
}

TESSAVANT_FUZZ_TARGET(values, run, seeds);

}  // namespace values_fuzz_local
}  // namespace

}  // namespace quom::fuzz
