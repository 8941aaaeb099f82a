// Builds runs of one peer's changes over a shared arena for the change-block tests: by hand, op by
// op, or at random over every op kind.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "quom-internal/arena/op_convert.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/change/change.h"

namespace quom::block_testing {

class ChangeRun {
 public:
  explicit ChangeRun(PeerID peer, Counter start = 0, Lamport lamport = 0)
      : peer_(peer), next_counter_(start), next_lamport_(lamport) {}

  const SharedArena& arena() const { return arena_; }
  std::vector<Change>& changes() { return changes_; }
  PeerID peer() const { return peer_; }

  ContainerIdx container(const ContainerID& id) { return arena_.register_container(id); }

  // Starts a change where the last one ends; its Lamport time moves `lamport_gap` past the end of
  // the last one.
  Change& begin(Frontiers deps = {}, int64_t timestamp = 0, const char* message = nullptr,
                Lamport lamport_gap = 0) {
    if (!changes_.empty()) {
      next_counter_ = static_cast<Counter>(changes_.back().ctr_end());
      next_lamport_ = changes_.back().lamport + static_cast<Lamport>(changes_.back().atom_len());
    }
    Change c;
    c.id = ID{peer_, next_counter_};
    c.lamport = next_lamport_ + lamport_gap;
    c.deps = std::move(deps);
    c.timestamp = timestamp;
    if (message) c.commit_msg = std::make_shared<const std::string>(message);
    changes_.push_back(std::move(c));
    return changes_.back();
  }

  // The counter the next op of the current change gets.
  Counter next_op_counter() const {
    const Change& c = changes_.back();
    return static_cast<Counter>(c.ctr_end());
  }

  // The counter of the current change's next op, or where the next change starts.
  Counter next_op_counter_or_start() const {
    return changes_.empty() ? next_counter_ : next_op_counter();
  }

  void op(ContainerIdx container, RawOpContent content) {
    changes_.back().ops.push(
        inner_convert_op(arena_, std::move(content), next_op_counter(), container));
  }

 private:
  SharedArena arena_;
  PeerID peer_;
  Counter next_counter_;
  Lamport next_lamport_;
  std::vector<Change> changes_;
};

inline constexpr PeerID kRunPeer = 7;

// Inserts built one field at a time (brace-built temporaries of the variant trip a false
// may-be-uninitialized warning of g++ 12).
inline RawListOp text_insert(std::string text, uint32_t unicode_len, size_t pos) {
  RawListOp::Insert insert;
  insert.content.emplace<RawListOp::Insert::Text>(std::move(text), unicode_len);
  insert.pos = pos;
  return RawListOp(std::move(insert));
}
inline RawListOp values_insert(QuomList values, size_t pos) {
  RawListOp::Insert insert;
  insert.content.emplace<QuomList>(std::move(values));
  insert.pos = pos;
  return RawListOp(std::move(insert));
}

inline QuomValue random_value(std::mt19937& rng, int depth = 0) {
  switch (std::uniform_int_distribution<int>(0, depth < 2 ? 8 : 6)(rng)) {
    case 0:
      return QuomValue();
    case 1:
      return QuomValue(rng() % 2 == 0);
    case 2:
      return QuomValue(static_cast<int64_t>(rng()) - (int64_t{1} << 31));
    case 3:
      return QuomValue(static_cast<double>(rng() % 1000) / 8.0);
    case 4:
      return QuomValue(std::string("s\xC3\xA9") + std::to_string(rng() % 100));
    case 5:
      return QuomValue(Bytes{static_cast<uint8_t>(rng()), 0, 0xFF});
    case 6:
      return QuomValue(-static_cast<int64_t>(rng() % 70));
    case 7: {
      QuomList list;
      for (uint32_t i = rng() % 3; i > 0; --i) list.push_back(random_value(rng, depth + 1));
      return QuomValue(std::move(list));
    }
    default: {
      QuomMap map;
      for (uint32_t i = rng() % 3; i > 0; --i) {
        map.insert_or_assign("k" + std::to_string(rng() % 4), random_value(rng, depth + 1));
      }
      return QuomValue(std::move(map));
    }
  }
}

inline FractionalIndex random_position(std::mt19937& rng) {
  Bytes bytes = {static_cast<uint8_t>(0x7E + rng() % 3)};
  for (uint32_t i = rng() % 3; i > 0; --i) bytes.push_back(static_cast<uint8_t>(rng()));
  bytes.push_back(0x80);
  return FractionalIndex::from_bytes(std::move(bytes));
}

// A run of `n_changes` random changes of kRunPeer with ops of every kind (text, list, movable list,
// map, tree, containers of unknown kinds), dependencies on several peers, timestamps and messages.
// A container value that an op creates carries the id the block reader gives it (the op's id, or
// op counter + k for element k of a list insert).
inline ChangeRun random_run(std::mt19937& rng, size_t n_changes) {
  ChangeRun run(kRunPeer, static_cast<Counter>(rng() % 50), static_cast<Lamport>(rng() % 90));
  const ContainerIdx text = run.container(ContainerID::new_root("text", ContainerType::Text));
  const ContainerIdx list = run.container(ContainerID::new_root("list", ContainerType::List));
  const ContainerIdx mlist = run.container(ContainerID::Normal{9, 3, ContainerType::MovableList});
  const ContainerIdx map = run.container(ContainerID::new_root("map", ContainerType::Map));
  const ContainerIdx tree = run.container(ContainerID::Normal{11, 0, ContainerType::Tree});
  const ContainerIdx future =
      run.container(ContainerID::new_root("future", ContainerType::Unknown(7)));
  const PeerID peers[] = {kRunPeer, 9, 11, 0xFFFFFFFFFFFFFFFFull};
  auto any_peer = [&] { return peers[rng() % 3]; };
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };

