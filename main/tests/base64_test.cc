#include "main/base64.h"

#include <gtest/gtest.h>

namespace tessavant::computer_use {
namespace {
namespace base64_test_local {

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(base64_encode(quom::Bytes{}), "");
  EXPECT_EQ(base64_encode(quom::Bytes{1}), "AQ==");
  EXPECT_EQ(base64_encode(quom::Bytes{1, 2}), "AQI=");
  EXPECT_EQ(base64_encode(quom::Bytes{1, 2, 3}), "AQID");
  EXPECT_EQ(base64_encode(quom::as_bytes("\xFB\xFF\xBF"
                                         "a")),
            "+/+/YQ==");
}

TEST(Base64, DecodesStrictly) {
  struct Case {
    std::string_view text;
    std::optional<quom::Bytes> bytes;
  };
  const Case cases[] = {
      {"AQID", quom::Bytes{1, 2, 3}},
      {"AQI=", quom::Bytes{1, 2}},
      {"AQ==", quom::Bytes{1}},
      {"", quom::Bytes{}},
      {"+/+/YQ==", quom::Bytes{0xFB, 0xFF, 0xBF, 'a'}},
      {"AQID\n", std::nullopt},
      {"AQI", std::nullopt},
      {"A===", std::nullopt},
      {"AQ*D", std::nullopt},
      {"AQ=D", std::nullopt},
      {"AQ==AQID", std::nullopt},
      {" AQI", std::nullopt},
      {"====", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
}

}  // namespace base64_test_local
}  // namespace
}  // namespace tessavant::computer_use
