// The flow source form: a text document as one XML text, written from its paragraphs with a map
// from every character of the markup to the body position it stands for, and read back strictly.
//
//   std::string s = xml::document(doc, std::nullopt);
//   // <document>
//   // <p id="p1a2b-5" style="h1">Title <span bold="true">bold</span></p>
//   // </document>
//   auto written = xml::document_of(*xml::parse(s));   // one Written per <p>
//   xml::Xml x = xml::Xml::of(flow::paragraphs(body));
//   x.slice(6, 10);                                     // "<span bold=\"true\">bold</span>"
//
// Attribute values are canonical: the reader accepts exactly the text the writer writes for a
// value, so a source read, reconciled and written again comes out unchanged.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "engine/flow.h"
#include "engine/source.h"
#include "engine/xml.h"

namespace quom {
class QuomDoc;
}

namespace tessavant::engine::xml {

// The paragraph lines of a written body with, for each character (code point) of `text`, the
// body position (in code points) it stands for; `positions` never decreases. A <p ...> tag stands
// for its paragraph's start, a <span ...> tag for its first character, a text character and each
// character of its escape for its own position, a </span> for the span's last character, and the
// newline-marks span, </p> and the line feed for the paragraph's newline (start + len).
struct Xml {
  std::string text;
  std::vector<uint64_t> positions;

  // The paragraph lines of `paragraphs`, one line each. A paragraph's id is written only when it
  // is a well-formed id that no earlier paragraph carries, so the lines always pass validate_ids.
  static Xml of(std::span<const flow::Paragraph> paragraphs);
  // Appends `piece`, recording `position` once for each of its characters.
  void push(std::string_view piece, uint64_t position);
  // The characters of `text` whose positions lie in [start, end): the markup and text that stand
  // for that body range. Empty when start >= end. Two binary searches, plus a scan of the text up
  // to the end of the result when the text holds characters of more than one byte.
  std::string slice(uint64_t start, uint64_t end) const;
};

// The attribute text of a document's original file name: empty for none, else
// ` original="…"` with "&", "<", ">", the double quote, the apostrophe, carriage return, line feed
// and tab written as references ("&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#13;", "&#10;",
// "&#9;"), so the name reads back unchanged, and an XML control character (or a byte that is not
// UTF-8) as U+FFFD.
std::string original(std::optional<std::string_view> name);

// The source text of a text document: "<document", original(name), ">", a line feed, one line per
// paragraph of the root text "body" (Xml::of), "</document>"; no line feed after it. `original` is
// the document's "original" entry, if it has one. Reads the body once.
std::string document(const quom::QuomDoc& doc, std::optional<std::string_view> original);
// The same from paragraphs already read.
std::string document(std::span<const flow::Paragraph> paragraphs,
                     std::optional<std::string_view> original);

// The source text `document` writes, with where each paragraph's <p> element lies in it: what
// finding an element by its id in the text just written needs, without reading the text back.
struct Lines {
  struct Range {
    size_t start = 0;      // of its "<"
    size_t end = 0;        // just past its "</p>"
    bool with_id = false;  // whether its id is written
  };
  std::string text;
  std::vector<Range> elements;  // one per paragraph, in order

  static Lines of(std::span<const flow::Paragraph> paragraphs,
                  std::optional<std::string_view> original);
  // Makes these lines, written for `before`, those written for `after` (Lines::of with the same
  // original name), writing again only the lines between the longest unchanged first and last
  // ones. Lines not written for `before` become empty. REQUIRES: the ids of `after` are distinct,
  // as flow::read gives them.
  void update(std::span<const flow::Paragraph> before, std::span<const flow::Paragraph> after);
  // The same, given that paragraphs [first, old_end) of the paragraphs these lines were written
  // for became paragraphs [first, new_end) of `after`, the others the same but for their starts:
  // only those lines are written again.
  void update(size_t first, size_t old_end, std::span<const flow::Paragraph> after, size_t new_end);
  // The element of the paragraph (of the `paragraphs` written) whose id is written as `id`: the
  // one element xml::by_id finds in the parsed text, since no other element carries an id. Null
  // when there is none.
  const Range* by_id(std::span<const flow::Paragraph> paragraphs, std::string_view id) const;
};

// One paragraph as read from a source.
struct Written {
  struct Run {
    std::string text;
    flow::Marks marks{};
    friend bool operator==(const Run&, const Run&) = default;
  };
  std::vector<Run> runs{};          // in order; neighbours never have equal marks; none empty
  std::optional<std::string> id{};  // its "id" attribute, as written
  flow::Marks marks{};              // of the newline, from an empty <span .../>
  flow::Block block{};

