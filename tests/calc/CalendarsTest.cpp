// Calendars: merged occurrences in date order, month ends, end dates and
// series that take over, the global bounds, the empty calendar, and saving
// and loading patterns. Expected dates are written out by hand; day numbers
// come from the standard library's calendar, not from the program's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calc/nyCalendars.h"
#include "scripting/nyMultiEqus.h"
#include "tests/documents/DocTestUtil.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::Doc;
using test::ErrorOf;
using namespace std::chrono;

// The day number (days since 30 December 1899) of a date.
std::int32_t Day(int Y, unsigned M, unsigned D) {
  // Counts whole days from 30 December 1899 through chrono's sys_days, so Day(1899, 12, 31) is 1
  // and Day(2024, 1, 1) is 45292.
  return static_cast<std::int32_t>(
      (sys_days(year{Y} / month{M} / day{D}) - sys_days(year{1899} / month{12} / day{30})).count());
}

// "2024-03-15" for a day number.
std::string Iso(std::int32_t N) {
  // The inverse of Day: adds N days to the same epoch and splits the result into year, month and
  // day.
  const year_month_day ymd{sys_days(year{1899} / month{12} / day{30}) + days{N}};
  // "YYYY-MM-DD" plus its terminator takes 11 bytes, so 16 leaves room; snprintf truncates
  // anything longer rather than overrunning.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// Holds the arguments Add takes after its context, except the entry label, in the same order.
struct Pattern {
  std::int32_t Start, End;
  std::string Serie, Suffix;
  int MaskYear, MaskMonth, MaskDay, DeltaYear, DeltaMonth, DeltaDay;
};

// Adds the patterns in vector order, each with no context and an empty entry, so only Suffix and
// the dates decide how occurrences are ordered.
void AddAll(TNyCalendar& C, const std::vector<Pattern>& Patterns) {
  for (const Pattern& p : Patterns)
    C.Add(nullptr, p.Start, p.End, p.Serie, "", p.Suffix, p.MaskYear, p.MaskMonth, p.MaskDay, p.DeltaYear,
          p.DeltaMonth, p.DeltaDay);
}

// Reset, then Step until EoF: every occurrence as "date serie".
std::vector<std::string> Visit(TNyCalendar& C) {
  std::vector<std::string> seen;
  // Reset goes to the first occurrence and returns false on an empty calendar; Step moves on and
  // returns false once no occurrence is left.
  for (bool more = C.Reset(); more; more = C.Step()) {
    seen.push_back(Iso(C.GetCurrentDate()) + " " + C.GetSerie());
    if (seen.size() > 1000) break;  // a stepping fault must not hang the test
  }
  // A walk that ended because Step returned false leaves the calendar at its end.
  EXPECT_TRUE(C.EoF());
  return seen;
}

TEST(Calendar, MonthlyAndWeeklyPatternsMergeInDateOrderWithASharedDayBySuffix) {
  TNyCalendar c(NyUnownedOwner);
  c.SetGlobalStart(Day(2024, 1, 1));
  c.SetGlobalEnd(Day(2024, 3, 31));
  // The monthly one is added first but its suffix orders after the weekly one's.
  AddAll(c, {{Day(2024, 1, 1), 0, "M", "b", 0, 0, 15, 0, 1, 0},  // the 15th of every month
             {Day(2024, 1, 1), 0, "W", "a", 0, 0, 0, 0, 0, 7}});  // every Monday
  // 1 January 2024 is a Monday, so the weekly pattern also lands on the 15th; W comes before M
  // there because suffix "a" sorts before "b".
  const std::vector<std::string> expected = {
      "2024-01-01 W", "2024-01-08 W", "2024-01-15 W", "2024-01-15 M", "2024-01-22 W", "2024-01-29 W",
      "2024-02-05 W", "2024-02-12 W", "2024-02-15 M", "2024-02-19 W", "2024-02-26 W", "2024-03-04 W",
      "2024-03-11 W", "2024-03-15 M", "2024-03-18 W", "2024-03-25 W"};
  // Visit starts with Reset, so a second walk checks that Reset rewinds the walk rather than
  // continuing it.
  EXPECT_EQ(Visit(c), expected);
  // A second walk gives the same sequence.
  EXPECT_EQ(Visit(c), expected);
}

TEST(Calendar, MonthEndsEndDatesAndLaterPatternsOfASeries) {
  struct Case {
    const char* Name;
    std::int32_t GlobalStart, GlobalEnd;
    std::vector<Pattern> Patterns;
    std::vector<std::string> Expected;
  };
  const Case cases[] = {
      {"day 31 is cut to the month's length",
       Day(2024, 1, 1),
       Day(2024, 4, 30),
       {{0, 0, "S", "", 0, 0, 31, 0, 1, 0}},
       {"2024-01-31 S", "2024-02-29 S", "2024-03-31 S", "2024-04-30 S"}},
      {"an end date before the global end stops the pattern",
       Day(2024, 1, 1),
       Day(2024, 3, 31),
       {{Day(2024, 1, 1), Day(2024, 1, 25), "S", "", 0, 0, 0, 0, 0, 10}},
       {"2024-01-01 S", "2024-01-11 S", "2024-01-21 S"}},
      {"a later pattern of the series takes over from its start",
       Day(2024, 1, 1),
       Day(2024, 3, 31),
       {{Day(2024, 1, 1), 0, "S", "", 0, 0, 1, 0, 1, 0}, {Day(2024, 2, 10), 0, "S", "", 0, 0, 0, 0, 0, 14}},
       {"2024-01-01 S", "2024-02-01 S", "2024-02-10 S", "2024-02-24 S", "2024-03-09 S", "2024-03-23 S"}},
      {"another series is not taken over",
       Day(2024, 1, 1),
       Day(2024, 3, 31),
       {{Day(2024, 1, 1), 0, "S", "", 0, 0, 1, 0, 1, 0}, {Day(2024, 2, 10), 0, "T", "", 0, 0, 0, 0, 1, 0}},
       {"2024-01-01 S", "2024-02-01 S", "2024-02-10 T", "2024-03-01 S", "2024-03-10 T"}},
      {"a yearly pattern pinned to 29 February",
       Day(2023, 1, 1),
       Day(2026, 12, 31),
       {{Day(2023, 1, 1), 0, "Y", "", 0, 2, 29, 1, 0, 0}},
       {"2023-02-28 Y", "2024-02-29 Y", "2025-02-28 Y", "2026-02-28 Y"}},
      {"all deltas 0 finish at the first step",
       Day(2024, 1, 1),
       Day(2024, 3, 31),
       {{Day(2024, 2, 2), 0, "Z", "", 0, 0, 0, 0, 0, 0}},
       {"2024-02-02 Z"}},
  };
  // Each case gets a fresh calendar, so no patterns or bounds carry over from the previous case.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TNyCalendar c(NyUnownedOwner);
    c.SetGlobalStart(k.GlobalStart);
    c.SetGlobalEnd(k.GlobalEnd);
    AddAll(c, k.Patterns);
    EXPECT_EQ(Visit(c), k.Expected);
  }
}

