// JpegCodec: the picture encoder on Linux, over TurboJPEG.
#pragma once

#include "main/platform/image_codec.h"

namespace tessavant::computer_use::linux_os {

class JpegCodec final : public ImageCodec {
 public:
  // Quality round(100 × factor), from 1 to 100, with 4:2:0 chroma sampling.
  std::optional<quom::Bytes> jpeg(const RgbImage& image, double compression_factor) override;
};

}  // namespace tessavant::computer_use::linux_os
