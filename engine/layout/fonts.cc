#include "engine/layout/fonts.h"

#include <hb-ot.h>
#include <unicode/uchar.h>

#include <array>

#include "engine/layout/fonts/embedded.h"
#include "engine/layout/layout_context.h"

namespace tessavant::engine::fonts {

struct Fonts::Shared {
  std::vector<FontFile> files;
  std::array<Face, kFaceCount> faces;
};

namespace {

std::string font_name(hb_face_t* face, hb_ot_name_id_t preferred, hb_ot_name_id_t fallback) {
  hb_language_t english = hb_language_from_string("en", -1);
  for (hb_ot_name_id_t id : {preferred, fallback}) {
    unsigned size = hb_ot_name_get_utf8(face, id, english, nullptr, nullptr);
    if (size == 0) continue;
    std::string text(size + 1, '\0');
    unsigned capacity = size + 1;
    hb_ot_name_get_utf8(face, id, english, &capacity, text.data());
    text.resize(capacity);
    return text;
  }
  return {};
}

// "Version 4.001;git-66647c0b2" gives "4.001".
std::string version_number(std::string_view text) {
  size_t start = text.find_first_of("0123456789");
  if (start == std::string_view::npos) return {};
  size_t end = text.find_first_not_of("0123456789.", start);
  return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

FontFile open_file(const EmbeddedFile& embedded) {
  FontFile file;
  file.name = embedded.name;
  file.bytes = embedded.bytes;
  // The bytes are static: HarfBuzz reads them in place.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(embedded.bytes.data()),
                                   static_cast<unsigned>(embedded.bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  file.face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  hb_face_make_immutable(file.face);
  file.font = hb_font_create(file.face);
  hb_font_make_immutable(file.font);
  file.upem = hb_face_get_upem(file.face);
  file.family = font_name(file.face, HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY, HB_OT_NAME_ID_FONT_FAMILY);
  file.style =
      font_name(file.face, HB_OT_NAME_ID_TYPOGRAPHIC_SUBFAMILY, HB_OT_NAME_ID_FONT_SUBFAMILY);
  file.version = version_number(
      font_name(file.face, HB_OT_NAME_ID_VERSION_STRING, HB_OT_NAME_ID_VERSION_STRING));
  unsigned count = hb_ot_var_get_axis_count(file.face);
  std::vector<hb_ot_var_axis_info_t> infos(count);
  hb_ot_var_get_axis_infos(file.face, 0, &count, infos.data());
  for (unsigned i = 0; i < count; ++i) {
    file.axes.push_back(
        {infos[i].tag, infos[i].min_value, infos[i].default_value, infos[i].max_value});
  }
  return file;
}

}  // namespace

const Fonts::Shared* Fonts::load() {
  auto* shared = new Shared;
  std::span<const EmbeddedFile> embedded = embedded_files();
  shared->files.reserve(embedded.size());
  for (const EmbeddedFile& file : embedded) shared->files.push_back(open_file(file));
  // The manifest lists the faces in order, each face's files together.
  size_t begin = 0;
  for (size_t face = 0; face < kFaceCount; ++face) {
    size_t end = begin;
    while (end < embedded.size() && embedded[end].face == face) ++end;
    shared->faces[face].files =
        std::span<const FontFile>(shared->files).subspan(begin, end - begin);
    shared->faces[face].italic = face % 2 == 1;
    begin = end;
  }
  return shared;
}

namespace {

// Joiners, variation selectors and the like are never drawn, so any file will do for them.
bool needs_cover(char32_t c) {
  return !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool covers_all(const FontFile& file, std::u32string_view cluster) {
  for (char32_t c : cluster) {
    if (needs_cover(c) && !file.covers(c)) return false;
  }
  return true;
}

}  // namespace

bool FontFile::covers(char32_t c) const {
  hb_codepoint_t glyph = 0;
  return hb_font_get_nominal_glyph(font, c, &glyph);
}

const Axis* FontFile::axis(hb_tag_t tag) const {
  for (const Axis& a : axes) {
    if (a.tag == tag) return &a;
  }
  return nullptr;
}

Fonts::Fonts(const Shared* shared) : shared_(shared) {}
Fonts::Fonts(Fonts&&) noexcept = default;
Fonts& Fonts::operator=(Fonts&&) noexcept = default;
Fonts::~Fonts() = default;

text::LayoutContext& Fonts::layout_context() {
  if (!context_) context_ = std::make_unique<text::LayoutContext>();
  return *context_;
}

Fonts Fonts::default_() {
  // Parsed once and never freed: the files are shared by every collection until the process ends.
  static const Shared* const shared = load();
  return Fonts(shared);
}

std::span<const Face> Fonts::faces() const {
  return shared_->faces;
}

std::optional<size_t> Fonts::find(std::string_view family, bool italic) {
  size_t style = italic ? 1 : 0;
  if (family == "Inter") return kInterRegular + style;
  if (family == "Petrona") return kPetronaRegular + style;
  if (family == "JetBrains Mono") return kJetBrainsMonoRegular + style;
  return std::nullopt;
}

const FontFile& Fonts::select(size_t face_index, std::u32string_view cluster) const {
  const Face& own = face(face_index);
  size_t style = own.italic ? 1 : 0;
  const std::array<const Face*, 4> order = {&own, &face(kInterRegular + style),
                                            &face(kPetronaRegular + style),
                                            &face(kJetBrainsMonoRegular + style)};
  for (const Face* candidate : order) {
    for (const FontFile& file : candidate->files) {
      if (covers_all(file, cluster)) return file;
    }
  }
  if (!cluster.empty()) {
    for (const Face* candidate : order) {
      for (const FontFile& file : candidate->files) {
        if (covers_all(file, cluster.substr(0, 1))) return file;
      }
    }
  }
  return own.first();
}

}  // namespace tessavant::engine::fonts
