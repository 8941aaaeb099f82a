#include "quom-internal/oplog/app_dag_node.h"

namespace quom {

void push_rle_element(std::vector<std::shared_ptr<AppDagNode>>& nodes,
                      std::shared_ptr<AppDagNode> node) {
  if (!nodes.empty()) {
    AppDagNode& last = *nodes.back();
    std::optional<ID> dep = node->deps.as_single();
    if (!last.has_succ.load() && last.peer == node->peer && last.ctr_end() == node->cnt &&
        int64_t{last.lamport} + static_cast<int64_t>(last.len) == node->lamport && dep &&
        dep->peer == node->peer && int64_t{dep->counter} == last.ctr_end() - 1) {
      last.len += node->len;
      last.has_succ.store(node->has_succ.load());
      return;
    }
  }
  nodes.push_back(std::move(node));
}

}  // namespace quom
