#include "formats/docx.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/bounds.h"
#include "formats/docx_parts.h"
#include "formats/read.h"
#include "formats/xml_walk.h"

namespace tessavant::formats::read {
namespace {
namespace docx_local {

// U+2028, which a break in a run becomes.
constexpr std::string_view kLineSeparator = "\xe2\x80\xa8";

// An unsigned decimal number with an optional leading "+"; none for anything else and for a
// value beyond 64 bits.
std::optional<uint64_t> decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The native paragraph style of a style id: "title" for "title" in any case; "h1" to "h3" for
// "heading" (in any case) followed by a number up to 255, 0 counting as 1 and above 3 as 3.
std::optional<std::string> paragraph_style(std::string_view id) {
  std::string lower(id);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "title") return "title";
  constexpr std::string_view kHeading = "heading";
  if (!std::string_view(lower).starts_with(kHeading)) return std::nullopt;
  const std::optional<uint64_t> level = decimal(std::string_view(lower).substr(kHeading.size()));
  if (!level || *level > 255) return std::nullopt;
  return fmt::format("h{}", std::clamp<uint64_t>(*level, 1, 3));
}

// Where a walk stands in the part: what each open element is.
enum class Open : uint8_t { kOther, kParagraph, kRun, kLink };

// A paragraph whose end tag has not come yet, with the run open in it, if any.
struct OpenParagraph {
  size_t slot;  // its text in Builder::pending_
  size_t read;  // its index in Builder::read_
  Style base;   // the run properties of its style
  bool in_run = false;
  Style run = {};
  std::string text = {};
};

// Builds the source in one walk over the document part; or, without `write`, only its size, as
// an import needs when the paragraphs built beside it load.
class Builder {
 public:
  Builder(const DocxStyles& styles, const DocxNumbering& numbering,
          const std::optional<DocxTextMap<std::string>>& links, bool write)
      : styles_(styles), numbering_(numbering), links_(links), write_(write) {}

  // False once the source has grown too large or holds too many paragraphs, which ends the walk.
  bool enter(pugi::xml_node node);
  void leave(pugi::xml_node node);

  // The source (empty without `write`) and its size.
  quom::Result<std::pair<std::string, size_t>, Error> finish() &&;
  std::vector<std::string> warnings() const { return seen_.warnings(); }
  // The paragraphs the source reads as, once finished.
  std::optional<std::vector<engine::xml::Written>> paragraphs() && {
    return std::move(read_).take();
  }

 private:
  void open_paragraph(pugi::xml_node p);
  void open_run(pugi::xml_node r);
  // Adds `n` bytes to the source's size; false once it passes the bound.
  bool grow(size_t n);
  void append(OpenParagraph& paragraph, std::string_view text);

  const DocxStyles& styles_;
  const DocxNumbering& numbering_;
  const std::optional<DocxTextMap<std::string>>& links_;
  const bool write_;
  // The elements the import leaves out, seen on the way.
  SeenNames seen_{kDocxWarningNames};
  // The paragraphs of the source, built beside it.
  engine::xml::ParagraphsOf read_;
  std::vector<std::pair<std::string_view, std::string_view>> attributes_;  // reused

