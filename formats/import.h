// Import: an Office, OpenDocument or CSV file on disk turned into a new native document and the
// warnings that name what the native model cannot hold. The file is only ever read.
//
//   extension("Report.DOCX");                  // "docx"
//   kind("docx");                              // Kind::Doc
//   auto imported = QUOM_TRY(import("/home/a/Report.docx"));
//   if (!imported.warnings.empty()) ...        // the host refuses with them as reasons
//
// Every ZIP-based file is read whole (at most 50 MB), opened, bounded by the expanded size its
// entries declare (200 MB) before anything is inflated, handed to its format's reader and then
// checked for metadata the native model cannot keep. CSV goes straight to its own reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "base/result.h"
#include "engine/document.h"
#include "engine/flow_xml.h"
#include "engine/kind.h"
#include "formats/error.h"
#include "formats/package.h"
#include "formats/read.h"

namespace tessavant::formats {

using engine::Document;
using engine::Kind;

// A successful import: the new document and its warnings, the reader's own first and the
// metadata warning last.
struct Imported {
  std::vector<std::string> warnings;
  Document document;
};

// Told the bytes of an import's native file (its text and the line feed that ends it) as soon as
// the import knows them, before the document is finished, so that a caller saving the new document
// at once can start writing them meanwhile. The bytes stay alive and unchanged from `start` until
// `finish`; an import that calls `start` calls `finish` before it returns, whatever it returns.
// When the import succeeds, the document's first save writes exactly those bytes, provided
// nothing but its original name (as the host names it after the file) has changed since.
class FirstSave {
 public:
  virtual ~FirstSave() = default;
  virtual void start(std::string_view bytes) = 0;
  virtual void finish() = 0;
};

// The bound of the whole-file read, and of what the entries of a package may declare in total.
inline constexpr uint64_t kMaxFileBytes = 50 * 1024 * 1024;
inline constexpr uint64_t kMaxExpandedBytes = 200 * 1024 * 1024;

inline constexpr std::string_view kMetadataWarning = "document metadata outside the native model";

// The ASCII lower-cased text after the last "." of the path's last component; "" for a name
// without a dot, whose only dot is its first character or that ends in ".", for a path ending in
// "..", and for a name that is not UTF-8.
std::string extension(std::string_view path);

// The kind a file of the lower-case `extension` imports as ("docx", "odt" text documents;
// "xlsx", "ods", "csv" workbooks; "pptx", "odp" decks), else the kind of a native extension
// ("vdoc", "vslides", "vsheet" in any ASCII case), else none.
std::optional<Kind> kind(std::string_view extension);

// One row of the dispatch table: the reader of the ZIP-based files with `extension`. It gets the
// path `import` was given, the opened, bounded package and the FirstSave to tell, if any.
using Reader = quom::Result<Imported, Error> (*)(std::string_view path, const Package& package,
                                                 FirstSave* first_save);
struct Row {
  std::string_view extension;
  Reader reader;
};

// The readers of "odt", "odp", "ods", "docx", "pptx" and "xlsx".
std::span<const Row> readers();

// Imports the file at `path`: "csv" by the CSV reader, every other extension as a package
// dispatched through `rows`. An extension without a row fails with "unsupported import .{}" once
// the file has opened as a package; a refusal carries an UnsupportedOfficeImport. A workbook's
// reader tells `first_save`, when given, the native file's bytes.
quom::Result<Imported, Error> import(std::string_view path, std::span<const Row> rows,
                                     FirstSave* first_save = nullptr);
inline quom::Result<Imported, Error> import(std::string_view path,
                                            FirstSave* first_save = nullptr) {
  return import(path, readers(), first_save);
}

// The file's bytes, refusing a file longer than kMaxFileBytes with "Office file is larger than
// 50 MB" without reading more than one byte past the bound. Errors are the system's.
quom::Result<quom::Bytes, Error> read_file(std::string_view path);

// Adds `declared` to `total`: "package is too large" when the sum overflows 64 bits, "Office
// package expands beyond 200 MB" when it exceeds kMaxExpandedBytes.
quom::Result<void, Error> add_declared(uint64_t& total, uint64_t declared);

// Whether "docProps/core.xml", "docProps/custom.xml" or "meta.xml" holds a metadata element
// (title, subject, creator, keyword(s), category, language, property, identifier, description,
// user-defined, contentStatus, lastModifiedBy, initial-creator) with text other than white space.
// Missing, unreadable and malformed parts hold none.
bool has_metadata(const Package& package);

// The workbook reader of CSV text: one sheet whose cells hold the fields as typed.
quom::Result<Imported, Error> csv(std::string_view text);

// The engine's commit of everything written so far, with the next transaction opened at once.
void commit(const Document& document);

namespace read {

// For each name, in list order, "{name} content was not imported; the original file is
// unchanged." when an element of that local name lies in the subtree of `node` (itself included).
std::vector<std::string> warnings(pugi::xml_node node, std::span<const std::string_view> names);

// The same warnings gathered by a walk a reader makes anyway: each element's local name goes to
// see(), and warnings() gives them for the names seen. It takes the first 64 names.
class SeenNames {
 public:
  explicit SeenNames(std::span<const std::string_view> names)
      : names_(names.first(std::min<size_t>(names.size(), 64))),
        all_(names_.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << names_.size()) - 1) {}

