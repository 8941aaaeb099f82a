// Documents living through a generated history, as editors and the host use them: three peers
// edit a text, a map, a movable list, a list and a tree, commit, exchange updates, check out
// earlier versions and come back, fork (attached and detached), and now and then one of them is
// replaced by a document loaded from another's shallow or state-only snapshot. The input is a
// script of three-byte steps (at most 64): the step's kind, the peer, and an argument byte.
// Every operation may refuse with an error value, never stop the process; a checkout and its way
// back leave the document reading as before; a fork reads as its source; a snapshot loads to what
// its document shows; and at the end any two peers holding the same history read the same.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/documents.h"
#include "fuzz/round_trip.h"
#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/peer_id.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace quom::fuzz {
namespace {
namespace doc_history_fuzz_local {

using richtext::PosType;

constexpr size_t kMaxSteps = 64;

// The version of one op of `doc`'s history, picked by `arg`; none for an empty history.
std::optional<Frontiers> some_version(const QuomDoc& doc, uint8_t arg) {
  const VersionVector vv = doc.oplog_vv();
  std::vector<std::pair<PeerID, Counter>> peers(vv.begin(), vv.end());
  if (peers.empty()) return std::nullopt;
  const auto& [peer, end] = peers[arg % peers.size()];
  if (end <= 0) return std::nullopt;
  return Frontiers(ID{peer, static_cast<Counter>((arg * 37u) % static_cast<uint32_t>(end))});
}

// A document loaded from `blob`, which one of ours wrote: it must load and read as `want`.
void loads_as(BytesView blob, const std::map<std::string, QuomValue>& want, const char* what) {
  const QuomDoc other = office_doc(99);
  require(other.import_with_history_mode(blob, InternalString(), false).ok(), what);
  require(read(other) == want, what);
}

class History {
 public:
  History() : peers_{office_doc(1), office_doc(2), office_doc(3)} {}

  void step(uint8_t kind, uint8_t who, uint8_t arg) {
    QuomDoc& doc = peers_[who % peers_.size()];
    const TextHandler text = *doc.try_get_text("t");
    const MovableListHandler ml = *doc.try_get_movable_list("ml");
    const ListHandler list =
        *doc.get_handler(ContainerID::new_root("l", ContainerType::List))->get_if<ListHandler>();
    switch (kind % 16) {
      case 0:
      case 1: {
        static constexpr std::array<std::string_view, 6> kWords = {"a",  "bc",     " ",
                                                                   "\n", "\u00e9", "\U0001F600"};
        (void)text.insert(arg % (text.len_unicode() + 1), kWords[arg % kWords.size()],
                          PosType::kUnicode);
        break;
      }
      case 2:
        if (text.len_unicode() > 0) {
          const uint64_t at = arg % text.len_unicode();
          (void)text.delete_(at, std::min<uint64_t>(1 + arg % 3, text.len_unicode() - at),
                             PosType::kUnicode);
        }
        break;
      case 3:
        if (text.len_unicode() > 0) {
          const uint64_t at = arg % text.len_unicode();
          const uint64_t end = std::min<uint64_t>(text.len_unicode(), at + 1 + arg % 4);
          (void)(arg % 2 == 0 ? text.mark(at, end, "bold", QuomValue(true))
                              : text.mark(at, end, "link", QuomValue("https://x")));
        }
        break;
      case 4:
        (void)doc.try_get_map("m")->insert(std::string(1, static_cast<char>('a' + arg % 4)),
                                           QuomValue(static_cast<int64_t>(arg)));
        break;
      case 5:
        (void)ml.insert(arg % (ml.len() + 1), QuomValue(static_cast<int64_t>(arg)));
        break;
      case 6:
        if (ml.len() > 0) (void)ml.mov(arg % ml.len(), (arg / 7) % ml.len());
        break;
      case 7:
        if (ml.len() > 0) (void)ml.delete_(arg % ml.len(), 1);
        break;
      case 8:
        if (arg % 2 == 0 || list.len() == 0) {
          (void)list.insert(arg % (list.len() + 1), QuomValue(static_cast<int64_t>(arg)));
        } else {
          (void)list.delete_(arg % list.len(), 1);
        }
        break;
      case 9:
        tree_edit(doc, arg);
        break;
      case 10:
        commit(doc);
        break;
      case 11:
      case 12:
        sync(doc, peers_[arg % peers_.size()]);
        break;
      case 13:
        back_and_forth(doc, arg);
        break;
      case 14:
        fork(doc, arg);
        break;
      default:
        replace(who % peers_.size(), arg);
        break;
    }
  }

