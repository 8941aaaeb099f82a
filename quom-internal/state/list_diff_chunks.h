// The inserts of a user-facing list diff: values converted one by one (ValueOrHandler::from_value)
// and cut into runs of at most 8 entries, in order, so that no insert item needs an allocation of
// its own. Shared by the list and movable-list states.
#pragma once

#include <memory>
#include <span>

#include <boost/container/static_vector.hpp>

#include "quom-common/value.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/quom/doc_inner.h"

namespace quom {

using ListDiffChunk = delta::ListDeltaValue<ValueOrHandler>;

// Calls push(ListDiffChunk) for each run of converted values. The values are converted as they
// are cut, without an intermediate list (ListDiffChunk::from_many would need one).
template <class Push>
void for_each_converted_chunk(std::span<const QuomValue> values,
                              const std::shared_ptr<QuomDocInner>& doc, Push&& push) {
  boost::container::static_vector<ValueOrHandler, ListDiffChunk::kCapacity> run;
  for (const QuomValue& v : values) {
    run.push_back(ValueOrHandler::from_value(v, doc));
    if (run.size() == ListDiffChunk::kCapacity) {
      push(ListDiffChunk(std::span<const ValueOrHandler>(run.data(), run.size())));
      run.clear();
    }
  }
  if (!run.empty()) push(ListDiffChunk(std::span<const ValueOrHandler>(run.data(), run.size())));
}

// Appends the converted values to `delta` as inserts with the default ListDeltaMeta.
inline void push_converted_inserts(ListDiff& delta, std::span<const QuomValue> values,
                                   const std::shared_ptr<QuomDocInner>& doc) {
  for_each_converted_chunk(values, doc,
                           [&](ListDiffChunk chunk) { delta.push_insert(std::move(chunk)); });
}

// A list diff that inserts all the values: a whole list state as its diff (to_diff).
inline ListDiff converted_inserts(std::span<const QuomValue> values,
                                  const std::shared_ptr<QuomDocInner>& doc) {
  ListDiff out;
  push_converted_inserts(out, values, doc);
  return out;
}

}  // namespace quom
