// The flow source form's writer (paragraph lines with their position map) and its strict reader.
//
// Written layout:
//   <document{original}>\n
//   <p id="{id}"{style, list, indent, align}>{span}*{<span {marks}/>}?</p>\n   (one per paragraph)
//   </document>
// where a span is its escaped text when it has no marks, else
// <span{bold, italic, underline, strike, link, color, family, size}>{escaped text}</span>.
#include "engine/flow_xml.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "engine/bounds.h"
#include "engine/roots.h"
#include "engine/text_escape.h"
#include "engine/xml_chars.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/quom/quom_doc.h"

namespace tessavant::engine::xml {
namespace {
namespace flow_xml_local {

constexpr std::string_view kParagraphNames[] = {"id", "style", "list", "indent", "align"};
constexpr std::string_view kSpanNames[] = {"bold", "italic", "underline", "strike",
                                           "link", "color",  "family",    "size"};

bool is_lead(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

uint64_t code_points(std::string_view utf8) {
  return std::count_if(utf8.begin(), utf8.end(), is_lead);
}

// The byte offset in `text` of character `index`, scanning from `byte`, the offset of character
// `at`; the text's size when there is no such character. Whole blocks are counted first, which
// the compiler vectorises.
size_t byte_of(std::string_view text, size_t byte, size_t at, size_t index) {
  constexpr size_t kBlock = 64;
  while (text.size() - byte >= kBlock) {
    size_t n = 0;
    for (size_t k = 0; k < kBlock; ++k) n += is_lead(text[byte + k]);
    if (at + n > index) break;
    at += n;
    byte += kBlock;
  }
  for (; byte < text.size(); ++byte) {
    if (!is_lead(text[byte])) continue;
    if (at == index) return byte;
    ++at;
  }
  return text.size();
}

// Collects the written text, and the position of each character when `map` is set.
struct Sink {
  Xml& out;
  bool map;

  void push(std::string_view piece, uint64_t position) {
    if (map) {
      out.push(piece, position);
    } else {
      out.text.append(piece);
    }
  }
};

std::string mark_attributes(const flow::Marks& marks) {
  std::array<ValuePair, 8> values;
  const std::array<flow::Mark, 8> all = marks.all();
  for (size_t i = 0; i < all.size(); ++i) {
    values[i] = {all[i].key(), all[i].value()};
    // Size 0 is a value the model holds but the reader refuses, so it is written as no size:
    // a source the reader refuses could never be saved.
    if (const auto* size = std::get_if<flow::Mark::Size>(&all[i].kind); size && size->points == 0) {
      values[i].second.reset();
    }
  }
  return attributes(values);
}

// Text of one span, each character with its own position.
void push_text(Sink& sink, std::string_view text, uint64_t position) {
  if (!sink.map) {
    append_escaped(sink.out.text, text, false);
    return;
  }
  std::string escaped;
  size_t i = 0;
  while (i < text.size()) {
    const size_t at = i;
    // Runs of plain ASCII go in whole: each byte is one character at one more position.
    while (i < text.size()) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b >= 0x80 || b < 0x20 || b == '&' || b == '<' || b == '>') break;
      ++i;
    }
    if (i > at) {
      sink.out.text.append(text.substr(at, i - at));
      std::vector<uint64_t>& positions = sink.out.positions;
      const size_t old = positions.size();
      positions.resize(old + (i - at));
      for (size_t k = old; k < positions.size(); ++k) positions[k] = position++;
      continue;
    }
    xml_chars::next_char(text, i);
    escaped.clear();
    append_escaped(escaped, text.substr(at, i - at), false);
    sink.push(escaped, position++);
  }
}

// The attribute texts of the last few distinct marks written: a document repeats a handful of
// mark sets over thousands of spans, and each text costs eight values to build.
class MarkTexts {
 public:
  const std::string& of(const flow::Marks& marks) {
    for (const auto& [known, text] : known_) {
      if (known == marks) return text;
    }
    if (known_.size() == kKept) known_.erase(known_.begin());
    known_.emplace_back(marks, mark_attributes(marks));
    return known_.back().second;
  }

