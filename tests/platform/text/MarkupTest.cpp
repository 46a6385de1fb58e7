// The markup escaper: which characters each set turns into which references.
#include <gtest/gtest.h>

#include "platform/text/Markup.h"

namespace ny {
namespace {

TEST(Markup, EachSetEscapesItsCharacters) {
  // Every character some set escapes, a no-break space (UTF-8) and a
  // Windows-1250 letter, which no set touches.
  const std::string in = "a&b<c>d\"e'f\tg\nh\ri\xC2\xA0j\xE8";
  struct Case {
    MarkupSet Set;
    const char* Want;
  };
  const Case cases[] = {
      {MarkupSet::Text, "a&amp;b&lt;c&gt;d\"e'f\tg\nh\ri\xC2\xA0j\xE8"},
      {MarkupSet::HtmlAttribute, "a&amp;b<c>d&quot;e'f\tg\nh\ri\xC2\xA0j\xE8"},
      {MarkupSet::Attribute, "a&amp;b&lt;c&gt;d&quot;e'f\tg\nh\ri\xC2\xA0j\xE8"},
      {MarkupSet::AttributeKeepingSpace, "a&amp;b&lt;c&gt;d&quot;e'f&#9;g&#10;h&#13;i\xC2\xA0j\xE8"},
      {MarkupSet::Any, "a&amp;b&lt;c&gt;d&quot;e&#39;f\tg\nh\ri\xC2\xA0j\xE8"},
      {MarkupSet::AnyXml, "a&amp;b&lt;c&gt;d&quot;e&apos;f\tg\nh\ri\xC2\xA0j\xE8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarkupEscape(in, c.Set), c.Want) << static_cast<int>(c.Set);
    std::string appended = "x";
    AppendMarkupEscaped(appended, in, c.Set);
    EXPECT_EQ(appended, std::string("x") + c.Want) << static_cast<int>(c.Set);
  }
  EXPECT_EQ(MarkupEscape("&amp;"), "&amp;amp;");  // never taken for a reference
  EXPECT_EQ(MarkupEscape(std::string_view("a\0<", 3)), std::string("a\0&lt;", 6));
}

}  // namespace
}  // namespace ny
