#include "formats/pptx.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <pugixml.hpp>
#include <string_view>
#include <unordered_map>

#include "engine/bounds.h"
#include "formats/read.h"
#include "formats/slide_element.h"
#include "formats/xml_walk.h"

namespace tessavant::formats::read {
namespace {
namespace pptx_local {

constexpr double kDefaultWidth = 12'192'000;  // EMU of a 16:9 slide
constexpr double kDefaultHeight = 6'858'000;

constexpr std::string_view kRotated = "rotated or flipped slide shapes";
constexpr std::string_view kUnsupportedGeometry = "slide shape geometry outside the native model";
constexpr std::string_view kInherited = "inherited slide placeholder layout";

constexpr std::string_view kLeftOut[] = {
    "pic",   "graphicFrame", "videoFile", "audioFile", "cxnSp",
    "grpSp", "custGeom",     "gradFill",  "blipFill",
};

// A number as written in the file, with an optional "+": a floating-point one for `double`, an
// unsigned decimal one for `uint32_t`; none when it does not read.
template <class T>
std::optional<T> number(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  T value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// A finite floating-point number; none when it does not read or is not finite.
std::optional<double> finite(std::optional<std::string_view> text) {
  const std::optional<double> value = number<double>(text);
  return value && std::isfinite(*value) ? value : std::nullopt;
}

// A canvas coordinate as a 32-bit float; finite values beyond its range are held at its largest.
float to_float(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(value, -kMax, kMax));
}

struct SlideSize {
  double width = kDefaultWidth;
  double height = kDefaultHeight;
};

// A size of zero or less, or one that is not finite, would place every shape at infinity: such a
// slide takes the default size like one without a size.
SlideSize slide_size(const pugi::xml_document& presentation) {
  SlideSize size;
  const pugi::xml_node sld_sz = first_below(presentation, "sldSz");
  if (auto cx = finite(attribute(sld_sz, "cx")); cx && *cx > 0) size.width = *cx;
  if (auto cy = finite(attribute(sld_sz, "cy")); cy && *cy > 0) size.height = *cy;
  return size;
}

// The relationship id of a slide entry: its "id" attribute in a namespace ("r:id"), unlike its
// own plain numeric "id".
std::optional<std::string_view> relationship_id(pugi::xml_node sld_id) {
  for (pugi::xml_attribute a : sld_id.attributes()) {
    const std::string_view name = a.name();
    if (name.starts_with("xmlns:")) continue;
    if (name.find(':') != std::string_view::npos && local_name(name) == "id") return a.value();
  }
  return std::nullopt;
}

bool is_rotated_or_flipped(const pugi::xml_document& slide) {
  bool found = false;
  each_element_below(slide, "xfrm", [&](pugi::xml_node xfrm) {
    const auto flipped = [&](std::string_view name) {
      const auto value = attribute(xfrm, name);
      return value == "1" || value == "true";
    };
    const auto rot = attribute(xfrm, "rot");
    found = found || (rot && *rot != "0") || flipped("flipH") || flipped("flipV");
  });
  return found;
}

std::string_view role_of(pugi::xml_node shape) {
  const pugi::xml_node ph = first_below(shape, "ph");
  if (!ph) return "text";
  const auto type = attribute(ph, "type");
  if (!type || *type == "body") return "body";
  if (*type == "title" || *type == "ctrTitle") return "title";
  if (*type == "subTitle") return "subtitle";
  return "text";
}

// The "#"-prefixed value of a `solidFill`/`srgbClr` below `parent`, as written.
std::optional<std::string> solid_fill(pugi::xml_node parent) {
  const auto value = attribute(child(child(parent, "solidFill"), "srgbClr"), "val");
  if (!value) return std::nullopt;
  return "#" + std::string(*value);
}

// The paragraphs of a shape as flow "p" lines of spans.
std::string paragraphs_of(pugi::xml_node shape) {
  std::string out;
  each_outermost_below(shape, "p", [&](pugi::xml_node p) {
    out += "<p>";
    each_outermost_below(p, "r", [&](pugi::xml_node r) {
      const pugi::xml_node properties = child(r, "rPr");
      Style style;
      if (attribute(properties, "b") == "1") style.set("bold", "true");
      if (attribute(properties, "i") == "1") style.set("italic", "true");
      if (auto hundredths = number<uint32_t>(attribute(properties, "sz"))) {
        style.set("size", std::to_string(std::clamp<uint32_t>(*hundredths / 100, 6, 200)));
      }
      if (auto color = solid_fill(properties)) style.set("color", *color);
      out += span(style, text_below(first_below(r, "t")));
    });
    out += "</p>";
  });
  return out;
}

// The element of one shape; what it cannot keep goes to `warnings`.
std::string shape_element(pugi::xml_node sp, SlideSize size, std::vector<std::string>& warnings) {
  const double sx = kCanvasWidth / size.width;
  const double sy = kCanvasHeight / size.height;
  double x = 0;
  double y = 0;
  double width = size.width;
  double height = size.height / 4;
  if (const pugi::xml_node xfrm = first_below(sp, "xfrm")) {
    const pugi::xml_node off = child(xfrm, "off");
    const pugi::xml_node ext = child(xfrm, "ext");
    x = finite(attribute(off, "x")).value_or(0);
    y = finite(attribute(off, "y")).value_or(0);
    width = finite(attribute(ext, "cx")).value_or(width);
    height = finite(attribute(ext, "cy")).value_or(height);
  } else {
    warnings.emplace_back(kInherited);
  }
  const Box box{
      to_float(x * sx),
      to_float(y * sy),
      std::max(to_float(width * sx), 1.0f),
      std::max(to_float(height * sy), 1.0f),
  };
  const pugi::xml_node properties = child(sp, "spPr");
  std::optional<std::string_view> kind;
  if (const auto preset = attribute(child(properties, "prstGeom"), "prst")) {
    if (*preset == "rect" || *preset == "roundRect") {
      kind = "rect";
    } else if (*preset == "ellipse") {
      kind = "ellipse";
    } else {
      warnings.emplace_back(kUnsupportedGeometry);
    }
  }
  // A text box is a plain frame whatever outline it names (office suites mark their text
  // frames so, with the preset "rect").
  if (attribute(child(child(sp, "nvSpPr"), "cNvSpPr"), "txBox") == "1") kind.reset();
  const std::optional<std::string> fill = solid_fill(properties);
  return slide_element(role_of(sp), kind, box, fill, paragraphs_of(sp));
}

}  // namespace pptx_local
}  // namespace

quom::Result<Translated, Error> pptx_source(const Package& package) {
  using namespace pptx_local;
  // Past a bound of the deck's loader the source would be refused: no more of it is read.
  uint64_t listed = 0;
  const pugi::xml_document presentation = QUOM_TRY(
      part(package, "ppt/presentation.xml",
           [&](std::string_view name, TagKind kind) -> quom::Result<void, Error> {
             if (kind != TagKind::kClose && name == "sldId" && ++listed > engine::bounds::kSlides) {
               return quom::err(outside_native_model(engine::bounds::kTooManySlides));
             }
             return {};
           }));
  const pugi::xml_document relationships =
      QUOM_TRY(part(package, "ppt/_rels/presentation.xml.rels"));
  const SlideSize size = slide_size(presentation);
  std::unordered_map<std::string_view, std::string_view> targets;
  each_element_below(relationships, "Relationship", [&](pugi::xml_node r) {
    const auto id = attribute(r, "Id");
    const auto target = attribute(r, "Target");
    if (id && target) targets.insert_or_assign(*id, *target);
  });
  std::vector<pugi::xml_node> slide_ids;
  each_element_below(presentation, "sldId", [&](pugi::xml_node n) { slide_ids.push_back(n); });
  if (slide_ids.size() > engine::bounds::kSlides) {
    return quom::err(outside_native_model(engine::bounds::kTooManySlides));
  }

  Translated out;
  out.source = kDeckHead;
  uint64_t shapes = 0;
  for (pugi::xml_node sld_id : slide_ids) {
    const auto id = relationship_id(sld_id);
    if (!id) return quom::err(Error("slide has no relationship"));
    const auto target = targets.find(*id);
    if (target == targets.end()) return quom::err(Error("slide relationship is missing"));
    uint64_t scanned = shapes;
    Nesting nesting("sp");
    const pugi::xml_document slide = QUOM_TRY(part(
        package, "ppt/" + std::string(target->second),
        [&](std::string_view name, TagKind kind) -> quom::Result<void, Error> {
          if (nesting.opens_outermost(name, kind) && ++scanned > engine::bounds::kSlideElements) {
            return quom::err(outside_native_model(engine::bounds::kTooManySlideElements));
          }
          return {};
        }));
    for (std::string& warning : warnings(slide, kLeftOut)) out.warnings.push_back(warning);
    if (is_rotated_or_flipped(slide)) out.warnings.emplace_back(kRotated);
    out.source += "<section>\n";
    each_outermost_below(slide, "sp", [&](pugi::xml_node sp) {
      if (++shapes > engine::bounds::kSlideElements || out.source.size() > kMaxSourceBytes) return;
      out.source += shape_element(sp, size, out.warnings);
    });
    out.source += "</section>\n";
    if (shapes > engine::bounds::kSlideElements) {
      return quom::err(outside_native_model(engine::bounds::kTooManySlideElements));
    }
    if (out.source.size() > kMaxSourceBytes)
      return quom::err(outside_native_model(kSourceTooLarge));
  }
  out.source += "</body>\n</html>";
  std::sort(out.warnings.begin(), out.warnings.end());
  out.warnings.erase(std::unique(out.warnings.begin(), out.warnings.end()), out.warnings.end());
  return out;
}

quom::Result<Imported, Error> pptx(const Package& package) {
  Translated translated = QUOM_TRY(pptx_source(package));
  return loaded(translated.source, std::move(translated.warnings));
}

}  // namespace tessavant::formats::read