 private:
  static constexpr size_t kKept = 8;
  std::vector<std::pair<flow::Marks, std::string>> known_;
};

void write_paragraph(Sink& sink, const flow::Paragraph& p, bool with_id, MarkTexts& marks) {
  std::string tag = "<p";
  if (with_id) {
    const ValuePair id[] = {{"id", quom::QuomValue(p.id)}};
    tag += attributes(id);
  }
  tag += attributes(p.block.values());
  tag += '>';
  sink.push(tag, p.start);
  uint64_t position = p.start;
  for (const flow::Span& span : p.spans) {
    const std::string_view text =
        std::string_view(p.text).substr(span.range.start, span.range.end - span.range.start);
    const uint64_t n = code_points(text);
    if (span.marks == flow::Marks{}) {
      push_text(sink, text, position);
    } else {
      sink.push("<span" + marks.of(span.marks) + ">", position);
      push_text(sink, text, position);
      sink.push("</span>", n == 0 ? position : position + n - 1);
    }
    position += n;
  }
  const uint64_t newline = p.start + p.len;
  if (!(p.marks == flow::Marks{})) sink.push("<span" + marks.of(p.marks) + "/>", newline);
  sink.push("</p>\n", newline);
}

// Writes the paragraph lines; with `elements`, also where each <p> element lies in the text.
void write_paragraphs(Sink& sink, std::span<const flow::Paragraph> paragraphs,
                      std::vector<Lines::Range>* elements = nullptr) {
  std::unordered_set<std::string_view> ids;
  ids.reserve(paragraphs.size());
  MarkTexts marks;
  if (elements != nullptr) elements->reserve(paragraphs.size());
  for (const flow::Paragraph& p : paragraphs) {
    const bool with_id = source::is_valid_id(p.id) && ids.insert(p.id).second;
    const size_t start = sink.out.text.size();
    write_paragraph(sink, p, with_id, marks);
    // The element ends before the line feed.
    if (elements != nullptr) elements->push_back({start, sink.out.text.size() - 1, with_id});
  }
}

std::string whole_document(std::span<const flow::Paragraph> paragraphs,
                           std::optional<std::string_view> name,
                           std::vector<Lines::Range>* elements = nullptr) {
  Xml body;
  body.text = "<document" + original(name) + ">\n";
  Sink sink{body, false};
  write_paragraphs(sink, paragraphs, elements);
  body.text += "</document>";
  return std::move(body.text);
}

quom::Err<source::Error> invalid(std::string message) {
  return quom::err(source::Error::invalid(std::move(message)));
}

bool is_white(std::string_view s) {
  return s.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// A decimal integer with an optional sign that fits in 64 bits, as I64; otherwise Null.
quom::QuomValue integer_value(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a "-" but no "+"; one sign at most.
  if (!digits.empty() && digits[0] == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits[0] == '-') return quom::QuomValue();
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return quom::QuomValue();
  return quom::QuomValue(v);
}

quom::QuomValue attribute_value(std::string_view key, std::string_view text) {
  if (key == "bold" || key == "italic" || key == "underline" || key == "strike") {
    return quom::QuomValue(text == "true");
  }
  if (key == "size" || key == "indent") return integer_value(text);
  return quom::QuomValue(text);
}

// Adds `text` with `marks` to the paragraph's runs, joining it to the last run of equal marks.
quom::Result<void, source::Error> add_run(Written& w, const Element& p, std::string_view text,
                                          const flow::Marks& marks) {
  if (text.find('\n') != std::string_view::npos) {
    return invalid(fmt::format(
        "line {}: a paragraph is one line; start another <p> for a new paragraph", p.line));
  }
  if (text.empty()) return {};
  if (!w.runs.empty() && w.runs.back().marks == marks) {
    w.runs.back().text += text;
  } else {
    w.runs.push_back(Written::Run{std::string(text), marks});
  }
  return {};
}

quom::Result<void, source::Error> add_character(Written& w, const Element& p, const Element& c,
                                                const flow::Marks& marks) {
  const char32_t ch = QUOM_TRY(character(c));
  std::string text;
  xml_chars::append_utf8(text, ch);
  return add_run(w, p, text, marks);
}

}  // namespace flow_xml_local
}  // namespace

// Outside the unnamed namespace: ParagraphsOf holds one.
namespace flow_xml_memo {

// What `styles` gave for the attributes other than "id" of the elements read so far: a source
// repeats a handful of attribute sets over thousands of paragraphs and spans, and each read
// builds a map of values and the written form to compare with. The result depends on the name
// and those attributes only; the names allowed are checked for each element again.
class StyleMemo {
 public:
  quom::Result<std::pair<flow::Marks, flow::Block>, source::Error> styles_of(
      const Element& e, std::span<const std::string_view> allowed) {
    // Names and values hold no U+0000, so it separates them.
    key_ = e.name;
    for (const auto& [name, value] : e.attributes) {
      if (name == "id") continue;
      key_ += '\0';
      key_ += name;
      key_ += '\0';
      key_ += value;
    }
    if (const auto it = known_.find(key_); it != known_.end()) {
      QUOM_TRY(e.only_attributes(allowed));
      return it->second;
    }
    std::pair<flow::Marks, flow::Block> read = QUOM_TRY(styles(e, allowed));
    known_.emplace(key_, read);
    return read;
  }

