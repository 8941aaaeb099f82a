// TextRecognition: the "text" request's lines of text in a picture the agent sends, each with its
// confidence and its box in the picture's pixels.
//
//   TextRecognition recognition(recognizer);
//   auto lines = recognition.lines(base64_png);  // [{"text", "confidence", "x", "y", ...}]
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/result.h"
#include "main/failure.h"
#include "main/platform/text_recognizer.h"

namespace tessavant::computer_use {

class TextRecognition {
 public:
  explicit TextRecognition(TextRecognizer& recognizer) : recognizer_(recognizer) {}

  // `png` holds an image file in strict base64 (any format the reader reads; its first picture).
  // The list of line records, in the service's order: "text", "confidence" (0 to 1) and the box
  // "x", "y", "width", "height" in pixels from the picture's top left. Fails with the service's
  // error unchanged, or with a Failure when `png` is not a picture.
  quom::Result<nlohmann::json, Failure> lines(std::string_view png);

 private:
  TextRecognizer& recognizer_;
};

}  // namespace tessavant::computer_use
