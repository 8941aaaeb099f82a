#include "main/text_recognition.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "main/base64.h"

namespace tessavant::computer_use {

quom::Result<nlohmann::json, Failure> TextRecognition::lines(std::string_view png) {
  const std::optional<quom::Bytes> bytes = base64_decode(png);
  std::optional<RgbImage> image;
  if (bytes) image = recognizer_.first_image(*bytes);
  if (!image) return quom::err(Failure{"text takes an image, a base64 PNG."});

  const std::vector<TextRecognizer::Observation> observations =
      QUOM_TRY(recognizer_.recognize(*image));
  const double w = static_cast<double>(image->width);
  const double h = static_cast<double>(image->height);
  nlohmann::json lines = nlohmann::json::array();
  for (const TextRecognizer::Observation& observation : observations) {
    if (observation.candidates.empty()) continue;
    const TextRecognizer::Candidate& best = observation.candidates.front();
    // The service's box has its origin at the bottom left.
    const Rect& box = observation.bounding_box;
    lines.push_back({{"text", best.string},
                     {"confidence", best.confidence},
                     {"x", box.x * w},
                     {"y", (1 - (box.y + box.height)) * h},
                     {"width", box.width * w},
                     {"height", box.height * h}});
  }
  return lines;
}

}  // namespace tessavant::computer_use