 private:
  std::string key_;
  std::unordered_map<std::string, std::pair<flow::Marks, flow::Block>> known_;
};

}  // namespace flow_xml_memo

namespace {
namespace flow_xml_local {

using flow_xml_memo::StyleMemo;

quom::Result<Written, source::Error> read_paragraph(const Element& p, StyleMemo& memo) {
  Written w;
  w.block = QUOM_TRY(memo.styles_of(p, kParagraphNames)).second;
  if (std::optional<std::string_view> id = p.attribute("id")) w.id = std::string(*id);
  for (const Node& child : p.children) {
    if (const std::string* text = child.text()) {
      QUOM_TRY(add_run(w, p, *text, flow::Marks{}));
      continue;
    }
    const Element& e = *child.element();
    if (e.name == "char") {
      QUOM_TRY(add_character(w, p, e, flow::Marks{}));
    } else if (e.name == "span") {
      const flow::Marks marks = QUOM_TRY(memo.styles_of(e, kSpanNames)).first;
      if (e.children.empty()) w.marks = marks;
      for (const Node& inner : e.children) {
        if (const std::string* text = inner.text()) {
          QUOM_TRY(add_run(w, p, *text, marks));
        } else if (const Element& c = *inner.element(); c.name == "char") {
          QUOM_TRY(add_character(w, p, c, marks));
        } else {
          return invalid(
              fmt::format("line {}: <span> holds text only, not <{}>; give one span all its marks",
                          c.line, c.name));
        }
      }
    } else {
      return invalid(fmt::format("line {}: <p> holds text and <span>, not <{}>", e.line, e.name));
    }
  }
  return w;
}

// Whether marks written and read back are the marks: a size of 0 is written as none, and a link
// with a character no attribute can hold as U+FFFD.
bool reads_back(const flow::Marks& marks) {
  if (marks.size && *marks.size == 0) return false;
  if (marks.link && (xml_chars::first_invalid_utf8(*marks.link) != std::string_view::npos ||
                     xml_chars::has_control(*marks.link))) {
    return false;
  }
  return !marks.color || geometry::Color::parse(marks.color->to_string()) == marks.color;
}

// Whether the line written for `p` reads back as its paragraph: all its marks do.
bool line_reads_back(const flow::Paragraph& p) {
  return reads_back(p.marks) && std::all_of(p.spans.begin(), p.spans.end(), [](const auto& span) {
           return reads_back(span.marks);
         });
}

}  // namespace flow_xml_local
}  // namespace

void Xml::push(std::string_view piece, uint64_t position) {
  text.append(piece);
  positions.insert(positions.end(), flow_xml_local::code_points(piece), position);
}

Xml Xml::of(std::span<const flow::Paragraph> paragraphs) {
  Xml out;
  flow_xml_local::Sink sink{out, true};
  flow_xml_local::write_paragraphs(sink, paragraphs);
  return out;
}

std::string Xml::slice(uint64_t start, uint64_t end) const {
  if (start >= end) return "";
  const size_t from =
      std::lower_bound(positions.begin(), positions.end(), start) - positions.begin();
  const size_t to =
      std::lower_bound(positions.begin() + from, positions.end(), end) - positions.begin();
  if (text.size() == positions.size()) return text.substr(from, to - from);
  const size_t first = flow_xml_local::byte_of(text, 0, 0, from);
  return text.substr(first, flow_xml_local::byte_of(text, first, from, to) - first);
}

std::string original(std::optional<std::string_view> name) {
  if (!name) return "";
  std::string out = " original=\"";
  // As any attribute value is escaped, and the apostrophe too.
  static constexpr escape::XmlRules kOriginal{
      .quote = true, .apostrophe = true, .white_space = true};
  escape::append_xml(out, *name, kOriginal);
  out += '"';
  return out;
}

std::string document(const quom::QuomDoc& doc, std::optional<std::string_view> original) {
  const std::vector<flow::Paragraph> paragraphs = flow::paragraphs(root_text(doc, "body"));
  return flow_xml_local::whole_document(paragraphs, original);
}

std::string document(std::span<const flow::Paragraph> paragraphs,
                     std::optional<std::string_view> original) {
  return flow_xml_local::whole_document(paragraphs, original);
}

Lines Lines::of(std::span<const flow::Paragraph> paragraphs,
                std::optional<std::string_view> original) {
  Lines out;
  out.text = flow_xml_local::whole_document(paragraphs, original, &out.elements);
  return out;
}

namespace {

// Whether a paragraph's line is written the same for `a` as for `b`: all but its position.
bool same_line(const flow::Paragraph& a, const flow::Paragraph& b) {
  return a.len == b.len && a.id == b.id && a.marks == b.marks && a.block == b.block &&
         a.text == b.text && a.spans == b.spans;
}

}  // namespace

void Lines::update(std::span<const flow::Paragraph> before,
                   std::span<const flow::Paragraph> after) {
  if (elements.size() != before.size() || before.empty() || after.empty()) {
    *this = Lines{};
    return;
  }
  size_t head = 0;
  while (head < before.size() && head < after.size() && same_line(before[head], after[head])) {
    ++head;
  }
  size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         same_line(before[before.size() - 1 - tail], after[after.size() - 1 - tail])) {
    ++tail;
  }
  update(head, before.size() - tail, after, after.size() - tail);
}

