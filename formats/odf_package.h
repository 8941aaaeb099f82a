// The OpenDocument package shared by the ODT and ODS writers: "mimetype" (stored, first),
// "content.xml", "styles.xml" (the Title paragraph style, the Bullet and Number list styles and
// the page layout) and "META-INF/manifest.xml".
//
//   quom::Bytes ods = QUOM_TRY(write::odf_package("spreadsheet", automatic_styles, tables));
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "formats/error.h"

namespace tessavant::formats::write {

// The package of an OpenDocument of `kind` ("text", "spreadsheet"): media type
// "application/vnd.oasis.opendocument.{kind}", `automatic_styles` as the content of the content's
// "office:automatic-styles" and `body` as the content of "office:{kind}". Both are written as
// given. Fails only with the package writer's errors.
quom::Result<quom::Bytes, Error> odf_package(std::string_view kind,
                                             std::string_view automatic_styles,
                                             std::string_view body);

}  // namespace tessavant::formats::write
