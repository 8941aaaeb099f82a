#include "engine/html_balanced.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/html_scanner.h"
#include "engine/tests/html_scans_back.h"

namespace tessavant::engine::html {
namespace {
namespace html_balanced_test_local {

using html_testing::scans_back;

TEST(HtmlBalanced, SafeContentComesBackUnchanged) {
  struct Case {
    std::string_view name;
    std::string_view content;
  };
  const Case kCases[] = {
      {"div", ""},
      {"div", "plain text & more"},
      {"div", "<p>a <b>b</b></p><!-- </div> --><![CDATA[ </div> ]]><br><img src=x> a < b <1"},
      {"div", "<div>x</div><div/><DIV>y</DIV>"},
      {"div", "<script>if (a < b) \"</div>\"</script><style>p{}</style>"},
      {"div", "<?xml x?><!x></p></span>"},
      {"head", "<meta charset=utf-8><title>a</title><style>p{}</style>"},
      {"style", "p > a { content: '</p>' } </styl"},
      {"script", "a < b && c </scrip"},
      {"br", "<br>x"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(balanced(c.name, c.content), c.content);
    EXPECT_TRUE(scans_back(c.name, c.content));
  }
}

TEST(HtmlBalanced, RepairsContentThatWouldBreakItsElement) {
  struct Case {
    std::string_view name;
    std::string_view content;
    std::string_view balanced;
  };
  const Case kCases[] = {
      {"div", "x <a", "x &lt;a"},
      {"div", "<a t='x>y</a>", "&lt;a t='x>y</a>"},
      {"div", "a</b", "a&lt;/b"},
      {"div", "<!-- a", "<!-- a-->"},
      {"div", "<!-->", "<!-->-->"},
      {"div", "<![CDATA[ a", "<![CDATA[ a]]>"},
      {"div", "<![CDAT", "<![CDAT>"},
      {"div", "<!x", "<!x>"},
      {"div", "<?x", "<?x>"},
      {"div", "</div>x", "x"},
      {"div", "a</DIV >b</div>", "ab"},
      {"div", "<div>a", "<div>a</div>"},
      {"div", "<div><div>a</div>", "<div><div>a</div></div>"},
      {"div", "<div></div></div>", "<div></div>"},
      {"head", "<title>t</title></head>", "<title>t</title>"},
      {"style", "a</STYLE>b", "a<\\/STYLE>b"},
      {"style", "</style></styles", "<\\/style><\\/styles"},
      {"title", "</title", "<\\/title"},
      {"div", "<script>x", "<script>x</script>"},
      {"div", "<div><SCRIPT>x</div>", "<div><SCRIPT>x</div></script></div>"},
      {"div", "<script>x</script", "<script>x</script</script>"},
      {"div", "<div><!-- x", "<div><!-- x--></div>"},
      // A dropped end tag would join the "<" before it to what follows it.
      {"div", "<</div>/div>x", "&lt;/div>x"},
      {"div", "<</div></div>!-- x", "&lt;!-- x"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.content);
    const std::string out = balanced(c.name, c.content);
    EXPECT_EQ(out, c.balanced);
    EXPECT_TRUE(scans_back(c.name, out));
    EXPECT_EQ(balanced(c.name, out), out);
  }
}

// Runs of tags that never end, and of end tags without ">", cost linear time.
TEST(HtmlBalanced, LargeBrokenInputsBalanceInOnePass) {
  struct Case {
    std::string_view name;
    std::string_view unit;
  };
  const Case kCases[] = {
      {"names to the end", "<a"},        {"attributes to the end", "<a b "},
      {"quotes never closed", "<a b='"}, {"unquoted values", "<a b=<"},
      {"end tags without >", "</a"},     {"own start tags", "<div>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string content;
    while (content.size() < 2'000'000) content += c.unit;
    const std::string out = balanced("div", content);
    EXPECT_TRUE(scans_back("div", out));
  }
  std::string comments;
  while (comments.size() < 2'000'000) comments += "<!---->";
  EXPECT_EQ(balanced("div", comments), comments);
}

}  // namespace html_balanced_test_local
}  // namespace
}  // namespace tessavant::engine::html