void Lines::update(size_t first, size_t old_end, std::span<const flow::Paragraph> after,
                   size_t new_end) {
  if (elements.empty() || after.empty() || first > old_end || old_end > elements.size() ||
      first > new_end || new_end > after.size() ||
      elements.size() - old_end != after.size() - new_end) {
    *this = Lines{};
    return;
  }
  // The lines from the first changed one up to the line feed before the first kept at the end.
  const size_t old_start =
      first < elements.size() ? elements[first].start : elements.back().end + 1;
  const size_t old_stop = old_end > first ? elements[old_end - 1].end + 1 : old_start;
  Xml lines;
  flow_xml_local::Sink sink{lines, false};
  flow_xml_local::MarkTexts marks;
  std::vector<Range> made;
  made.reserve(new_end - first);
  for (const flow::Paragraph& p : after.subspan(first, new_end - first)) {
    const size_t start = old_start + lines.text.size();
    const bool with_id = source::is_valid_id(p.id);
    flow_xml_local::write_paragraph(sink, p, with_id, marks);
    made.push_back({start, old_start + lines.text.size() - 1, with_id});
  }
  const size_t removed = old_stop - old_start;
  text.replace(old_start, removed, lines.text);
  const auto shift =
      static_cast<std::ptrdiff_t>(lines.text.size()) - static_cast<std::ptrdiff_t>(removed);
  for (size_t i = old_end; i < elements.size(); ++i) {
    Range& r = elements[i];
    r.start = static_cast<size_t>(static_cast<std::ptrdiff_t>(r.start) + shift);
    r.end = static_cast<size_t>(static_cast<std::ptrdiff_t>(r.end) + shift);
  }
  elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(first),
                 elements.begin() + static_cast<std::ptrdiff_t>(old_end));
  elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(first), made.begin(), made.end());
}

