// The input of the OpenDocument import targets: "content.xml", then, after a NUL byte,
// "styles.xml", packed into a sound package so that the mutations reach the XML readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.h"
#include "formats/package.h"
#include "formats/testing/odf_fixture.h"
#include "fuzz/fuzz_target.h"

namespace quom::fuzz::odf_parts {

// The package of `input` for a document of `kind` ("text", "presentation"); no "styles.xml"
// without a NUL byte. The parts are stored, so that packing them costs little.
inline tessavant::formats::Package package(BytesView input, std::string_view kind) {
  const std::string_view text = as_chars(input);
  const size_t nul = text.find('\0');
  std::optional<std::string> styles;
  if (nul != std::string_view::npos) styles = std::string(text.substr(nul + 1));
  auto package = tessavant::formats::Package::open(tessavant::formats::odf_fixture::package(
      kind, std::string(text.substr(0, nul)), std::move(styles), /*stored=*/true));
  require(package.ok(), "the harness's package opens");
  return std::move(package).value();
}

// Whether the input's "content.xml" is UTF-8, so that reading it can fail only as XML.
inline bool content_is_text(BytesView input) {
  const std::string_view text = as_chars(input);
  return is_valid_utf8(as_bytes(text.substr(0, text.find('\0'))));
}

// content.xml and, when given, styles.xml as one input.
inline Bytes input(std::string_view content,
                   std::optional<std::string_view> styles = std::nullopt) {
  std::string out(content);
  if (styles) {
    out += '\0';
    out += *styles;
  }
  return Bytes(out.begin(), out.end());
}

}  // namespace quom::fuzz::odf_parts
