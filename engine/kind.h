// The kind of an office document: a text document, a deck or a workbook.
//
//   std::optional<Kind> k = Kind::from_extension("VSheet");   // Kind::Sheet
//   k->name();                                                // "sheet"
//   k->extension();                                           // "vsheet"
//   switch (*k) { case Kind::Doc: ... }
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessavant::engine {

class Kind {
 public:
  // The values are the kind's byte: Doc 0, Slides 1, Sheet 2.
  enum Value : uint8_t { Doc = 0, Slides = 1, Sheet = 2 };

  constexpr Kind(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // The kind whose native file has `extension` (without its dot): "vdoc", "vslides" or "vsheet",
  // with ASCII letters in either case and no other folding; none for anything else.
  static std::optional<Kind> from_extension(std::string_view extension);

  // "doc", "slides" or "sheet": stored in the document and shown to clients.
  constexpr std::string_view name() const {
    switch (value_) {
      case Doc:
        return "doc";
      case Slides:
        return "slides";
      case Sheet:
        break;
    }
    return "sheet";
  }

  // The extension of the kind's native files, without its dot: "vdoc", "vslides" or "vsheet".
  constexpr std::string_view extension() const {
    switch (value_) {
      case Doc:
        return "vdoc";
      case Slides:
        return "vslides";
      case Sheet:
        break;
    }
    return "vsheet";
  }

 private:
  Value value_;
};

}  // namespace tessavant::engine