const Lines::Range* Lines::by_id(std::span<const flow::Paragraph> paragraphs,
                                 std::string_view id) const {
  for (size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].with_id && paragraphs[i].id == id) return &elements[i];
  }
  return nullptr;
}

Written written_of(const flow::Paragraph& p) {
  Written w;
  w.runs.reserve(p.spans.size());
  for (const flow::Span& span : p.spans) {
    w.runs.push_back(
        {p.text.substr(span.range.start, span.range.end - span.range.start), span.marks});
  }
  if (source::is_valid_id(p.id)) w.id = p.id;
  w.marks = p.marks;
  w.block = p.block;
  return w;
}

std::vector<Written> whole_written(const WrittenPart& part,
                                   std::span<const flow::Paragraph> paragraphs) {
  std::vector<Written> out;
  out.reserve(paragraphs.size() - (part.old_end - part.first) + part.made.size());
  for (size_t i = 0; i < part.first; ++i) out.push_back(written_of(paragraphs[i]));
  out.insert(out.end(), part.made.begin(), part.made.end());
  for (size_t i = part.old_end; i < paragraphs.size(); ++i) {
    out.push_back(written_of(paragraphs[i]));
  }
  return out;
}

std::optional<WrittenPart> document_of_changed(std::span<const flow::Paragraph> paragraphs,
                                               const Lines& lines, std::string_view changed,
                                               size_t from, size_t unchanged_tail) {
  const std::vector<Lines::Range>& els = lines.elements;
  const std::string_view old_text = lines.text;
  const size_t old_size = old_text.size();
  if (els.empty() || els.size() != paragraphs.size() || unchanged_tail > old_size ||
      old_size - unchanged_tail < from) {
    return std::nullopt;
  }
  // Lines run from their "<p" to past their line feed; the <document> lines stay as they were.
  const size_t body_start = els.front().start;
  const size_t body_end = els.back().end + 1;
  const size_t unchanged_from = old_size - unchanged_tail;
  if (from < body_start || unchanged_from > body_end) return std::nullopt;
  size_t first = 0;  // the first line holding a changed byte, or the one the change is put before
  while (first < els.size() && els[first].end + 1 <= from) ++first;
  size_t end = first;  // past the last line holding a changed byte
  while (end < els.size() && els[end].start < unchanged_from) ++end;
  const size_t start = first < els.size() ? els[first].start : body_end;
  const size_t old_end = end > first ? els[end - 1].end + 1 : start;
  if (start > from || old_end < unchanged_from) return std::nullopt;

  // The new lines: the changed bytes with the rest of the lines they lie in.
  std::string wrapped = "<document>";
  wrapped.append(old_text.substr(start, from - start));
  wrapped.append(changed);
  wrapped.append(old_text.substr(unchanged_from, old_end - unchanged_from));
  wrapped += "</document>";
  auto root = parse(wrapped);
  if (!root.ok()) return std::nullopt;
  IdSet ids;
  if (!validate_ids(*root, ids).ok()) return std::nullopt;
  auto middle = document_of(*root);
  if (!middle.ok()) return std::nullopt;
  // document_of gives an empty <document> one paragraph; here it holds none.
  const bool none = std::none_of(root->children.begin(), root->children.end(),
                                 [](const Node& n) { return n.element() != nullptr; });
  if (none) middle->clear();

  // Every kept line must read back as its paragraph, without an id the changed lines carry.
  for (size_t i = 0; i < els.size(); ++i) {
    if (i == first) i = end;
    if (i >= els.size()) break;
    if (!flow_xml_local::line_reads_back(paragraphs[i])) return std::nullopt;
    if (els[i].with_id && ids.contains(paragraphs[i].id)) return std::nullopt;
  }
  if (middle->empty() && els.size() == end - first) return std::nullopt;
  return WrittenPart{*std::move(middle), first, end};
}

