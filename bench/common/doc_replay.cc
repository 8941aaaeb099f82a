#include "bench/common/doc_replay.h"

#include "base/panic.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom::bench {

void check_edit(const Result<void, QuomError>& r) {
  if (!r.ok()) QUOM_PANIC("a trace edit was refused: " + to_string(r.error()));
}

void replay_with_commits(const QuomDoc& doc, const EditTrace& trace,
                         std::string (*moved)(const std::string&)) {
  using richtext::PosType;
  CommitOptions renew;
  renew.immediate_renew = true;
  const TextHandler text = *doc.try_get_text("text");
  const auto inserted = [&](const std::string& s) { return moved ? moved(s) : s; };
  if (!trace.start.empty()) check_edit(text.insert(0, inserted(trace.start), PosType::kUnicode));
  for (const TraceTxn& txn : trace.txns) {
    for (const TracePatch& e : txn.patches) {
      if (e.del > 0) check_edit(text.delete_(e.pos, e.del, PosType::kUnicode));
      if (!e.insert.empty()) check_edit(text.insert(e.pos, inserted(e.insert), PosType::kUnicode));
    }
    doc.commit_internal(renew, false);
  }
}

}  // namespace quom::bench
