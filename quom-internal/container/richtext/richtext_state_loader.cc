#include "quom-internal/container/richtext/richtext_state_loader.h"

#include "base/panic.h"

namespace quom::richtext {

void RichtextStateLoader::push(RichtextStateChunk element) {
  const size_t before = entity_len_;
  entity_len_ += element.entity_len();
  if (const StyleAnchor* anchor = element.as_anchor()) {
    const ID id{anchor->style->peer, anchor->style->cnt};
    if (anchor->anchor_type == AnchorType::kStart) {
      starts_[id] = before;
    } else {
      const auto it = starts_.find(id);
      if (it == starts_.end()) QUOM_PANIC("Style start not found");
      style_ranges.emplace_back(anchor->style, std::pair{it->second, before + 1});
      starts_.erase(it);
    }
  }
  elements.push_back(std::move(element));
}

void RichtextStateLoader::push_paired(RichtextStateChunk element, size_t start) {
  const size_t before = entity_len_;
  entity_len_ += element.entity_len();
  if (const StyleAnchor* anchor = element.as_anchor();
      anchor != nullptr && anchor->anchor_type == AnchorType::kEnd) {
    style_ranges.emplace_back(anchor->style, std::pair{start, before + 1});
  }
  elements.push_back(std::move(element));
}

}  // namespace quom::richtext
