// String lists: text and comma text forms, name=value lines, the locale's
// sort order, duplicates, change events and objects beside the strings.
#include <gtest/gtest.h>

#include <unicode/ucol.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/text/Cp1250.h"
#include "platform/core/Collation.h"
#include "platform/core/StringLists.h"
#include "platform/core/Streams.h"

namespace ny {
namespace {

// Copies the list's strings in index order, so whole lists can be compared with a vector.
std::vector<std::string> Lines(const TStrings& L) {
  std::vector<std::string> r;
  for (int i = 0; i < L.GetCount(); ++i) r.push_back(L.Get(i));
  return r;
}

TEST(StringList, TextEndsEveryLineWithCrLf) {
  TStringList l;
  l.SetValue("a", "1");
  EXPECT_EQ(l.GetTextStr(), "a=1\r\n");
  const struct {
    std::string Text;
    std::vector<std::string> Lines;
  } kCases[] = {
      {"", {}},
      {"a\r\nb\rc\nd\r\n", {"a", "b", "c", "d"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
  };
  for (const auto& c : kCases) {
    l.SetTextStr(c.Text);
    EXPECT_EQ(Lines(l), c.Lines) << c.Text;
  }
}

TEST(StringList, CommaTextQuotesWhatNeedsIt) {
  TStringList l;
  // Items with a space, a quote or a comma, and the empty item, are quoted, and inner quotes are
  // doubled; parsing that text gives the five lines back.
  l.SetTextStr("plain\r\nwith space\r\nq\"uote\r\nc,omma\r\n\r\n");
  EXPECT_EQ(l.GetCommaText(), "plain,\"with space\",\"q\"\"uote\",\"c,omma\",\"\"");
  const std::string text = l.GetCommaText();
  l.SetCommaText(text);
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"plain", "with space", "q\"uote", "c,omma", ""}));

  // A single empty line is written as "" so that it is not lost as empty text.
  l.SetTextStr("\r\n");
  EXPECT_EQ(l.GetCommaText(), "\"\"");
  const struct {
    const char* Text;
    std::vector<std::string> Items;
  } kParse[] = {
      {"  a , b,c  ", {"a", "b", "c"}},
      {"a,,b", {"a", "", "b"}},
      {"a b", {"a", "b"}},
      {"\"open ended", {"open ended"}},
      {"a,", {"a"}},
  };
  for (const auto& c : kParse) {
    l.SetCommaText(c.Text);
    EXPECT_EQ(Lines(l), c.Items) << c.Text;
  }
}

TEST(StringList, NamesAndValues) {
  TStringList l;
  // Names are matched without regard to case in Windows-1250, so "JMÉNO" finds "Jméno"; the value
  // is everything after the first '='.
  l.SetTextStr("Jméno=Petr\r\nno pair\r\nvěk=42=x\r\n"_cp.data());
  EXPECT_EQ(l.GetValue("JMÉNO"_cp.data()), "Petr");
  EXPECT_EQ(l.GetValue("VĚK"_cp.data()), "42=x");
  // A line without '=' has an empty name, so it is never found by name.
  EXPECT_EQ(l.GetName(1), "");
  EXPECT_EQ(l.IndexOfName("no pair"), -1);
  l.SetValue("new", "v");
  EXPECT_EQ(l.Get(3), "new=v");
  // Setting an existing name rewrites the whole line with the name as given here, so the
  // lower-case "jméno" replaces "Jméno".
  l.SetValue("jméno"_cp.data(), "Pavel");
  EXPECT_EQ(l.Get(0), "jméno=Pavel"_cp);
  l.SetValue("NEW", "");  // an empty value removes the line
  EXPECT_EQ(l.GetCount(), 3);
}

TEST(StringList, SortsInCzechOrderWithoutRegardToCase) {
  TStringList l;
  l.SetTextStr("hrad\r\nChata\r\nčaj\r\ncukr\r\nŽába\r\nzima\r\nCukr\r\n"_cp.data());
  l.SetSorted(true);
  // Czech order: č after c, ch after h, and case ignored, with cukr and Cukr kept in the order
  // they came.
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"cukr", "Cukr", std::string("čaj"_cp), "hrad", "Chata", "zima",
                                                 std::string("Žába"_cp)}));
  std::int32_t i = -1;
  EXPECT_TRUE(l.Find("CHATA", i));
  EXPECT_EQ(i, 4);
  // When Find fails, i is the index where the text would be inserted: "dům" goes after čaj at 3.
  EXPECT_FALSE(l.Find("dům"_cp.data(), i));
  EXPECT_EQ(i, 3);  // where it would go
  EXPECT_EQ(l.IndexOf("ZIMA"), 5);
  // A sorted list refuses insertion or replacement at a given index, because that could break the
  // order.
  EXPECT_THROW(l.Insert(0, "x"), EStringListError);
  EXPECT_THROW(l.Put(0, "x"), EStringListError);
}