  std::vector<Open> open_;
  std::vector<OpenParagraph> paragraphs_;
  // The link target of each open hyperlink that has an id; none when it names no target.
  std::vector<std::optional<std::string_view>> hyperlinks_;
  // The text of every paragraph begun since the last time no paragraph was open, in the order
  // they began: a paragraph nested in another comes after it, though it ends first.
  std::vector<std::string> pending_;
  std::string out_ = "<document>\n";
  uint64_t size_ = 0;
  uint64_t paragraph_count_ = 0;
  bool any_paragraph_ = false;
  bool too_large_ = false;
};

bool Builder::enter(pugi::xml_node node) {
  if (too_large_) return false;
  if (node.type() != pugi::node_element) return true;
  const std::string_view name = local_name(node.name());
  seen_.see(name);
  Open open = Open::kOther;
  OpenParagraph* paragraph = paragraphs_.empty() ? nullptr : &paragraphs_.back();
  if (name == "p") {
    // Past the loader's bound the walk ends: the source would be refused.
    if (++paragraph_count_ > engine::bounds::kParagraphs) return false;
    open_paragraph(node);
    open = Open::kParagraph;
  } else if (name == "r" && paragraph && !paragraph->in_run) {
    open_run(node);
    open = Open::kRun;
  } else if (name == "hyperlink") {
    if (std::optional<std::string_view> id = attribute(node, "id")) {
      std::optional<std::string_view> target;
      if (links_) {
        if (auto it = links_->find(*id); it != links_->end()) target = it->second;
      }
      hyperlinks_.push_back(target);
      open = Open::kLink;
    }
  } else if (paragraph && paragraph->in_run) {
    if (name == "t") {
      for (pugi::xml_node text : node.children()) {
        if (text.type() == pugi::node_pcdata || text.type() == pugi::node_cdata) {
          paragraph->text += text.value();
        }
      }
    } else if (name == "tab") {
      paragraph->text += '\t';
    } else if (name == "br" || name == "cr") {
      paragraph->text += kLineSeparator;
    }
  }
  open_.push_back(open);
  return !too_large_;
}

void Builder::leave(pugi::xml_node node) {
  if (node.type() != pugi::node_element || too_large_) return;
  const Open open = open_.back();
  open_.pop_back();
  switch (open) {
    case Open::kOther:
      break;
    case Open::kLink:
      hyperlinks_.pop_back();
      break;
    case Open::kRun: {
      OpenParagraph& paragraph = paragraphs_.back();
      if (write_) {
        append(paragraph, span(paragraph.run, paragraph.text));
      } else {
        grow(span_size(paragraph.run, paragraph.text));
      }
      attributes_.clear();
      span_attributes(paragraph.run, attributes_);
      read_.span(paragraph.read, attributes_, paragraph.text);
      paragraph.in_run = false;
      paragraph.text.clear();
      break;
    }
    case Open::kParagraph: {
      append(paragraphs_.back(), "</p>");
      paragraphs_.pop_back();
      if (paragraphs_.empty()) {
        for (const std::string& text : pending_) out_ += text;
        pending_.clear();
      }
      break;
    }
  }
}

void Builder::open_paragraph(pugi::xml_node p) {
  const pugi::xml_node properties = child(p, "pPr");
  const std::string_view id = attribute(child(properties, "pStyle"), "val").value_or("Normal");
  // The attributes of the <p>, none of whose values needs escaping.
  std::optional<std::string> style = paragraph_style(id);
  std::optional<std::string_view> align;
  std::optional<std::string_view> list;
  std::optional<uint64_t> indent;
  if (properties) {
    if (auto value = attribute(child(properties, "jc"), "val")) align = alignment(*value);
    if (const pugi::xml_node numbering = child(properties, "numPr")) {
      const std::string_view level = attribute(child(numbering, "ilvl"), "val").value_or("0");
      const std::optional<std::string_view> num_id = attribute(child(numbering, "numId"), "val");
      list = num_id ? numbering_.kind(*num_id, level) : "number";
      if (std::optional<uint64_t> n = decimal(level); n && *n > 0)
        indent = std::min<uint64_t>(*n, 8);
    } else if (auto left = attribute(child(properties, "ind"), "left")) {
      // Level 0 is the paragraph without an indent, which the source writes without the
      // attribute: the loader takes only 1 to 8.
      if (std::optional<uint64_t> twips = decimal(*left); twips && *twips >= 360) {
        indent = std::min<uint64_t>(*twips / 360, 8);
      }
    }
  }
  const std::string indent_text = indent ? std::to_string(*indent) : std::string();
  attributes_.clear();
  if (style) attributes_.emplace_back("style", *style);
  if (align) attributes_.emplace_back("align", *align);
  if (list) attributes_.emplace_back("list", *list);
  if (indent) attributes_.emplace_back("indent", indent_text);
  const Style* base = styles_.find(id);
  paragraphs_.push_back({.slot = pending_.size(),
                         .read = read_.paragraph(attributes_),
                         .base = base ? *base : Style()});
  pending_.emplace_back();
  any_paragraph_ = true;
  if (write_) {
    std::string head = "<p";
    for (const auto& [key, value] : attributes_) head += fmt::format(" {}=\"{}\"", key, value);
    head += '>';
    append(paragraphs_.back(), head);
  } else {
    size_t head = std::string_view("<p>").size();
    for (const auto& [key, value] : attributes_) {
      head += key.size() + value.size() + std::string_view(" =\"\"").size();
    }
    grow(head);
  }
}

void Builder::open_run(pugi::xml_node r) {
  OpenParagraph& paragraph = paragraphs_.back();
  paragraph.in_run = true;
  paragraph.run = paragraph.base;
  if (const pugi::xml_node properties = child(r, "rPr")) {
    if (auto id = attribute(child(properties, "rStyle"), "val")) {
      if (const Style* style = styles_.find(*id)) {
        for (const auto& [key, value] : style->values()) paragraph.run.set(key, value);
      }
    }
    paragraph.run.word(properties);
  }
  if (!hyperlinks_.empty() && hyperlinks_.back()) paragraph.run.set("link", *hyperlinks_.back());
}

bool Builder::grow(size_t n) {
  size_ += n;
  if (size_ > kMaxSourceBytes) too_large_ = true;
  return !too_large_;
}

void Builder::append(OpenParagraph& paragraph, std::string_view text) {
  if (grow(text.size()) && write_) pending_[paragraph.slot] += text;
}

quom::Result<std::pair<std::string, size_t>, Error> Builder::finish() && {
  if (paragraph_count_ > engine::bounds::kParagraphs) {
    return quom::err(outside_native_model(engine::bounds::kTooManyParagraphs));
  }
  if (too_large_) return quom::err(outside_native_model(kSourceTooLarge));
  constexpr std::string_view kHead = "<document>\n";
  constexpr std::string_view kEmpty = "<p/>";
  constexpr std::string_view kTail = "</document>";
  const size_t size = kHead.size() + size_ + (any_paragraph_ ? 0 : kEmpty.size()) + kTail.size();
  if (!write_) return std::pair{std::string(), size};
  if (!any_paragraph_) out_ += kEmpty;
  out_ += kTail;
  return std::pair{std::move(out_), size};
}

// An optional part, parsed; none when it is missing, unreadable or malformed.
std::optional<pugi::xml_document> optional_part(const Package& package, std::string_view name) {
  auto text = package.text(name);
  if (!text.ok()) return std::nullopt;
  auto parsed = parse_owned(std::move(*text));
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

// docx_source's reading, with the source written only where `source` is given.
quom::Result<Measured, Error> read_source(const Package& package, std::string* source) {
  std::string text = QUOM_TRY(package.text("word/document.xml"));
  auto document = parse_owned(std::move(text));
  if (!document.ok()) return quom::err(std::move(document).error().context("invalid Office XML"));

  // Each optional part is read into its own table and dropped at once.
  DocxStyles styles;
  if (auto part = optional_part(package, "word/styles.xml")) styles = DocxStyles(*part);
  std::optional<DocxTextMap<std::string>> links;
  if (auto part = optional_part(package, "word/_rels/document.xml.rels")) {
    links = docx_relationships(*part);
  }
  DocxNumbering numbering;
  if (auto part = optional_part(package, "word/numbering.xml")) numbering = DocxNumbering(*part);

  Builder builder(styles, numbering, links, source != nullptr);
  walk_below(
      *document,
      [&](pugi::xml_node node) { return builder.enter(node) ? Walk::kInto : Walk::kStop; },
      [&](pugi::xml_node node) { builder.leave(node); });
  std::vector<std::string> found = builder.warnings();
  std::optional<std::vector<engine::xml::Written>> paragraphs = std::move(builder).paragraphs();
  auto [written, size] = QUOM_TRY(std::move(builder).finish());
  if (source != nullptr) *source = std::move(written);
  return Measured{.size = size, .warnings = std::move(found), .paragraphs = std::move(paragraphs)};
}

}  // namespace docx_local
}  // namespace

quom::Result<DocxSource, Error> docx_source(const Package& package) {
  std::string source;
  auto read = docx_local::read_source(package, &source);
  if (!read.ok()) return quom::err(std::move(read).error());
  return DocxSource{.source = std::move(source),
                    .warnings = std::move(read->warnings),
                    .paragraphs = std::move(read->paragraphs)};
}

quom::Result<Measured, Error> docx_measure(const Package& package) {
  return docx_local::read_source(package, nullptr);
}

quom::Result<Imported, Error> docx(const Package& package) {
  // The source is written only where the paragraphs built beside it do not load.
  return loaded(QUOM_TRY(docx_measure(package)), [&]() -> quom::Result<std::string, Error> {
    return std::move(QUOM_TRY(docx_source(package)).source);
  });
}

}  // namespace tessavant::formats::read
