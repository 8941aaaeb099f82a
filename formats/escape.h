// The one text escape of native XML and HTML, used by the importers and the exporters alike.
#pragma once

#include <string>
#include <string_view>

namespace tessavant::formats {

// `text` with "&" as "&amp;", "<" as "&lt;", ">" as "&gt;", '"' as "&quot;" and a carriage return
// as "&#13;". Apostrophes and every other character stay as they are, so the result is fit for
// element text and for attribute values between double quotes.
std::string escape(std::string_view text);

}  // namespace tessavant::formats
