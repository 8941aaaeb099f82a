// The platform's image reader and text-recognition service, as the text recognition uses them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "main/failure.h"
#include "main/geometry.h"
#include "main/platform/rgb_image.h"

namespace tessavant::computer_use {

// Calls may run at once, each on its request's thread.
class TextRecognizer {
 public:
  // One reading of a line.
  struct Candidate {
    std::string string;
    // From 0 to 1.
    double confidence = 0;
  };
  // One line the service found.
  struct Observation {
    // Best first; may be empty.
    std::vector<Candidate> candidates;
    // Normalised to 0..1 of the picture, with the origin at its bottom left.
    Rect bounding_box;
  };

  virtual ~TextRecognizer() = default;

  // The first picture of an image file; none when the bytes are not one the reader reads.
  virtual std::optional<RgbImage> first_image(quom::BytesView bytes) = 0;
  // The lines of the picture, at the service's accurate level with automatic language detection,
  // in the service's order; fails with the service's error text.
  virtual quom::Result<std::vector<Observation>, Failure> recognize(const RgbImage& image) = 0;
};

}  // namespace tessavant::computer_use
