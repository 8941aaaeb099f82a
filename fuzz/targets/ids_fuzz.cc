// Ids and container ids: their compact forms, the container id's byte and text forms.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/round_trip.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/internal_string.h"

namespace quom::fuzz {
namespace {
namespace ids_fuzz_local {

// The storage-key byte form: what try_from_bytes accepts, to_bytes writes back.
void container_id_bytes(BytesView body) {
  auto id = ContainerID::try_from_bytes(body);
  if (!id.ok()) return;
  auto again = ContainerID::try_from_bytes(id->to_bytes());
  require(again.ok() && *again == *id, "container id bytes");
}

void container_id_text(BytesView body) {
  std::optional<ContainerID> id = ContainerID::try_from(as_chars(body));
  if (!id) return;
  std::optional<ContainerID> again = ContainerID::try_from(to_string(*id));
  require(again && *again == *id, "container id text");
}

void run(BytesView input) {
  auto [which, body] = pick(input, 11);
  switch (which) {
    case 0:
      return compact_round_trip<ID>(body, "id");
    case 1:
      return compact_round_trip<IdLp>(body, "id with lamport");
    case 2:
      return compact_round_trip<IdFull>(body, "full id");
    case 3:
      return compact_round_trip<TreeID>(body, "tree id");
    case 4:
      return compact_round_trip<CompactId>(body, "compact id");
    case 5:
      return compact_round_trip<CompactIdLp>(body, "compact id with lamport");
    case 6:
      return compact_round_trip<IdSpan>(body, "id span");
    case 7:
      return compact_round_trip<InternalString>(body, "internal string");
    case 8:
      return compact_round_trip<ContainerID>(body, "container id");
    case 9:
      return container_id_bytes(body);
    default:
      return container_id_text(body);
  }
}

std::vector<Bytes> seeds() {
  const ContainerID root = ContainerID::Root{"body", ContainerType::Text};
  const ContainerID normal = ContainerID::Normal{12, 3, ContainerType::Map};
  const ContainerID future = ContainerID::Normal{7, -1, ContainerType::Unknown(9)};
  std::vector<Bytes> out = {
      with_selector(0, to_compact_bytes(ID{12, 3})),
      with_selector(1, to_compact_bytes(IdLp{12, 40})),
      with_selector(2, to_compact_bytes(IdFull{5, 6, 7})),
      with_selector(3, to_compact_bytes(TreeID{9, 1})),
      with_selector(4, to_compact_bytes(*CompactId::try_new(3, 4))),
      with_selector(5, to_compact_bytes(*CompactIdLp::try_new(3, 4))),
      with_selector(6, to_compact_bytes(IdSpan{1, CounterSpan{2, 9}})),
      with_selector(7, to_compact_bytes(InternalString("name"))),
  };
  for (const ContainerID& id : {root, normal, future}) {
    out.push_back(with_selector(8, to_compact_bytes(id)));
    out.push_back(with_selector(9, id.to_bytes()));
    out.push_back(with_selector(10, as_bytes(to_string(id))));
  }
  return out;
}

TESSAVANT_FUZZ_TARGET(ids, run, seeds);

}  // namespace ids_fuzz_local
}  // namespace

}  // namespace quom::fuzz
