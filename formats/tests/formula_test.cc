// The stored form of imported formulas and the judgement of what the formula program evaluates.
#include <gtest/gtest.h>

#include "formats/formula.h"

namespace tessavant::formats {
namespace {
namespace formula_test_local {

TEST(Formula, ExcelStoredForm) {
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"of:=SUM([.A1:.B4])", "=SUM(A1:B4)"},
      {"of:=[$Data.C2]*2", "=Data!C2*2"},
      {"of:=IF([.A1]>0;1;2)", "=IF(A1>0,1,2)"},
      {"SUM(A1:A3)", "=SUM(A1:A3)"},
      {"Table1[Amount]", "=Table1Amount"},
      {"of:=CONCAT(\"a;b[c]\";[.B1])", "=CONCAT(\"a;b[c]\",B1)"},
      {"==of:==[.$A$1]", "=$A$1"},
      {"of:=['My.Sheet'.B3:.C4]", "='My.Sheet'!B3:C4"},
      {"of:=[$$Q.A1:$Q.B2]", "=Q!A1:Q!B2"},
      {"of:=SUM([.A1", "=SUM(A1"},
      {"", "="},
  };
  for (const auto& [in, out] : kCases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(formula::excel(in), out);
  }
}

TEST(Formula, SupportedFormula) {
  const std::pair<std::string_view, bool> kCases[] = {
      {"=SUM(A1:A3)", true},
      {"=round(B2, 2)", true},
      {"=COUNTIF(A1:A9,\"x:y\")", true},
      {"=Sheet2!A1:B2", true},
      {"=SUM (A1)", true},
      {"=SUM\xe2\x80\x83(A1)", true},  // an em space before the parenthesis
      {"='Q1 Sales'!B2*2", true},
      {"=\"abc", true},
      {"='it''s'!A1:B2", true},
      {"=SUM($A$1 : $b$3)", true},
      {"=TRUE", true},
      {"=VLOOKUP(A1,B1:C9,2)", false},
      {"=SUM(A:A)", false},
      {"=SUM(1:1)", false},
      {"=A1+#REF!", false},
      {"={1,2}", false},
      {"=_xlfn.CONCAT(A1,B1)", false},
      {"=Table1[Amount]", false},
      {"=A1:SUM(B1)", false},
      {"=SUM(A1:XFE1)", false},
      {"=SUM(A1:A1048577)", false},
      {"=SUM\xc3\xa9(A1)", true},       // a letter beyond ASCII ends the name
      {"=VLOOKUP\xc2\xa0(A1)", false},  // a no-break space before the parenthesis
      {"=A1\xe2\x80\x83:\xe2\x80\x83"
       "B2",
       true},  // em spaces around the colon
      {"=A1:B2\xc3\xa9:C3", false},
  };
  for (const auto& [source, supported] : kCases) {
    SCOPED_TRACE(source);
    EXPECT_EQ(read::supported_formula(source), supported);
    // Quoted text is not judged: the same formula with text beyond ASCII in a string literal
    // takes the same verdict.
    EXPECT_EQ(read::supported_formula(std::string(source) + "&\"\xc3\xa9\xe2\x80\x83(\""),
              supported);
  }
}

}  // namespace formula_test_local
}  // namespace
}  // namespace tessavant::formats
