#include "formats/tests/pages_docx.h"

#include <fmt/format.h>

namespace tessavant::formats::pages_docx {

bool without_part(const std::filesystem::path& in, const std::filesystem::path& out,
                  std::string_view part) {
  constexpr std::string_view kRewrite = R"(import sys, zipfile
source, target, part = sys.argv[1:4]
with zipfile.ZipFile(source) as z, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as o:
    for info in z.infolist():
        if info.filename != part:
            o.writestr(info.filename, z.read(info.filename))
)";
  return libreoffice::run({"python3", "-c", std::string(kRewrite), in.string(), out.string(),
                           std::string(part)}) == 0 &&
         std::filesystem::exists(out);
}

std::filesystem::path make(const libreoffice::Scratch& scratch, int pages,
                           const std::filesystem::path& dir) {
  const std::filesystem::path odt = dir / fmt::format("pages{}.fodt", pages);
  if (libreoffice::run({"python3", TESSAVANT_FORMATS_TESTING "/pages_odt.py", std::to_string(pages),
                        odt.string()}) != 0) {
    return {};
  }
  const std::filesystem::path docx = libreoffice::convert(scratch, odt, "docx", dir);
  if (docx.empty()) return {};
  const std::filesystem::path stripped = dir / fmt::format("pages{}-nocore.docx", pages);
  return without_part(docx, stripped, "docProps/core.xml") ? stripped : std::filesystem::path();
}

}  // namespace tessavant::formats::pages_docx
