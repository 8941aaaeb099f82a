// The six fonts the office engine lays text out with, built into the program.
//
// Each face (Inter, Petrona and JetBrains Mono, each regular and italic) is an ordered list of
// TrueType files: the per-script subset files of the font, latin first, and for Inter a complete
// file of the same style last, which serves characters no subset holds. The files are parsed once
// per process and shared as immutable data; a `Fonts` value is cheap to make.
//
//   fonts::Fonts fonts = fonts::Fonts::default_();
//   const fonts::FontFile& file = fonts.select(fonts::kInterRegular, U"é");
#pragma once

#include <hb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessavant::engine::text {
class LayoutContext;
}

namespace tessavant::engine::fonts {

// A variation axis of a file, as its fvar table gives it.
struct Axis {
  hb_tag_t tag = 0;
  float min = 0;
  float default_value = 0;
  float max = 0;
};

// One TrueType file. Its HarfBuzz face and font (at the default variation) live as long as the
// process and may be used from any thread; never change them.
struct FontFile {
  std::string_view name;  // the file name of the manifest
  std::span<const unsigned char> bytes;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  unsigned upem = 0;
  std::string family;   // the name table's typographic family (or family)
  std::string style;    // the name table's typographic subfamily (or subfamily)
  std::string version;  // the name table's version, the number alone: "4.001"
  std::vector<Axis> axes;

  // Whether the character map holds `c`.
  bool covers(char32_t c) const;
  // The axis with `tag`, or null.
  const Axis* axis(hb_tag_t tag) const;
};

// One of the six faces: its files in search order (never empty).
struct Face {
  std::span<const FontFile> files;
  bool italic = false;
  const FontFile& first() const { return files.front(); }
};

// The faces' indexes, in the collection's order.
inline constexpr size_t kInterRegular = 0;
inline constexpr size_t kInterItalic = 1;
inline constexpr size_t kPetronaRegular = 2;
inline constexpr size_t kPetronaItalic = 3;
inline constexpr size_t kJetBrainsMonoRegular = 4;
inline constexpr size_t kJetBrainsMonoItalic = 5;
inline constexpr size_t kFaceCount = 6;

// The font collection and the reusable context of the layouts made with it. The parsed fonts are
// shared by every collection; the context is its own (one thread at a time).
class Fonts {
 public:
  Fonts(Fonts&&) noexcept;
  Fonts& operator=(Fonts&&) noexcept;
  ~Fonts();

  // The six faces in their order. The first call in the process parses the embedded files; later
  // calls only share them.
  static Fonts default_();

  std::span<const Face> faces() const;
  const Face& face(size_t index) const { return faces()[index]; }

  // The face of a family name ("Inter", "Petrona", "JetBrains Mono") and style, or none.
  static std::optional<size_t> find(std::string_view family, bool italic);

  // The file that shows `cluster` (a character and the marks that follow it) in face
  // `face_index`: the face's first file whose character map holds the whole cluster; failing that,
  // the first such file of the same style of Inter, Petrona and JetBrains Mono in that order;
  // failing that, the first of those files that holds the cluster's first character; failing
  // that, the face's first file, whose missing glyph then shows it. Characters that are never
  // drawn (joiners, variation selectors) need no cover.
  // REQUIRES: face_index < kFaceCount.
  const FontFile& select(size_t face_index, std::u32string_view cluster) const;

  // The layout context, made at its first use.
  text::LayoutContext& layout_context();

 private:
  struct Shared;
  static const Shared* load();
  explicit Fonts(const Shared* shared);
  const Shared* shared_;
  std::unique_ptr<text::LayoutContext> context_;
};

}  // namespace tessavant::engine::fonts
