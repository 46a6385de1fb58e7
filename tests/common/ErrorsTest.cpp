/*
 * Tests the layered exceptions and the error helpers. A NyException lists levels of class name and
 * message, its own first and then those of the error it wraps, and it stays fatal when it wraps a
 * fatal error. nyError and nyCheck raise only for text that is not blank. System error numbers
 * turn into text.
 */
#include "common/nyCommonErrors.h"
#include "platform/text/Cp1250.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

using namespace ny;

namespace {
using Levels = std::vector<std::pair<std::string, std::string>>;
// Collects class name and message for levels 0 to LevelCount()-1, so a whole chain compares in one
// expression.
Levels LevelsOf(const NyException& e) {
  Levels r;
  for (int i = 0; i < e.LevelCount(); ++i) r.emplace_back(e.LevelClassName(i), e.LevelMessage(i));
  return r;
}
}  // namespace

TEST(Errors, NyExceptionLevels) {
  NyException plainOwn("A");
  EXPECT_EQ(LevelsOf(plainOwn), (Levels{{"NyException", "A"}}));
  EXPECT_FALSE(plainOwn.Fatal);
  EXPECT_STREQ(plainOwn.ClassName(), "NyException");
  EXPECT_EQ(ExceptionClassName(plainOwn), "NyException");

  NyException wrapsPlain("B", Exception("x"), false);
  EXPECT_EQ(LevelsOf(wrapsPlain), (Levels{{"NyException", "B"}, {"Exception", "x"}}));

  NyException wrapsAv("C", EAccessViolation("Access violation at address 0"), false);
  EXPECT_EQ(LevelsOf(wrapsAv), (Levels{{"NyException", "C"}, {"EAccessViolation", "Access violation at address 0"}}));

  NyException fatal("m", true);
  NyException wrapsFatal("D", fatal, false);
  // Wrapping a NyException adds a level of class Exception with its message and then copies its
  // levels, which is one here, so there are three in all.
  EXPECT_EQ(LevelsOf(wrapsFatal), (Levels{{"NyException", "D"}, {"Exception", "m"}, {"NyException", "m"}}));
  EXPECT_TRUE(wrapsFatal.Fatal);  // a wrapped fatal error stays fatal
  EXPECT_EQ(fatal.LevelCount(), 1);  // the inner one is unchanged

  NyException twice("E2", wrapsPlain, false);
  EXPECT_EQ(LevelsOf(twice),
            (Levels{{"NyException", "E2"}, {"Exception", "B"}, {"NyException", "B"}, {"Exception", "x"}}));
  EXPECT_FALSE(twice.Fatal);

  // The wrapped error has two levels, so with the new level and the added Exception level the
  // result has four.
  NyException startup = NyException::CreateWrapped(std::string("Chyba při spouštění - program bude ukončen!"_cp),
                                                    &wrapsAv, true);
  EXPECT_TRUE(startup.Fatal);
  EXPECT_EQ(startup.LevelCount(), 4);
  EXPECT_EQ(NyException::CreateWrapped("F", nullptr, false).LevelCount(), 1);

  EXPECT_THROW(plainOwn.LevelMessage(1), ERangeError);
  EXPECT_THROW(plainOwn.LevelClassName(-1), ERangeError);
}

TEST(Errors, RaiseKeepsTheLevelsAndTheFlag) {
  NyException e("outer", Exception("inner"), true);
  try {
    const Exception& base = e;
    // Raising through a base reference must still throw the NyException, with its levels and its
    // flag.
    base.Raise();
  } catch (const NyException& caught) {
    EXPECT_TRUE(caught.Fatal);
    EXPECT_EQ(caught.LevelCount(), 2);
    return;
  }
  FAIL();
}

TEST(Errors, ErrorAndCheck) {
  EXPECT_NO_THROW(nyError(""));
  EXPECT_NO_THROW(nyError(" \t\r\n "));
  try {
    // Surrounding spaces and line ends are trimmed from the message, and the type is a plain
    // Exception, so the NyException handler must not catch it.
    nyError("  disk full \r\n");
    FAIL();
  } catch (const NyException&) {
    FAIL() << "a plain Exception is expected";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message, "disk full");
  }

  EXPECT_NO_THROW(nyCheck("Save", ""));
  EXPECT_NO_THROW(nyCheck("Save", "  \t"));
  try {
    nyCheck("Save", " E42");
    FAIL();
  } catch (const NyException& e) {
    EXPECT_EQ(e.Message, "Error on operation Save:\r\n E42");  // the code untrimmed
    EXPECT_FALSE(e.Fatal);
    EXPECT_EQ(e.LevelCount(), 1);
  }
}

TEST(Errors, BreakRaisesAndCatchesItself) {
  // nyBreak throws and catches its own exception, so nothing reaches the caller.
  EXPECT_NO_THROW(nyBreak());
  ENyBreakException b("nyBreak!!!");
  EXPECT_STREQ(b.ClassName(), "ENyBreakException");
  EXPECT_STREQ(b.ParentClassName(), "Exception");
}

TEST(Errors, SystemErrorTexts) {
  EXPECT_EQ(nySysErrorText(ENOENT), "No such file or directory\r\n");
  EXPECT_EQ(nySysErrorText(EACCES), "Permission denied\r\n");
  // A number with no system text still yields a message that names the number.
  std::string unknown = nySysErrorText(999999);
  EXPECT_NE(unknown.find("999999"), std::string::npos);
}
