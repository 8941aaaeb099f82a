// The scan of XLSX sheet parts' text: what it reads it reads as the walk of the parsed part does,
// stopped at any hook call alike, and what it does not read it leaves to the parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "formats/testing/xlsx_sheet_reading.h"

namespace tessavant::formats {
namespace {

struct Case {
  std::string_view name;
  std::string_view text;
  bool scanned;
};

constexpr std::string_view kLibreOffice =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"urn:r\"><sheetPr filterMode=\"false\"><pageSetUpPr fitToPage=\"false\"/>"
    "</sheetPr><dimension ref=\"A1:C2\"/><cols><col min=\"1\" max=\"2\" width=\"12.5\" "
    "customWidth=\"1\"/><col min=\"4\" max=\"4\" width=\"3\"/></cols><sheetData>"
    "<row r=\"1\" customFormat=\"false\" ht=\"12.8\" hidden=\"false\"><c r=\"A1\" s=\"1\" "
    "t=\"s\"><v>0</v></c><c r=\"B1\" s=\"0\" t=\"n\"><v>11.25</v></c><c r=\"C1\" s=\"2\" "
    "t=\"n\"><f aca=\"false\">SUM(A1:B1)</f><v>11.25</v></c></row><row r=\"2\" hidden=\"1\">"
    "<c r=\"A2\" t=\"str\"><f t=\"shared\" ref=\"A2:A3\" si=\"0\">IF(B1&lt;2,&quot;a&amp;b&quot;,"
    "&apos;x&apos;&gt;0)</f><v>a&amp;b</v></c><c r=\"B2\"><f t=\"shared\" si=\"0\"/></c></row>"
    "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells><headerFooter>"
    "<oddHeader>&amp;C&amp;&quot;Serif&quot;&#38;&unknown;</oddHeader></headerFooter>"
    "</worksheet>\n";

constexpr Case kCases[] = {
    {"a sheet as LibreOffice writes one", kLibreOffice, true},
    {"prefixed names, quotes and spaces",
     "<x:worksheet xmlns:x=\"urn:x\"><x:sheetData>\n  <x:row x:r='3' >\n    <x:c x:r = \"B3\" "
     "x:t='b' xmlns:r=\"urn:declared\" r:r=\"Z9\"><x:v>1</x:v></x:c>\n  </x:row>\n</x:sheetData>"
     "</x:worksheet>",
     true},
    {"empty and white values, cells without addresses",
     "<worksheet><sheetData><row><c/><c t=\"s\"><v/></c><c><v> </v><v>2</v><f/><f>1</f></c>"
     "</row><row r=\"7\"><c r=\"bad\"><v>1</v></c></row></sheetData></worksheet>",
     true},
    {"cells outside rows are styled and not read",
     "<worksheet><c r=\"A1\" s=\"3\"/><sheetData><c r=\"A2\" s=\"4\"/><other><c r=\"A3\" "
     "s=\"5\"/></other><row><other><c r=\"A4\" s=\"6\"/></other><c r=\"A5\" s=\"7\"><c r=\"A6\" "
     "s=\"8\"/><col min=\"1\" max=\"1\" width=\"9\"/></c></row></sheetData></worksheet>",
     true},
    {"another document element hooks nothing",
     "<chartsheet><sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c></row></sheetData>"
     "<drawing state=\"hidden\"/></chartsheet>",
     true},
    {"the line ends of another writer",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<worksheet\r\n "
     "xmlns=\"urn:main\"><sheetData>\r\n<row r=\"1\"\r\n spans=\"1:2\"><c r=\"A1\"><f>1+1"
     "</f\r\n><v>2</v></c></row></sheetData><headerFooter><oddHeader>a\r\nb</oddHeader>"
     "</headerFooter></worksheet>\r\n",
     true},
    {"features inside cells",
     "<worksheet><sheetData><row><c><v>1</v><hyperlinks/></c></row>"
     "</sheetData></worksheet>",
     true},

    {"a comment", "<worksheet><!-- x --><sheetData/></worksheet>", false},
    {"a CDATA section",
     "<worksheet><sheetData><row><c><v><![CDATA[1]]></v></c></row></sheetData></worksheet>", false},
    {"a document type", "<!DOCTYPE worksheet><worksheet/>", false},
    {"an instruction", "<worksheet><?pi x?></worksheet>", false},
    {"a declaration not first", " <?xml version=\"1.0\"?><worksheet/>", false},
    {"a character reference in a value",
     "<worksheet><sheetData><row><c><v>&#49;</v></c></row></sheetData></worksheet>", false},
    {"another reference in a formula",
     "<worksheet><sheetData><row><c><f>&nbsp;</f></c></row></sheetData></worksheet>", false},
    {"a reference in an attribute",
     "<worksheet><sheetData><row r=\"&#49;\"/></sheetData>"
     "</worksheet>",
     false},
    {"a line feed in an attribute",
     "<worksheet><cols><col min=\"1\n\" max=\"1\" width=\"2\"/>"
     "</cols></worksheet>",
     false},
    {"a carriage return in a value",
     "<worksheet><sheetData><row><c><v>1\r\n</v></c></row></sheetData></worksheet>", false},
    {"a carriage return in an attribute", "<worksheet><row r=\"1\r\"/></worksheet>", false},
    {"a NUL byte", std::string_view("<worksheet>\0</worksheet>", 24), false},
    {"an inline string",
     "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData>"
     "</worksheet>",
     false},
    {"an element in a value",
     "<worksheet><sheetData><row><c><v>1<b/></v></c></row></sheetData></worksheet>", false},
    {"a name outside ASCII", "<worksheet><d\xc3\xa9j\xc3\xa0/></worksheet>", false},
    {"attributes not apart", "<worksheet><row a=\"1\"b=\"2\"/></worksheet>", false},
    {"a mismatched end", "<worksheet><sheetData></sheetdata></worksheet>", false},
    {"an unclosed element", "<worksheet><sheetData>", false},
    {"two document elements", "<worksheet/><worksheet/>", false},
    {"text outside the element", "<worksheet/>x", false},
    {"no element", "<?xml version=\"1.0\"?>\n", false},
    {"a bare ampersand in a value",
     "<worksheet><sheetData><row><c><v>a & b</v></c></row></sheetData></worksheet>", false},
};

TEST(XlsxSheetScan, ReadsWhatItReadsAsTheWalkOfTheParsedPart) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto scanned = xlsx_sheet_reading::scan(c.text, 0);
    EXPECT_EQ(scanned.has_value(), c.scanned);
    if (!scanned) continue;
    const auto walked = xlsx_sheet_reading::walk(c.text, 0);
    ASSERT_TRUE(walked.ok()) << walked.error().chain();
    EXPECT_EQ(scanned->calls, walked->calls);
    EXPECT_EQ(*scanned, *walked);
    // A hook that ends the reading ends both at the same place.
    const size_t calls =
        static_cast<size_t>(std::count(walked->calls.begin(), walked->calls.end(), '\n'));
    for (uint64_t stop = 1; stop <= calls; ++stop) {
      SCOPED_TRACE(stop);
      const auto stopped = xlsx_sheet_reading::scan(c.text, stop);
      ASSERT_TRUE(stopped.has_value());
      EXPECT_EQ(*stopped, xlsx_sheet_reading::walk(c.text, stop).value());
    }
  }
}

