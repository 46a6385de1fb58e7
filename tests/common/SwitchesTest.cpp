/*
 * Tests how command-line switches and arguments are parsed and then merged with a switches file
 * that is read through the document-loading hook. Each test starts with nyParseCommandLine, which
 * resets the switch and argument lists that every later lookup reads. Tests that load the file
 * first install a reader through ReaderScope, so the earlier hook comes back when the scope ends.
 * The lookups match letters without regard to case and differ in which definition they return:
 * nySwitchValue gives the first one and LookupSwitch the last. The last test checks that
 * nyLoadDocument shows the start cursor during each reader call and puts the cursor back
 * afterwards, even when the reader throws.
 */
#include "common/nyCommonSwitches.h"

#include <gmock/gmock.h>

#include "common/nyCommonFiles.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "platform/text/Cp1250.h"
#include "platform/core/Exceptions.h"

using namespace ny;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Copies a string list into a vector so gmock matchers can compare it. A null list gives an empty
// vector, because the loop condition checks L before reading its count.
std::vector<std::string> Lines(TStringList* L) {
  std::vector<std::string> out;
  for (int i = 0; L && i < L->GetCount(); ++i) out.push_back(L->Get(i));
  return out;
}

// Installs a document reader for one test.
struct ReaderScope {
  // Members are initialised before the constructor body runs, so this captures whatever reader was
  // installed before, and the destructor can put it back.
  TNyDocLoadFromURL Saved = ReadHook(&NyHooks::DocLoadFromURL);
  explicit ReaderScope(TNyDocLoadFromURL F) { SetHook(&NyHooks::DocLoadFromURL, std::move(F)); }
  ~ReaderScope() { SetHook(&NyHooks::DocLoadFromURL, Saved); }
};

// A reader that answers one text for the switches file.
TNyDocLoadFromURL SwitchesReader(std::string Text, std::vector<std::string>* Calls = nullptr) {
  // Text and Calls are captured by value, so Calls, when given, must outlive the reader. Each call
  // is logged as the URL plus whether it was asked for from cache.
  return [Text, Calls](const std::string& URL, bool FromCache) {
    if (Calls) Calls->push_back(URL + (FromCache ? " cached" : " direct"));
    return Text;
  };
}

}  // namespace

TEST(Switches, CommandLineGivesSwitchesAndArgumentsInOrder) {
  // Each switch line is its letter, then '=', then the rest of the argument, so a bare '-d' gives
  // 'd='. Argument 0 and the plain 'bar' stay in the argument list.
  nyParseCommandLine({"/opt/ny/prog", "-Dfile:x.xml", "-d", "-xfoo", "bar"}, "/start/");
  EXPECT_THAT(Lines(SwitchList()), ElementsAre("D=file:x.xml", "d=", "x=foo"));
  EXPECT_THAT(Lines(ArgumentList()), ElementsAre("/opt/ny/prog", "bar"));
  EXPECT_EQ(nySwitchValue('D'), "file:x.xml");  // first definition
  EXPECT_EQ(nyFindSwitch('d'), "file:x.xml");   // letters without regard to case
  EXPECT_EQ(LookupSwitch('D'), "");             // last definition: the -d
  EXPECT_TRUE(nySwitchDefined('X'));
  EXPECT_FALSE(nySwitchDefined('S'));
  EXPECT_EQ(nySwitchValue('S'), "");
  // Three switch lines, while nyParamCount counts only the program path and 'bar'.
  EXPECT_EQ(nySwitchCount(), 3);
  EXPECT_EQ(nyParamCount(), 2);
  EXPECT_EQ(nyParamItem(1), "bar");
}

