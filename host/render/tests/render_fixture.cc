#include "host/render/tests/render_fixture.h"

#include <hb.h>
#include <png.h>

#include <cstring>

#include "engine/address.h"
#include "engine/layout/fonts.h"
#include "engine/write_root.h"
#include "engine/xml.h"
#include "formats/import.h"
#include "host/render/scene.h"

namespace tessavant::host::render::render_fixture {

engine::Document text_document(std::string_view source) {
  engine::Document document = engine::Document::new_(engine::Kind::Doc);
  auto root = engine::xml::parse(source);
  if (!root.ok() || !engine::xml::write_root(document, *root).ok()) std::abort();
  formats::commit(document);
  return document;
}

engine::Document empty_workbook() {
  quom::QuomDoc doc;
  doc.start_auto_commit();
  return engine::Document(std::move(doc), engine::Kind::Sheet);
}

quom::api::QuomMap add_sheet(const engine::Document& book, std::string_view name) {
  quom::api::QuomMovableList sheets(*book.doc().try_get_movable_list("sheets"));
  return engine::sheet::insert(sheets, sheets.handler().len(), name).value();
}

void put(const quom::api::QuomMap& sheet, std::string_view address,
         const engine::sheet::Cell& cell) {
  const auto at = engine::sheet::Address::parse(address);
  if (!at || !engine::sheet::set(sheet, at->row, at->column, cell).ok()) std::abort();
}

engine::sheet::Cell typed(std::string source) {
  engine::sheet::Cell cell;
  cell.source = std::move(source);
  return cell;
}

void commit(const engine::Document& document) {
  formats::commit(document);
}

Image decode_png(const std::string& bytes) {
  png_image header;
  std::memset(&header, 0, sizeof header);
  header.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&header, bytes.data(), bytes.size())) return {};
  header.format = PNG_FORMAT_RGBA;
  Image image;
  image.width = header.width;
  image.height = header.height;
  image.rgba.resize(PNG_IMAGE_SIZE(header));
  if (!png_image_finish_read(&header, nullptr, image.rgba.data(), 0, nullptr)) return {};
  return image;
}

Rectangle rect(float left, float top, float right, float bottom, std::optional<Color> fill,
               std::optional<Stroke> stroke, bool oval) {
  Rectangle out;
  out.left = left;
  out.top = top;
  out.right = right;
  out.bottom = bottom;
  out.fill = fill;
  out.stroke = stroke;
  out.oval = oval;
  return out;
}

Glyphs inter_glyph(char32_t c, float x, float y, float size, Color color) {
  const engine::fonts::Fonts fonts = engine::fonts::Fonts::default_();
  const engine::fonts::FontFile& file = fonts.face(engine::fonts::kInterRegular).first();
  hb_codepoint_t id = 0;
  if (!hb_font_get_nominal_glyph(file.font, c, &id)) std::abort();
  Glyphs g;
  g.run.font_data = file.bytes;
  g.run.size = size;
  g.run.color = color;
  g.run.glyphs.push_back({id, x, y});
  return g;
}

std::vector<DrawnCell> drawn_cells(const Picture& picture) {
  std::vector<DrawnCell> cells;
  for (const Item& item : picture.items) {
    if (const auto* box = std::get_if<Rectangle>(&item); box && box->stroke) {
      cells.push_back({*box, {}});
    } else if (const auto* glyphs = std::get_if<Glyphs>(&item); glyphs && !cells.empty()) {
      cells.back().label.push_back(*glyphs);
    }
  }
  return cells;
}

bool shows(const DrawnCell& cell, std::string_view text, const engine::sheet::Style& style) {
  engine::fonts::Fonts fonts = engine::fonts::Fonts::default_();
  std::vector<Item> expected;
  label(expected, fonts, text,
        {cell.box.left + 4, cell.box.top + 4, cell.box.right - 4, cell.box.bottom - 4}, style);
  if (expected.size() != cell.label.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto* run = std::get_if<Glyphs>(&expected[i]);
    if (!run || run->run.glyphs != cell.label[i].run.glyphs ||
        run->run.color != cell.label[i].run.color ||
        run->run.font_data.data() != cell.label[i].run.font_data.data()) {
      return false;
    }
  }
  return true;
}

}  // namespace tessavant::host::render::render_fixture
