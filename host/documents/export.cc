// Documents::export_: an exported copy of an open document in a new file.
#include <fmt/format.h>

#include "formats/import.h"
#include "formats/write.h"
#include "host/documents/absolute.h"
#include "host/documents/documents.h"
#include "host/documents/page_pdf.h"

namespace tessavant::host {
namespace {

// The bytes of the exported file, chosen by kind and extension.
quom::Result<std::string, HostError> export_bytes(const Open& open, std::string_view extension,
                                                  const std::optional<std::string>& pdf) {
  if (open.document.kind() == office::Kind::Slides) {
    if (extension != "pdf") return quom::err(HostError("presentations export to PDF"));
    if (!pdf) return quom::err(HostError("the app draws a presentation's PDF"));
    return *pdf;
  }
  // A text document or workbook draws its own pages; PDF bytes sent along are not used.
  if (extension == "pdf") return documents::page_pdf(open.document, open.calculated.values);
  const quom::Bytes bytes =
      QUOM_TRY(formats::write::export_(open.document, open.calculated.values, extension));
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

quom::Result<Exported, HostError> Documents::export_(std::string_view id, std::string_view path,
                                                     const std::optional<std::string>& pdf) {
  const std::filesystem::path target = QUOM_TRY(documents::absolute(path));
  const Open* open = QUOM_TRY(find(id));
  if (target == open->path || (open->office_path && target == *open->office_path)) {
    return quom::err(HostError(
        "export to a different file to preserve the editable source and imported original"));
  }
  if (open->document.kind() == office::Kind::Sheet && open->calculated.revision != open->revision) {
    return quom::err(HostError("spreadsheet formulas are still calculating; try exporting again"));
  }
  const std::string extension = formats::extension(target.native());
  const std::string bytes = QUOM_TRY(export_bytes(*open, extension, pdf));
  QUOM_TRY(documents::commit_bytes(target, bytes, std::nullopt));
  return Exported{.bytes = bytes.size(),
                  .format = extension,
                  .path = documents::display(target),
                  .revision = open->revision};
}

}  // namespace tessavant::host
