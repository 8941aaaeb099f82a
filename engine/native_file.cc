// Loading and saving native files: the bytes are the source text and one "\n", UTF-8 without a
// byte-order mark. The kind is told by the content: a deck begins with the HTML document type or
// the html start tag, a text document and a workbook with their XML roots.
#include "engine/native_file.h"

#include <utility>

#include "base/byte_reader.h"
#include "engine/deck_html.h"
#include "engine/deck_reconcile.h"
#include "engine/document.h"
#include "engine/flow_xml.h"
#include "engine/internal/commit_renewing.h"
#include "engine/internal/html_tag.h"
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

// The root of an XML source read strictly, its ids checked, with its kind.
quom::Result<std::pair<xml::Element, Kind>, source::Error> xml_root(std::string_view text) {
  xml::Element root = QUOM_TRY(xml::parse(text));
  xml::IdSet seen;
  QUOM_TRY(xml::validate_ids(root, seen));
  if (root.name == "document") return std::pair{std::move(root), Kind(Kind::Doc)};
  if (root.name == "workbook") return std::pair{std::move(root), Kind(Kind::Sheet)};
  return quom::err(source::Error::invalid(std::string(kWrongRoot)));
}

}  // namespace

namespace xml {

quom::Result<Document, source::Error> load(std::string_view text) {
  const auto [root, kind] = QUOM_TRY(xml_root(text));
  Document document = Document::new_(kind);
  QUOM_TRY(write_root(document, root));
  if (std::optional<std::string_view> original = root.attribute("original")) {
    QUOM_TRY(document.set_original(*original));
  }
  engine::internal::commit_renewing(document.doc());
  return document;
}

quom::Result<void, source::Error> validate(std::string_view text) {
  const auto [root, kind] = QUOM_TRY(xml_root(text));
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
  const Source source = QUOM_TRY(parse(text));
  Document document = Document::new_(Kind::Slides);
  QUOM_TRY(reconcile(document.doc(), source));
  if (source.original) QUOM_TRY(document.set_original(*source.original));
  engine::internal::commit_renewing(document.doc());
  return document;
}

}  // namespace html

quom::Result<Document, document::Error> Document::load(std::string_view bytes) {
  if (!quom::is_valid_utf8(
          quom::BytesView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) {
    return quom::err(document::Error::NotADocument{"the source is not UTF-8"});
  }
  auto loaded = is_deck(bytes) ? html::load(bytes) : xml::load(bytes);
  if (!loaded.ok()) return quom::err(document::Error(std::move(loaded).error()));
  return std::move(loaded).value();
}

quom::Result<std::string, document::Error> Document::save() const {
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
