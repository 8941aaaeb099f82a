#include "host/documents/page_pdf.h"

#include <fmt/format.h>

#include <cassert>
#include <cmath>
#include <string>
#include <unordered_map>

#include "host/render/faces.h"
#include "host/render/scene.h"

namespace tessavant::host::documents {
namespace {

constexpr double kKappa = 0.5522847;

// FreeType's outline decomposition written as a PDF path, in points.
struct PathWriter {
  std::string out;
  bool started = false;
  double x0 = 0, y0 = 0;  // the current point
};

std::string pair_of(double x, double y) {
  return pdf_number(x) + " " + pdf_number(y);
}

int move_to(const FT_Vector* to, void* user) {
  auto* w = static_cast<PathWriter*>(user);
  // A new contour closes the one before it.
  if (w->started) w->out += " h ";
  w->started = true;
  w->x0 = to->x / 64.0;
  w->y0 = to->y / 64.0;
  w->out += pair_of(w->x0, w->y0) + " m";
  return 0;
}

int line_to(const FT_Vector* to, void* user) {
  auto* w = static_cast<PathWriter*>(user);
  w->x0 = to->x / 64.0;
  w->y0 = to->y / 64.0;
  w->out += " " + pair_of(w->x0, w->y0) + " l";
  return 0;
}

// A quadratic from p0 with control q to p is the cubic with controls p0 + 2/3 (q − p0) and
// p + 2/3 (q − p).
int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* w = static_cast<PathWriter*>(user);
  const double qx = control->x / 64.0, qy = control->y / 64.0;
  const double px = to->x / 64.0, py = to->y / 64.0;
  w->out += " " + pair_of(w->x0 + 2.0 / 3 * (qx - w->x0), w->y0 + 2.0 / 3 * (qy - w->y0)) + " " +
            pair_of(px + 2.0 / 3 * (qx - px), py + 2.0 / 3 * (qy - py)) + " " + pair_of(px, py) +
            " c";
  w->x0 = px;
  w->y0 = py;
  return 0;
}

int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* w = static_cast<PathWriter*>(user);
  w->x0 = to->x / 64.0;
  w->y0 = to->y / 64.0;
  w->out += " " + pair_of(c1->x / 64.0, c1->y / 64.0) + " " + pair_of(c2->x / 64.0, c2->y / 64.0) +
            " " + pair_of(w->x0, w->y0) + " c";
  return 0;
}

// The outline's contours, each closed with "h"; empty when it has none.
std::string outline_path(FT_Outline* outline) {
  static const FT_Outline_Funcs kFuncs = {move_to, line_to, conic_to, cubic_to, 0, 0};
  PathWriter writer;
  if (FT_Outline_Decompose(outline, &kFuncs, &writer) != 0 || !writer.started) return {};
  return std::move(writer.out) + " h";
}

void fill_colour(std::string& out, const render::Color& c, std::string_view op) {
  out += fmt::format("{} {} {} {}\n", pdf_number(c.r / 255.0), pdf_number(c.g / 255.0),
                     pdf_number(c.b / 255.0), op);
}

bool finite_box(const render::Rectangle& r) {
  return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) &&
         std::isfinite(r.bottom) && r.left <= r.right && r.top <= r.bottom;
}

void rectangle(std::string& out, const render::Rectangle& r) {
  if (!finite_box(r)) return;
  const bool stroked = r.stroke && std::isfinite(r.stroke->width);
  if (r.fill) fill_colour(out, *r.fill, "rg");
  if (stroked) {
    fill_colour(out, r.stroke->color, "RG");
    out += pdf_number(r.stroke->width) + " w\n";
  }
  if (r.oval) {
    const double cx = (double{r.left} + r.right) / 2, cy = (double{r.top} + r.bottom) / 2;
    const double rx = (double{r.right} - r.left) / 2, ry = (double{r.bottom} - r.top) / 2;
    const double kx = rx * kKappa, ky = ry * kKappa;
    out += pair_of(cx + rx, cy) + " m\n";
    out += pair_of(cx + rx, cy + ky) + " " + pair_of(cx + kx, cy + ry) + " " +
           pair_of(cx, cy + ry) + " c\n";
    out += pair_of(cx - kx, cy + ry) + " " + pair_of(cx - rx, cy + ky) + " " +
           pair_of(cx - rx, cy) + " c\n";
    out += pair_of(cx - rx, cy - ky) + " " + pair_of(cx - kx, cy - ry) + " " +
           pair_of(cx, cy - ry) + " c\n";
    out += pair_of(cx + kx, cy - ry) + " " + pair_of(cx + rx, cy - ky) + " " +
           pair_of(cx + rx, cy) + " c\nh\n";
  } else {
    out += fmt::format("{} {} {} {} re\n", pdf_number(r.left), pdf_number(r.top),
                       pdf_number(double{r.right} - r.left), pdf_number(double{r.bottom} - r.top));
  }
  out += r.fill && stroked ? "B\n" : r.fill ? "f\n" : stroked ? "S\n" : "n\n";
}

