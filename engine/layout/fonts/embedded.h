// The font files built into the program (a source generated from build/fonts/ by the build).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tessavant::engine::fonts {

// One TrueType file of one of the six faces.
struct EmbeddedFile {
  uint8_t face = 0;         // 0 to 5, the face's index in the collection
  std::string_view name;    // its file name, as in the manifest
  std::string_view sha256;  // the manifest's SHA-256, lower-case hexadecimal
  std::span<const unsigned char> bytes;
};

// Every file in the manifest's order: face by face, each face's files in their search order.
std::span<const EmbeddedFile> embedded_files();

}  // namespace tessavant::engine::fonts
