#include "host/render/picture.h"

#include <utility>

namespace tessavant::host::render {

void append_moved(std::vector<Item>& items, engine::scene::Scene&& scene, float dx, float dy) {
  items.reserve(items.size() + scene.items.size());
  for (engine::scene::Item& item : scene.items) {
    if (auto* glyphs = std::get_if<engine::scene::Glyphs>(&item)) {
      for (engine::scene::Glyph& g : glyphs->run.glyphs) {
        g.x += dx;
        g.y += dy;
      }
      items.emplace_back(std::move(*glyphs));
    } else {
      const auto& r = std::get<engine::scene::Rect>(item);
      Rectangle out;
      out.left = r.left + dx;
      out.top = r.top + dy;
      out.right = r.right + dx;
      out.bottom = r.bottom + dy;
      out.fill = r.color;
      items.emplace_back(out);
    }
  }
}

}  // namespace tessavant::host::render