TEST(Switches, ArgumentFormsTable) {
  struct Case {
    std::string Arg;
    std::string Line;  // the switch line, or "" for a plain argument
    char Letter;
    std::string ValueAt;
  };
  // Read from the table: a lone '-' or a text without a leading '-' stays an argument, '--a'
  // yields the letter '-', and the blanks and tab around a value are cut.
  const Case cases[] = {
      {"-Xc:\\log", "X=c:\\log", 'X', "c:\\log"},
      {"-x", "x=", 'x', ""},
      {"-", "", 0, ""},
      {"x", "", 0, ""},
      {"--a", "-=a", '-', "a"},
      {"-=abc", "==abc", ' ', "=abc"},  // an empty name: a blank letter
      {"-T  value \t", "T=value", 'T', "value"},
      {std::string("-O") + "\xE8" + "esk\xE9", std::string("O=") + "\xE8" + "esk\xE9", 'O', "\xE8" "esk\xE9"},
  };
  for (const Case& c : cases) {
    // Parsing again replaces the previous case's lists, so each case sees only its own switch.
    nyParseCommandLine({"/p", c.Arg}, "/");
    if (c.Line.empty()) {
      EXPECT_EQ(nySwitchCount(), 0) << c.Arg;
      EXPECT_THAT(Lines(ArgumentList()), ElementsAre("/p", c.Arg));
      continue;
    }
    EXPECT_THAT(Lines(SwitchList()), ElementsAre(c.Line)) << c.Arg;
    EXPECT_EQ(nySwitchLetterAt(0), c.Letter) << c.Arg;
    EXPECT_EQ(nySwitchValueAt(0), c.ValueAt) << c.Arg;
    EXPECT_EQ(nyParamCount(), 1) << c.Arg;  // argument 0 stays even when all else are switches
    EXPECT_EQ(nyParamItem(0), "/p");
  }
  // the blank-named line answers no letter lookup
  nyParseCommandLine({"/p", "-=abc"}, "/");
  // Neither the blank letter reported at index 0 nor the '=' that begins the stored line counts as
  // a defined switch.
  EXPECT_FALSE(nySwitchDefined(' '));
  EXPECT_FALSE(nySwitchDefined('='));
}

TEST(Switches, IndexOutsideTheListsRaisesTheListError) {
  nyParseCommandLine({"/p", "-a1"}, "/");
  // Unary plus turns each captureless lambda into a plain function pointer, so the braced list has
  // one element type. The three calls ask for switch index 1 when there is one switch, index -1,
  // and argument 1 when only '/p' is present.
  for (auto f : {+[] { nySwitchLetterAt(1); }, +[] { nySwitchValueAt(-1); }, +[] { nyParamItem(1); }}) {
    try {
      f();
      ADD_FAILURE();
    } catch (const EStringListError& e) {
      // The regex accepts either 1 or -1 as the index echoed in the message.
      EXPECT_THAT(e.Message, ::testing::MatchesRegex("List index out of bounds \\(-?1\\)"));
    }
  }
}

TEST(Switches, PackageFileGoesInFrontAndCommandLineWinsTheLastLookup) {
  nyParseCommandLine({"/p", "-Fother"}, "/");
  std::vector<std::string> calls;
  // Of the file's three lines, only the 'f=' line reaches the list, and it goes in front of the
  // command line's switch.
  ReaderScope reader(SwitchesReader("#switches\r\nf=A=h1:1;B=h2:-2\r\n#eof\r\n", &calls));
  LoadSwitchesFile();
  // The switches file is asked for exactly once, directly rather than from cache.
  EXPECT_THAT(calls, ElementsAre("file:self.exe!/switches direct"));
  EXPECT_THAT(Lines(SwitchList()), ElementsAre("f=A=h1:1;B=h2:-2", "F=other"));
  // LookupSwitch returns the last definition, which comes from the command line. nySwitchValue
  // returns the first one, which comes from the file.
  EXPECT_EQ(LookupSwitch('F'), "other");
  EXPECT_EQ(nySwitchValue('F'), "A=h1:1;B=h2:-2");
}

TEST(Switches, PackageFileLinesAreTrimmedAndOnlyALeadingHashIsAComment) {
  nyParseCommandLine({"/p", "-a1"}, "/");
  // Lines may end in \n, \r\n or a lone \r. Blank lines, the line without '=', and '#c=1' (hash at
  // the very start) are dropped. '  # x = 1' is kept because blanks come before its hash, and
  // blanks around the name and the value are trimmed.
  ReaderScope reader(SwitchesReader("  # x = 1\nDebug = on\r\n\r\n   \rno equals here\r#c=1\n h = a=b \n"));
  LoadSwitchesFile();
  EXPECT_THAT(Lines(SwitchList()), ElementsAre("# x=1", "Debug=on", "h=a=b", "a=1"));
  EXPECT_FALSE(nySwitchDefined('D'));  // "Debug" is longer than a letter
  // The line's letter at index 1 still reads as the first character of its name.
  EXPECT_EQ(nySwitchLetterAt(1), 'D');
  // Only the first '=' splits the name from the value, so 'h = a=b' keeps 'a=b' as its value.
  EXPECT_EQ(nySwitchValue('h'), "a=b");
}

