// Typed values: the registry, and the forms and checks of the nine types.
#include <gtest/gtest.h>

#include <string>

#include "desktop/types/nyTypes.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyScripts.h"

namespace ny {
namespace {

// The clock is fixed at 15 June 2024, because birth-number century choice and the suspicious-date
// checks read today. The registry is filled for each test and emptied after it.
struct TypesTest : ::testing::Test {
  TypesTest() {
    Clock.setLocalTime({2024, 6, 15, 12, 0, 0, 0});
    InitTypes();
  }
  ~TypesTest() override { DoneTypes(); }

  // Looks the type up without case and reports an unknown name as a test failure.
  TNyType& T(const std::string& Name) {
    TNyType* t = FindType(Name);
    EXPECT_NE(t, nullptr) << Name;
    return *t;
  }
  ManualClock Clock;
  ScopedClock UseClock{Clock};
};

// Stored text -> (answer, result) of one conversion.
struct Conv {
  // The stored text handed to the conversion.
  std::string In;
  // What the conversion must return.
  bool Ok;
  // What the string must hold after the conversion has rewritten it in place.
  std::string Out;
};

// Selects which of the three conversions ExpectConversions calls.
enum class Dir { EditToData, DataToEdit, DataToDisplay };

// Copies each input, runs the chosen conversion on the copy with Def (null means no definition),
// and checks both the return value and the rewritten text. Failures name the type and the input.
void ExpectConversions(TNyType& Type, Dir D, const std::vector<Conv>& Cases, TNyDocument* Def = nullptr) {
  for (const auto& c : Cases) {
    std::string v = c.In;
    bool ok = D == Dir::EditToData   ? Type.EditToData(Def, v)
              : D == Dir::DataToEdit ? Type.DataToEdit(Def, v)
                                     : Type.DataToDisplay(Def, v);
    EXPECT_EQ(ok, c.Ok) << Type.TypeName() << " '" << c.In << "'";
    EXPECT_EQ(v, c.Out) << Type.TypeName() << " '" << c.In << "'";
  }
}

// One CheckValue case: the input, the expected answer, the value after the check, and the expected
// message.
struct Check {
  std::string In;
  bool Ok;
  std::string Value;
  std::string Message;
};

// The message starts as "old", and every expected message is either empty or a real text. So each
// case also proves that CheckValue overwrites the message, even when the value passes.
void ExpectChecks(TNyType& Type, const std::vector<Check>& Cases) {
  for (const auto& c : Cases) {
    std::string v = c.In, m = "old";
    EXPECT_EQ(Type.CheckValue(nullptr, v, m), c.Ok) << Type.TypeName() << " '" << c.In << "'";
    EXPECT_EQ(v, c.Value) << Type.TypeName() << " '" << c.In << "'";
    EXPECT_EQ(m, c.Message) << Type.TypeName() << " '" << c.In << "'";
  }
}

// The registry keeps a fixed order of nine types and finds names without case. The empty and
// unknown names give null. "Abstract" is the base class TNyType itself.
TEST_F(TypesTest, RegistryHoldsTheNineTypesInOrderAndFindsWithoutCase) {
  std::vector<std::string> names;
  for (const auto& t : TypeRegistry()) names.push_back(t->TypeName());
  EXPECT_EQ(names, (std::vector<std::string>{"Abstract", "Tree", "Rc", "DateTime", "List", "Integer", "Money",
                                             "Date", "Boolean"}));
  EXPECT_EQ(FindType("date"), FindType("DATE"));
  EXPECT_EQ(FindType("Date"), FindType("date"));
  EXPECT_EQ(FindType("Date")->ClassName(), "TNyTypeDate");
  EXPECT_EQ(FindType(""), nullptr);
  EXPECT_EQ(FindType("nothing"), nullptr);
  ASSERT_NE(FindType("abstract"), nullptr);
  EXPECT_EQ(FindType("Abstract")->ClassName(), "TNyType");
  EXPECT_EQ(FindType("Date")->FrameClass(), "TNyTypeDateFrame");
  EXPECT_EQ(FindType("Rc")->FrameClass(), "TNyTypeFrame");
}

// Registering a second Date type throws the exact message, and the registry still holds nine
// types.
TEST_F(TypesTest, ASecondNameFailsAtRegistration) {
  try {
    RegisterType(std::make_unique<TNyTypeDate>());
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Type \"Date\" already registered");
  }
  EXPECT_EQ(TypeRegistry().size(), 9u);
}

// A class outside the "TNyType" pattern is "Abstract" and clashes with the base.
class TOtherType : public TNyType {
  // Declares the StaticClassInfo that is defined just below.
  NY_CLASS(TOtherType)
};
// Registers the class under its own name with TNyType as its parent.
const ClassInfo& TOtherType::StaticClassInfo() {
  static const ClassInfo info("TOtherType", &TNyType::StaticClassInfo());
  return info;
}

// The class name does not fit the pattern, so the type name is "Abstract". Registering it then
// clashes with the base type that is already registered.
TEST_F(TypesTest, AClassOutsideThePatternIsAbstract) {
  TOtherType o;
  EXPECT_EQ(o.TypeName(), "Abstract");
  EXPECT_THROW(RegisterType(std::make_unique<TOtherType>()), Exception);
}

// Tree, List and Boolean expect exactly the caption and hint of Abstract. Rc, DateTime, Integer,
// Money and Date each have texts of their own.
TEST_F(TypesTest, CaptionsAndHints) {
  struct Row {
    std::string Type, Caption, Hint;
  };
  const std::vector<Row> rows = {
      {"Abstract", "Abstract", "Abstraktn\xED typ"},
      {"Tree", "Abstract", "Abstraktn\xED typ"},
      {"Rc", "Rodn\xE9 \xE8\xEDslo", "Rodn\xE9 \xE8\xEDslo ve tvaru RRMMDD999[9]"},
      {"DateTime", "Datum a \xE8" "as", "Datum a \xE8" "as"},
      {"List", "Abstract", "Abstraktn\xED typ"},
      {"Integer", "\xC8\xEDslo", "Cel\xE9 \xE8\xEDslo"},
      {"Money", "\xC8\xE1stka", "Zadej hodnotu m\xECny"},
      {"Date", "Datum", "Datum"},
      {"Boolean", "Abstract", "Abstraktn\xED typ"},
  };
  for (const auto& r : rows) {
    std::string c, h;
    T(r.Type).TypeCaption(c);
    T(r.Type).TypeHint(h);
    EXPECT_EQ(c, r.Caption) << r.Type;
    EXPECT_EQ(h, r.Hint) << r.Type;
  }
}

TEST_F(TypesTest, BirthNumberCodes) {
  struct Row {
    std::string N;
    int Code;
  };
  // Today is 15 June 2024.
  const std::vector<Row> rows = {
      {"7801011240", 0},   // 1 January 1978, divisible by 11
      {"7801011241", 9},   // modulo 11 fails
      {"12345678", 1},     // 8 digits
      {"12345678901", 1},  // 11 digits
      {"78010112a0", 2},
      {"7891011233", 0},  // old foreigner, type < 95, check digit right
      {"7891011234", 3},
      {"7896011233", 0},  // old foreigner, type >= 95
      {"7896011234", 4},
      {"780101123", 5},     // 9 digits, YY 54..89
      {"780151123", 6},     // new foreigner with 9 digits
      {"7801510030", 7},    // new foreigner with 00 in places 7-8
      {"7801511234", 0},    // new foreigner
      {"7804311230", 8},    // 31 April
      {"9602291237", 0},    // 29 February 1996
      {"9702291236", 8},    // 29 February 1997
      {"0002291234", 0},    // 29 February 2000
      {"7851011234", 0},    // month 51 is January
      {"7862011234", 0},    // month 62 is December
      {"7863011234", 8},    // month 63
      {"530101123", 0},     // 9 digits before 1954: no modulo test
      {"5301011234", 1},    // 10 digits before 1954
      {"900101123", 0},     // 9 digits, YY > 89: 1890
      {"241201123", 0},     // later this year: 1924, 9 digits
      {"2412011239", 0},    // 10 digits, YY <= this year: 2024
      {"7800011230", 8},    // day 0
  };
  // Streaming the number makes a failing row name itself.
  for (const auto& r : rows) EXPECT_EQ(TNyTypeRc::Validate(r.N), r.Code) << r.N;
}

TEST_F(TypesTest, BirthNumberTakesTodayFromTheClock) {
  // Next year the 9-digit "241201123" is read as 2024 and needs 10 digits.
  ManualClock later;
  later.setLocalTime({2025, 1, 10, 8, 0, 0, 0});
  // Installs the later clock for the rest of this test body, in place of the fixture's.
  ScopedClock use(later);
  EXPECT_EQ(TNyTypeRc::Validate("241201123"), 1);
  EXPECT_EQ(TNyTypeRc::Validate("2412011239"), 0);
}

// EditToData trims and drops the slash, so " 780101/1240 " becomes 7801011240. DataToDisplay fills
// "YY MM DD/rest" position by position: "781" gives "78 1 /" and empty gives "  /". Checks
// normalise the value first, even when they fail.
TEST_F(TypesTest, BirthNumberFormsAndCheck) {
  TNyType& rc = T("rc");
  ExpectConversions(rc, Dir::EditToData, {{" 780101/1240 ", true, "7801011240"}, {"", true, ""}});
  ExpectConversions(rc, Dir::DataToEdit, {{" 7801011240 ", true, "7801011240"}});
  ExpectConversions(rc, Dir::DataToDisplay,
                    {{"7801011240", true, "78 01 01/1240"},
                     {"780101123", true, "78 01 01/123"},
                     {"", true, "  /"},
                     {"781", true, "78 1 /"}});
  ExpectChecks(rc, {
                       {"", true, "", ""},
                       {"  ", true, "", ""},
                       {" 780101/1240", true, "7801011240", ""},
                       {"780101/1241", false, "7801011241",
                        "Tuzemec nebo nov\xFD cizinec nepro\x9A" "el testem modulo 11"},
                       {"7804311230", false, "7804311230", "Chybn\xE9 datum narozen\xED"},
                       {"12345", false, "12345", "Rodn\xE9 \xE8\xEDslo m\xE1 chybnou d\xE9lku"},
                   });
  // Every code from 1 to 9 has a message.
  for (int code = 1; code <= 9; ++code) EXPECT_FALSE(TNyTypeRc::CodeMessage(code).empty()) << code;
  EXPECT_EQ(TNyTypeRc::CodeMessage(6), "Nov\xFD cizinec s chybnou d\xE9lkou reodn\xE9ho \xE8\xEDsla");
}

// Display drops a zero time and then zero seconds; unreadable text shows as a single space.
// DataToEdit splits date and time with a space. EditToData also reads "2024-03-15 14:30" and adds
// 00 seconds. A date 100 years or more before the clock's day passes but carries a message:
// 19240315 does, 19250315 does not.
TEST_F(TypesTest, DateTimeForms) {
  TNyType& dt = T("DateTime");
  ExpectConversions(dt, Dir::DataToDisplay,
                    {{"20240315000000", true, "15.03.2024"},
                     {"20240315143000", true, "15.03.2024, 14:30"},
                     {"20240315143015", true, "15.03.2024, 14:30:15"},
                     {"nonsense", true, " "},
                     {"", true, " "}});
  ExpectConversions(dt, Dir::DataToEdit,
                    {{"20240315143015", true, "20240315 143015"}, {"", true, ""}, {"x", true, ""}});
  ExpectConversions(dt, Dir::EditToData,
                    {{"20240315 143015", true, "20240315143015"}, {"2024-03-15 14:30", true, "20240315143000"},
                     {"", true, ""}});
  ExpectChecks(dt, {{"", true, "", ""},
                    {" 20240315 1430 ", true, "20240315143000", ""},
                    {"abc", false, "abc", "Chybn\xE9 datum a \xE8" "as (RRRRMMDD HHMMSS)"},
                    {"19240315 1200", true, "19240315120000", "Podez\xF8" "el\xE9 datum"},
                    {"19250315 1200", true, "19250315120000", ""}});
}

// EditToData reads "15.3.2024" and turns unreadable text into empty. DataToEdit only trims, so "
// xx " becomes "xx". The displayed form depends on the system's date format, so only the year is
// checked. Both 19240615, exactly a century back, and 21240101 pass with a message.
TEST_F(TypesTest, DateForms) {
  TNyType& d = T("date");
  ExpectConversions(d, Dir::EditToData, {{"15.3.2024", true, "20240315"}, {"", true, ""}, {"xx", true, ""}});
  ExpectConversions(d, Dir::DataToEdit, {{" 20240315 ", true, "20240315"}, {"", true, ""}, {" xx ", true, "xx"}});
  std::string v = "20240315";
  EXPECT_TRUE(d.DataToDisplay(nullptr, v));
  EXPECT_NE(v.find("2024"), std::string::npos) << v;
  ExpectConversions(d, Dir::DataToDisplay, {{"", true, " "}, {"xx", true, " "}});
  ExpectChecks(d, {{"", true, "", ""},
                   {" 20240315", true, "20240315", ""},
                   {"abc", false, "abc", "Chybn\xE9 datum (RRRRMMDD)"},
                   {"21240101", true, "21240101", "Podez\xF8" "el\xE9 datum"},
                   {"19240615", true, "19240615", "Podez\xF8" "el\xE9 datum"},
                   {"19250101", true, "19250101", ""}});
}

// Display groups thousands with spaces and shows two decimals, accepting a comma as the separator,
// except that "0" stays "0". DataToEdit answers false with "0" for empty or unreadable text.
// EditToData turns "0" into "0.00". CheckValue never rewrites the value: "12,50" and blanks stay
// as given.
TEST_F(TypesTest, MoneyForms) {
  TNyType& m = T("Money");
  ExpectConversions(m, Dir::DataToDisplay,
                    {{"", true, ""}, {"abc", false, ""}, {"1234567.5", true, "1 234 567.50"}, {"0", true, "0"},
                     {"-1234567,5", true, "-1 234 567.50"}});
  ExpectConversions(m, Dir::DataToEdit,
                    {{"", false, "0"}, {"abc", false, "0"}, {"1234.5", true, "1234.50"}, {"0.00", true, "0"}});
  ExpectConversions(m, Dir::EditToData,
                    {{"", false, "0"}, {"x", false, "0"}, {"1 234,5", true, "1234.50"}, {"0", true, "0.00"}});
  ExpectChecks(m, {{"", true, "", ""},
                   {"  ", true, "  ", ""},
                   {"12,50", true, "12,50", ""},
                   {"12a", false, "12a", "Mus\xED b\xFDt desetinn\xE9 \xE8\xEDslo"}});
}

// EditToData keeps only digits and signs without judging them, so " 1 2a-3+" becomes "12-3+". The
// check accepts exactly the 32-bit range. A leading space passes; a trailing one fails.
TEST_F(TypesTest, IntegerForms) {
  TNyType& i = T("Integer");
  ExpectConversions(i, Dir::EditToData, {{" 1 2a-3+", true, "12-3+"}});
  ExpectConversions(i, Dir::DataToDisplay, {{" 12 ", true, " 12 "}});
  const std::string msg = "Nen\xED cel\xE9 \xE8\xEDslo";
  ExpectChecks(i, {{"", true, "", ""},
                   {"-2147483648", true, "-2147483648", ""},
                   {"2147483647", true, "2147483647", ""},
                   {"2147483648", false, "2147483648", msg},
                   {" 12", true, " 12", ""},
                   {"12 ", false, "12 ", msg},
                   {"1x", false, "1x", msg}});
}

// The true spellings are matched without case, and each comes back as "ano", or "1" for data.
// Anything else is false, including " ano" with a leading space.
TEST_F(TypesTest, BooleanForms) {
  TNyType& b = T("boolean");
  for (const char* yes : {"1", "ano", "ANO", "a", "Y", "yes", "true"}) {
    ExpectConversions(b, Dir::DataToDisplay, {{yes, true, "ano"}});
    ExpectConversions(b, Dir::DataToEdit, {{yes, true, "ano"}});
    ExpectConversions(b, Dir::EditToData, {{yes, true, "1"}});
  }
  for (const char* no : {"0", "ne", "", "x", " ano"}) {
    ExpectConversions(b, Dir::DataToDisplay, {{no, true, "ne"}});
    ExpectConversions(b, Dir::EditToData, {{no, true, "0"}});
  }
}

// The definition holds a nested values group whose entry's text contains both quote characters, an
// entry without display, and a bare value.
struct ListTypesTest : TypesTest {
  ListTypesTest() {
    Def = new TNyDocument(NyUnownedOwner);
    Def->SetXmlString(
        "<field><type>list</type><values>"
        "<value><text>P</text><edit>pr</edit><display>Praha</display></value>"
        "<values><text>g</text><value><text>B\"'</text><edit>br</edit><display>Brno</display></value></values>"
        "<value><text>O</text><edit>ol</edit></value>"
        "<value>plain</value>"
        "</values></field>");
  }
  ~ListTypesTest() override { TObject::Free(Def); }
  TNyDocument* Def = nullptr;
};

// Lookup is by exact text, so "p" does not find "P". Entries inside the nested group are found. An
// entry without display shows its text. Unknown values pass through. CheckValue accepts a value
// that is not in the list, with an empty message.
TEST_F(ListTypesTest, ListFormsLookUpTheValueList) {
  TNyType& l = T("list");
  ExpectConversions(l, Dir::DataToDisplay,
                    {{"P", true, "Praha"}, {"B\"'", true, "Brno"}, {"O", true, "O"}, {"unknown", true, "unknown"},
                     {"p", true, "p"}},
                    Def);
  ExpectConversions(l, Dir::DataToEdit, {{"P", true, "pr"}, {"B\"'", true, "br"}, {"X", true, "X"}}, Def);
  ExpectConversions(l, Dir::EditToData, {{"pr", true, "P"}, {"br", true, "B\"'"}, {"zz", true, "zz"}}, Def);
  // Without a definition nothing changes.
  ExpectConversions(l, Dir::DataToDisplay, {{"P", true, "P"}});
  std::string v = "unknown", m;
  EXPECT_TRUE(l.CheckValue(Def, v, m));
  EXPECT_EQ(m, "");
}

// Value lists hold Czech texts; the values and answers are the program's
// Windows-1250 text, whatever encoding the definition was read in.
TEST_F(TypesTest, ListFormsMatchAndAnswerCzechValues) {
  TNyType& l = T("list");
  const std::string values =
      "<field><type>list</type><values>"
      "<value><text>\xC8</text><edit>\xE8r</edit><display>\xC8" "esk\xE1 republika</display></value>"
      "<value><text>\x8Alo</text><edit>\x9A</edit><display>\x8Alo to \xFE\xE1" "dn\xE9</display></value>"
      "<value>\xDAst\xED</value>"
      "<value><text>C</text><edit>c</edit><display>Cizina</display></value>"
      "</values></field>";
  // Read once as Windows-1250 text and once through its UTF-8 form.
  const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Cp1250ToUtf8(values);
  // Both readings must give the same answers. The trace shows the text's size to tell the two runs
  // apart.
  for (const std::string& text : {values, utf8}) {
    SCOPED_TRACE(text.size());
    TNyDocument* d = new TNyDocument(NyUnownedOwner);
    d->SetXmlString(text);
    // The last display row and the last edit row are inputs that equal no entry's text or edit
    // text, so they pass unchanged.
    ExpectConversions(l, Dir::DataToDisplay,
                      {{"\xC8", true, "\xC8" "esk\xE1 republika"},
                       {"\x8Alo", true, "\x8Alo to \xFE\xE1" "dn\xE9"},
                       {"\xDAst\xED", true, "\xDAst\xED"},
                       {"C", true, "Cizina"},
                       {"\xE8", true, "\xE8"}},
                      d);
    ExpectConversions(l, Dir::DataToEdit, {{"\xC8", true, "\xE8r"}, {"\x8Alo", true, "\x9A"}}, d);
    ExpectConversions(l, Dir::EditToData,
                      {{"\xE8r", true, "\xC8"}, {"\x9A", true, "\x8Alo"}, {"\x8A", true, "\x8A"}}, d);
    TObject::Free(d);
  }
}

// Worked rows with a 200 x 150 window on a 640 x 480 screen. At a top of 400, 400 + 150 > 480, so
// the window goes above the field at 400 - 150 = 250. At a left of 500, 500 + 200 > 640, so it is
// right-aligned at 600 - 200 = 400. 440 + 200 = 640 and 330 + 150 = 480 fit exactly and stay where
// they are.
TEST(TypeEditPlacementTest, BelowAboveAndRightAligned) {
  struct Row {
    int L, T, R, B;
    TypeEditPlace Want;
  };
  // A window of 200 x 150 on a screen of 640 x 480.
  const std::vector<Row> rows = {
      {10, 20, 110, 40, {10, 40}},      // below the field
      {10, 400, 110, 420, {10, 250}},   // above it at the bottom
      {500, 20, 600, 40, {400, 40}},    // right-aligned at the right edge
      {500, 400, 600, 420, {400, 250}}, // both
      {440, 330, 540, 330, {440, 330}}, // exactly fits
  };
  for (const auto& r : rows)
    EXPECT_EQ(TypeEditPlacement(r.L, r.T, r.R, r.B, 200, 150, 640, 480), r.Want) << r.L << "," << r.T;
}

}  // namespace
}  // namespace ny