  // Every peer takes every other's updates, twice over; those that hold the same history must
  // read the same, and each one's snapshot loads to what it shows.
  void finish() {
    for (int round = 0; round < 2; ++round) {
      for (QuomDoc& to : peers_) {
        for (QuomDoc& from : peers_) {
          if (&to != &from) sync(from, to);
        }
      }
    }
    for (const QuomDoc& doc : peers_) commit(doc);
    for (size_t i = 0; i < peers_.size(); ++i) {
      for (size_t j = i + 1; j < peers_.size(); ++j) {
        if (peers_[i].oplog_vv() == peers_[j].oplog_vv()) {
          require(read(peers_[i]) == read(peers_[j]), "peers with one history read the same");
        }
      }
      Result<Bytes, QuomEncodeError> snapshot = peers_[i].export_(ExportMode::Snapshot{});
      require(snapshot.ok(), "a peer's snapshot is written");
      loads_as(*snapshot, read(peers_[i]), "a peer's snapshot loads to what it shows");
    }
  }

 private:
  void tree_edit(const QuomDoc& doc, uint8_t arg) {
    const TreeHandler tree = *doc.try_get_tree("tr");
    const std::optional<std::vector<TreeID>> top = tree.children(TreeParentId::Root{});
    if (arg % 3 == 2 && top && !top->empty()) {
      (void)tree.delete_((*top)[arg % top->size()]);
      return;
    }
    auto slot = doc.inner()->txn->lock();
    if (!slot->has_value()) return;
    const TreeParentId parent = top && !top->empty() && arg % 3 == 1
                                    ? TreeParentId((*top)[arg % top->size()])
                                    : TreeParentId(TreeParentId::Root{});
    const size_t siblings = tree.children(parent).value_or(std::vector<TreeID>()).size();
    (void)tree.create_with_txn(**slot, parent, arg % (siblings + 1));
  }

  // `to` takes what `from` has and it lacks; a refusal leaves it reading as before.
  void sync(const QuomDoc& from, const QuomDoc& to) {
    if (&from == &to) return;
    Result<Bytes, QuomEncodeError> blob = from.export_(ExportMode::Updates{to.oplog_vv()});
    require(blob.ok(), "updates are written");
    const std::map<std::string, QuomValue> before = read(to);
    const VersionVector vv = to.oplog_vv();
    if (!to.import_with_history_mode(*blob, InternalString(), false).ok()) {
      // A refusal that applied nothing changes nothing.
      require(to.oplog_vv() != vv || read(to) == before, "a refused import changes nothing");
    }
    commit(to);
  }

  // To an earlier version and back; on the way, the snapshot and the state-only snapshot there
  // load to what the document shows.
  void back_and_forth(const QuomDoc& doc, uint8_t arg) {
    const std::optional<Frontiers> at = some_version(doc, arg);
    if (!at) return;
    const std::map<std::string, QuomValue> latest = read(doc);
    if (checkout(doc, *at).ok()) {
      const std::map<std::string, QuomValue> there = read(doc);
      for (const ExportMode& mode :
           {ExportMode(ExportMode::SnapshotAt{*at}), ExportMode(ExportMode::StateOnly{*at})}) {
        Result<Bytes, QuomEncodeError> blob = doc.export_(mode);
        if (blob.ok()) loads_as(*blob, there, "a snapshot at a version loads to it");
      }
      // A detached document forks at the version it shows, or refuses with the cause.
      Result<QuomDoc, QuomError> forked = doc.fork();
      if (forked.ok()) require(read(*forked) == there, "a detached fork reads as its source");
    }
    require(checkout_latest(doc).ok(), "the way back to the latest version");
    require(read(doc) == latest, "the latest version reads as before");
  }

