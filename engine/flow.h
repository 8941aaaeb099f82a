// The flow text model: a text document's body ("\n"-separated paragraphs in one rich text) read
// as paragraphs with their character formatting, paragraph formatting and ids.
//
//   doc.config_text_style(flow::text_styles());
//   QUOM_TRY(body.insert(0, "Title\nText", PosType::kUnicode));
//   QUOM_TRY(body.mark(5, 6, "style", "h1"));
//   std::vector<flow::Paragraph> ps = flow::paragraphs(body);
//   ps[0].block.style;   // Style::kH1
//   ps[1].id;            // "p1a2b-9" (peer 0x1a2b): the id of its last character, "t"
//
// Character formatting is stored as style marks on the characters; paragraph formatting and a
// source's paragraph id ("pid") as style marks on the paragraph's newline. Thirteen keys form the
// whole vocabulary (see text_styles); values of another kind than a key's own read as absent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/geometry.h"
#include "quom-common/id.h"
#include "quom-common/value.h"
#include "quom-internal/container/richtext/style_config.h"

namespace quom {
class TextHandler;
}

namespace tessavant::engine::flow {

enum class Family : uint8_t { kSans, kSerif, kMono };
enum class Style : uint8_t { kBody, kTitle, kH1, kH2, kH3 };
enum class List : uint8_t { kNone, kBullet, kNumber };
enum class Align : uint8_t { kStart, kCenter, kEnd, kJustify };

// One character mark to set or to clear. A false flag or an absent option clears the mark.
struct Mark {
  struct Bold {
    bool on = false;
    friend bool operator==(const Bold&, const Bold&) = default;
  };
  struct Italic {
    bool on = false;
    friend bool operator==(const Italic&, const Italic&) = default;
  };
  struct Underline {
    bool on = false;
    friend bool operator==(const Underline&, const Underline&) = default;
  };
  struct Strike {
    bool on = false;
    friend bool operator==(const Strike&, const Strike&) = default;
  };
  struct Link {
    std::optional<std::string> target;
    friend bool operator==(const Link&, const Link&) = default;
  };
  struct Color {
    std::optional<geometry::Color> color;
    friend bool operator==(const Color&, const Color&) = default;
  };
  struct Family {
    std::optional<flow::Family> family;
    friend bool operator==(const Family&, const Family&) = default;
  };
  struct Size {
    std::optional<uint16_t> points;
    friend bool operator==(const Size&, const Size&) = default;
  };
  // The eight kinds in their fixed order, the order in which every list of marks is written.
  using Kind = std::variant<Bold, Italic, Underline, Strike, Link, Color, Family, Size>;

  template <class K>
  requires std::is_constructible_v<Kind, K> Mark(K k) : kind(std::move(k)) {}

  // "bold", "italic", "underline", "strike", "link", "color", "family" or "size".
  std::string_view key() const;
  // The value to store, or none for a clearing mark: Bool true for a set flag, the String of the
  // link, of the colour's text form or of the family name ("sans", "serif", "mono"), I64 of the
  // size.
  std::optional<quom::QuomValue> value() const;

  friend bool operator==(const Mark&, const Mark&) = default;

  Kind kind;
};

// The character formatting of a run of text.
struct Marks {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  std::optional<std::string> link{};
  std::optional<geometry::Color> color{};
  std::optional<Family> family{};
  std::optional<uint16_t> size{};

  // All eight as marks, in the order of Mark::Kind; default fields give clearing marks.
  std::array<Mark, 8> all() const;

  friend bool operator==(const Marks&, const Marks&) = default;
};

// The formatting of a paragraph, read from its newline.
struct Block {
  Style style = Style::kBody;
  List list = List::kNone;
  uint8_t indent = 0;  // 0 to 8; 0 means no indent
  Align align = Align::kStart;

  // ("style", …), ("list", …), ("indent", …), ("align", …) in this order, each value none for the
  // default (body text, no list, indent 0, start) and otherwise its String or, for the indent,
  // I64.
  std::array<std::pair<std::string_view, std::optional<quom::QuomValue>>, 4> values() const;

  friend bool operator==(const Block&, const Block&) = default;
};

// A half-open range of UTF-8 byte offsets.
struct ByteRange {
  size_t start = 0;
  size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct Span {
  Marks marks{};
  ByteRange range{};  // into the paragraph's text
  friend bool operator==(const Span&, const Span&) = default;
};

struct Paragraph {
  std::string id{};
  std::string text{};  // without the terminating newline
  // Cover `text` in order without gaps; neighbours never have equal marks; none when empty.
  std::vector<Span> spans{};
  Marks marks{};  // of the terminating newline
  Block block{};  // of the terminating newline
  // Body position of the first character and length of `text`, in Unicode code points; the
  // newline, when there is one, is at start + len.
  uint64_t start = 0;
  uint64_t len = 0;

