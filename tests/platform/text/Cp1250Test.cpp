/*
 * Tests the Windows-1250 conversions. Every byte must round-trip through UTF-8 and UTF-16.
 * Characters outside the code page become '?' in plain text and a numeric reference in the XML
 * variant. The case tables and case-blind comparison are checked, along with the _cp literal,
 * which encodes at compile time. The UTF-8/UTF-16 converters turn malformed input and lone
 * surrogates into U+FFFD.
 */
#include "platform/text/Cp1250.h"

#include <gtest/gtest.h>

using namespace ny;

TEST(Cp1250, EveryByteSurvivesUtf8AndUtf16) {
  std::string all;
  // All 256 byte values, so each byte must map to its own character and come back unchanged.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToCp1250(Cp1250ToUtf8(all)), all);
  EXPECT_EQ(Utf16ToCp1250(Cp1250ToUtf16(all)), all);
}

TEST(Cp1250, KnownCharactersAndOutsiders) {
  EXPECT_EQ(Utf8ToCp1250("ŠČŘŽščřž€"), "\x8A\xC8\xD8\x8E\x9A\xE8\xF8\x9E\x80");
  EXPECT_EQ(Cp1250ToUtf8("\xE8\xE1\xF8\xED"), "čáří");
  // Outside the code page: '?' in text, a character reference for XML.
  EXPECT_EQ(Utf8ToCp1250("a\xE2\x82\xBD" "b"), "a?b");  // rouble sign
  // The XML variant writes the code point as a decimal reference, 8381, where the plain one writes
  // '?'.
  EXPECT_EQ(Utf8ToCp1250Xml("a\xE2\x82\xBD" "b"), "a&#8381;b");
  EXPECT_EQ(Utf8ToCp1250("x\xFFy"), "x?y");               // malformed UTF-8
  // The character outside the code page arrives as two UTF-16 units, yet it yields a single '?'.
  EXPECT_EQ(Utf16ToCp1250(u"\U0001F600"), "?");          // surrogate pair
}

TEST(Cp1250, CaseTablesAndCompare) {
  EXPECT_TRUE(AnsiSameText("ŠČŘŽ"_cp, "ščřž"_cp));
  EXPECT_EQ(AnsiUpperCase("příliš žluťoučký kůň"_cp), "PŘÍLIŠ ŽLUŤOUČKÝ KŮŇ"_cp);
  EXPECT_EQ(AnsiLowerCase("ĽÓŁ"_cp), "ľół"_cp);
  // Characters without a partner stay as they are.
  EXPECT_EQ(AnsiUpperCase("ß÷µ"_cp), "ß÷µ"_cp);
  EXPECT_EQ(AsciiUpperCase("abč"_cp), "ABč"_cp);
  // The comparison ignores case, so abc vs ABD compares as abc against abd; with an equal prefix,
  // the longer text sorts after.
  EXPECT_LT(AnsiCompareText("abc", "ABD"), 0);
  EXPECT_GT(AnsiCompareText("abcd", "ABC"), 0);
  EXPECT_EQ(AnsiCompareText("", ""), 0);
}

TEST(Cp1250, LiteralHelperIsCompileTime) {
  constexpr std::string_view s = "Přihlášení"_cp;
  // Size 10 equals the letter count, one byte per letter, and static_assert checks it during
  // compilation.
  static_assert(s.size() == 10);
  EXPECT_EQ(s, "P\xF8ihl\xE1\x9A" "en\xED");
}

TEST(Cp1250, Utf8AndUtf16) {
  EXPECT_EQ(Utf8ToUtf16("a\xC4\x8D\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u010D\u20AC\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(u"a\u010D\u20AC\U0001F600"), "a\xC4\x8D\xE2\x82\xAC\xF0\x9F\x98\x80");
  // A malformed UTF-8 byte becomes U+FFFD rather than being dropped.
  EXPECT_EQ(Utf8ToUtf16("x\xFF"), u"x\uFFFD");
  // A surrogate without its partner is no character: it never becomes an
  // invalid UTF-8 sequence.
  const std::u16string lone[] = {std::u16string(u"a") + char16_t(0xD800) + u"b",
                                 std::u16string(u"a") + char16_t(0xDC00) + u"b",
                                 std::u16string(u"a") + char16_t(0xDBFF)};
  EXPECT_EQ(Utf16ToUtf8(lone[0]), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf16ToUtf8(lone[1]), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf16ToUtf8(lone[2]), "a\xEF\xBF\xBD");
}