quom::Result<std::vector<Written>, source::Error> document_of(const Element& root) {
  const bool only_original =
      std::all_of(root.attributes.begin(), root.attributes.end(),
                  [](const auto& attribute) { return attribute.first == "original"; });
  if (root.name != "document" || !only_original) {
    return flow_xml_local::invalid("a document's XML is one <document> of <p> paragraphs");
  }
  std::vector<Written> out;
  flow_xml_local::StyleMemo memo;
  for (const Node& child : root.children) {
    if (const std::string* text = child.text()) {
      if (flow_xml_local::is_white(*text)) continue;
      return flow_xml_local::invalid(
          fmt::format("line {}: text directly inside <{}> belongs in a <p>", root.line, root.name));
    }
    const Element& p = *child.element();
    if (p.name != "p") {
      return flow_xml_local::invalid(fmt::format(
          "line {}: <{}> cannot hold <{}>; paragraphs are <p>", p.line, root.name, p.name));
    }
    out.push_back(QUOM_TRY(flow_xml_local::read_paragraph(p, memo)));
  }
  if (out.empty()) out.emplace_back();
  return out;
}

namespace {
// `e` as `name` with `attributes`, as the reader reads them back.
void set_element(Element& e, std::string_view name, ParagraphsOf::Attributes attributes) {
  e.name = name;
  e.attributes.resize(attributes.size());
  for (size_t i = 0; i < attributes.size(); ++i) {
    e.attributes[i].first = attributes[i].first;
    e.attributes[i].second = escape::xml_characters(attributes[i].second);
  }
}
}  // namespace

struct ParagraphsOf::Memo {
  flow_xml_memo::StyleMemo styles;
  Element element;  // reused, so that its strings keep their capacity
  // What each set of attributes given for an element of a kind read as (none where it does not
  // read): a document repeats a handful of sets over thousands of paragraphs and spans, so each
  // set is read once and then found by its given form.
  struct Kind {
    std::string_view name;
    std::span<const std::string_view> allowed;
    std::unordered_map<std::string, std::optional<std::pair<flow::Marks, flow::Block>>> known = {};
  };
  Kind paragraph{"p", flow_xml_local::kParagraphNames};
  Kind span{"span", flow_xml_local::kSpanNames};
  std::string key;                                                  // reused
  std::vector<std::pair<std::string_view, std::string_view>> rest;  // reused
  std::pair<flow::Marks, flow::Block> linked;  // what the last span with a link read as

  // What `attributes` of an element of `kind` read as, or none when they do not read.
  const std::pair<flow::Marks, flow::Block>* read(Kind& kind, ParagraphsOf::Attributes attributes) {
    // A span's one link reads as itself whatever the other attributes are, and links differ from
    // run to run where the rest repeats: the rest is read (and kept) alone.
    if (&kind == &span) {
      const auto is_link = [](const auto& a) { return a.first == "link"; };
      const auto link = std::find_if(attributes.begin(), attributes.end(), is_link);
      if (link != attributes.end() &&
          std::find_if(link + 1, attributes.end(), is_link) == attributes.end()) {
        rest.clear();
        for (auto a = attributes.begin(); a != attributes.end(); ++a) {
          if (a != link) rest.push_back(*a);
        }
        const auto* read = known(kind, rest);
        if (read == nullptr) return nullptr;
        linked = *read;
        linked.first.link = escape::xml_characters(link->second);
        return &linked;
      }
    }
    return known(kind, attributes);
  }

  // What a set reads as, read once and then found by its given form.
  const std::pair<flow::Marks, flow::Block>* known(Kind& kind,
                                                   ParagraphsOf::Attributes attributes) {
    // Each name and value after its length, so that no two sets share a key.
    key.clear();
    const auto put = [&](std::string_view text) {
      const size_t n = text.size();
      key.append(reinterpret_cast<const char*>(&n), sizeof n);
      key += text;
    };
    for (const auto& [name, value] : attributes) {
      put(name);
      put(value);
    }
    auto it = kind.known.find(key);
    if (it == kind.known.end()) {
      set_element(element, kind.name, attributes);
      auto read = styles.styles_of(element, kind.allowed);
      it =
          kind.known.emplace(key, read.ok() ? std::optional(*std::move(read)) : std::nullopt).first;
    }
    return it->second ? &*it->second : nullptr;
  }
};