TEST(Calendar, ResetSkipsDatesBeforeGlobalStartAndFirstDoesNot) {
  TNyCalendar c(NyUnownedOwner);
  c.SetGlobalStart(Day(2024, 2, 15));
  c.SetGlobalEnd(Day(2024, 4, 30));
  AddAll(c, {{Day(2024, 1, 1), 0, "A", "", 0, 0, 0, 0, 1, 0}, {Day(2024, 1, 20), 0, "B", "", 0, 0, 0, 0, 1, 0}});
  // A falls on 1 January, 1 February, 1 March…; B falls on 20 January, 20 February…; the first of
  // these on or after 15 February is the 20th, in series B.
  ASSERT_TRUE(c.Reset());
  EXPECT_EQ(Iso(c.GetCurrentDate()), "2024-02-20");
  EXPECT_EQ(c.GetSerie(), "B");

  // First and Next go through patterns, not occurrences, and "" matches any series: there is one B
  // pattern, so Next("B") fails, and Next("") moves from A to B and then fails.
  ASSERT_TRUE(c.First(""));
  EXPECT_EQ(Iso(c.GetCurrentDate()), "2024-01-01");
  ASSERT_TRUE(c.First("B"));
  EXPECT_EQ(Iso(c.GetCurrentDate()), "2024-01-20");
  EXPECT_FALSE(c.Next("B"));
  ASSERT_TRUE(c.First(""));
  ASSERT_TRUE(c.Next(""));
  EXPECT_EQ(c.GetSerie(), "B");
  EXPECT_FALSE(c.Next(""));
  EXPECT_FALSE(c.First("none"));
}

