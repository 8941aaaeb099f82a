// DiffCalculator: the per-container diffs that turn the document state at one version into the
// state at another. It does not compare states: it replays the history causally from the replay
// base the op log chooses up to the union of both versions, feeding each op to a calculator for
// its container's kind, and then asks each calculator for its container's diff.
//
//   DiffCalculator calc = DiffCalculator::once();        // one import or undo rollback
//   auto r = calc.try_calc_diff_internal(oplog, from_vv, from, to_vv, to, nullptr);
//   for (InternalContainerDiff& d : r.value().diffs) ...   // no fixed order
//
// A kept calculator (DiffCalculator::kept(), the document's own, for checkouts) keeps its
// per-container calculators between calculations and computes in Checkout mode, except for the
// containers the op log says must be computed in Import mode. The caller holds the op log.
//
// Imports of one document hand each other their text trackers (KeptTextTrackers): an import that
// adds a concurrent edit then integrates only what came after the last one (its own changes and
// the local commits since) and reads its text diffs from the trackers, without the mode search,
// the replay base and a replay of the concurrent region.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/diff_calc/container_diff_calculator.h"
#include "quom-internal/diff_calc/diff_mode.h"
#include "quom-internal/event/internal_doc_diff.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

class OpLog;

// Whether the ops of a container are replayed.
using ContainerFilter = std::function<bool(ContainerIdx)>;

// The text trackers one import's calculation leaves for the next import of the same document.
// Each holds every op of its text up to `vv` (whose heads are `frontiers`), over a placeholder
// for the content at its own start version. Whoever keeps them must drop them when the history
// loses a change they may hold (a rolled-back import).
//
// They are bounded: once they hold `rebase_at` ops since their start (at least
// kept_text_rebase_from()), they start again over a placeholder at the newest version every peer
// active since then had seen with its latest op, and take in only the ops after it. An op a peer
// made on an older version cannot be placed against them; its import replays from a lower base,
// as it would have against the trackers before.
struct KeptTextTrackers {
  VersionVector vv;
  Frontiers frontiers;
  std::unordered_map<ContainerIdx, RichtextDiffCalculator> texts;
  // The ops of the history since the trackers' start (an estimate: every container's count).
  uint64_t ops = 0;
  uint64_t rebase_at = 0;
};

struct DiffCalcResult {
  std::vector<InternalContainerDiff> diffs;  // in no fixed order, but the same for equal inputs
  DiffMode mode = DiffMode::kCheckout;       // the mode the op log chose for the replay
};

// Whether use_kept_text_trackers takes effect (on by default); tests and benchmarks switch it
// off to compare with the replay alone.
bool kept_text_trackers_enabled();
void set_kept_text_trackers_for_test(bool enabled);
// The fewest ops kept trackers hold before they start again: 4096; tests lower it to start them
// again often.
uint64_t kept_text_rebase_from();
void set_kept_text_rebase_from_for_test(uint64_t ops);

class DiffCalculator {
 public:
  // Serves one calculation; a second one stops the process.
  struct Once {
    bool spent = false;
  };
  // Lives with the document and keeps its per-container calculators.
  struct Kept {};
  using RetainMode = std::variant<Once, Kept>;

  static DiffCalculator once() { return DiffCalculator(Once{}); }
  static DiffCalculator kept() { return DiffCalculator(Kept{}); }

  // The records from (from_vv, from_frontiers) to (to_vv, to_frontiers), and the op log's mode.
  // Equal vectors answer at once with no records and mode Linear. Errors are the op log's replay
  // (its start and every yielded change), the change store's reads, a kind whose calculator does
  // not exist yet, and a per-kind calculator's failure on a history that contradicts itself; after
  // one a kept calculator has dropped its per-container calculators. `container_filter`, when
  // given, leaves out the ops of the containers it rejects. A spent Once calculator stops the
  // process with "DiffCalculator with retain_mode Once can only be used once".
  Result<DiffCalcResult, QuomError> try_calc_diff_internal(const OpLog& oplog,
                                                           const VersionVector& from_vv,
                                                           const Frontiers& from_frontiers,
                                                           const VersionVector& to_vv,
                                                           const Frontiers& to_frontiers,
                                                           const ContainerFilter* container_filter);

  // Lets the calculations use and refresh `kept` (which must outlive them). A calculation from a
  // version at or above `kept->vv` to one that includes it, with more than one head on either
  // side, whose added changes touch only kept texts and do not form one run entering the history
  // exactly at `from`, integrates the ops after `kept->vv` into the kept trackers and reads its
  // diffs from them, in mode Import. Any other replays as without them and leaves its texts'
  // trackers in `kept` (a Linear one, which has none, leaves `kept` as it was); so does one in
  // which an op after `kept->vv` was made without all of a tracker's starting content. A failed
  // calculation leaves `kept` empty.
  void use_kept_text_trackers(KeptTextTrackers* kept) {
    kept_texts_ = kept_text_trackers_enabled() ? kept : nullptr;
  }

  const RetainMode& retain_mode() const { return retain_mode_; }
  // The per-container calculators held now.
  size_t container_count() const { return by_container_.size(); }
  // Calls visit(idx) for each container it holds a per-container calculator for, in no fixed
  // order: every container a calculation met (a kept calculator's stay from one calculation to
  // the next).
  template <class Visit>
  void for_each_touched_container(const Visit& visit) const {
    for (const ContainerIdx idx : on_kept_texts_) visit(idx);
    for (const auto& entry : by_container_) visit(entry.first);
  }

 private:
  struct Slot {
    std::optional<uint16_t> depth;  // the arena's depth (roots 1); none while it is unknown
    ContainerDiffCalculator calculator;
  };

  explicit DiffCalculator(RetainMode mode) : retain_mode_(mode) {}

  Result<DiffCalcResult, QuomError> calc(const OpLog& oplog, const VersionVector& from_vv,
                                         const Frontiers& from_frontiers,
                                         const VersionVector& to_vv, const Frontiers& to_frontiers,
                                         const ContainerFilter* container_filter);

  // The calculation on the kept trackers; none when it does not apply.
  Result<std::optional<DiffCalcResult>, QuomError> try_calc_on_kept_texts(
      const OpLog& oplog, const VersionVector& from_vv, const Frontiers& from_frontiers,
      const VersionVector& to_vv, const Frontiers& to_frontiers);
  // Hands the text trackers of the replay from `base_vv` that ended at `to_vv` to the kept ones.
  void keep_text_trackers(const OpLog& oplog, const std::vector<ContainerIdx>& started,
                          const VersionVector& base_vv, const VersionVector& to_vv,
                          const Frontiers& to_frontiers);

  std::unordered_map<ContainerIdx, Slot> by_container_;
  RetainMode retain_mode_;
  KeptTextTrackers* kept_texts_ = nullptr;
  // The containers a calculation on them touched: mostly one text, held inline.
  boost::container::small_vector<ContainerIdx, 2> on_kept_texts_;
};

}  // namespace quom
