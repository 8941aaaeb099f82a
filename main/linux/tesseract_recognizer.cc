#include "main/linux/tesseract_recognizer.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "main/linux/image_reader.h"

namespace tessavant::computer_use::linux_os {

namespace {

constexpr std::string_view kUnreadable = "The text recognizer could not read this picture.";

// Both settings are process-wide, so they are made once, before any recognition runs.
bool silence_libraries() {
  setMsgSeverity(L_SEVERITY_NONE);
  // Without it the engine tells standard error how it estimates the picture's resolution.
  tesseract::TessBaseAPI engine;
  return engine.SetVariable("debug_file", "/dev/null");
}

}  // namespace

TesseractRecognizer::TesseractRecognizer() {
  static const bool silenced = silence_libraries();
  (void)silenced;
}

std::optional<RgbImage> TesseractRecognizer::first_image(quom::BytesView bytes) {
  return read_image(bytes);
}

quom::Result<std::vector<TextRecognizer::Observation>, Failure> TesseractRecognizer::recognize(
    const RgbImage& image) {
  if (image.empty() || image.width > kMaxImageSide || image.height > kMaxImageSide ||
      image.rgb.size() != static_cast<size_t>(image.width * image.height * 3)) {
    return quom::err(Failure{std::string(kUnreadable)});
  }
  tesseract::TessBaseAPI engine;
  if (engine.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
    return quom::err(Failure{"The text recognizer's English model cannot be loaded."});
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  engine.SetImage(image.rgb.data(), width, height, 3, 3 * width);
  if (engine.Recognize(nullptr) != 0) return quom::err(Failure{std::string(kUnreadable)});

  std::vector<Observation> observations;
  std::unique_ptr<tesseract::ResultIterator> line(engine.GetIterator());
  if (!line) return observations;
  constexpr auto kLevel = tesseract::RIL_TEXTLINE;
  do {
    // A picture without text still yields one position, with no text and no box.
    if (line->Empty(kLevel)) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!line->BoundingBox(kLevel, &left, &top, &right, &bottom)) continue;
    Observation observation;
    observation.bounding_box = {
        static_cast<double>(left) / width, static_cast<double>(height - bottom) / height,
        static_cast<double>(right - left) / width, static_cast<double>(bottom - top) / height};
    if (std::unique_ptr<char[]> text{line->GetUTF8Text(kLevel)}) {
      std::string string(text.get());
      while (!string.empty() && string.back() == '\n') string.pop_back();
      const double confidence = std::clamp(line->Confidence(kLevel) / 100.0, 0.0, 1.0);
      observation.candidates.push_back({std::move(string), confidence});
    }
    observations.push_back(std::move(observation));
  } while (line->Next(kLevel));
  return observations;
}

}  // namespace tessavant::computer_use::linux_os
