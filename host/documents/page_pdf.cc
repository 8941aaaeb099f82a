#include "host/documents/page_pdf.h"

#include <fmt/format.h>

#include <cassert>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

}  // namespace

struct GlyphForms::Impl {
  render::Faces faces;
  // By everything that shapes a run's outlines (font bytes and index, size, synthetic bold and
  // slant, variation), then by glyph id: the form's index, or none for a glyph without outline.
  struct RunForms {
    bool font = false;  // whether the run's face opens at its size
    std::unordered_map<uint32_t, std::optional<size_t>> glyphs;
  };
  std::unordered_map<std::string, RunForms> runs;
  std::vector<GlyphForm> forms;
  std::string key;

  RunForms& of(const engine::scene::GlyphRun& run) {
    key.clear();
    const auto add = [this](const auto& value) {
      key.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    add(run.font_data.data());
    add(run.font_index);
    add(run.size);
    add(run.embolden);
    add(run.skew.value_or(0));
    for (const int16_t c : run.coords) add(c);
    auto [it, added] = runs.try_emplace(key);
    if (added) it->second.font = faces.prepare(run, run.size) != nullptr;
    return it->second;
  }

  std::optional<size_t> make(FT_Face face, const engine::scene::GlyphRun& run, uint32_t id) {
    FT_Outline* outline = render::glyph_outline(face, run, id, run.size);
    if (!outline || outline->n_contours <= 0) return std::nullopt;
    std::string path = outline_path(outline);
    if (path.empty()) return std::nullopt;
    FT_BBox box;
    FT_Outline_Get_CBox(outline, &box);
    const auto down = [](FT_Pos v) { return static_cast<int64_t>(std::floor(v / 64.0)) - 1; };
    const auto up = [](FT_Pos v) { return static_cast<int64_t>(std::ceil(v / 64.0)) + 1; };
    forms.push_back(
        {std::move(path) + "\nf", down(box.xMin), down(box.yMin), up(box.xMax), up(box.yMax)});
    return forms.size() - 1;
  }
};

GlyphForms::GlyphForms() : impl_(std::make_unique<Impl>()) {}
GlyphForms::~GlyphForms() = default;

std::span<const GlyphForm> GlyphForms::forms() const {
  return impl_->forms;
}

void GlyphForms::draw(std::string& out, const engine::scene::GlyphRun& run) {
  if (!(run.size > 0) || run.size > 65535) return;
  Impl::RunForms& known = impl_->of(run);
  if (!known.font) return;
  fill_colour(out, run.color, "rg");
  FT_Face face = nullptr;  // prepared for this run when a glyph is new
  for (const engine::scene::Glyph& g : run.glyphs) {
    if (!std::isfinite(g.x) || !std::isfinite(g.y)) continue;
    auto [it, added] = known.glyphs.try_emplace(g.id);
    if (added) {
      if (!face) face = impl_->faces.prepare(run, run.size);
      it->second = impl_->make(face, run, g.id);
    }
    if (!it->second) continue;
    fmt::format_to(std::back_inserter(out), "q\n1 0 0 -1 {} {} cm\n/G{} Do\nQ\n", pdf_number(g.x),
                   pdf_number(g.y), *it->second);
  }
}

std::string page_content(const render::Picture& picture, GlyphForms& forms) {
  std::string out = fmt::format("1 0 0 -1 0 {} cm\n", pdf_number(picture.height));
  for (const render::Item& item : picture.items) {
    if (const auto* r = std::get_if<render::Rectangle>(&item)) {
      rectangle(out, *r);
    } else {
      forms.draw(out, std::get<render::Glyphs>(item).run);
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
                                  "/Resources {} 0 R /Contents {} 0 R >>",
                                  pdf_number(page.width), pdf_number(page.height), resources(),
                                  number + 1));
  pdf_.stream(number + 1, page_content(page, forms_));
}

std::string PagePdf::finish() && {
  assert(added_ == pages_);
  std::string names;
  const std::span<const GlyphForm> forms = forms_.forms();
  for (size_t i = 0; i < forms.size(); ++i) {
    const GlyphForm& form = forms[i];
    const auto number = static_cast<uint32_t>(resources() + 1 + i);
    pdf_.stream(number, form.content,
                fmt::format("/Type /XObject /Subtype /Form /BBox [{} {} {} {}] ", form.left,
                            form.bottom, form.right, form.top));
    fmt::format_to(std::back_inserter(names), "{}/G{} {} 0 R", i == 0 ? "" : " ", i, number);
  }
  pdf_.object(resources(), fmt::format("<< /XObject << {} >> >>", names));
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