// Texts where the Czech order is easy to get wrong: "ch" after "h", the
// háček letters after their plain ones, accents that only break ties, case
// that does not count, digits, punctuation and spaces, bytes the code page
// leaves unassigned, a zero byte, and texts longer than a word.
std::vector<std::string> TrickyTexts() {
  // Every text is Windows-1250 bytes: it includes bytes the code page leaves unassigned, a lone
  // zero byte, and texts of 150 to 200 bytes.
  std::vector<std::string> t = {
      "", " ", "-", "!", ".", "_", "a b", "a-b", "a_b", "a.b", "ab", "aB", "Ab", "AB", "a", "A", "1", "10", "2",
      "a1", "a10", "a2", "c", "C", "ch", "Ch", "CH", "cH", "cha", "chata", "Chata", "cch", "chch", "hch", "h", "H",
      "hz", "hrad", "i", "ich", "cukr", "Cukr", "cz", "zz", "Zz", "x", "y", std::string("x\0y", 3),
      std::string("\0", 1), "\x81", "\x83", "\x88", "\x90", "\x98", "\x80", "\xA0", "\xAD",
      std::string(200, 'a'), std::string(199, 'a') + "b", std::string(150, 'c') + "h"};
  // UTF-8 literals are turned into Windows-1250 one code point at a time through
  // cp1250::fromUnicode.
  for (const char* u : {"á", "Á", "áb", "čaj", "č", "Č", "čch", "ď", "d", "ě", "é", "e", "ř", "r", "Ř", "š", "s",
                        "ť", "t", "ů", "ú", "u", "ž", "Ž", "z", "Žába", "zima", "dům", "ň", "ó", "ô", "ä", "ö",
                        "ü", "ľ", "ĺ", "ß", "×", "€", "„x“", "chůze", "Chůze", "čtyři", "ctyri", "Příliš",
                        "žluťoučký", "kůň", "1á", "á1"}) {
    std::string cp;
    std::size_t i = 0;
    std::string_view in(u);
    while (i < in.size()) cp += static_cast<char>(cp1250::fromUnicode(utf8Next(in, i)));
    t.push_back(cp);
  }
  t.push_back(std::string(140, 'x') + "\xE8");  // long and not ASCII
  t.push_back(std::string(140, 'x') + "c");
  // Every single byte from 1 to 255 is added as a text of its own.
  for (int b = 1; b < 256; ++b) t.push_back(std::string(1, static_cast<char>(b)));
  return t;
}

