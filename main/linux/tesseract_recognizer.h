// TesseractRecognizer: the image reader and text-recognition service on Linux, over Tesseract.
//
// Each recognition starts its own engine with the LSTM model for English, so that calls may run
// at once. The engine has no automatic language detection; English stands in for it.
#pragma once

#include "main/platform/text_recognizer.h"

namespace tessavant::computer_use::linux_os {

class TesseractRecognizer final : public TextRecognizer {
 public:
  // Silences the libraries' messages: the app keeps standard error for its start-up failures.
  TesseractRecognizer();

  // PNG and JPEG files (linux/image_reader.h).
  std::optional<RgbImage> first_image(quom::BytesView bytes) override;
  // The text lines, top to bottom, with their boxes.
  quom::Result<std::vector<Observation>, Failure> recognize(const RgbImage& image) override;
};

}  // namespace tessavant::computer_use::linux_os
