#include "main/text_recognition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/testing/result_matchers.h"
#include "main/base64.h"

namespace tessavant::computer_use {
namespace {
namespace text_recognition_test_local {

using nlohmann::json;
using quom::testing::IsErr;

// Reads the bytes "picture" as a 1000 × 500 picture and nothing else; answers with fixed
// observations or an error.
class FakeRecognizer final : public TextRecognizer {
 public:
  std::optional<RgbImage> first_image(quom::BytesView bytes) override {
    if (quom::as_chars(bytes) != "picture") return std::nullopt;
    return RgbImage{1000, 500, quom::Bytes(1000 * 500 * 3)};
  }
  quom::Result<std::vector<Observation>, Failure> recognize(const RgbImage& image) override {
    recognized_width = image.width;
    if (error) return quom::err(*error);
    return observations;
  }

  std::vector<Observation> observations;
  std::optional<Failure> error;
  int64_t recognized_width = 0;
};

const std::string kPicture = base64_encode(quom::as_bytes("picture"));

TEST(TextRecognition, ConvertsTheBestCandidateAndItsBoxToPixelsFromTheTopLeft) {
  FakeRecognizer recognizer;
  recognizer.observations = {
      {{{"Invoices", 0.75}, {"lnvoices", 0.5}}, {0.1, 0.8, 0.5, 0.1}},
      {{}, {0, 0, 1, 1}},  // no candidate: skipped
      {{{"Total", 1}}, {0, 0, 1, 0.25}},
  };
  TextRecognition recognition(recognizer);
  auto lines = recognition.lines(kPicture);
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(recognizer.recognized_width, 1000);
  ASSERT_EQ(lines->size(), 2u);
  const json& first = (*lines)[0];
  EXPECT_EQ(first["text"], "Invoices");
  EXPECT_EQ(first["confidence"], 0.75);
  // (1 − 0.9) × 500 is not exactly 50 in doubles.
  EXPECT_NEAR(first["x"].get<double>(), 100, 1e-9);
  EXPECT_NEAR(first["y"].get<double>(), 50, 1e-9);
  EXPECT_NEAR(first["width"].get<double>(), 500, 1e-9);
  EXPECT_NEAR(first["height"].get<double>(), 50, 1e-9);
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ((*lines)[1], (json{{"text", "Total"},
                               {"confidence", 1.0},
                               {"x", 0.0},
                               {"y", 375.0},
                               {"width", 1000.0},
                               {"height", 125.0}}));
}

TEST(TextRecognition, NoTextIsAnEmptyList) {
  FakeRecognizer recognizer;
  TextRecognition recognition(recognizer);
  EXPECT_THAT(recognition.lines(kPicture), quom::testing::IsOkAndHolds(json::array()));
}

TEST(TextRecognition, RefusesWhatIsNoBase64Picture) {
  FakeRecognizer recognizer;
  TextRecognition recognition(recognizer);
  const std::string with_break = kPicture.substr(0, 4) + "\n" + kPicture.substr(4);
  const std::string hello = base64_encode(quom::as_bytes("hello"));
  for (const std::string& png : {with_break, std::string(), std::string("AAA"), hello}) {
    SCOPED_TRACE(png);
    EXPECT_THAT(recognition.lines(png), IsErr(Failure{"text takes an image, a base64 PNG."}));
  }
  EXPECT_EQ(recognizer.recognized_width, 0);
}

TEST(TextRecognition, PassesTheServicesErrorOn) {
  FakeRecognizer recognizer;
  recognizer.error = Failure{"Failed."};
  TextRecognition recognition(recognizer);
  EXPECT_THAT(recognition.lines(kPicture), IsErr(Failure{"Failed."}));
}

}  // namespace text_recognition_test_local
}  // namespace
}  // namespace tessavant::computer_use