TEST(Switches, PackageFileFailuresLeaveTheListAsItWas) {
  nyParseCommandLine({"/p", "-a1", "-b"}, "/");
  {
    // An empty reader, a reader throwing a library exception and one throwing a non-exception type
    // must each leave the list untouched.
    ReaderScope none{TNyDocLoadFromURL()};
    LoadSwitchesFile();
  }
  {
    ReaderScope failing([](const std::string& URL, bool) -> std::string { throw EFOpenError("no " + URL); });
    LoadSwitchesFile();
  }
  {
    ReaderScope odd([](const std::string&, bool) -> std::string { throw 42; });
    LoadSwitchesFile();
  }
  EXPECT_THAT(Lines(SwitchList()), ElementsAre("a=1", "b="));
  // After each failed load, the busy cursor must be gone as well.
  EXPECT_EQ(nyWaitCursorCurrent(), TNyCursor::crDefault);
}

TEST(Switches, StartFileIsExpandedAgainstTheStartingFolderAndThePackageCanSetIt) {
  // Backslashes in -S become slashes, and the path is joined to the starting folder passed as the
  // second argument.
  nyParseCommandLine({"/opt/ny/prog", "-Sdir\\app.exe"}, "/start/here/");
  EXPECT_EQ(nySelfPath(), "/start/here/dir/app.exe");
  EXPECT_EQ(nySelfPath(), "/start/here/dir/app.exe");  // the current folder does not matter
  EXPECT_EQ(nySpecDir("ExeDir"), "/start/here/dir/");
  EXPECT_EQ(nySpecFile("exefile"), "/start/here/dir/app.exe");

  // Without -S, argument 0 is normalised, so '.' and 'bin/..' drop out.
  nyParseCommandLine({"/opt/ny/./bin/../prog"}, "/elsewhere/");
  EXPECT_EQ(nySelfPath(), "/opt/ny/prog");
  EXPECT_EQ(nyExeFile(), "/opt/ny/prog");

  nyParseCommandLine({"/opt/ny/prog", "-S/abs/b.exe"}, "/");
  ReaderScope reader(SwitchesReader("S=/pkg/a.exe"));
  LoadSwitchesFile();
  EXPECT_EQ(nySelfPath(), "/pkg/a.exe");  // first definition wins from the merge on
}

TEST(Switches, ProcessArgumentZeroIsTheRealProgramFile) {
  // With no arguments, the real process arguments are parsed, so argument 0 is the absolute path
  // of this test program.
  nyParseCommandLine();
  ASSERT_GE(nyParamCount(), 1);
  EXPECT_EQ(nyParamItem(0)[0], '/');
  EXPECT_THAT(nyParamItem(0), ::testing::EndsWith("common_tests"));
  EXPECT_TRUE(nyFileExists(nyParamItem(0)));
  EXPECT_GT(nyExeSize(), 0);
  EXPECT_GT(nyExeDateTime(), 40000.0);
  // Argument 0 has no extension here, so the result is that path with '.env' added.
  EXPECT_EQ(nyExeWithExt(".env"), nyParamItem(0) + ".env");
}

TEST(LoadDocument, BusyCursorForTheCallAlsoOnFailure) {
  // After this push the current cursor is the default one; the reader records the cursor shown
  // while each load runs.
  nyWaitCursorPush();
  std::vector<TNyCursor> seen;
  {
    ReaderScope reader([&](const std::string& URL, bool FromCache) -> std::string {
      seen.push_back(nyWaitCursorCurrent());
      if (URL == "bad") throw EFOpenError("cannot read bad");
      return FromCache ? "cached text" : "fresh text";
    });
    EXPECT_EQ(nyLoadDocument("good", true), "cached text");
    EXPECT_EQ(nyLoadDocument("good", false), "fresh text");
    EXPECT_THROW(nyLoadDocument("bad", true), EFOpenError);
  }
  EXPECT_THAT(seen, ElementsAre(TNyCursor::crAppStart, TNyCursor::crAppStart, TNyCursor::crAppStart));
  EXPECT_EQ(nyWaitCursorCurrent(), TNyCursor::crDefault);
  // With the hook empty, the load raises a plain Exception naming the missing method, and the
  // cursor is restored after that too.
  ReaderScope none{TNyDocLoadFromURL()};
  try {
    nyLoadDocument("x", false);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Method DocLoadFromURL not implemented/linked");
  }
  EXPECT_EQ(nyWaitCursorCurrent(), TNyCursor::crDefault);
  // Balances the push at the start of the test.
  nyWaitCursorPop();
}
