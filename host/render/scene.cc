#include "host/render/scene.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "engine/flow.h"
#include "engine/layout/block_styles.h"
#include "engine/layout/cell_scene.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/text_frame.h"
#include "engine/roots.h"
#include "engine/sheet_display.h"
#include "host/render/print_pages.h"

namespace tessavant::host::render {
namespace {

namespace sheet = office::sheet;

constexpr engine::page::Page kTextPage = engine::page::Page::letter();
constexpr float kSheetWidth = 792;
constexpr float kSheetHeight = 612;
constexpr float kSheetLeft = 36;
constexpr Box kSheetNameBox{36, 24, 756, 48};
constexpr float kFirstRowTop = 60;
constexpr float kRowHeight = 20;
constexpr float kLabelInset = 4;
constexpr Stroke kGridLine{{215, 215, 215, 255}, 0.5f};

}  // namespace

struct Rendering::State {
  // A text document laid out and paginated.
  struct TextPages {
    engine::fonts::Fonts fonts;
    engine::page::Pages pages;

    explicit TextPages(const office::Document& document)
        : fonts(engine::fonts::Fonts::default_()), pages(paginated(fonts, document)) {}

    static engine::page::Pages paginated(engine::fonts::Fonts& fonts,
                                         const office::Document& document) {
      engine::layout::LayoutCache cache;
      return engine::page::paginate(
          cache.flow(fonts, office::flow::paragraphs(engine::root_text(document.doc(), "body")),
                     engine::layout::BlockStyles::pages(), kTextPage.text_width()),
          kTextPage);
    }

    size_t count() const { return pages.count; }

    quom::Result<Picture, HostError> page(size_t page) const {
      if (page == 0 || page > pages.count) {
        return quom::err(HostError(fmt::format("the document has {} pages", pages.count)));
      }
      const auto index = static_cast<uint32_t>(page - 1);
      engine::scene::Scene painted;
      pages.frame.paint_lines(painted, index, true);
      Picture picture;
      append_moved(picture.items, std::move(painted), 0,
                   -static_cast<float>(index) * (kTextPage.height + engine::page::kPageGap));
      picture.width = kTextPage.width;
      picture.height = kTextPage.height;
      picture.pages = pages.count;
      return picture;
    }
  };

  // A workbook's sheets cut into print pages.
  struct SheetPages {
    engine::fonts::Fonts fonts;
    std::vector<sheet::Sheet> sheets;
    std::vector<PrintPage> pages;
    const sheet::ComputedValues* values;

    size_t count() const { return pages.size(); }

    quom::Result<Picture, HostError> page(size_t page) {
      if (page == 0 || page > pages.size()) {
        return quom::err(HostError(fmt::format("workbook has {} print pages", pages.size())));
      }
      const PrintPage& at = pages[page - 1];
      const sheet::Sheet& shown = sheets[at.sheet];
      Picture picture;
      sheet::Style bold;
      bold.bold = true;
      label(picture.items, fonts, shown.name, kSheetNameBox, bold);
      const uint32_t end_row = std::min(used_rows(shown), at.first_row + kRowsPerPage);
      const sheet::Cell empty;
      float left = kSheetLeft;
      for (uint32_t column = at.first_column; column < at.end_column; ++column) {
        const float right = left + print_width(shown, column);
        for (uint32_t row = at.first_row; row < end_row; ++row) {
          const sheet::Address address{row, column};
          const auto found = shown.cells.find(address);
          const sheet::Cell& cell = found == shown.cells.end() ? empty : found->second;
          Rectangle box;
          box.stroke = kGridLine;
          box.left = left;
          box.top = kFirstRowTop + kRowHeight * static_cast<float>(row - at.first_row);
          box.right = right;
          box.bottom = box.top + kRowHeight;
          if (cell.style.fill) box.fill = office::Color::parse(*cell.style.fill);
          picture.items.emplace_back(box);
          label(picture.items, fonts,
                sheet::display(cell, sheet::computed_value(*values, shown.id, address)),
                {box.left + kLabelInset, box.top + kLabelInset, box.right - kLabelInset,
                 box.bottom - kLabelInset},
                cell.style);
        }
        left = right;
      }
      picture.width = kSheetWidth;
      picture.height = kSheetHeight;
      picture.pages = pages.size();
      return picture;
    }
  };

  std::variant<TextPages, SheetPages> pages;
};

Rendering::Rendering(std::unique_ptr<State> state) : state_(std::move(state)) {}
Rendering::Rendering(Rendering&&) noexcept = default;
Rendering& Rendering::operator=(Rendering&&) noexcept = default;
Rendering::~Rendering() = default;

quom::Result<Rendering, HostError> Rendering::make(const office::Document& document,
                                                   const sheet::ComputedValues& values) {
  switch (document.kind()) {
    case office::Kind::Doc:
      return Rendering(std::make_unique<State>(State{State::TextPages(document)}));
    case office::Kind::Sheet: {
      State::SheetPages book{
          engine::fonts::Fonts::default_(), sheet::read(document.doc()), {}, &values};
      if (book.sheets.empty()) return quom::err(HostError("workbook has 0 print pages"));
      book.pages = QUOM_TRY(print_pages(book.sheets));
      return Rendering(std::make_unique<State>(State{std::move(book)}));
    }
    case office::Kind::Slides:
      break;
  }
  return quom::err(HostError("slides are HTML, which the app draws"));
}

size_t Rendering::pages() const {
  return std::visit([](const auto& pages) { return pages.count(); }, state_->pages);
}

quom::Result<Picture, HostError> Rendering::page(size_t page) {
  return std::visit([page](auto& pages) { return pages.page(page); }, state_->pages);
}

quom::Result<Picture, HostError> scene(const office::Document& document, size_t page,
                                       const sheet::ComputedValues& values) {
  Rendering rendering = QUOM_TRY(Rendering::make(document, values));
  return rendering.page(page);
}

void label(std::vector<Item>& items, engine::fonts::Fonts& fonts, std::string_view text,
           const Box& box, const sheet::Style& style) {
  append_moved(items,
               sheet::cell_scene(fonts, text, style, {0, 0, 0, 255}, box.right - box.left, 10),
               box.left, box.top);
}

}  // namespace tessavant::host::render
