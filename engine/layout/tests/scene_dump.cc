#include "engine/layout/tests/scene_dump.h"

#include <fmt/format.h>

#include "engine/layout/fonts.h"

namespace tessavant::engine::scene_dump {
namespace {

std::string font_name(std::span<const unsigned char> data) {
  const fonts::Fonts fonts = fonts::Fonts::default_();
  for (const fonts::Face& face : fonts.faces()) {
    for (const fonts::FontFile& file : face.files) {
      if (file.bytes.data() == data.data()) return std::string(file.name);
    }
  }
  return "unknown";
}

}  // namespace

std::string dump(const scene::Scene& scene) {
  std::string out;
  for (const scene::Item& item : scene.items) {
    if (const auto* glyphs = std::get_if<scene::Glyphs>(&item)) {
      const scene::GlyphRun& run = glyphs->run;
      out += fmt::format("glyphs {}#{} {:.2f}pt [{}] {}", font_name(run.font_data), run.font_index,
                         run.size, fmt::join(run.coords, ","), run.color.to_string());
      if (run.embolden) out += " embolden";
      if (run.skew) out += fmt::format(" skew {:.2f}", *run.skew);
      out += ":";
      for (const scene::Glyph& g : run.glyphs)
        out += fmt::format(" {}@{:.2f},{:.2f}", g.id, g.x, g.y);
    } else {
      const auto& r = std::get<scene::Rect>(item);
      out += fmt::format("rect {:.2f} {:.2f} {:.2f} {:.2f} {}", r.left, r.top, r.right, r.bottom,
                         r.color.to_string());
    }
    out += "\n";
  }
  return out;
}

}  // namespace tessavant::engine::scene_dump