TEST(Calendar, PatternChangesRecomputeTheCurrentOccurrence) {
  TNyCalendar c(NyUnownedOwner);
  c.SetGlobalStart(Day(2024, 1, 1));
  c.SetGlobalEnd(Day(2024, 12, 31));
  AddAll(c, {{0, 0, "A", "", 0, 0, 0, 0, 1, 0}});
  EXPECT_EQ(Iso(c.GetCurrentDate()), "2024-01-01");  // start 0: the global start
  // Changing a mask recomputes the current pattern's date at once: day 10 of the global start's
  // month.
  c.SetMaskDay(10);
  EXPECT_EQ(Iso(c.GetCurrentDate()), "2024-01-10");
  c.SetMaskMonth(14);  // a month above 12 is December
  EXPECT_EQ(Iso(c.GetCurrentDate()), "2024-12-10");
  c.SetMaskMonth(0);
  c.SetCurrentDate(Day(2024, 5, 3));  // writes the start
  EXPECT_EQ(Iso(c.GetStartDate()), "2024-05-03");
  // The new start of 3 May, pinned to day 10, gives 10 May.
  EXPECT_EQ(Iso(c.GetCurrentDate()), "2024-05-10");
  // Changing a pattern clears the sorted state, Reset sets it again, and changing a global bound
  // clears it once more.
  EXPECT_FALSE(c.Sorted());
  ASSERT_TRUE(c.Reset());
  EXPECT_TRUE(c.Sorted());
  c.SetGlobalEnd(Day(2024, 11, 30));
  EXPECT_FALSE(c.Sorted());
  // Delete removes the current pattern, the only one here.
  c.Delete();
  EXPECT_EQ(c.Count(), 0);
}

TEST(Calendar, AnEmptyCalendarHasNoCurrentPattern) {
  TNyCalendar c(NyUnownedOwner);
  c.SetGlobalEnd(Day(2024, 1, 1));
  // With no pattern, the current date reads as the global end plus 1000, which lies past every
  // occurrence.
  EXPECT_EQ(c.GetCurrentDate(), Day(2024, 1, 1) + 1000);
  EXPECT_TRUE(c.EoF());
  EXPECT_FALSE(c.Reset());
  EXPECT_FALSE(c.Step());
  auto doc = Doc("<x/>");
  // Every member that needs a current pattern throws the same message on an empty calendar.
  for (auto fn : std::vector<std::function<void()>>{[&] { c.GetSerie(); }, [&] { c.SetMaskDay(1); },
                                                    [&] { c.GetContext(); }, [&] { c.SetCurrentDate(5); },
                                                    [&] { c.Delete(); }, [&] { c.SaveCurrentToDoc(doc.get()); }})
    EXPECT_EQ(ErrorOf(fn), "No pattern/event selected");
}