  void fork(QuomDoc& doc, uint8_t arg) {
    Result<QuomDoc, QuomError> forked = doc.fork();
    if (!forked.ok()) return;
    require(read(*forked) == read(doc), "a fork reads as its source");
    // Now and then the fork, under a peer of its own, goes on in the source's place.
    if (arg % 2 == 0) doc = std::move(forked).value();
  }

  // Peer `i` starts again from another's shallow or state-only snapshot, under a new peer id.
  void replace(size_t i, uint8_t arg) {
    const QuomDoc& source = peers_[(i + 1 + arg % 2) % peers_.size()];
    const std::optional<Frontiers> at = some_version(source, arg / 2);
    if (!at) return;
    const ExportMode mode = arg % 4 < 2 ? ExportMode(ExportMode::ShallowSnapshot{*at})
                                        : ExportMode(ExportMode::StateOnly{*at});
    Result<Bytes, QuomEncodeError> blob = source.export_(mode);
    if (!blob.ok()) return;
    QuomDoc fresh = office_doc(next_peer_++);
    require(fresh.import_with_history_mode(*blob, InternalString(), false).ok(),
            "a shallow or state-only snapshot loads");
    peers_[i] = std::move(fresh);
  }

  std::array<QuomDoc, 3> peers_;
  PeerID next_peer_ = 10;
};

void run(BytesView input) {
  // Peer ids drawn in a fixed order (forks draw theirs), so that a run can be repeated.
  set_peer_id_source_for_test([n = PeerID(1000)]() mutable { return ++n; });
  {
    History h;
    for (size_t i = 0; i + 3 <= input.size() && i / 3 < kMaxSteps; i += 3) {
      h.step(input[i], input[i + 1], input[i + 2]);
    }
    h.finish();
  }
  set_peer_id_source_for_test(nullptr);
}

// A script step.
struct Step {
  uint8_t kind, who, arg;
};

Bytes script(std::initializer_list<Step> steps) {
  Bytes out;
  for (const Step& s : steps) out.insert(out.end(), {s.kind, s.who, s.arg});
  return out;
}

std::vector<Bytes> seeds() {
  return {
      // Typing on two peers, exchanged, with marks and a backspace.
      script({{0, 0, 3},
              {0, 1, 4},
              {10, 0, 0},
              {10, 1, 0},
              {11, 0, 1},
              {11, 1, 0},
              {3, 0, 0},
              {2, 1, 1},
              {10, 0, 0},
              {10, 1, 0},
              {12, 1, 0},
              {12, 0, 1}}),
      // Lists, a map and a tree, then checkouts and forks.
      script({{5, 0, 1},
              {5, 0, 2},
              {6, 0, 9},
              {8, 1, 0},
              {4, 1, 2},
              {9, 2, 0},
              {9, 2, 1},
              {10, 0, 0},
              {10, 1, 0},
              {10, 2, 0},
              {11, 0, 1},
              {11, 0, 2},
              {13, 0, 5},
              {14, 0, 0},
              {14, 1, 1},
              {7, 0, 0},
              {13, 0, 200}}),
      // A peer replaced by a shallow and then a state-only snapshot, editing on.
      script({{0, 0, 0},
              {3, 0, 0},
              {0, 0, 7},
              {10, 0, 0},
              {11, 0, 1},
              {15, 1, 0},
              {0, 1, 2},
              {10, 1, 0},
              {12, 1, 0},
              {15, 2, 2},
              {13, 2, 3},
              {14, 2, 0},
              {0, 2, 1},
              {10, 2, 0}}),
  };
}

TESSAVANT_FUZZ_TARGET(doc_history, run, seeds);

}  // namespace doc_history_fuzz_local
}  // namespace
}  // namespace quom::fuzz
