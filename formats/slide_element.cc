#include "formats/slide_element.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <pugixml.hpp>
#include <vector>

#include "engine/geometry.h"
#include "engine/text_escape.h"
#include "formats/read.h"
#include "formats/xml_walk.h"

namespace tessavant::formats::read {
namespace {
namespace slide_element_local {

namespace escape = engine::escape;

// The shortest plain decimal that reads back as `v`: "12.34", "1", "-4".
void append_number(std::string& out, float v) {
  char buffer[64];  // the largest float in fixed notation has 39 digits
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  if (ec == std::errc()) out.append(buffer, end);
}

std::string style_of(const Box& box, std::optional<std::string_view> kind,
                     std::optional<std::string_view> fill) {
  using engine::geometry::round_hundredths;
  const float numbers[] = {
      round_hundredths(box.left),
      round_hundredths(box.top),
      std::max(round_hundredths(box.width), 1.0f),
      std::max(round_hundredths(box.height), 1.0f),
  };
  static constexpr std::string_view kNames[] = {"left", "top", "width", "height"};
  std::string style;
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) style += "; ";
    style += kNames[i];
    style += ": ";
    append_number(style, numbers[i]);
    style += "px";
  }
  if (fill) {
    style += "; background: ";
    escape::append_html(style, *fill);
  }
  if (kind == "ellipse") style += "; border-radius: 50%";
  return style;
}

bool is_text(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

std::string with_breaks(std::string_view text) {
  static constexpr std::string_view kLineSeparator = "\u2028";
  std::string out;
  size_t at = 0;
  for (size_t found; (found = text.find(kLineSeparator, at)) != std::string_view::npos;) {
    out.append(text.substr(at, found - at));
    out += "<br>";
    at = found + kLineSeparator.size();
  }
  out.append(text.substr(at));
  return out;
}

// One flow span as deck HTML; empty when the span holds no text.
std::string span_html(pugi::xml_node span) {
  const std::string text = text_below(span);
  if (text.empty()) return {};
  std::string html = with_breaks(escape::html(text));
  std::vector<std::string> css;
  if (auto color = attribute(span, "color")) css.push_back("color: " + escape::html(*color));
  if (auto size = attribute(span, "size"))
    css.push_back("font-size: " + escape::html(*size) + "px");
  if (auto family = attribute(span, "family")) {
    if (*family == "serif") css.emplace_back("font-family: Petrona");
    if (*family == "mono") css.emplace_back("font-family: 'JetBrains Mono'");
  }
  if (!css.empty()) html = fmt::format("<span style=\"{}\">{}</span>", fmt::join(css, "; "), html);
  static constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
      {"strike", "s"}, {"underline", "u"}, {"italic", "i"}, {"bold", "b"}};
  for (const auto& [mark, tag] : kMarks) {
    if (attribute(span, mark) == "true") html = fmt::format("<{0}>{1}</{0}>", tag, html);
  }
  if (auto link = attribute(span, "link")) {
    html = fmt::format("<a href=\"{}\">{}</a>", escape::html(*link), html);
  }
  return html;
}

std::string body_of(std::string_view paragraphs) {
  std::string wrapped = "<text>";
  wrapped += paragraphs;
  wrapped += "</text>";
  auto doc = parse(wrapped);
  if (!doc.ok()) return {};
  std::string out;
  std::string_view open_list;
  for (pugi::xml_node p : doc->document_element().children()) {
    if (p.type() != pugi::node_element || std::string_view(p.name()) != "p") continue;
    std::string_view tag = "p";
    if (auto list = attribute(p, "list")) {
      const std::string_view kind = *list == "number" ? "ol" : "ul";
      if (open_list != kind) {
        if (!open_list.empty()) out += fmt::format("</{}>", open_list);
        out += fmt::format("<{}>", kind);
        open_list = kind;
      }
      tag = "li";
    } else if (!open_list.empty()) {
      out += fmt::format("</{}>", open_list);
      open_list = {};
    }
    if (auto align = attribute(p, "align")) {
      out += fmt::format("<{} style=\"text-align: {}\">", tag,
                         *align == "end" ? std::string("right") : escape::html(*align));
    } else {
      out += fmt::format("<{}>", tag);
    }
    const size_t content = out.size();
    for (pugi::xml_node child : p.children()) {
      if (is_text(child)) {
        escape::append_html(out, child.value());
      } else if (child.type() == pugi::node_element && std::string_view(child.name()) == "span") {
        out += span_html(child);
      }
    }
    if (out.size() == content) out += "<br>";
    out += fmt::format("</{}>", tag);
  }
  if (!open_list.empty()) out += fmt::format("</{}>", open_list);
  return out;
}

}  // namespace slide_element_local
}  // namespace

std::string slide_element(std::string_view role, std::optional<std::string_view> kind,
                          const Box& box, std::optional<std::string_view> fill,
                          std::string_view paragraphs) {
  std::string out = "<div";
  if (kind) out += " data-anchor=\"middle\"";
  out += " data-role=\"";
  engine::escape::append_html(out, role);
  out += "\" style=\"";
  out += slide_element_local::style_of(box, kind, fill);
  out += "\">";
  out += slide_element_local::body_of(paragraphs);
  out += "</div>\n";
  return out;
}

}  // namespace tessavant::formats::read