// The order the Czech collator gives on the texts turned into UTF-16 whole:
// the reference the faster paths must match.
int ReferenceCompare(const std::string& A, const std::string& B) {
  struct Close {
    void operator()(UCollator* C) const { ucol_close(C); }
  };
  // The collator is opened once and closed at exit by Close; secondary strength makes accents
  // count and case not count.
  static const std::unique_ptr<UCollator, Close> col = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCollator* c = ucol_open("cs", &err);
    ucol_setStrength(c, UCOL_SECONDARY);
    return std::unique_ptr<UCollator, Close>(c);
  }();
  // Both texts are turned into UTF-16 whole, so the collator sees the real characters rather than
  // code-page bytes.
  const std::u16string a = Cp1250ToUtf16(A), b = Cp1250ToUtf16(B);
  const UCollationResult r = ucol_strcoll(col.get(), a.data(), static_cast<int32_t>(a.size()), b.data(),
                                          static_cast<int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

bool ReferenceLess(const std::string& A, const std::string& B) { return ReferenceCompare(A, B) < 0; }

// Reduces any comparison result to -1, 0 or 1 so it can be checked against ReferenceCompare:
// Sign(-7) is 0 - 1 = -1.
int Sign(int X) { return (X > 0) - (X < 0); }

TEST(StringList, ComparisonsAndKeysKeepTheCzechOrder) {
  const std::vector<std::string> t = TrickyTexts();
  std::vector<std::string> keys;
  for (const auto& s : t) keys.push_back(LocaleCollationKey(s));
  // Every ordered pair, each text with itself included, must agree with the reference, both by
  // LocaleCompareText and by comparing the keys as bytes; ASSERT stops at the first pair that
  // differs.
  for (std::size_t i = 0; i < t.size(); ++i)
    for (std::size_t j = 0; j < t.size(); ++j) {
      const int want = ReferenceCompare(t[i], t[j]);
      ASSERT_EQ(Sign(LocaleCompareText(t[i], t[j])), want) << i << " " << j;
      ASSERT_EQ(Sign(keys[i].compare(keys[j])), want) << i << " " << j;
    }
}

// A sorted list fed in a scrambled order holds the texts in the reference
// order (equal ones in the order they came with dupAccept, the first one
// kept with dupIgnore), and Find answers as a search by the reference.
TEST(StringList, SortedListsFollowTheCzechOrder) {
  std::vector<std::string> t = TrickyTexts();
  // A fixed seed makes the shuffle the same on every run; (seed >> 8) % i picks an index in [0,
  // i).
  std::uint32_t seed = 7;
  for (std::size_t i = t.size(); i > 1; --i) {
    seed = seed * 1103515245u + 12345u;
    std::swap(t[i - 1], t[(seed >> 8) % i]);
  }
  auto sorted = [](std::vector<std::string> V) {
    std::stable_sort(V.begin(), V.end(), ReferenceLess);
    return V;
  };
  // The list is built both ways: kept sorted while adding, and sorted once after all the adds.
  for (bool addSorted : {true, false}) {
    TStringList l;
    l.Duplicates = TDuplicates::dupAccept;
    if (addSorted) l.SetSorted(true);
    for (const auto& s : t) l.Add(s);
    if (!addSorted) l.SetSorted(true);
    // Added to a sorted list, an equal text goes before those there.
    EXPECT_EQ(Lines(l), sorted(addSorted ? std::vector<std::string>(t.rbegin(), t.rend()) : t)) << addSorted;
  }
  // Keeps the first text of each equal group in arrival order, which is what the default duplicate
  // rule of a sorted list keeps.
  std::vector<std::string> unique;
  for (const auto& s : t)
    if (std::none_of(unique.begin(), unique.end(), [&](const std::string& u) { return ReferenceCompare(u, s) == 0; }))
      unique.push_back(s);
  std::stable_sort(unique.begin(), unique.end(), ReferenceLess);
  TStringList l;
  l.SetSorted(true);
  for (const auto& s : t) l.Add(s);
  EXPECT_EQ(Lines(l), unique);
  // Each text must be found, at an equal line, at the index lower_bound gives in the reference
  // order.
  for (const auto& s : t) {
    std::int32_t i = -1;
    ASSERT_TRUE(l.Find(s, i)) << s;
    EXPECT_EQ(ReferenceCompare(l.Get(i), s), 0) << s;
    const auto at = std::lower_bound(unique.begin(), unique.end(), s, ReferenceLess);
    EXPECT_EQ(i, at - unique.begin()) << s;
  }
  // Absent texts must not be found, and i must be the insertion point the reference order gives.
  for (const char* missing : {"chb", "c!", "aa", "\xE8\x61"}) {
    std::int32_t i = -1;
    EXPECT_FALSE(l.Find(missing, i));
    const auto at = std::lower_bound(unique.begin(), unique.end(), std::string(missing), ReferenceLess);
    EXPECT_EQ(i, at - unique.begin()) << missing;
  }
  // Unsorted again, a changed line is found by its new text once sorted.
  l.SetSorted(false);
  l.Put(0, "zzz");
  std::vector<std::string> changed = Lines(l);
  std::stable_sort(changed.begin(), changed.end(), ReferenceLess);
  l.SetSorted(true);
  EXPECT_EQ(Lines(l), changed);
  std::int32_t i = -1;
  EXPECT_TRUE(l.Find("ZZZ", i));
  EXPECT_EQ(l.Get(i), "zzz");
}

TEST(StringList, AMoveThatIsRefusedLosesNothing) {
  TStringList l;
  l.Add("c");
  l.Add("a");
  l.Add("b");
  l.SetSorted(true);
  // A sorted list refuses Move, and both failed moves leave the order untouched.
  EXPECT_THROW(l.Move(0, 2), EStringListError);
  EXPECT_THROW(l.Move(2, 0), EStringListError);
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(StringList, DuplicatesOfASortedList) {
  TStringList l;
  l.SetSorted(true);
  l.Add("b");
  l.Add("a");
  // The default rule ignores a duplicate: "B" equals "b" without regard to case, so the index of
  // the existing "b" is returned and nothing is added.
  EXPECT_EQ(l.Add("B"), 1);  // dupIgnore: the index of the one there
  EXPECT_EQ(l.GetCount(), 2);
  l.Duplicates = TDuplicates::dupError;
  EXPECT_THROW(l.Add("a"), EStringListError);
  l.Duplicates = TDuplicates::dupAccept;
  l.Add("a");
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"a", "a", "b"}));
}

