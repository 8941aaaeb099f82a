#include "main/linux/tesseract_recognizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "main/base64.h"
#include "main/tests/standard_error.h"
#include "main/tests/temp_dir.h"
#include "main/tests/test_data.h"
#include "main/text_recognition.h"

namespace tessavant::computer_use {
namespace {
namespace tesseract_test_local {

using nlohmann::json;

std::string picture(std::string_view name) {
  return base64_encode(quom::as_bytes(testing::read_file(testing::test_data(name))));
}

// "Invoices 2024" is drawn in the pictures at (40, 36)–(263, 60).
void expect_invoices(const quom::Result<json, Failure>& lines) {
  ASSERT_TRUE(lines.ok()) << lines.error();
  ASSERT_EQ(lines->size(), 1u) << lines->dump();
  const json& line = (*lines)[0];
  EXPECT_EQ(line["text"], "Invoices 2024");
  EXPECT_GT(line["confidence"].get<double>(), 0);
  EXPECT_LE(line["confidence"].get<double>(), 1);
  const double x = line["x"], y = line["y"], width = line["width"], height = line["height"];
  EXPECT_NEAR(x, 40, 4);
  EXPECT_NEAR(y, 36, 4);
  EXPECT_NEAR(x + width, 263, 4);
  EXPECT_NEAR(y + height, 60, 4);
}

TEST(Tesseract, ReadsTheLineOfAPngOrAJpegQuietly) {
  linux_os::TesseractRecognizer recognizer;
  TextRecognition recognition(recognizer);
  for (std::string_view name : {"invoices.png", "invoices.jpg"}) {
    SCOPED_TRACE(name);
    quom::Result<json, Failure> lines = json();
    EXPECT_EQ(testing::standard_error_of([&] { lines = recognition.lines(picture(name)); }), "");
    expect_invoices(lines);
  }
}

TEST(Tesseract, RecognitionsMayRunAtOnce) {
  linux_os::TesseractRecognizer recognizer;
  TextRecognition recognition(recognizer);
  const std::string png = picture("invoices.png");
  quom::Result<json, Failure> first = json(), second = json();
  std::thread other([&] { first = recognition.lines(png); });
  second = recognition.lines(png);
  other.join();
  expect_invoices(first);
  expect_invoices(second);
}

TEST(Tesseract, PicturesWithoutTextHaveNoLines) {
  linux_os::TesseractRecognizer recognizer;
  struct Case {
    std::string_view name;
    RgbImage image;
  };
  const Case cases[] = {
      {"white", RgbImage{600, 160, quom::Bytes(600 * 160 * 3, 255)}},
      {"one black pixel", RgbImage{1, 1, quom::Bytes(3, 0)}},
      {"a thin black line", RgbImage{2000, 2, quom::Bytes(2000 * 2 * 3, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quom::Result<std::vector<TextRecognizer::Observation>, Failure> observations =
        quom::err(Failure{"not run"});
    EXPECT_EQ(testing::standard_error_of([&] { observations = recognizer.recognize(c.image); }),
              "");
    ASSERT_TRUE(observations.ok()) << observations.error();
    EXPECT_TRUE(observations->empty());
  }
}

}  // namespace tesseract_test_local
}  // namespace
}  // namespace tessavant::computer_use