  friend bool operator==(const Written&, const Written&) = default;
};

// The paragraphs of a parsed flow source, in order; a <document> without <p> gives one empty
// paragraph. Ids are not checked here: a caller that reads a whole source runs validate_ids on
// it. Fails with source::Error::Invalid and the message for the agent that wrote the source.
quom::Result<std::vector<Written>, source::Error> document_of(const Element& root);

// Which paragraphs a read of part of a source read: paragraphs [first, old_end) of those the
// source was written for became paragraphs [first, new_end) of the result.
struct ReadLines {
  size_t first = 0;
  size_t old_end = 0;
  size_t new_end = 0;
};

// The paragraphs of a source that an edit changed in part: paragraphs [first, old_end) of those
// the source was written for (`paragraphs` below) read as `made`; each other one reads as the line
// written for it (written_of).
struct WrittenPart {
  std::vector<Written> made{};
  size_t first = 0;
  size_t old_end = 0;
};

// What document_of reads from the line written for `p` in a body whose ids are distinct (as
// flow::read gives them), when its marks read back as they are (see document_of_changed).
Written written_of(const flow::Paragraph& p);
// The whole list that `part` stands for, for the paragraphs it was read against.
std::vector<Written> whole_written(const WrittenPart& part,
                                   std::span<const flow::Paragraph> paragraphs);

// document_of(parse(text)) for `text`, the source `lines` (written for `paragraphs`) became by
// edits that changed only its bytes from `from` on, up to the last `unchanged_tail` bytes, which
// now read `changed`: only the lines holding the change are read, the others taken from the
// paragraphs they were written for, as the part of the result that differs. None wherever that
// cannot be sure to give the same as the whole read, which the caller then makes (for its exact
// error or result): a change touching the <document> lines, a changed part that is not a run of
// whole paragraph elements or whose ids clash, an empty result, a kept paragraph whose marks do
// not read back as they are (a size of 0, a link that is not plain UTF-8 text).
std::optional<WrittenPart> document_of_changed(std::span<const flow::Paragraph> paragraphs,
                                               const Lines& lines, std::string_view changed,
                                               size_t from, size_t unchanged_tail);

// What document_of(parse(text)) gives for a source `text` that a writer is making, built as it
// writes it, so that a reader of another format need not have the text read again: each <p> of
// the <document> in source order, with its attributes, and each <span> of a paragraph with its
// attributes and text, every value as the writer hands it to the escape (escape::kXmlAttribute,
// escape::kXmlText), which reads back as xml_characters of it. None from take() where the text
// would not read so (an element that document_of or the load's bound on elements refuses): the
// caller then reads the text, for its exact error.
//
//   ParagraphsOf read;
//   const size_t p = read.paragraph({{"style", "h1"}});   // <p style="h1">
//   read.span(p, {{"bold", "true"}}, "Title");              // <span bold="true">Title</span>
//   std::optional<std::vector<Written>> paragraphs = std::move(read).take();
class ParagraphsOf {
 public:
  using Attributes = std::span<const std::pair<std::string_view, std::string_view>>;

  ParagraphsOf();
  ~ParagraphsOf();
  ParagraphsOf(ParagraphsOf&&) noexcept;
  ParagraphsOf& operator=(ParagraphsOf&&) noexcept;

  // A <p> with `attributes`; its index for span().
  size_t paragraph(Attributes attributes);
  void span(size_t paragraph, Attributes attributes, std::string_view text);
  std::optional<std::vector<Written>> take() &&;

 private:
  struct Memo;
  std::unique_ptr<Memo> memo_;
  std::vector<Written> out_;
  uint64_t elements_ = 1;  // the <document>
  bool failed_ = false;
};

// The marks and block that a <p> (block keys) or <span> (mark keys) element's attributes give,
// checked against `allowed` and for canonical form: each attribute except "id" must be exactly
// the text the writer writes for the value it reads as.
quom::Result<std::pair<flow::Marks, flow::Block>, source::Error> styles(
    const Element& element, std::span<const std::string_view> allowed);
inline quom::Result<std::pair<flow::Marks, flow::Block>, source::Error> styles(
    const Element& element, std::initializer_list<std::string_view> allowed) {
  return styles(element, std::span<const std::string_view>(allowed.begin(), allowed.size()));
}

// The XML control character that a <char code="hex"/> element stands for.
quom::Result<char32_t, source::Error> character(const Element& element);

}  // namespace tessavant::engine::xml
