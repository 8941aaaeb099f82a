#include "formats/odf_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "engine/bounds.h"
#include "engine/text_escape.h"
#include "formats/xml_walk.h"

namespace tessavant::formats::read {
namespace {
namespace odf_text_local {

// The family of the style that an element's "style-name" names.
std::string_view family_of(std::string_view element) {
  if (element == "p" || element == "h") return "paragraph";
  if (element == "list") return "list";
  return "text";
}

bool is_paragraph(pugi::xml_node node) {
  if (node.type() != pugi::node_element) return false;
  const std::string_view name = local_name(node.name());
  return name == "p" || name == "h";
}

// An unsigned decimal number with an optional leading "+"; none when it does not read or passes
// `most`.
std::optional<uint64_t> read_unsigned(std::optional<std::string_view> text, uint64_t most) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > most) return std::nullopt;
  }
  return value;
}

// The formatting of inline content: the styles' keys, and the link apart from them, a view into
// the document, so that a long link costs nothing however deep the content below it nests.
struct InlineStyle {
  std::shared_ptr<const Style> style;
  std::optional<std::string_view> link;
};

// The style of `node` over `inherited`: its "style-name" entry, then its "href" as the link.
// Shares `inherited`'s keys when the node adds none.
InlineStyle own_style(pugi::xml_node node, const InlineStyle& inherited, const OdfStyles& styles) {
  InlineStyle out = inherited;
  if (std::optional<std::string_view> name = attribute(node, "style-name")) {
    const Style* named = styles.find(family_of(local_name(node.name())), *name);
    if (named && !named->empty()) {
      auto style = std::make_shared<Style>(*inherited.style);
      for (const auto& [key, value] : named->values()) style->set(key, value);
      out.style = std::move(style);
    }
  }
  if (std::optional<std::string_view> href = attribute(node, "href")) out.link = href;
  return out;
}

// Where a source goes: onto a text, or only into its size, for an import that loads the
// paragraphs built beside it and needs the source's size alone.
class Out {
 public:
  // Appends to `text`, whose size counts.
  explicit Out(std::string& text) : text_(&text), size_(text.size()) {}
  // Measures from `size` on, writing nothing.
  explicit Out(size_t size) : size_(size) {}

  size_t size() const { return size_; }
  void append(std::string_view text) {
    size_ += text.size();
    if (text_ != nullptr) *text_ += text;
  }
  // span(style, text).
  void span(const Style& style, std::string_view text) {
    if (text_ == nullptr) {
      size_ += span_size(style, text);
    } else {
      append(read::span(style, text));
    }
  }
  // " {name}=\"{value escaped}\"".
  void attribute(std::string_view name, std::string_view value) {
    if (text_ == nullptr) {
      size_ += name.size() + std::string_view(" =\"\"").size() +
               engine::escape::xml_size(value, engine::escape::kXmlAttribute);
    } else {
      append(fmt::format(" {}=\"{}\"", name,
                         engine::escape::xml(value, engine::escape::kXmlAttribute)));
    }
  }

 private:
  std::string* text_ = nullptr;
  size_t size_ = 0;
};

// Where the paragraphs a source reads as are built beside it: the paragraph being written.
struct Reading {
  engine::xml::ParagraphsOf& paragraphs;
  size_t paragraph = 0;
  std::vector<std::pair<std::string_view, std::string_view>> attributes = {};  // reused
};

// One span of `text` with the formatting of `style`, also given to `reading` when there is one.
void span_of(Out& out, const InlineStyle& style, std::string_view text, Reading* reading) {
  std::optional<Style> linked;
  if (style.link) {
    linked = *style.style;
    linked->set("link", *style.link);
  }
  const Style& spanned = linked ? *linked : *style.style;
  if (reading != nullptr) {
    reading->attributes.clear();
    span_attributes(spanned, reading->attributes);
    reading->paragraphs.span(reading->paragraph, reading->attributes, text);
  }
  out.span(spanned, text);
}

// The spaces of an "s" element: "c" of them, one when it does not read, at most 10,000.
std::string spaces(pugi::xml_node node) {
  constexpr uint64_t kMost = 10'000;
  const std::optional<std::string_view> c = attribute(node, "c");
  std::optional<uint64_t> count = read_unsigned(c, UINT64_MAX / 10 - 1);
  return std::string(count ? std::min(*count, kMost) : 1, ' ');
}

