#include "bench/common/doc_replay.h"

#include "base/panic.h"
#include "quom-internal/diff/diff_hook.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom::bench {

void check_edit(const Result<void, QuomError>& r) {
  if (!r.ok()) QUOM_PANIC("a trace edit was refused: " + to_string(r.error()));
}

std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (s[i + k] & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string moved_past_ascii(const std::string& s) {
  std::string out;
  for (const char32_t c : code_points(s)) diff::append_utf8(out, c + 0x80);
  return out;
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