  friend bool operator==(const Paragraph&, const Paragraph&) = default;
};

// The style rules of every office document: "bold", "italic", "underline", "strike", "color",
// "family", "size" expand after; "link", "style", "list", "indent", "align", "pid" expand
// neither way. No default rule, so marking any other key fails with StyleConfigMissing. Rules
// are settings, not content: a document made by importing a snapshot installs them itself.
quom::StyleConfigMap text_styles();

// The formatting of a run given its attribute map (null: no attributes, all defaults). Null values
// and values of another kind than the key's own count as absent; a "size" outside 0..65535 is
// absent, an "indent" is clamped to 0..8, numbers given as Double are truncated toward zero.
std::pair<Marks, Block> read_attributes(const quom::QuomMap* attributes);
inline std::pair<Marks, Block> read_attributes(const std::optional<quom::QuomMap>& attributes) {
  return read_attributes(attributes ? &*attributes : nullptr);
}

// The id of the paragraph whose newline (or last character) is at Unicode `position` of `text`:
// "p", the character's peer and counter in lower-case hexadecimal joined by "-"; "empty" when
// there is no character there (an empty text, a position at or past the end, a detached text).
// Stable for as long as that character exists.
std::string paragraph_id(const quom::TextHandler& text, uint64_t position);
// The id text of the character whose id is `character`, as paragraph_id gives it.
std::string paragraph_id(const quom::ID& character);

// The body as paragraphs in order: always at least one (an empty body gives one empty paragraph
// "empty"); a final newline ends the last paragraph, it does not start an empty one. A paragraph's
// id is its newline's "pid" when that is a well-formed source id that no earlier paragraph has and
// that is no other paragraph's derived id, else paragraph_id of its newline (or of the body's last
// character for a last paragraph without one); so ids never repeat. Cost: one read of the text
// and at most one cursor lookup per paragraph, linear in the body.
std::vector<Paragraph> paragraphs(const quom::TextHandler& text);

// The body as `paragraphs` reads it, with what a later read of only the part an edit changed
// needs: the source ids the newlines carry and which paragraphs are known by their derived id.
struct Body {
  std::vector<Paragraph> paragraphs{};
  std::vector<std::string> pids{};  // per paragraph: its newline's well-formed "pid", or empty
  std::vector<bool> derived{};      // per paragraph: whether its id is paragraph_id's
  bool open_end = false;            // the last paragraph has no newline

  friend bool operator==(const Body&, const Body&) = default;
};
Body read(const quom::TextHandler& text);

// What read gives for a body that holds `paragraphs` one after another, each ended by a newline
// (their texts, spans, marks, blocks, starts and lengths as read gives them; ids not given yet),
// where newline i carries the "pid" `pids[i]` (empty: none, or not a valid id) and has the derived
// id `derived[i]` (paragraph_id of it): for a body whose making told all of this, without reading
// it. REQUIRES: one pid and one derived id per paragraph.
Body read_of(std::vector<Paragraph> paragraphs, std::vector<std::string> pids,
             std::span<const std::string> derived);

// The body `before` became after edits that changed the characters of its positions [from, to)
// only (a deletion or replacement inside the range, an insertion at a position in [from, to]),
// the text's length changing by `shift`: what `read` would give, with only the paragraphs
// touching the range read again (one slice of the text) and the ids of the others taken over.
// A source id of the derived form that is not its own paragraph's derived id costs a cursor
// lookup per paragraph, as in a whole read. Edits of marks alone (shift 0) may be read again so.
// REQUIRES: `before` is the read of `text` before those edits, and from <= to.
Body reread(const quom::TextHandler& text, const Body& before, uint64_t from, uint64_t to,
            int64_t shift);
// The same, taking the paragraphs kept from `before` rather than copying them.
Body reread(const quom::TextHandler& text, Body&& before, uint64_t from, uint64_t to,
            int64_t shift);

// The part of a body that a reread read again: paragraphs [first, first + body.paragraphs.size())
// of the body as it reads now took the place of paragraphs [first, old_end) of the read before;
// the others are as they were, those past the part moved by `shift`. `body.open_end` tells of the
// whole body's last paragraph.
struct Part {
  size_t first = 0;
  size_t old_end = 0;
  int64_t shift = 0;
  Body body{};
};

// What reread gives, as only the part it reads again, so that nothing of the rest is copied: none
// where reread would read the whole text, where a source id of the derived form is not its own
// paragraph's derived id, or where a paragraph after the part has a source id that the part or
// what it replaced has (its id could change); the caller then rereads. REQUIRES: as reread.
std::optional<Part> reread_part(const quom::TextHandler& text, const Body& before, uint64_t from,
                                uint64_t to, int64_t shift);
// `before` with `part` in its place: the read reread gives.
Body splice(Body before, Part part);

}  // namespace tessavant::engine::flow