// The "style" attribute of a paragraph: a title, or a heading's level (1 to 3).
std::optional<std::string> block_style(pugi::xml_node paragraph, const Style* style) {
  if (local_name(paragraph.name()) == "h") {
    const std::optional<uint64_t> level = read_unsigned(attribute(paragraph, "outline-level"), 255);
    const uint64_t shown = !level || *level == 0 ? 1 : std::min<uint64_t>(*level, 3);
    return fmt::format("h{}", shown);
  }
  if (style && style->get("block") == "title") return "title";
  return std::nullopt;
}

void inline_spans(pugi::xml_node node, const Style& inherited, const OdfStyles& styles, Out& out,
                  size_t limit, Reading* reading);

void write_paragraph(pugi::xml_node paragraph, const pugi::xml_node* list, const OdfStyles& styles,
                     Out& out, size_t limit, engine::xml::ParagraphsOf* paragraphs) {
  const Style* style = nullptr;
  if (std::optional<std::string_view> name = attribute(paragraph, "style-name")) {
    style = styles.find("paragraph", *name);
  }
  std::vector<std::pair<std::string_view, std::string_view>> attributes;
  out.append("<p");
  auto put = [&](std::string_view name, std::string_view value) {
    out.attribute(name, value);
    attributes.emplace_back(name, value);
  };
  const std::optional<std::string> block = block_style(paragraph, style);
  if (block) put("style", *block);
  if (style) {
    for (std::string_view key : {"align", "indent"}) {
      if (std::optional<std::string_view> value = style->get(key)) put(key, *value);
    }
  }
  if (list) {
    std::string_view kind = "bullet";
    if (std::optional<std::string_view> name = attribute(*list, "style-name")) {
      if (const Style* list_style = styles.find("list", *name)) {
        kind = list_style->get("list").value_or("bullet");
      }
    }
    put("list", kind);
  }
  out.append(">");
  if (paragraphs == nullptr) {
    inline_spans(paragraph, Style(), styles, out, limit, nullptr);
  } else {
    Reading reading{*paragraphs, paragraphs->paragraph(attributes)};
    inline_spans(paragraph, Style(), styles, out, limit, &reading);
  }
  out.append("</p>\n");
}

void inline_spans(pugi::xml_node node, const Style& inherited, const OdfStyles& styles, Out& out,
                  size_t limit, Reading* reading) {
  struct Open {
    pugi::xml_node next;
    InlineStyle style;
  };
  std::vector<Open> open;
  const InlineStyle start{std::make_shared<Style>(inherited), std::nullopt};
  open.push_back({node.first_child(), own_style(node, start, styles)});
  while (!open.empty() && out.size() <= limit) {
    const pugi::xml_node n = open.back().next;
    if (!n) {
      open.pop_back();
      continue;
    }
    open.back().next = n.next_sibling();
    const InlineStyle& style = open.back().style;
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      span_of(out, style, n.value(), reading);
      continue;
    }
    if (n.type() != pugi::node_element || is_paragraph(n)) continue;
    const std::string_view name = local_name(n.name());
    if (name == "line-break") {
      span_of(out, style, "\u2028", reading);
    } else if (name == "tab") {
      span_of(out, style, "\t", reading);
    } else if (name == "s") {
      span_of(out, style, spaces(n), reading);
    } else {
      InlineStyle inner = own_style(n, style, styles);
      open.push_back({n.first_child(), std::move(inner)});
    }
  }
}

// odf_paragraphs into `out` (which holds nothing yet), also building the paragraphs the lines
// read as in `paragraphs` when given.
void paragraphs_of(pugi::xml_node root, const OdfStyles& styles,
                   std::span<const std::string_view> apart, size_t limit, Out& out,
                   engine::xml::ParagraphsOf* paragraphs) {
  bool any = false;
  std::vector<pugi::xml_node> lists;
  walk_elements_below(
      root,
      [&](pugi::xml_node element) {
        if (out.size() > limit) return Walk::kStop;
        const std::string_view name = local_name(element.name());
        if (std::find(apart.begin(), apart.end(), name) != apart.end()) return Walk::kPast;
        if (name == "list") {
          lists.push_back(element);
        } else if (name == "p" || name == "h") {
          write_paragraph(element, lists.empty() ? nullptr : &lists.back(), styles, out, limit,
                          paragraphs);
          any = true;
        }
        return Walk::kInto;
      },
      [&](pugi::xml_node element) {
        // A skipped element is left too; only entered lists were pushed.
        const std::string_view name = local_name(element.name());
        if (name == "list" && std::find(apart.begin(), apart.end(), name) == apart.end()) {
          lists.pop_back();
        }
      });
  if (!any) out.append("<p/>");  // nothing was written
}

}  // namespace odf_text_local
}  // namespace