  for (size_t i = 0; i < n_changes; ++i) {
    Frontiers deps;
    if (i > 0 || pick(2) == 0) deps.push(ID{kRunPeer, run.next_op_counter_or_start() - 1});
    for (PeerID p : {PeerID{9}, PeerID{11}, PeerID{12345678901234ull}}) {
      if (pick(3) == 0) deps.push(ID{p, static_cast<Counter>(pick(500))});
    }
    const char* messages[] = {nullptr, nullptr, "fix", "caf\xC3\xA9 au lait"};
    run.begin(std::move(deps), static_cast<int64_t>(pick(100000)) - 50000, messages[pick(4)],
              pick(3));
    for (uint32_t n = 1 + pick(5); n > 0; --n) {
      const Counter c = run.next_op_counter();
      switch (pick(13)) {
        case 0: {
          std::string s = pick(2) ? "ab" : "\xC3\xA9\xE2\x82\xAC!";
          uint32_t len = s == "ab" ? 2 : 3;
          run.op(text, text_insert(s, len, pick(900)));
          break;
        }
        case 1: {
          int64_t len = 1 + pick(4);
          run.op(text,
                 RawListOp(DeleteSpanWithId{ID{any_peer(), static_cast<Counter>(pick(99))},
                                            DeleteSpan{len + pick(50), pick(2) ? len : -len}}));
          break;
        }
        case 2: {
          uint32_t start = pick(100);
          run.op(text, RawListOp(RawListOp::StyleStart{
                           start, start + 1 + pick(10), InternalString(pick(2) ? "bold" : "link"),
                           random_value(rng), TextStyleInfoFlag::from_byte(0x84)}));
          run.op(text, RawListOp(RawListOp::StyleEnd{}));
          break;
        }
        case 3: {
          QuomList values;
          for (uint32_t k = 0, m = 1 + pick(3); k < m; ++k) {
            values.push_back(pick(3) == 0 ? QuomValue(ContainerID::Normal{
                                                kRunPeer, c + static_cast<Counter>(k),
                                                pick(2) ? ContainerType::Text : ContainerType::Map})
                                          : random_value(rng));
          }
          run.op(pick(2) ? list : mlist, values_insert(std::move(values), pick(500)));
          break;
        }
        case 4:
          run.op(pick(2) ? list : mlist,
                 RawListOp(DeleteSpanWithId{ID{any_peer(), static_cast<Counter>(pick(99))},
                                            DeleteSpan{pick(20) + 3, -2}}));
          break;
        case 5:
          run.op(mlist, RawListOp(RawListOp::Move{pick(40), IdLp{any_peer(), pick(60)}, pick(40)}));
          break;
        case 6:
          run.op(mlist,
                 RawListOp(RawListOp::Set{
                     IdLp{any_peer(), pick(60)},
                     pick(3) == 0 ? QuomValue(ContainerID::Normal{kRunPeer, c, ContainerType::List})
                                  : random_value(rng)}));
          break;
        case 7: {
          std::optional<QuomValue> value;
          if (pick(4) != 0) {
            value = pick(3) == 0 ? QuomValue(ContainerID::Normal{kRunPeer, c, ContainerType::Map})
                                 : random_value(rng);
          }
          run.op(map, MapSet{InternalString("key" + std::to_string(pick(5))), std::move(value)});
          break;
        }
        case 8: {
          std::optional<TreeID> parent;
          if (pick(2)) parent = TreeID{any_peer(), static_cast<Counter>(pick(9))};
          run.op(tree, std::make_shared<const TreeOp>(TreeOp{
                           TreeOp::Create{TreeID{kRunPeer, c}, parent, random_position(rng)}}));
          break;
        }
        case 9: {
          std::optional<TreeID> parent;
          if (pick(2)) parent = TreeID{any_peer(), static_cast<Counter>(pick(9))};
          // Never the op's own id, which would read back as a create.
          run.op(tree, std::make_shared<const TreeOp>(TreeOp{
                           TreeOp::Move{TreeID{peers[1 + pick(2)], static_cast<Counter>(pick(9))},
                                        parent, random_position(rng)}}));
          break;
        }
        case 10:
          run.op(tree, std::make_shared<const TreeOp>(TreeOp{
                           TreeOp::Delete{TreeID{any_peer(), static_cast<Counter>(pick(9))}}}));
          break;
        case 11: {
          const OwnedValue values[] = {
              OwnedValue::I64{-5}, OwnedValue::Str{QuomStringValue("x")}, OwnedValue::DeleteSeq{},
              OwnedValue::OwnedFutureValue{20, QuomBinaryValue(Bytes{1, 2, 3})}};
          run.op(future, FutureInnerContent{{static_cast<int32_t>(pick(9)) - 4,
                                             std::make_shared<const OwnedValue>(values[pick(4)])}});
          break;
        }
        default:
          // Typing: a run of inserts that merge into one op.
          for (uint32_t k = 0, pos = pick(50); k < 3; ++k, ++pos) {
            run.op(text, text_insert("x", 1, pos));
          }
          break;
      }
    }
  }
  return run;
}

}  // namespace quom::block_testing
