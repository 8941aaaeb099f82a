// Export dispatch and the TXT and RTF writers.
#include "formats/write.h"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "formats/write_sheet.h"
#include "formats/write_text.h"
#include "quom-internal/handler/text_handler.h"

namespace tessavant::formats::write {
namespace {

namespace flow = engine::flow;

constexpr std::string_view kRtfHeader = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Inter;}}\n";

quom::Bytes bytes_of(const std::string& text) {
  return quom::Bytes(text.begin(), text.end());
}

// The code point at `at` of UTF-8 `text`, advancing `at`; a byte that starts no valid sequence
// reads as U+FFFD, one byte at a time.
char32_t next_code_point(std::string_view text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    cp = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    cp = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    cp = lead & 0x07;
  }
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0xfffd;
  }
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80) {
      ++at;
      return 0xfffd;
    }
    cp = (cp << 6) | (next & 0x3f);
  }
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    ++at;
    return 0xfffd;
  }
  at += length;
  return cp;
}

void rtf_unit(uint16_t unit, std::string& out) {
  fmt::format_to(std::back_inserter(out), "\\u{}?", static_cast<int16_t>(unit));
}

void rtf_text(std::string_view text, std::string& out) {
  for (size_t at = 0; at < text.size();) {
    const char32_t c = next_code_point(text, at);
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\tab ";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x10000) {
      rtf_unit(static_cast<uint16_t>(c), out);
    } else {
      const char32_t v = c - 0x10000;
      rtf_unit(static_cast<uint16_t>(0xd800 + (v >> 10)), out);
      rtf_unit(static_cast<uint16_t>(0xdc00 + (v & 0x3ff)), out);
    }
  }
}

}  // namespace

quom::Bytes txt(const quom::TextHandler& body) {
  return bytes_of(body.to_string());
}

quom::Bytes rtf(std::span<const flow::Paragraph> paragraphs) {
  std::string out(kRtfHeader);
  for (const flow::Paragraph& p : paragraphs) {
    const std::string_view text = p.text;
    for (const flow::Span& span : p.spans) {
      out += '{';
      if (span.marks.bold) out += "\\b ";
      if (span.marks.italic) out += "\\i ";
      if (span.marks.underline) out += "\\ul ";
      rtf_text(text.substr(span.range.start, span.range.end - span.range.start), out);
      out += '}';
    }
    out += "\\par\n";
  }
  out += '}';
  return bytes_of(out);
}

quom::Bytes rtf(const quom::TextHandler& body) {
  return rtf(flow::paragraphs(body));
}

quom::Result<quom::Bytes, Error> export_(const engine::Document& document,
                                         const engine::sheet::ComputedValues& values,
                                         std::string_view extension) {
  if (document.kind() == engine::Kind::Doc) {
    const quom::api::QuomText text = document.body();
    const quom::TextHandler& body = text.handler();
    if (extension == "txt") return txt(body);
    if (extension == "rtf") return rtf(body);
    if (extension == "docx") return docx(body);
    if (extension == "odt") return odt(body);
  } else if (document.kind() == engine::Kind::Sheet) {
    if (extension == "csv") return csv(document.doc(), values);
    if (extension == "xlsx") return xlsx(document.doc(), values);
    if (extension == "ods") return ods(document.doc(), values);
  }
  return quom::err(Error(fmt::format("this document cannot be exported as .{}", extension)));
}

}  // namespace tessavant::formats::write
