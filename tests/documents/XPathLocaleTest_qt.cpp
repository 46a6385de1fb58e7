// After the Qt start (which takes the locale from the environment; the Qt
// test programs run under LC_ALL=de_DE.UTF-8), XPath still writes numbers with
// a point.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "documents/nyXml.h"

using namespace ny;

TEST(XPathAfterQtStart, NumbersKeepTheirPoint) {
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  if (!ctype || std::strncmp(ctype, "de_DE", 5) != 0)
    GTEST_SKIP() << "the program does not run under de_DE.UTF-8 (locale " << (ctype ? ctype : "?") << ")";
  xml::ParseError err;
  xmlDocPtr doc = xml::Parse("<r/>", xml::ParseOptions{}, err);
  ASSERT_NE(doc, nullptr);
  {
    xml::XPathEvaluator eval(doc);
    for (auto [expr, text] : {std::pair{"string(1.5)", "1.5"}, {"string(-0.25 * 10)", "-2.5"},
                              {"string(11 div 4)", "2.75"}}) {
      xml::XPathResult r = eval.Eval(reinterpret_cast<xmlNodePtr>(doc), expr);
      ASSERT_TRUE(r);
      xmlChar* s = xmlXPathCastToString(r.get());
      EXPECT_STREQ(reinterpret_cast<const char*>(s), text) << expr;
      xmlFree(s);
    }
  }
  xmlFreeDoc(doc);
}