TEST(XlsxSheetScan, TheCallsOfASheet) {
  const auto scanned = xlsx_sheet_reading::scan(kLibreOffice, 0);
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->calls,
            "row '1'\n"
            "cell 'A1' at A1 t 's' v '0'\n"
            "cell 'B1' at B1 t 'n' v '11.25'\n"
            "cell 'C1' at C1 t 'n' v '11.25' f 'SUM(A1:B1)' - -\n"
            "row '2'\n"
            "cell 'A2' at A2 t 'str' v 'a&b' f 'IF(B1<2,\"a&b\",'x'>0)' 'shared' '0'\n"
            "cell 'B2' at B2 t - v - f '' 'shared' '0'\n");
  EXPECT_EQ(scanned->warnings, std::vector<std::string>({"mergeCells workbook features",
                                                         "hidden sheets, rows or columns"}));
  EXPECT_EQ(scanned->widths.size(), 4u);
}

// Past a hook that ends the reading, the rest is still read through: a text that would not parse
// there is left to the parser, whose error the reader then gives.
TEST(XlsxSheetScan, ReadsOnPastAStopForWhetherTheRestParses) {
  constexpr std::string_view kText =
      "<worksheet><sheetData><row><c><v>1</v></c></row><row><c><v>2</v></c></row></sheetData>"
      "</worksheet>";
  EXPECT_TRUE(xlsx_sheet_reading::scan(kText, 2).has_value());
  const std::string broken = std::string(kText.substr(0, kText.size() - 1));
  EXPECT_FALSE(xlsx_sheet_reading::scan(broken, 2).has_value());
  EXPECT_FALSE(xlsx_sheet_reading::walk(broken, 2).ok());
  const std::string commented =
      std::string(kText.substr(0, 60)) + "<!---->" + std::string(kText.substr(60));
  EXPECT_FALSE(xlsx_sheet_reading::scan(commented, 1).has_value());
}

}  // namespace
}  // namespace tessavant::formats
