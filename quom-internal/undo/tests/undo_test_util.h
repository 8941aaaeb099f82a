// Helpers of the undo tests: small text diffs and event container diffs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "quom-common/container_id.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/event/doc_diff.h"
#include "quom-internal/utils/string_slice.h"

namespace quom::testing {

inline ContainerID text_id(const char* name) {
  return ContainerID::new_root(name, ContainerType::Text);
}

// Keeps `retain` characters, then inserts `text` (nothing when empty), then deletes `del`.
inline Diff text_diff(size_t retain, const std::string& text = "", size_t del = 0) {
  TextDiff d;
  d.push_retain(retain);
  if (!text.empty()) d.push_insert(TextDeltaValue(StringSlice::owned(text)));
  d.push_delete(del);
  return Diff(std::move(d));
}

// The text a Text diff makes of `base` (ASCII positions).
inline std::string applied(const Diff& diff, std::string base = "0123456789") {
  const TextDiff* text = diff.as_text();
  if (text == nullptr) return "<not a text diff>";
  std::string out;
  size_t at = 0;
  for (const TextDiff::Item& item : *text) {
    if (const auto* r = item.as_retain()) {
      out += base.substr(at, r->len);
      at += r->len;
      continue;
    }
    out += item.as_replace()->value.text().bytes();
    at += item.as_replace()->del;
  }
  if (at < base.size()) out += base.substr(at);
  return out;
}

inline ContainerDiff event_diff(const ContainerID& id, Diff diff,
                                std::optional<KeptChange> kept = std::nullopt) {
  return ContainerDiff{id,
                       {},
                       std::move(diff),
                       std::move(kept),
                       ContainerIdx::from_index_and_type(0, id.container_type()),
                       false};
}

}  // namespace quom::testing
