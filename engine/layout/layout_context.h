// What the layouts made with one `Fonts` reuse: a shaping buffer and the fonts set to the
// variations they were shaped at.
#pragma once

#include <hb.h>

#include <cstdint>
#include <optional>
#include <tuple>
#include <unordered_map>

#include <string_view>
#include <vector>

#include "engine/layout/fonts.h"
#include "engine/layout/text_layout.h"

namespace tessavant::engine::text {

class LayoutContext {
 public:
  LayoutContext();
  ~LayoutContext();
  LayoutContext(const LayoutContext&) = delete;
  LayoutContext& operator=(const LayoutContext&) = delete;

  // Empty, ready for new text.
  hb_buffer_t* buffer();

  // `file` at wght `wght` and, when set, opsz `opsz`, in font units (a scale of the file's units
  // per em). Owned by the context.
  hb_font_t* font(const fonts::FontFile& file, float wght, std::optional<float> opsz);

 private:
  struct Key {
    const fonts::FontFile* file;
    float wght;
    float opsz;  // -1 for none
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  hb_buffer_t* buffer_;
  std::unordered_map<Key, hb_font_t*, KeyHash> fonts_;
};

// The glyphs of bytes [begin, end) of `text` (the rest is context) in `file` at `size` points and
// the given variations, in visual order, each at its pen position from the start. A missing
// glyph (id 0) gets no offsets from its pen position.
std::vector<Glyph> shape(LayoutContext& context, const fonts::FontFile& file, std::string_view text,
                         size_t begin, size_t end, float size, float wght,
                         std::optional<float> opsz, bool right_to_left);

}  // namespace tessavant::engine::text