  // Called for every element of a part, so a name that is none of them costs a few compares.
  void see(std::string_view local) {
    if (local.empty() || all_seen()) return;
    for (size_t i = 0; i < names_.size(); ++i) {
      const std::string_view name = names_[i];
      if (name.size() == local.size() && name.front() == local.front() && !(seen_ >> i & 1) &&
          name == local) {
        seen_ |= uint64_t{1} << i;
      }
    }
  }
  bool all_seen() const { return seen_ == all_; }
  std::vector<std::string> warnings() const;

 private:
  std::span<const std::string_view> names_;
  uint64_t all_;
  uint64_t seen_ = 0;  // bit i: names_[i] seen
};

// A reader's native source before it is loaded, with its warnings, and for a text document the
// paragraphs the source reads as (xml::ParagraphsOf), when they were built beside it.
struct Translated {
  std::string source;
  std::vector<std::string> warnings;
  std::optional<std::vector<engine::xml::Written>> paragraphs = {};
};

// The largest native source an import makes: a native file is at most 50 MB, and the host opens
// again only what it can read back.
inline constexpr size_t kMaxSourceBytes = 50 * 1024 * 1024;
inline constexpr std::string_view kSourceTooLarge = "the native file would be larger than 50 MB";

// The refusal of a source the native model cannot hold: an UnsupportedOfficeImport whose one
// reason is "content outside the native model: {why}". Readers refuse so on reaching a bound of
// the engine's loader (engine/bounds.h) early, as the loader itself would.
Error outside_native_model(std::string_view why);

// How every deck source the readers write begins.
inline constexpr std::string_view kDeckHead = "<!doctype html>\n<html>\n<head>\n</head>\n<body>\n";

// The new document that `source` describes, with `warnings`: a deck when the source begins with
// kDeckHead, else a text document of the flow source (Document::load_for_saving, since the host
// saves an import at once). A source the engine refuses, or one longer than kMaxSourceBytes (with
// kSourceTooLarge), gives outside_native_model of the message.
quom::Result<Imported, Error> loaded(std::string_view source, std::vector<std::string> warnings);
// The same for a text document whose source's `paragraphs` were built beside it: they are loaded
// without reading the source, which is read only where they fail (for the exact error).
quom::Result<Imported, Error> loaded(std::string_view source,
                                     std::optional<std::vector<engine::xml::Written>> paragraphs,
                                     std::vector<std::string> warnings);

// What a reader gives when it measures the source instead of writing it: the source's exact
// size, the warnings and the paragraphs, as writing it would give them.
struct Measured {
  size_t size = 0;
  std::vector<std::string> warnings;
  std::optional<std::vector<engine::xml::Written>> paragraphs = {};
};
// The same as loaded of the source, for a reader that writes the source only where it is read:
// `source()` writes it (with the reader's errors), asked for only where the paragraphs are none
// or fail to load.
quom::Result<Imported, Error> loaded(Measured measured,
                                     quom::FunctionRef<quom::Result<std::string, Error>()> source);

}  // namespace read

}  // namespace tessavant::formats
