// PNG files of page pictures, as the view request sends them.
//
//   std::string bytes = QUOM_TRY(render::png(picture));
#pragma once

#include <string>

#include "base/result.h"
#include "host/error.h"
#include "host/render/picture.h"
#include "host/render/raster.h"

namespace tessavant::host::render {

// The image as an 8-bit RGBA PNG file. Fails with "the picture could not be encoded", caused by
// the encoder's message.
quom::Result<std::string, HostError> encode_png(const Image& image);

// The picture drawn (raster.h) and encoded.
quom::Result<std::string, HostError> png(const Picture& picture);

}  // namespace tessavant::host::render