void odf_inline(pugi::xml_node node, const Style& inherited, const OdfStyles& styles,
                std::string& out, size_t limit) {
  odf_text_local::Out to(out);
  odf_text_local::inline_spans(node, inherited, styles, to, limit, nullptr);
}

std::string odf_paragraphs(pugi::xml_node root, const OdfStyles& styles) {
  return odf_paragraphs(root, styles, {}, SIZE_MAX);
}

std::string odf_paragraphs(pugi::xml_node root, const OdfStyles& styles,
                           std::span<const std::string_view> apart, size_t limit) {
  std::string out;
  odf_text_local::Out to(out);
  odf_text_local::paragraphs_of(root, styles, apart, limit, to, nullptr);
  return out;
}

Error too_long_source(size_t size) {
  if (size > kMaxSourceBytes) return outside_native_model(kSourceTooLarge);
  return Error("the file's content grows beyond sixteen times its size in the native model");
}

uint64_t odf_xml_bytes(const Package& package) {
  uint64_t total = 0;
  for (std::string_view name : {"content.xml", "styles.xml"}) {
    if (auto size = package.declared_size(name); size.ok()) total += *size;
  }
  return total;
}

namespace {
namespace odf_text_local {

// odt_source's reading, with the source written only where `source` is given.
quom::Result<Measured, Error> read_text(const Package& package, std::string* source) {
  static constexpr std::array<std::string_view, 6> kContentNames = {
      "table", "image", "object", "note", "tracked-changes", "annotation"};
  static constexpr std::array<std::string_view, 2> kStylesNames = {"header", "footer"};
  const pugi::xml_document content = QUOM_TRY(part(package, "content.xml"));
  const OdfStyles styles = odf_styles(package, content);
  // Each paragraph and heading is a paragraph of the source: past the loader's bound the source
  // would be refused, so it is not made. The same walk sees what the import leaves out.
  uint64_t paragraphs = 0;
  SeenNames left_out(kContentNames);
  walk_elements_below(
      content,
      [&](pugi::xml_node element) {
        const std::string_view name = local_name(element.name());
        paragraphs += name == "p" || name == "h";
        left_out.see(name);
        return paragraphs > engine::bounds::kParagraphs ? Walk::kStop : Walk::kInto;
      },
      [](pugi::xml_node) {});
  if (paragraphs > engine::bounds::kParagraphs) {
    return quom::err(outside_native_model(engine::bounds::kTooManyParagraphs));
  }
  const size_t limit = source_limit(odf_xml_bytes(package));
  constexpr std::string_view kHead = "<document>\n";
  constexpr std::string_view kTail = "</document>";
  engine::xml::ParagraphsOf read;
  std::string body;
  Out out = source != nullptr ? Out(body) : Out(0);
  paragraphs_of(content, styles, {}, limit, out, &read);
  size_t size = kHead.size() + out.size();
  if (size > limit) return quom::err(too_long_source(size));
  size += kTail.size();
  if (source != nullptr) {
    source->reserve(size);
    *source += kHead;
    *source += body;
    *source += kTail;
  }
  std::vector<std::string> found = left_out.warnings();
  if (auto styles_text = package.text("styles.xml"); styles_text.ok()) {
    if (auto styles_doc = parse(*styles_text); styles_doc.ok()) {
      for (std::string& w : warnings(*styles_doc, kStylesNames)) found.push_back(std::move(w));
    }
  }
  return Measured{.size = size, .warnings = std::move(found), .paragraphs = std::move(read).take()};
}

}  // namespace odf_text_local
}  // namespace

quom::Result<Translated, Error> odt_source(const Package& package) {
  std::string source;
  auto read = odf_text_local::read_text(package, &source);
  if (!read.ok()) return quom::err(std::move(read).error());
  return Translated{.source = std::move(source),
                    .warnings = std::move(read->warnings),
                    .paragraphs = std::move(read->paragraphs)};
}

quom::Result<Measured, Error> odt_measure(const Package& package) {
  return odf_text_local::read_text(package, nullptr);
}

quom::Result<Imported, Error> odt(const Package& package) {
  // The source is written only where the paragraphs built beside it do not load.
  return loaded(QUOM_TRY(odt_measure(package)), [&]() -> quom::Result<std::string, Error> {
    return std::move(QUOM_TRY(odt_source(package)).source);
  });
}

}  // namespace tessavant::formats::read
