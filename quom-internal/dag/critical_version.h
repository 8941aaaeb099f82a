// The latest single-head critical version of two versions: the newest id that every line of
// history leading to either version passes through, found by walking all lines back together in
// lamport order. The replay base and the start of a shallow snapshot use it.
//
//   auto v = dag::latest_single_head_critical_version(a, b, graph);   // one id, or none
#pragma once

#include <optional>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/version/frontiers.h"

namespace quom::dag {

// One id, or none when the versions reach different roots, an id is missing, or both are empty.
// Loading errors are returned.
Result<std::optional<Frontiers>, QuomError> latest_single_head_critical_version(const Frontiers& a,
                                                                                const Frontiers& b,
                                                                                const AppDag& dag);

}  // namespace quom::dag
