#include "formats/odp.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/bounds.h"
#include "formats/odf_styles.h"
#include "formats/odf_text.h"
#include "formats/read.h"
#include "formats/slide_element.h"
#include "formats/xml_walk.h"

namespace tessavant::formats::read {
namespace {
namespace odp_local {

// The elements that become slide elements; a shape nested in another is an element of its own.
constexpr std::array<std::string_view, 4> kShapes = {"rect", "frame", "ellipse", "custom-shape"};
constexpr std::array<std::string_view, 4> kLeftOut = {"image", "object", "table", "plugin"};

bool is_shape(std::string_view name) {
  return std::find(kShapes.begin(), kShapes.end(), name) != kShapes.end();
}

struct PageSize {
  float width = kDefaultPageWidth;
  float height = kDefaultPageHeight;
};

// The master pages and page layouts of "styles.xml", the first of each name.
class PageLayouts {
 public:
  explicit PageLayouts(const Package& package) {
    auto text = package.text("styles.xml");
    if (!text.ok()) return;
    auto doc = parse_owned(std::move(*text));
    if (!doc.ok()) return;
    doc_ = std::move(doc).value();
    walk_elements_below(
        doc_,
        [&](pugi::xml_node element) {
          const std::string_view name = local_name(element.name());
          const std::optional<std::string_view> own = attribute(element, "name");
          if (name == "master-page" && own) {
            masters_.emplace(*own, element);
          } else if (name == "page-layout") {
            if (own) {
              layouts_.emplace(*own, element);
            } else if (!nameless_) {
              nameless_ = element;
            }
          }
          return Walk::kInto;
        },
        [](pugi::xml_node) {});
  }

  PageSize size_of(pugi::xml_node page) const {
    std::optional<std::string_view> layout_name;
    if (std::optional<std::string_view> master = attribute(page, "master-page-name")) {
      if (auto m = masters_.find(*master); m != masters_.end()) layout_name = layout_of(m->second);
    }
    pugi::xml_node layout = nameless_;
    if (layout_name) {
      auto l = layouts_.find(*layout_name);
      layout = l == layouts_.end() ? pugi::xml_node() : l->second;
    }
    PageSize size;
    if (pugi::xml_node properties = child(layout, "page-layout-properties")) {
      const float width = length(attribute(properties, "page-width"));
      const float height = length(attribute(properties, "page-height"));
      if (width > 0) size.width = width;
      if (height > 0) size.height = height;
    }
    return size;
  }

 private:
  // The "page-layout-name" among the master page's attributes from its "name" onward.
  static std::optional<std::string_view> layout_of(pugi::xml_node master) {
    bool named = false;
    for (pugi::xml_attribute a : master.attributes()) {
      const std::string_view name = local_name(a.name());
      named = named || name == "name";
      if (named && name == "page-layout-name") return std::string_view(a.value());
    }
    return std::nullopt;
  }

  pugi::xml_document doc_;
  std::unordered_map<std::string_view, pugi::xml_node> masters_;
  std::unordered_map<std::string_view, pugi::xml_node> layouts_;
  pugi::xml_node nameless_;
};

std::string shape_element(pugi::xml_node shape, PageSize page, const OdfStyles& styles,
                          size_t limit) {
  const float x = length(attribute(shape, "x"));
  const float y = length(attribute(shape, "y"));
  const float width = length(attribute(shape, "width"));
  const float height = length(attribute(shape, "height"));
  const Box box{x * kCanvasWidth / page.width, y * kCanvasHeight / page.height,
                width * kCanvasWidth / page.width, height * kCanvasHeight / page.height};
  const std::string_view name = local_name(shape.name());
  std::optional<std::string_view> kind;
  if (name == "rect" || name == "custom-shape") kind = "rect";
  if (name == "ellipse") kind = "ellipse";
  std::optional<std::string_view> fill;
  if (std::optional<std::string_view> style_name = attribute(shape, "style-name")) {
    if (const Style* style = styles.find("graphic", *style_name)) fill = style->get("fill");
  }
  return slide_element("text", kind, box, fill, odf_paragraphs(shape, styles, kShapes, limit));
}

}  // namespace odp_local
}  // namespace

quom::Result<Translated, Error> odp_source(const Package& package) {
  using namespace odp_local;
  // Past a bound of the deck's loader the source would be refused: the pages and shapes are
  // counted as the walk below counts them while the part is read, and no more of it is read.
  uint64_t scanned_pages = 0;
  uint64_t scanned_shapes = 0;
  Nesting in_page("page");
  Nesting in_notes("notes");
  const pugi::xml_document content = QUOM_TRY(
      part(package, "content.xml",
           [&](std::string_view name, TagKind kind) -> quom::Result<void, Error> {
             if (in_page.inside() && in_notes.opens_outermost(name, kind)) return {};
             if (in_page.opens_outermost(name, kind) && ++scanned_pages > engine::bounds::kSlides) {
               return quom::err(outside_native_model(engine::bounds::kTooManySlides));
             }
             if (kind != TagKind::kClose && is_shape(name) && in_page.inside() &&
                 !in_notes.inside() && ++scanned_shapes > engine::bounds::kSlideElements) {
               return quom::err(outside_native_model(engine::bounds::kTooManySlideElements));
             }
             return {};
           }));
  const OdfStyles styles = odf_styles(package);
  const PageLayouts layouts(package);
  const size_t limit = source_limit(odf_xml_bytes(package));
  Translated out;
  out.source = kDeckHead;
  // Past a bound of the deck's loader the walk ends: the source would be refused.
  uint64_t pages = 0;
  uint64_t shapes = 0;
  const auto beyond = [&] {
    return out.source.size() > limit || pages > engine::bounds::kSlides ||
           shapes > engine::bounds::kSlideElements;
  };
  // A page inside a page (which no writer makes) is part of the outer one.
  walk_elements_below(
      content,
      [&](pugi::xml_node page) {
        if (beyond()) return Walk::kStop;
        if (local_name(page.name()) != "page") return Walk::kInto;
        if (++pages > engine::bounds::kSlides) return Walk::kStop;
        const PageSize size = layouts.size_of(page);
        out.source += "<section>\n";
        walk_elements_below(
            page,
            [&](pugi::xml_node element) {
              if (beyond()) return Walk::kStop;
              const std::string_view name = local_name(element.name());
              if (name == "notes") return Walk::kPast;
              if (is_shape(name)) {
                if (++shapes > engine::bounds::kSlideElements) return Walk::kStop;
                out.source += shape_element(element, size, styles, limit - out.source.size());
              }
              return Walk::kInto;
            },
            [](pugi::xml_node) {});
        out.source += "</section>\n";
        return Walk::kPast;
      },
      [](pugi::xml_node) {});
  if (pages > engine::bounds::kSlides) {
    return quom::err(outside_native_model(engine::bounds::kTooManySlides));
  }
  if (shapes > engine::bounds::kSlideElements) {
    return quom::err(outside_native_model(engine::bounds::kTooManySlideElements));
  }
  if (out.source.size() > limit) return quom::err(too_long_source(out.source.size()));
  out.source += "</body>\n</html>";
  out.warnings = warnings(content, kLeftOut);
  return out;
}

quom::Result<Imported, Error> odp(const Package& package) {
  Translated translated = QUOM_TRY(odp_source(package));
  return loaded(translated.source, std::move(translated.warnings));
}

}  // namespace tessavant::formats::read
