// An office document: one replicated document and its kind, laid out in named root containers
// that are the same for every replica and every part of the system.
//
//   Document d = Document::new_(Kind::Doc);   // committed first content, open transaction
//   d.body().to_string();                     // "\n"
//   QUOM_TRY(d.set_original("Report.docx"));
//   d.original();                             // "Report.docx"
//   std::string bytes = QUOM_TRY(d.save());   // the native file: source text and one "\n"
//   Document again = QUOM_TRY(Document::load(bytes));
//
// Root containers (a root exists in every document, so a document of one kind leaves the other
// kinds' roots empty):
//   "document"  Map          "kind" String (the kind's name), "format" I64 2, and "original"
//                            String only while the document remembers the Office file it came from
//   "body"      Text         Doc: the flowing text, each paragraph ending with "\n" (flow.h)
//   "head"      Text         Slides: the inner content of the deck's head (deck.h)
//   "slides"    MovableList  Slides: one Map per slide, in display order (deck.h)
//   "sheets"    MovableList  Sheet: one Map per sheet, in order (sheet.h)
// "kind" and "format" are written once at creation and never read back: the kind a Document holds
// is the one fixed when it was created or loaded.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "engine/kind.h"
#include "engine/source.h"
#include "quom-common/error.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom/quom.h"

namespace tessavant::engine {

namespace flow {
struct Body;
}
namespace xml {
struct Written;
}

namespace internal {
struct KeptReading;
}

namespace document {

struct Error {
  struct NotADocument {
    std::string what;
    friend bool operator==(const NotADocument&, const NotADocument&) = default;
  };
  struct Source {
    source::Error error;
    friend bool operator==(const Source&, const Source&) = default;
  };
  struct Quom {
    quom::QuomError error;
    friend bool operator==(const Quom&, const Quom&) = default;
  };

  std::variant<NotADocument, Source, Quom> value;

  Error(NotADocument e) : value(std::move(e)) {}
  Error(Source e) : value(std::move(e)) {}
  Error(Quom e) : value(std::move(e)) {}
  Error(source::Error e) : value(Source{std::move(e)}) {}
  Error(quom::QuomError e) : value(Quom{std::move(e)}) {}

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const Error&, const Error&) = default;
};

// "not a Tessavant document: {what}"; the inner error's own text for Source and Quom.
std::string to_string(const Error& e);
// The variant's name with its payload in parentheses: NotADocument("x"), Source(Find { ... }).
std::string debug_string(const Error& e);
inline std::ostream& operator<<(std::ostream& os, const Error& e) {
  return os << to_string(e);
}

}  // namespace document

class Document {
 public:
  // A new document of `kind` with its first content, all of it one committed change: "kind" and
  // "format" in "document", and a Doc's body "\n", a deck's one Title slide or a workbook's one
  // sheet "Sheet1". Auto-commit is on and a transaction is open; the text style rules are
  // flow::text_styles() whatever the kind. A fresh random peer. Never fails.
  static Document new_(Kind kind);

  // A new document from the bytes of a native file. Bytes that are not UTF-8 fail with
  // NotADocument "the source is not UTF-8". A text that begins, after leading Unicode white
  // space, with "<!doctype html" or "<html" (ASCII case folded) is read as a deck; any other text
  // goes to xml::load (native_file.h). The readers get the whole text. A refusal of a reader, a
  // reconcile, a bound (bounds.h) or the engine comes back as Source and the half-built document
  // is dropped. The
  // content is committed and a new transaction is open, with the source's original file name kept.
  static quom::Result<Document, document::Error> load(std::string_view bytes);
  // As load, for a document whose native file is written next, as an import's is: the first
  // save of a text document writes its source from what the load read instead of reading the
  // body back, when nothing but its original name has changed since.
  static quom::Result<Document, document::Error> load_for_saving(std::string_view bytes);
  // As load_for_saving of a text document's source whose paragraphs were read already (as
  // xml::ParagraphsOf builds them): the same document, the same bounds and errors.
  static quom::Result<Document, document::Error> load_for_saving(
      std::span<const xml::Written> paragraphs);

  // Keeps `source`, the document's source text (source::of) as it stands with the original name
  // `original`, made from what an import wrote, for the first save: that save writes it when
  // nothing but the original name has changed since and the name is `original`.
  void keep_source(std::string source, std::string original);

  // The bytes of the document's native file: its source text (source::of in source_edit.h) and
  // one "\n". The text is first read back with the strict reader of its kind; when that refuses
  // it, its error comes back as Source and no text is returned. Only reads.
  quom::Result<std::string, document::Error> save() const;
  // Whether save() would write the source kept by keep_source, as it was given: nothing but the
  // original name has changed since, the name is the kept one again, and no save took it yet.
  bool saves_kept_source() const;

  // `doc` as a document of `kind`, as it is (the loaders fill a document and then wrap it).
  Document(quom::QuomDoc doc, Kind kind) : doc_(std::move(doc)), kind_(kind) {}

  Kind kind() const { return kind_; }
  // The shared handle: copies of a Document reach one document.
  const quom::QuomDoc& doc() const { return doc_; }

  // The root text "body".
  quom::api::QuomText body() const;
  // The root movable list "slides".
  quom::api::QuomMovableList slides() const;

  // The "original" entry of "document" when it holds a string; none when absent or anything else.
  std::optional<std::string> original() const;
  // Sets "original" to the name, or deletes it for none, then commits with immediate renewal.
  // On the engine's refusal nothing is committed and its error is returned.
  quom::Result<void, quom::QuomError> set_original(std::optional<std::string_view> original) const;

 private:
  quom::QuomDoc doc_;
  Kind kind_;
  // Keeps the paragraphs of `reading`, if any, for the first save.
  void keep_reading(flow::Body* reading);
  // Whether a kept reading is there for the next save, and still the document's content.
  bool reading_current() const;

  // Set by load_for_saving for a text document; shared by the copies, as the document is.
  std::shared_ptr<internal::KeptReading> reading_;
};

}  // namespace tessavant::engine