TEST(Calendar, SavedPatternsLoadIntoAnotherCalendar) {
  TNyCalendar a(NyUnownedOwner);
  a.SetGlobalStart(Day(2024, 1, 1));
  a.SetGlobalEnd(Day(2024, 6, 30));
  auto ctx = Doc("<p><dose>70</dose><unit>mg</unit></p>");
  // The context's child nodes are saved under "data" and come back as name=value lines joined by
  // CRLF.
  a.Add(ctx.get(), Day(2024, 1, 5), Day(2024, 5, 1), "Med", "e1", "x", 0, 0, 5, 0, 1, 0);
  a.Add(nullptr, 0, 0, "Lab", "", "", 0, 0, 0, 0, 0, 14);
  auto out = Doc("<calendar/>");
  a.SaveToDoc(out.get());
  const std::string text = test::Body(*out);
  // Zero numbers and empty labels are left out; "data" only with a context.
  EXPECT_NE(text.find("<mask><day>5</day></mask><delta><month>1</month></delta><serie>Med</serie>"
                      "<entry>e1</entry><suffix>x</suffix><data><dose>70</dose><unit>mg</unit></data>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<pattern><current>"), std::string::npos) << text;
  // No start element follows the pattern that opens with current; this fits the rule that zero
  // numbers, here Lab's start of 0, are left out.
  EXPECT_EQ(text.find("<start>", text.find("<pattern><current>")), std::string::npos) << text;

  TNyCalendar b(NyUnownedOwner);
  b.LoadFromDoc(out.get());
  ASSERT_EQ(b.Count(), 2);
  EXPECT_EQ(b.GetGlobalStart(), Day(2024, 1, 1));
  EXPECT_EQ(b.GetGlobalEnd(), Day(2024, 6, 30));
  ASSERT_TRUE(b.First("Med"));
  EXPECT_EQ(b.GetStartDate(), Day(2024, 1, 5));
  EXPECT_EQ(b.GetEndDate(), Day(2024, 5, 1));
  EXPECT_EQ(b.GetEntry(), "e1");
  EXPECT_EQ(b.GetSuffix(), "x");
  EXPECT_EQ(b.GetMaskDay(), 5);
  EXPECT_EQ(b.GetDeltaMonth(), 1);
  EXPECT_EQ(b.GetContext()->GetText(), "dose=70\r\nunit=mg\r\n");
  ASSERT_TRUE(b.First("Lab"));
  EXPECT_EQ(b.GetDeltaDay(), 14);
  EXPECT_EQ(b.GetContext()->Count(), 0);
  // The loaded patterns produce the same occurrences as the calendar they were saved from.
  EXPECT_EQ(Visit(b), Visit(a));

  // A calendar loaded from its own text keeps that text.
  TNyCalendar self(NyUnownedOwner);
  // The calendar is a document itself, so it can load patterns from its own XML and keep that text
  // unchanged.
  self.SetXmlString(out->XmlString());
  self.LoadFromDoc(&self);
  EXPECT_EQ(self.Count(), 2);
  EXPECT_EQ(test::Body(self), text);
  // Clear empties both.
  self.Clear();
  EXPECT_EQ(self.Count(), 0);
  EXPECT_EQ(self.GetGlobalEnd(), 0);
  // Clear resets both the patterns and the document text, leaving a bare dummy root and a global
  // end of 0.
  EXPECT_EQ(test::Body(self), "<dummy/>");
}

TEST(Calendar, PatternsFromTheNodesOfADocument) {
  auto d = Doc(
      "<orders><o><from>10.1.2024</from><drug>A</drug></o><o><from>3.2.2024</from><drug>B</drug></o>"
      "<o><drug>C</drug></o></orders>");
  TNyCalendar c(NyUnownedOwner);
  c.SetGlobalStart(Day(2024, 1, 1));
  c.SetGlobalEnd(Day(2024, 3, 31));
  // Only nodes matching "o[from]" become patterns, so the third order, which has no "from", is
  // skipped; the mask day of 1 passed here is replaced by each node's own day.
  c.AddFromDocument2(d.get(), "O", "s", "o[from]", "from", 0, 0, 1, 0, 1, 0);
  // The document's access stack is back at level 0 after the walk over its nodes.
  EXPECT_EQ(d->StackLevel(), 0);
  ASSERT_EQ(c.Count(), 2);
  ASSERT_TRUE(c.First("O"));  // the calendar is left at the first of the series
  // The first node's pattern carries the entry "0".
  EXPECT_EQ(c.GetEntry(), "0");
  EXPECT_EQ(c.GetMaskDay(), 10);  // the node's day pins every occurrence
  EXPECT_EQ(c.GetContext()->GetValue("drug"), "A");
  // One series: the second order takes over once it has started.
  EXPECT_EQ(Visit(c), (std::vector<std::string>{"2024-01-10 O", "2024-02-03 O", "2024-03-03 O"}));
}

}  // namespace
}  // namespace ny
