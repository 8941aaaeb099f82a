// A text document's paragraphs laid out at one width, each paragraph's layout kept in a cache
// under a hash of everything that shapes it, so that a caller that keeps the cache between
// renders lays out only the paragraphs that changed.
//
//   fonts::Fonts fonts = fonts::Fonts::default_();
//   layout::LayoutCache cache;
//   layout::FlowLayout flow =
//       cache.flow(fonts, flow::paragraphs(body), layout::BlockStyles::pages(), 468);
//   flow.layouts[0]->text.lines();   // the first paragraph's lines
//
// Layout never fails: any text, marks and width give lines. Single-threaded: a cache, its layouts
// and every FlowLayout that shares them belong to one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/flow.h"
#include "engine/layout/block_styles.h"
#include "engine/layout/fonts.h"
#include "engine/layout/shared.h"
#include "engine/layout/text_layout.h"

namespace tessavant::engine::layout {

// The layout of one paragraph; never changed once built.
struct ParagraphLayout {
  text::Layout text;                   // broken at the break width and aligned
  std::optional<text::Layout> marker;  // the list marker, on one line
  float indent = 0;                    // of every line from the flow's left edge
  float space_before = 0;
  float space_after = 0;
};

// The paragraphs laid out, their layouts in the same order and the width they were laid out at.
struct FlowLayout {
  std::vector<flow::Paragraph> paragraphs;
  std::vector<Rc<const ParagraphLayout>> layouts;
  float width = 0;
};

// The key of a paragraph's layout: a 64-bit hash of its text, its spans (marks and ranges), its
// block, its marker, the width and the table of styles. Ids, positions and the newline's marks do
// not count.
uint64_t paragraph_key(const flow::Paragraph& paragraph, const std::optional<std::string>& marker,
                       float width, const BlockStyles& styles);

class LayoutCache {
 public:
  // Lays out every paragraph at `width` (a width below 1 counts as 1), reusing the layouts this
  // cache held before the call under equal keys; afterwards the cache holds exactly this flow's
  // layouts (for equal keys within the call, the later one). `fonts` is the collection every
  // layout of this cache was made with.
  FlowLayout flow(fonts::Fonts& fonts, std::vector<flow::Paragraph> paragraphs,
                  const BlockStyles& styles, float width);

  size_t size() const { return layouts_.size(); }
  // The layout under `key`, or null.
  const Rc<const ParagraphLayout>* find(uint64_t key) const;

 private:
  std::unordered_map<uint64_t, Rc<const ParagraphLayout>> layouts_;
};

}  // namespace tessavant::engine::layout