// The outline paths of one page's glyphs, by everything that shapes them: a page shows few
// distinct glyphs many times.
class GlyphPaths {
 public:
  // The path of glyph `id` of the run (empty for none), its face prepared for the run.
  const std::string& of(FT_Face face, const engine::scene::GlyphRun& run, uint32_t id) {
    key_.clear();
    const auto add = [this](const auto& value) {
      key_.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    add(run.font_data.data());
    add(run.font_index);
    add(run.size);
    add(run.embolden);
    add(run.skew.value_or(0));
    add(id);
    for (const int16_t c : run.coords) add(c);
    auto [it, added] = paths_.try_emplace(key_);
    if (added) {
      FT_Outline* outline = render::glyph_outline(face, run, id, run.size);
      if (outline && outline->n_contours > 0) it->second = outline_path(outline);
    }
    return it->second;
  }

 private:
  std::string key_;
  std::unordered_map<std::string, std::string> paths_;
};

void glyph_run(std::string& out, render::Faces& faces, GlyphPaths& paths,
               const engine::scene::GlyphRun& run) {
  if (!(run.size > 0) || run.size > 65535) return;
  FT_Face face = faces.prepare(run, run.size);
  if (!face) return;
  fill_colour(out, run.color, "rg");
  for (const engine::scene::Glyph& g : run.glyphs) {
    if (!std::isfinite(g.x) || !std::isfinite(g.y)) continue;
    const std::string& path = paths.of(face, run, g.id);
    if (path.empty()) continue;
    out += "q\n1 0 0 -1 ";
    out += pair_of(g.x, g.y);
    out += " cm\n";
    out += path;
    out += "\nf\nQ\n";
  }
}

}  // namespace

std::string page_content(const render::Picture& picture) {
  std::string out = fmt::format("1 0 0 -1 0 {} cm\n", pdf_number(picture.height));
  render::Faces faces;
  GlyphPaths paths;
  for (const render::Item& item : picture.items) {
    if (const auto* r = std::get_if<render::Rectangle>(&item)) {
      rectangle(out, *r);
    } else {
      glyph_run(out, faces, paths, std::get<render::Glyphs>(item).run);
    }
  }
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

PagePdf::PagePdf(size_t pages) : pages_(pages) {
  pdf_.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t k = 1; k <= pages; ++k) {
    kids += fmt::format("{}{} 0 R", k == 1 ? "" : " ", 2 * k + 1);
  }
  pdf_.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
}

void PagePdf::add(const render::Picture& page) {
  assert(added_ < pages_);
  const auto number = static_cast<uint32_t>(2 * ++added_ + 1);
  pdf_.object(number, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] "
                                  "/Contents {} 0 R >>",
                                  pdf_number(page.width), pdf_number(page.height), number + 1));
  pdf_.stream(number + 1, page_content(page));
}

std::string PagePdf::finish() && {
  assert(added_ == pages_);
  return std::move(pdf_).finish(1);
}

quom::Result<std::string, HostError> page_pdf(const office::Document& document,
                                              const office::sheet::ComputedValues& values) {
  render::Rendering rendering = QUOM_TRY(render::Rendering::make(document, values));
  PagePdf pdf(rendering.pages());
  for (size_t k = 1; k <= rendering.pages(); ++k) pdf.add(QUOM_TRY(rendering.page(k)));
  return std::move(pdf).finish();
}

}  // namespace tessavant::host::documents
