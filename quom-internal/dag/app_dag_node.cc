#include "quom-internal/dag/app_dag_node.h"

#include <ostream>
#include <string>

#include <fmt/format.h>

#include "base/panic.h"

namespace quom {

AppDagNode AppDagNode::slice(uint64_t from, uint64_t to) const {
  const AppDagNodeInner& n = *ptr_;
  if (!(from < to && to <= n.len)) QUOM_PANIC("assertion failed: from < to && to <= self.len");
  AppDagNodeInner out;
  out.peer = n.peer;
  out.cnt = static_cast<Counter>(n.cnt + static_cast<int64_t>(from));
  out.lamport = static_cast<Lamport>(n.lamport + from);
  out.len = to - from;
  out.deps = from == 0 ? n.deps : Frontiers(ID{n.peer, out.cnt - 1});
  if (std::optional<ImVersionVector> vv = n.vv.get()) {
    vv->insert(n.peer, out.cnt);
    out.vv.set(std::move(*vv));
  }
  out.has_succ = to == n.len ? n.has_succ : true;
  return make(std::move(out));
}

bool operator==(const AppDagNode& a, const AppDagNode& b) {
  if (a.ptr_eq(b)) return true;
  if (!a.ptr_ || !b.ptr_) return false;
  return a->peer == b->peer && a->cnt == b->cnt && a->lamport == b->lamport && a->deps == b->deps &&
         a->len == b->len && a->has_succ == b->has_succ;
}

std::ostream& operator<<(std::ostream& os, const AppDagNode& node) {
  if (node.operator->() == nullptr) return os << "AppDagNode(null)";
  return os << fmt::format(
             "AppDagNode {{ peer: {}, cnt: {}, lamport: {}, len: {}, deps: {}, "
             "has_succ: {} }}",
             node->peer, node->cnt, node->lamport, node->len, node->deps.debug_string(),
             node->has_succ);
}

void push_rle_element(std::vector<AppDagNode>& list, AppDagNode node) {
  if (!list.empty()) {
    AppDagNode& last = list.back();
    std::optional<ID> dep = node->deps.as_single();
    if (!last->has_succ && last->peer == node->peer && last->end() == node->cnt && dep &&
        static_cast<Lamport>(last->lamport + last->len) == node->lamport &&
        dep->peer == last->peer && dep->counter == last->end() - 1) {
      // A node of a received block that depends on an earlier atom of the same run is kept apart
      // rather than trusted: block bytes come from outside.
      AppDagNodeInner& m = last.mut();
      m.len += node->len;
      m.has_succ = node->has_succ;
      return;
    }
  }
  list.push_back(std::move(node));
}

}  // namespace quom
