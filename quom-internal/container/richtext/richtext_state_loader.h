// RichtextStateLoader: the not-yet-built content of a text container state, collected in
// document order and consumed by RichtextState::from_loader.
//
//   RichtextStateLoader loader;
//   loader.push(RichtextStateChunk::anchor(bold, AnchorType::kStart));
//   loader.push(text_ab);
//   loader.push(RichtextStateChunk::anchor(bold, AnchorType::kEnd));
//   // loader.style_ranges: {(bold, [0, 4))}: both anchors and the text between them
//   RichtextState text = RichtextState::from_loader(std::move(loader));
//
// The elements come from state bytes that their decoder has already checked: an End anchor
// without its Start here is a broken invariant and stops the process ("Style start not found").
#pragma once

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quom-common/id.h"
#include "quom-internal/container/richtext/richtext_state_chunk.h"

namespace quom::richtext {

class RichtextStateLoader {
 public:
  // Appends `element`. A Start anchor remembers where its mark begins; the matching End anchor
  // (the same op id) adds the mark's entity range, from the Start anchor to just after itself.
  void push(RichtextStateChunk element);
  // As push, for a caller that pairs the anchors itself: `element` is text or a Start anchor,
  // which is not remembered, or an End anchor whose Start anchor took the entity position
  // `start`. The same elements and ranges as push, without looking the Start anchors up.
  void push_paired(RichtextStateChunk element, size_t start = 0);

  // Entity length of everything pushed so far.
  size_t entity_len() const { return entity_len_; }
  // Whether some Start anchor still waits for its End.
  bool has_open_starts() const { return !starts_.empty(); }

  std::vector<RichtextStateChunk> elements;
  // Marks with their entity ranges [start, end), in the order of their End anchors.
  std::vector<std::pair<SharedStyleOp, std::pair<size_t, size_t>>> style_ranges;

 private:
  std::unordered_map<ID, size_t> starts_;  // open marks by op id: their Start anchor's position
  size_t entity_len_ = 0;
};

}  // namespace quom::richtext