TEST(StringList, AssignReplacesTheLinesOrKeepsThemWhenRefused) {
  TStringList src;
  src.Add("x");
  src.Add("x");
  TStringList dst;
  dst.SetSorted(true);
  dst.Add("kept");
  int changes = 0;
  dst.OnChange = [&](TObject*) { ++changes; };
  dst.Duplicates = TDuplicates::dupError;
  // Assigning two equal lines to a sorted list with dupError throws, and the old line "kept" is
  // still all there is.
  EXPECT_THROW(dst.Assign(&src), EStringListError);
  EXPECT_EQ(Lines(dst), (std::vector<std::string>{"kept"}));
  dst.Duplicates = TDuplicates::dupAccept;
  changes = 0;
  // A successful Assign fires OnChange once for the whole replacement, not once per line.
  dst.Assign(&src);
  EXPECT_EQ(Lines(dst), (std::vector<std::string>{"x", "x"}));
  EXPECT_EQ(changes, 1);
}

TEST(StringList, IndexErrorsNameTheIndex) {
  TStringList l;
  l.Add("x");
  try {
    // The message carries the index that was out of range; Delete, Insert and Move below throw as
    // well and leave the one line.
    l.Get(1);
    FAIL();
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message, "List index out of bounds (1)");
  }
  EXPECT_THROW(l.Delete(-1), EStringListError);
  EXPECT_THROW(l.Insert(2, "y"), EStringListError);
  EXPECT_THROW(l.Move(0, 1), EStringListError);
  EXPECT_EQ(Lines(l), std::vector<std::string>{"x"});
}

TEST(StringList, ChangeEventsWaitForTheOutermostUpdate) {
  TStringList l;
  int changing = 0, changed = 0;
  l.OnChanging = [&](TObject* S) {
    EXPECT_EQ(S, &l);
    ++changing;
  };
  l.OnChange = [&](TObject*) { ++changed; };
  l.Add("a");
  l.Add("b");
  // Updates nest: the inner EndUpdate still holds the events, so changed is still 2, from the two
  // Adds.
  l.BeginUpdate();
  l.BeginUpdate();
  l.Exchange(0, 1);
  l.Delete(0);
  l.EndUpdate();
  EXPECT_EQ(changed, 2);
  // The outermost EndUpdate fires one OnChanging and one OnChange for the Exchange and Delete
  // together: 2 + 1 = 3 each.
  l.EndUpdate();
  EXPECT_EQ(changing, 3);
  EXPECT_EQ(changed, 3);
  l.Clear();
  l.Clear();  // nothing to clear: no event
  EXPECT_EQ(changed, 4);
}

TEST(StringList, ObjectsFreedMeanwhileReadAsNil) {
  TStringList l;
  auto* a = new TStringList;
  TStringList b;
  l.AddObject("a", a);
  l.AddObject("b", &b);
  // Inserting at 0 moves "a" and its object to index 1.
  l.InsertObject(0, "c", &b);
  EXPECT_EQ(l.GetObject(1), a);
  EXPECT_EQ(l.IndexOfObject(&b), 0);
  // An object freed while in the list reads back as nullptr rather than as the freed pointer.
  TObject::Free(a);
  EXPECT_EQ(l.GetObject(1), nullptr);
  // Move carries the object with its string: "b" at index 2 moves to the front with &b.
  l.Move(2, 0);
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(l.GetObject(0), &b);
}

TEST(StringList, AddStringsEqualsAndItself) {
  TStringList a, b;
  a.SetTextStr("x\r\ny\r\n");
  b.AddStrings(&a);
  EXPECT_TRUE(a.Equals(&b));
  // Adding a list to itself appends one copy of its lines as they were before the call, so it ends
  // with four lines.
  b.AddStrings(&b);
  EXPECT_EQ(Lines(b), (std::vector<std::string>{"x", "y", "x", "y"}));
  EXPECT_FALSE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(nullptr));
}

TEST(StringList, FilesAndStreams) {
  char tmpl[] = "/tmp/nystringsXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  TStringList l;
  l.SetTextStr("Příliš\nžluťoučký"_cp.data());
  const std::string file = dir + "/kůň.txt"_cp.data();
  l.SaveToFile(file);
  std::ifstream f(dir + "/kůň.txt", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The line without a final break gets CR LF as well.
  EXPECT_EQ(raw, "Příliš\r\nžluťoučký\r\n"_cp);
  TStringList m;
  m.LoadFromFile(file);
  EXPECT_TRUE(m.Equals(&l));

  TMemoryStream s;
  l.SaveToStream(&s);
  s.SetPosition(0);
  TStringList n;
  n.LoadFromStream(&s);
  EXPECT_TRUE(n.Equals(&l));

  // A file that cannot be written leaves nothing behind.
  EXPECT_THROW(l.SaveToFile(dir + "/missing/x.txt"), EFCreateError);
  // A failed load leaves m as it was, and the directory still holds only the one file saved first.
  EXPECT_THROW(m.LoadFromFile(dir + "/none.txt"), EFOpenError);
  EXPECT_TRUE(m.Equals(&l));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ny