ParagraphsOf::ParagraphsOf() : memo_(std::make_unique<Memo>()) {}
ParagraphsOf::~ParagraphsOf() = default;
ParagraphsOf::ParagraphsOf(ParagraphsOf&&) noexcept = default;
ParagraphsOf& ParagraphsOf::operator=(ParagraphsOf&&) noexcept = default;

size_t ParagraphsOf::paragraph(Attributes attributes) {
  Written& w = out_.emplace_back();
  ++elements_;
  if (failed_) return out_.size() - 1;
  // Ids are checked over the whole source, which the text's read does.
  const auto* read = memo_->read(memo_->paragraph, attributes);
  const bool id = std::any_of(attributes.begin(), attributes.end(),
                              [](const auto& a) { return a.first == "id"; });
  if (read == nullptr || id) {
    failed_ = true;
  } else {
    w.block = read->second;
  }
  return out_.size() - 1;
}

void ParagraphsOf::span(size_t paragraph, Attributes attributes, std::string_view text) {
  ++elements_;
  if (failed_) return;
  const auto* read = memo_->read(memo_->span, attributes);
  if (read == nullptr) {
    failed_ = true;
    return;
  }
  Written& w = out_[paragraph];
  if (text.empty()) {
    w.marks = read->first;  // an empty span marks the newline
    return;
  }
  // Printable ASCII and tabs read back as they are.
  const bool as_is = std::all_of(text.begin(), text.end(),
                                 [](char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; });
  const std::string changed = as_is ? std::string() : escape::xml_characters(text);
  if (!flow_xml_local::add_run(w, memo_->element, as_is ? text : changed, read->first).ok()) {
    failed_ = true;
  }
}

std::optional<std::vector<Written>> ParagraphsOf::take() && {
  if (failed_ || elements_ > bounds::kXmlElements) return std::nullopt;
  if (out_.empty()) out_.emplace_back();
  return std::move(out_);
}

quom::Result<std::pair<flow::Marks, flow::Block>, source::Error> styles(
    const Element& element, std::span<const std::string_view> allowed) {
  QUOM_TRY(element.only_attributes(allowed));
  quom::QuomMap values;
  for (const auto& [key, text] : element.attributes) {
    if (key != "id") values.insert_or_assign(key, flow_xml_local::attribute_value(key, text));
  }
  std::pair<flow::Marks, flow::Block> out = flow::read_attributes(&values);
  if (out.first.size == 0) {
    return flow_xml_local::invalid(
        fmt::format("line {}: size is a number of points above 0", element.line));
  }
  // What the writer writes for what was read.
  std::vector<ValuePair> canonical;
  if (element.name == "p") {
    for (auto& pair : out.second.values()) canonical.push_back(std::move(pair));
  } else {
    for (const flow::Mark& mark : out.first.all()) canonical.emplace_back(mark.key(), mark.value());
  }
  const std::vector<std::pair<std::string_view, std::string>> texts = pairs(canonical);
  for (const auto& [key, text] : element.attributes) {
    if (key == "id") continue;
    const auto it = std::find_if(texts.begin(), texts.end(),
                                 [&](const auto& pair) { return pair.first == key; });
    if (it == texts.end() || it->second != text) {
      return flow_xml_local::invalid(fmt::format("line {}: {}=\"{}\" is not a value <{}> takes",
                                                 element.line, key, text, element.name));
    }
  }
  return out;
}

quom::Result<char32_t, source::Error> character(const Element& element) {
  QUOM_TRY(element.only_attributes({"code"}));
  if (!element.children.empty()) return flow_xml_local::invalid("<char> has no content");
  std::string_view code = element.attribute("code").value_or("");
  if (!code.empty() && code[0] == '+') code.remove_prefix(1);
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value, 16);
  if (code.empty() || ec != std::errc() || end != code.data() + code.size() ||
      !xml_chars::is_control(value)) {
    return flow_xml_local::invalid(fmt::format(
        "line {}: <char code=\"hex\"/> represents an XML control character", element.line));
  }
  return static_cast<char32_t>(value);
}

}  // namespace tessavant::engine::xml
