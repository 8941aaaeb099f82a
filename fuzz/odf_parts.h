// The input of the OpenDocument import targets: "content.xml", then, after a NUL byte,
// "styles.xml", packed into a sound package so that the mutations reach the XML readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.h"
#include "formats/package.h"
#include "formats/testing/zip_fixture.h"
#include "fuzz/fuzz_target.h"

namespace quom::fuzz::odf_parts {

// The package of `input` with the "mimetype" `media_type`; no "styles.xml" without a NUL byte.
inline tessavant::formats::Package package(BytesView input, std::string_view media_type) {
  using tessavant::formats::zip_fixture::Entry;
  const std::string_view text = as_chars(input);
  const size_t nul = text.find('\0');
  std::vector<Entry> entries = {
      {.name = "mimetype", .data = std::string(media_type), .method = 0},
      {.name = "content.xml", .data = std::string(text.substr(0, nul)), .method = 0},
  };
  if (nul != std::string_view::npos) {
    entries.push_back(
        {.name = "styles.xml", .data = std::string(text.substr(nul + 1)), .method = 0});
  }
  auto package =
      tessavant::formats::Package::open(tessavant::formats::zip_fixture::archive(entries));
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
