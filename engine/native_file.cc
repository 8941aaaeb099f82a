// Loading and saving native files: the bytes are the source text and one "\n", UTF-8 without a
// byte-order mark. The kind is told by the content: a deck begins with the HTML document type or
// the html start tag, a text document and a workbook with their XML roots.
#include "engine/native_file.h"

#include <utility>

#include "base/byte_reader.h"
#include "engine/bounds.h"
#include "engine/deck_html.h"
#include "engine/deck_reconcile.h"
#include "engine/document.h"
#include "engine/flow_fill.h"
#include "engine/flow_xml.h"
#include "engine/internal/commit_renewing.h"
#include "engine/internal/html_tag.h"
#include "engine/internal/kept_reading.h"
#include "engine/roots.h"
#include "engine/sheet_source.h"
#include "engine/source_edit.h"
#include "engine/write_root.h"
#include "engine/xml.h"

namespace tessavant::engine {
namespace {

constexpr std::string_view kWrongRoot = "the source root is <document> or <workbook>";

// Whether valid UTF-8 `text` is a deck: after leading Unicode white space (a byte-order mark is
// none) it begins with "<!doctype html" or "<html", ASCII letters compared without case.
bool is_deck(std::string_view text) {
  size_t at = 0;
  while (size_t n = html::internal::white_space_at(text, at)) at += n;
  return html::internal::starts_at(text, at, "<!doctype html") ||
         html::internal::starts_at(text, at, "<html");
}

// The root of an XML source read strictly (within the bounds of a load when `bounded`), its ids
// checked, with its kind.
quom::Result<std::pair<xml::Element, Kind>, source::Error> xml_root(std::string_view text,
                                                                    bool bounded) {
  xml::Element root = QUOM_TRY(xml::parse(text, bounded));
  xml::IdSet seen;
  QUOM_TRY(xml::validate_ids(root, seen));
  if (root.name == "document") return std::pair{std::move(root), Kind(Kind::Doc)};
  if (root.name == "workbook") return std::pair{std::move(root), Kind(Kind::Sheet)};
  return quom::err(source::Error::invalid(std::string(kWrongRoot)));
}

// The <cell> elements of a workbook source's sheets.
uint64_t cells_in(const xml::Element& workbook) {
  uint64_t n = 0;
  for (const xml::Node& sheet : workbook.children) {
    const xml::Element* e = sheet.element();
    if (e == nullptr) continue;
    for (const xml::Node& cell : e->children) {
      n += cell.element() != nullptr && cell.element()->name == "cell";
    }
  }
  return n;
}

// A new document of an XML source, with the reading of its body when `read` asks for it and
// the fill could tell it (text documents).
struct LoadedXml {
  Document document;
  std::optional<flow::Body> reading;
};

// Fills the new text document of `out` with `written`, within the bounds of a load.
quom::Result<void, source::Error> fill_text(LoadedXml& out, std::span<const xml::Written> written,
                                            bool read) {
  if (written.size() > bounds::kParagraphs) {
    return quom::err(source::Error::invalid(std::string(bounds::kTooManyParagraphs)));
  }
  if (xml::marks_made(written) > bounds::kMarks) {
    return quom::err(source::Error::invalid(std::string(bounds::kTooManyMarks)));
  }
  const quom::TextHandler body = root_text(out.document.doc(), "body");
  if (read) {
    out.reading = QUOM_TRY(xml::fill_and_read(body, written));
  } else {
    QUOM_TRY(xml::fill(body, written));
  }
  return {};
}

quom::Result<LoadedXml, source::Error> load_xml(std::string_view text, bool read) {
  auto [root, kind] = QUOM_TRY(xml_root(text, /*bounded=*/true));
  LoadedXml out{Document::new_(kind), std::nullopt};
  std::optional<std::string> original;
  if (std::optional<std::string_view> name = root.attribute("original")) original = *name;
  if (kind == Kind::Doc) {
    const std::vector<xml::Written> written = QUOM_TRY(xml::document_of(root));
    root = xml::Element();  // the paragraphs hold all the fill needs
    QUOM_TRY(fill_text(out, written, read));
  } else {
    if (cells_in(root) > bounds::kCells) {
      return quom::err(source::Error::invalid(std::string(bounds::kTooManyCells)));
    }
    QUOM_TRY(write_root(out.document, root));
  }
  if (original) QUOM_TRY(out.document.set_original(*original));
  engine::internal::commit_renewing(out.document.doc());
  return out;
}

}  // namespace

namespace xml {

quom::Result<Document, source::Error> load(std::string_view text) {
  LoadedXml loaded = QUOM_TRY(load_xml(text, false));
  return std::move(loaded.document);
}

quom::Result<void, source::Error> validate(std::string_view text) {
  const auto [root, kind] = QUOM_TRY(xml_root(text, /*bounded=*/false));
  if (kind == Kind::Doc) {
    QUOM_TRY(document_of(root));
  } else {
    QUOM_TRY(sheet::parse(root));
  }
  return {};
}

}  // namespace xml

namespace html {

quom::Result<Document, source::Error> load(std::string_view text) {
  Source source = QUOM_TRY(parse(text, /*bounded=*/true));
  Document document = Document::new_(Kind::Slides);
  QUOM_TRY(reconcile(document.doc(), source));
  // The commit copies the whole transaction: the parsed source is not kept beside it.
  const std::optional<std::string> original = std::move(source.original);
  source = Source();
  if (original) QUOM_TRY(document.set_original(*original));
  engine::internal::commit_renewing(document.doc());
  return document;
}

}  // namespace html

namespace {

// Document::load and load_for_saving: the document and, when asked for, its body's reading.
quom::Result<LoadedXml, document::Error> load_native(std::string_view bytes, bool read) {
  if (!quom::is_valid_utf8(
          quom::BytesView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) {
    return quom::err(document::Error::NotADocument{"the source is not UTF-8"});
  }
  if (is_deck(bytes)) {
    auto loaded = html::load(bytes);
    if (!loaded.ok()) return quom::err(document::Error(std::move(loaded).error()));
    return LoadedXml{std::move(loaded).value(), std::nullopt};
  }
  auto loaded = load_xml(bytes, read);
  if (!loaded.ok()) return quom::err(document::Error(std::move(loaded).error()));
  return std::move(loaded).value();
}

}  // namespace

quom::Result<Document, document::Error> Document::load(std::string_view bytes) {
  LoadedXml loaded = QUOM_TRY(load_native(bytes, false));
  return std::move(loaded.document);
}

void Document::keep_reading(flow::Body* reading) {
  if (reading == nullptr) return;
  reading_ = std::make_shared<internal::KeptReading>(internal::KeptReading{
      .version = doc_.oplog_vv(), .paragraphs = std::move(reading->paragraphs)});
}

quom::Result<Document, document::Error> Document::load_for_saving(std::string_view bytes) {
  LoadedXml loaded = QUOM_TRY(load_native(bytes, true));
  loaded.document.keep_reading(loaded.reading ? &*loaded.reading : nullptr);
  return std::move(loaded.document);
}

quom::Result<Document, document::Error> Document::load_for_saving(
    std::span<const xml::Written> paragraphs) {
  LoadedXml loaded{Document::new_(Kind::Doc), std::nullopt};
  if (auto filled = fill_text(loaded, paragraphs, true); !filled.ok()) {
    return quom::err(document::Error(std::move(filled).error()));
  }
  engine::internal::commit_renewing(loaded.document.doc());
  loaded.document.keep_reading(loaded.reading ? &*loaded.reading : nullptr);
  return std::move(loaded.document);
}

void Document::keep_source(std::string source, std::string original) {
  reading_ = std::make_shared<internal::KeptReading>(internal::KeptReading{
      .version = doc_.oplog_vv(), .source = std::move(source), .original = std::move(original)});
}

bool Document::reading_current() const {
  return reading_ && !reading_->used && reading_->version == doc_.oplog_vv();
}

bool Document::saves_kept_source() const {
  return reading_current() && reading_->source && original() == reading_->original;
}

quom::Result<std::string, document::Error> Document::save() const {
  if (reading_current()) {
    std::optional<std::string> text;
    if (!reading_->source) {
      // The paragraphs were read strictly by the load, and the writer's text of them reads back
      // to them: the text needs no reading back here.
      text = xml::document(reading_->paragraphs, original());
    } else if (original() == reading_->original) {
      // Written from the cells the import made, which a reading back gives again.
      text = std::move(*reading_->source);
    }
    if (text) {
      reading_->used = true;
      reading_->paragraphs = {};
      reading_->source.reset();
      *text += '\n';
      return std::move(*text);
    }
  }
  std::string text = source::of(*this);
  if (kind_ == Kind::Slides) {
    if (auto read = html::parse(text); !read.ok()) {
      return quom::err(document::Error(std::move(read).error()));
    }
  } else if (auto checked = xml::validate(text); !checked.ok()) {
    return quom::err(document::Error(std::move(checked).error()));
  }
  text += '\n';
  return text;
}

}  // namespace tessavant::engine
