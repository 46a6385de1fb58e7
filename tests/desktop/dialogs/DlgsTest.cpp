// The script dialogs answered by the scripted-dialogs fake: what each one
// asks (its request fields) and how its model reads the answer back.
#include <gtest/gtest.h>

#include "common/nyCommonWait.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/shell/nyDlg.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/StringLists.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/UiFakes.h"
#include "scripting/nyModules.h"
#include "scripting/nyScripts.h"
#include "scripting/nySeScripts.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;

// Each test runs with a fake input state and scripted dialogs installed as the UI services;
// TearDown fails the test if the fake recorded any problem.
class Dlgs : public ::testing::Test {
 protected:
  // guard_ is declared after input and dialogs, so it is built after them and destroyed before
  // them; the services it installs never point at dead objects.
  Dlgs() : guard_({nullptr, &input, &dialogs, nullptr, nullptr}) {}
  void TearDown() override { EXPECT_EQ(dialogs.problems(), ""); }
  // The request of the most recently shown dialog, as recorded by the fake.
  const DialogRequest& Last() { return dialogs.shown().back(); }

  FakeInputState input;
  ScriptedDialogs dialogs;

 private:
  ScopedUiServices guard_;
};

TEST_F(Dlgs, MessageMapsAnswersAndCaptionsTypes) {
  const struct {
    int Result;
    std::uint32_t Answer;
  } cases[] = {{dbYes, dbYes},       {dbNo, dbNo},         {dbOK, dbOK},         {dbAbort, dbAbort},
               {dbRetry, dbRetry},   {dbIgnore, dbIgnore}, {dbAll, dbAll},       {dbNoToAll, dbNoToAll},
               {dbYesToAll, dbYesToAll}, {0, dbCancel},    {dbCancel, dbCancel}, {dbHelp, dbCancel},
               {dbYes | dbNo, dbCancel}, {-1, dbCancel},   {4096, dbCancel}};
  for (const auto& c : cases) {
    // expect queues the answer that the next dialog of this kind will receive.
    dialogs.expect(DialogKind::Message, std::string("Otázka"_cp), {c.Result, "", {}});
    EXPECT_EQ(dlgMessage(std::string("Otázka"_cp), dtConfirmation, dbYes | dbNo), c.Answer) << c.Result;
    EXPECT_EQ(Last().Caption, std::string("Potvrzení"_cp));
    EXPECT_EQ(Last().Buttons, dbYes | dbNo);
    // dtConfirmation gives the caption "Potvrzení" and the request field type 3.
    EXPECT_EQ(FieldOf(Last().Fields, "type"), "3");
  }
  dialogs.expect(DialogKind::Message, "", {dbNo, "", {}});
  EXPECT_FALSE(dlgYesNo("Smazat?"));
  // dlgYesNo answers false for dbNo, uses the application title as caption, and sends type 4.
  EXPECT_EQ(Last().Caption, nyApplicationTitle());
  EXPECT_EQ(FieldOf(Last().Fields, "type"), "4");  // dtCustom: no icon
  dialogs.expect(DialogKind::Message, "", {dbCancel, "", {}});
  EXPECT_EQ(dlgYesNoCancel("Uložit?"), dbCancel);
  EXPECT_EQ(Last().Buttons, dbYes | dbNo | dbCancel);
  dialogs.expect(DialogKind::Message, "Hotovo", {dbOK, "", {}});
  dlgOk("Hotovo");
  EXPECT_EQ(Last().Caption, std::string("Informace"_cp));
  EXPECT_EQ(MessageCaption(dtWarning), std::string("Varování"_cp));
  EXPECT_EQ(MessageCaption(dtError), std::string("Chyba"_cp));
}

TEST(DlgModels, MessageButtonsInOrderWithCzechCaptions) {
  std::vector<std::string> captions;
  // Mask 0x7FF asks for all eleven buttons, and they come in a fixed order; their captions are
  // stored in cp1250 and are converted here only for the comparison.
  for (const auto& b : MessageButtons(0x7FF)) captions.push_back(Cp1250ToUtf8(b.Caption));
  EXPECT_EQ(captions, (std::vector<std::string>{"&Ano", "&Ne", "OK", "Storno", "&Přerušit", "&Opakovat",
                                                "&Ignorovat", "&Vše", "Ne vš&em", "Ano &všem", "&Nápověda"}));
  // With no button bits at all a single OK button is offered.
  ASSERT_EQ(MessageButtons(0).size(), 1u);
  EXPECT_EQ(MessageButtons(0)[0].Answer, dbOK);
}

TEST_F(Dlgs, InputQueryEditsTheValueOnlyOnOk) {
  std::string v = "Novák";
  dialogs.expect(DialogKind::Input, "Jméno", {mrOk, "Dvořák", {}}).expect(DialogKind::Input, "", {mrCancel, "x", {}});
  EXPECT_TRUE(dlgInputQuery("Jméno", v));
  EXPECT_EQ(v, "Dvořák");
  // The dialog is shown the current value, and OK replaces it with the answer.
  EXPECT_EQ(dialogs.shown()[0].Value, "Novák");
  // Cancel leaves the value unchanged even though the answer carries "x".
  EXPECT_FALSE(dlgInputQuery("Jméno", v));
  EXPECT_EQ(v, "Dvořák");
}

// The dialog's busy-cursor level goes whether the dialog answers or raises.
TEST_F(Dlgs, WaitCursorLevelIsBalancedAlsoWhenTheDialogRaises) {
  const int depth = nyWaitCursorDepth();
  std::int32_t d = 45000;
  // No answer is queued, so the fake raises, and the wait-cursor depth must still return to its
  // starting level.
  EXPECT_NE(ErrorOf([&] { dlgDate("bez scenáře", d); }), "");
  EXPECT_EQ(nyWaitCursorDepth(), depth);
  dialogs.expect(DialogKind::Date, "", {mrOk, "", {}});
  EXPECT_TRUE(dlgDate("x", d));
  EXPECT_EQ(nyWaitCursorDepth(), depth);
  // OK without a "date" field leaves the day number unchanged.
  EXPECT_EQ(d, 45000);
  EXPECT_EQ(ModalHost::count(), 0);
  EXPECT_NE(dialogs.problems(), "");
  // The unscripted call left a problem in the fake; replacing it lets TearDown's check pass.
  dialogs = ScriptedDialogs();
}

TEST_F(Dlgs, DatesTravelAsDayNumbers) {
  ManualClock clock;
  // The clock is fixed at 2024-03-15 09:30 local time, so Today() and the time shown are known.
  clock.setLocalTime({2024, 3, 15, 9, 30, 0, 0});
  ScopedClock useClock(clock);
  std::int32_t d = 0;
  dialogs.expect(DialogKind::Date, "", {mrOk, "", {}});
  EXPECT_TRUE(dlgDate(std::string("Datum splatnosti"), d));
  // A day number of 0 is answered with today's date when OK brings no "date" field.
  EXPECT_EQ(d, Today());
  EXPECT_EQ(Last().Caption, "Datum splatnosti");
  // The first answer's "date" becomes the new day number; the cancelled second answer is ignored,
  // so 45001 stays.
  dialogs.expect(DialogKind::Date, "", {mrOk, "", {{"date", "45001"}}}).expect(DialogKind::Date, "", {mrCancel, "", {{"date", "1"}}});
  EXPECT_TRUE(dlgDate("x", d));  // dlgWizard is the same routine
  EXPECT_EQ(d, 45001);
  EXPECT_FALSE(dlgDate("x", d));
  EXPECT_EQ(d, 45001);

  double dt = 45000.75;
  dialogs.expect(DialogKind::DateTime, "", {mrOk, "", {}});
  EXPECT_TRUE(dlgDateTime("x", dt));
  EXPECT_EQ(FieldOf(Last().Fields, "date"), "45000");
  // 45000.75 is split into day 45000 and 0.75 * 86 400 000 = 64 800 000 ms, which is 18:00.
  EXPECT_EQ(FieldOf(Last().Fields, "time"), "64800000");  // 18:00
  EXPECT_DOUBLE_EQ(dt, 45000.75);
  dt = 0;
  dialogs.expect(DialogKind::DateTime, "", {mrOk, "", {{"time", "43200000"}}});
  EXPECT_TRUE(dlgDateTime("x", dt));
  // With a value of 0, the current time 09:30 is shown as (9 * 60 + 30) * 60000 ms; the answer of
  // 43 200 000 ms (12:00) and no date give today + 0.5.
  EXPECT_EQ(FieldOf(Last().Fields, "time"), std::to_string((9 * 60 + 30) * 60000));
  EXPECT_DOUBLE_EQ(dt, Today() + 0.5);

  int y, m, day;
  DlgDayToDate(45000, y, m, day);
  // Day 45000 is 2023-03-15, and day 0 is 1899-12-30.
  EXPECT_EQ((std::vector<int>{y, m, day}), (std::vector<int>{2023, 3, 15}));
  EXPECT_EQ(DlgDateToDay(1899, 12, 30), 0);
}

TEST_F(Dlgs, ColorKeepsBgrAndRefusesValuesAboveSignedRange) {
  std::uint32_t c = 0x00FF8040;
  dialogs.expect(DialogKind::Color, "", {mrOk, "", {{"color", std::to_string(0x00123456)}}});
  EXPECT_TRUE(dlgColor(c));
  // The colour travels as a decimal string, unchanged as a BGR value, and the answer replaces it.
  EXPECT_EQ(FieldOf(Last().Fields, "color"), std::to_string(0x00FF8040));
  EXPECT_EQ(c, 0x00123456u);
  c = 0x80000000u;
  // A value above the signed range raises before any dialog is shown, so the shown count stays at
  // 1.
  EXPECT_THROW(dlgColor(c), ERangeError);
  EXPECT_EQ(dialogs.shown().size(), 1u);
  c = 0x7FFFFFFF;
  dialogs.expect(DialogKind::Color, "", {mrCancel, "", {}});
  EXPECT_FALSE(dlgColor(c));
  EXPECT_EQ(c, 0x7FFFFFFFu);
}

TEST_F(Dlgs, RadioSelectStartsAtAValidValueAndAnswersMinusOneForNone) {
  const struct {
    std::int32_t Value;
    DialogAnswer Answer;
    const char* Shown;
    bool Result;
    std::int32_t After;
  } cases[] = {
      {5, {mrOk, "", {}}, "-1", true, -1},
      {1, {mrOk, "", {}}, "1", true, 1},
      {-1, {mrOk, "", {}}, "-1", true, -1},
      {-2, {mrOk, "", {{"index", "2"}}}, "-1", true, 2},
      {0, {mrOk, "", {{"index", "7"}}}, "0", true, -1},
      {1, {mrCancel, "", {{"index", "2"}}}, "1", false, 1},
  };
  for (const auto& c : cases) {
    std::int32_t v = c.Value;
    dialogs.expect(DialogKind::RadioSelect, "", c.Answer);
    EXPECT_EQ(dlgRadioSelect("Volba", "jedna\r\ndva\r\ntři", v), c.Result) << c.Value;
    EXPECT_EQ(FieldOf(Last().Fields, "index"), c.Shown) << c.Value;
    // The CRLF-separated lines are sent to the dialog separated by LF.
    EXPECT_EQ(FieldOf(Last().Fields, "lines"), "jedna\ndva\ntři");
    EXPECT_EQ(v, c.After) << c.Value;
  }
}

TEST_F(Dlgs, ChangePasswordOkOnlyWhileItsRuleHolds) {
  const struct {
    const char *Old, *New1, *New2;
    bool Enabled;
  } cases[] = {{"", "", "", false},         {"stare", "", "", false},     {"stare", "nove", "", false},
               {"stare", "nove", "nova", false}, {"", "nove", "nove", false}, {"stare", "nove", "nove", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(ChangePwdOkEnabled(c.Old, c.New1, c.New2), c.Enabled) << c.Old << "/" << c.New1 << "/" << c.New2;
    std::string oldPwd = "given", newPwd = "kept?";
    // The fake presses OK even where it would be disabled, and the dialog reports that as an error
    // whose message contains no password.
    dialogs.expect(DialogKind::ChangePassword, "", {mrOk, "", {{"old", c.Old}, {"new", c.New1}, {"new2", c.New2}}});
    if (c.Enabled) {
      EXPECT_TRUE(nyChangePwdDlg("x", oldPwd, newPwd));
      EXPECT_EQ(oldPwd, c.Old);
      EXPECT_EQ(newPwd, c.New1);
    } else {
      const std::string e = ErrorOf([&] { nyChangePwdDlg("x", oldPwd, newPwd); });
      EXPECT_NE(e.find("OK was disabled"), std::string::npos) << e;
      EXPECT_EQ(e.find("nove"), std::string::npos);  // no password in the message
      EXPECT_EQ(oldPwd, "given");
    }
    // Nothing of a password is offered to the dialog.
    EXPECT_EQ(FieldOf(Last().Fields, "old"), "");
    EXPECT_EQ(Last().Caption, std::string("Změna hesla"_cp));
  }
  std::string o = "a", n = "b";
  dialogs.expect(DialogKind::ChangePassword, "", {mrCancel, "", {}});
  EXPECT_FALSE(nyChangePwdDlg("x", o, n));
  // Cancel clears the new-password output, "b" becoming "".
  EXPECT_EQ(n, "");
}

TEST_F(Dlgs, LoginServerListHeadingAndFirstEmptyField) {
  TStringList servers;
  // Servers are Name=value lines, and the last one has an empty value.
  servers.SetTextStr("Ostrý=srv1:3050\nTest=srv2:3050\nPrázdný=");
  std::string user = "karel", pwd = "tajne", server = "srv2:3050", pin = "";
  dialogs.expect(DialogKind::Login, "", {mrOk, "", {{"password", "heslo"}}});
  // A leading '!' in the caption raises the alert: the heading drops the '!' while the hint keeps
  // the whole text.
  EXPECT_TRUE(dlgLogin("!Pozor", user, pwd, server, pin, &servers));
  const DialogFields& f = Last().Fields;
  EXPECT_EQ(FieldOf(f, "heading"), "Pozor");
  EXPECT_EQ(FieldOf(f, "hint"), "!Pozor");
  EXPECT_EQ(FieldOf(f, "alert"), "1");
  EXPECT_EQ(FieldOf(f, "servers"), "Ostrý\nTest\nPrázdný");
  // The current server "srv2:3050" is found by its value, so index 1 and the name "Test" are
  // shown. The answer has no server field, so the server stays the same.
  EXPECT_EQ(FieldOf(f, "server-index"), "1");
  EXPECT_EQ(FieldOf(f, "server"), "Test");
  EXPECT_EQ(FieldOf(f, "server-enabled"), "1");
  EXPECT_EQ(FieldOf(f, "password"), "");  // never pre-filled
  EXPECT_EQ(server, "srv2:3050");
  EXPECT_EQ(pwd, "heslo");
  EXPECT_EQ(user, "karel");

  // A server name whose value is empty stays the name.
  dialogs.expect(DialogKind::Login, "", {mrOk, "", {{"password", "p"}, {"server", "Prázdný"}}});
  EXPECT_TRUE(dlgLogin("Přihlášení", user, pwd, server, pin, &servers));
  EXPECT_EQ(FieldOf(Last().Fields, "alert"), "");
  // The chosen name has an empty value, so the name itself becomes the server.
  EXPECT_EQ(server, "Prázdný");
  // Unknown server: the first is selected.
  server = "jinde";
  dialogs.expect(DialogKind::Login, "", {mrCancel, "", {}});
  EXPECT_FALSE(dlgLogin("x", user, pwd, server, pin, &servers));
  EXPECT_EQ(FieldOf(Last().Fields, "server-index"), "0");
  EXPECT_EQ(server, "jinde");

  // One server and no list: the box is fixed, unless Shift is held.
  server = "db=host";
  dialogs.expect(DialogKind::Login, "", {mrCancel, "", {}});
  dlgLogin("x", user, pwd, server, pin, nullptr);
  // Without a list, "db=host" shows only its name "db" in a disabled box. Holding Shift enables
  // the box, makes it free and sets at-top.
  EXPECT_EQ(FieldOf(Last().Fields, "server"), "db");
  EXPECT_EQ(FieldOf(Last().Fields, "server-enabled"), "0");
  EXPECT_EQ(FieldOf(Last().Fields, "at-top"), "");
  input.press(InputKey::Shift);
  dialogs.expect(DialogKind::Login, "", {mrCancel, "", {}});
  dlgLogin("x", user, pwd, server, pin, nullptr);
  input.release(InputKey::Shift);
  EXPECT_EQ(FieldOf(Last().Fields, "server-enabled"), "1");
  EXPECT_EQ(FieldOf(Last().Fields, "server-free"), "1");
  EXPECT_EQ(FieldOf(Last().Fields, "at-top"), "1");

  // OK with an empty field is no answer the dialog gives.
  TStringList roles;
  roles.SetTextStr("admin\nctenar");
  user = "u";
  dialogs.expect(DialogKind::Login, "", {mrOk, "", {{"password", "p"}}});
  // When roles are offered, OK with an empty role raises. With "admin" answered, the role comes
  // back in pin.
  EXPECT_NE(ErrorOf([&] { dlgLogin("x", user, pwd, server, pin, nullptr, &roles); }), "");
  EXPECT_EQ(FieldOf(Last().Fields, "roles"), "admin\nctenar");
  dialogs.expect(DialogKind::Login, "", {mrOk, "", {{"password", "p"}, {"role", "admin"}}});
  EXPECT_TRUE(dlgLogin("x", user, pwd, server, pin, nullptr, &roles));
  EXPECT_EQ(pin, "admin");

  // The order checked is user, password, then role. The role counts only when the role count is
  // non-zero, and "" means no field is empty.
  EXPECT_EQ(LoginFirstEmptyField("", "", 0, ""), "user");
  EXPECT_EQ(LoginFirstEmptyField("u", "", 0, ""), "password");
  EXPECT_EQ(LoginFirstEmptyField("u", "p", 2, ""), "role");
  EXPECT_EQ(LoginFirstEmptyField("u", "p", 0, ""), "");
}

TEST(DlgModels, TimedOkPercentCountsInUnsigned32Bits) {
  const struct {
    // Elapsed time is Now - Start in unsigned 32 bits, so 0xFFFFFF00 to 0x100 wraps to 512 ms, and
    // 512 * 100 / 1000 truncates to 51. A timeout of 0 gives 0 when no time has passed and 100
    // otherwise, and the result is not capped (5 000 000).
    std::uint32_t Start, Now, Timeout, Percent;
  } cases[] = {{1000, 1000, 0, 0},       {1000, 1001, 0, 100},   {1000, 1500, 1000, 50},
               {1000, 2000, 1000, 100},  {0xFFFFFF00u, 0x100, 1000, 51}, {0, 50000000, 1000, 5000000},
               {0, 60000, 60000, 100}};
  for (const auto& c : cases)
    EXPECT_EQ(TimedOkPercent(c.Start, c.Now, c.Timeout), c.Percent) << c.Start << " " << c.Now;
}

TEST_F(Dlgs, TimedOkIsTrueOnlyForOk) {
  dialogs.expect(DialogKind::TimedOk, "Hotovo", {mrOk, "", {}}).expect(DialogKind::TimedOk, "", {mrCancel, "", {}});
  const int depth = nyWaitCursorDepth();
  EXPECT_TRUE(dlgTimedOk("Hotovo", 0));
  // A timeout of 0 is sent to the dialog as 1.
  EXPECT_EQ(FieldOf(Last().Fields, "timeout"), "1");
  EXPECT_FALSE(dlgTimedOk("x", 500));
  EXPECT_EQ(nyWaitCursorDepth(), depth);
}

TEST(DlgModels, IconPreselectionMatchesImageIndexNotPosition) {
  // Image 0 is the unnamed blank: the names start at image 1.
  const std::vector<std::string> names{"DEFAULT", "SUBMENU", "DISK"};
  const std::vector<int> indexes{1, 2, 3};
  // Names sit at image indexes 1..3, and the answer is a position in names: image 2 gives position
  // 1. Image 0 and -1 match no name and give -1.
  EXPECT_EQ(IconPreselection(names, indexes, 2), 1);
  EXPECT_EQ(IconPreselection(names, indexes, 3), 2);
  EXPECT_EQ(IconPreselection(names, indexes, 0), -1);
  EXPECT_EQ(IconPreselection(names, indexes, -1), -1);
}

TEST_F(Dlgs, IconTrueOnOkEvenWithoutAChoice) {
  std::string icon = "DISK";
  dialogs.expect(DialogKind::Icon, "Ikona", {mrOk, "", {}});
  // OK without an "icon" field keeps the old name and still answers true.
  EXPECT_TRUE(dlgIcon("Ikona", icon));
  EXPECT_EQ(icon, "DISK");
  dialogs.expect(DialogKind::Icon, "", {mrOk, "", {{"icon", "SUBMENU"}}}).expect(DialogKind::Icon, "", {mrCancel, "", {{"icon", "X"}}});
  EXPECT_TRUE(dlgIcon("Ikona", icon));
  EXPECT_EQ(icon, "SUBMENU");
  EXPECT_FALSE(dlgIcon("Ikona", icon));
  EXPECT_EQ(icon, "SUBMENU");
}

// The text dialog of debug editing: the text and its syntax go out; only an
// editable text confirmed with OK comes back.
TEST_F(Dlgs, EditTextDialogAnswersAnEditOnlyWhenEditableAndConfirmed) {
  const struct {
    bool Editable;
    int Result;
    bool Answer;
    std::string After;
    std::uint32_t Buttons;
  } cases[] = {
      {true, mrOk, true, "<b/>", mbOK | mbCancel},
      {true, mrCancel, false, "<a/>", mbOK | mbCancel},
      {false, mrOk, false, "<a/>", mbOK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Editable ? "editable" : "read-only");
    dialogs.expect(DialogKind::Text, "xml", {c.Result, "<b/>"});
    std::string text = "<a/>";
    EXPECT_EQ(nyEditTextDialog("Kurimo", text, "xml", c.Editable), c.Answer);
    EXPECT_EQ(text, c.After);
    EXPECT_EQ(Last().Caption, "Kurimo");
    EXPECT_EQ(Last().Value, "<a/>");
    EXPECT_EQ(Last().Buttons, c.Buttons);
  }
}

TEST(DlgModels, FiltersBecomeQtFiltersWithTheFirstSuffix) {
  std::string suffix;
  // "*.*" becomes "*", and ';'-separated masks become space-separated. The suffix is taken from
  // the first filter's first mask, and "*.*" yields no suffix.
  EXPECT_EQ(QtFilterOf({{"XML", "*.xml"}, {"Vše", "*.*"}}, &suffix), "XML (*.xml);;Vše (*)");
  EXPECT_EQ(suffix, "xml");
  EXPECT_EQ(QtFilterOf({{"Obrázky", "*.png;*.gif"}}, &suffix), "Obrázky (*.png *.gif)");
  EXPECT_EQ(suffix, "png");
  EXPECT_EQ(QtFilterOf({{"Vše", "*.*"}}, &suffix), "Vše (*)");
  EXPECT_EQ(suffix, "");
  EXPECT_EQ(QtFilterOf({}, &suffix), "");
}

class FileDlgs : public Dlgs {
 protected:
  FileDlgs() : data(NyUnownedOwner) {}
  // How many nodes Path selects from the current node.
  int Count(const std::string& Path) {
    // Count moves to Path, counts the selected nodes, and releases the move so the current node is
    // as it was.
    data.DocAccessPath(Path);
    const int n = data.XCount();
    data.DocRelease();
    return n;
  }
  TNyDocument data;
};

TEST_F(FileDlgs, OpenWritesOneFilenamePerFileUnderAClearedResult) {
  data.SetXmlString(
      "<d><multiselect>1</multiselect><initial-dir>/tmp/a</initial-dir><result><filename>/old</filename><x/></result>"
      "<filters><filter><legend>XML</legend><mask>*.xml</mask></filter><filter><legend>Vše</legend><mask>*.*</mask>"
      "</filter></filters></d>");
  // The dialog reads multiselect, initial-dir, the previous result/filename and the filters from
  // the current node /d.
  data.DocAccessPath("/d");
  // The answer gives a count and one filename.N field per file, with a trailing blank on the
  // second name.
  dialogs.expect(DialogKind::OpenFile, "", {mrOk, "", {{"count", "2"}, {"filename.0", "/tmp/a/b.xml"}, {"filename.1", "/tmp/a/c d.xml "}}});
  EXPECT_TRUE(dlgOpenFile("Otevřít", &data));
  const DialogRequest r = Last();
  EXPECT_EQ(r.Caption, "Otevřít");
  EXPECT_EQ(FieldOf(r.Fields, "filter"), "XML (*.xml);;Vše (*)");
  EXPECT_EQ(FieldOf(r.Fields, "filename"), "/old");
  EXPECT_EQ(FieldOf(r.Fields, "initial-dir"), "/tmp/a");
  EXPECT_EQ(FieldOf(r.Fields, "multiselect"), "1");
  EXPECT_EQ(FieldOf(r.Fields, "default-suffix"), "");
  data.DocAccessRoot();
  // The old result children (the filename and x) are removed, and one filename is written per
  // chosen file with outer blanks trimmed.
  EXPECT_EQ(Count("/d/result/*"), 2);
  EXPECT_EQ(data.Values("/d/result/filename[1]"), "/tmp/a/b.xml");
  EXPECT_EQ(data.Values("/d/result/filename[2]"), "/tmp/a/c d.xml");
}

TEST_F(FileDlgs, OpenSingleSaveReplacesResultAndNilDataShowsNothing) {
  data.SetXmlString("<d><result><filename>a</filename><filename>b</filename></result>"
                    "<filters><filter><legend>Text</legend><mask>*.txt</mask></filter></filters></d>");
  data.DocAccessPath("/d");
  // Outer blanks are trimmed again, and the single file replaces both old filenames.
  dialogs.expect(DialogKind::OpenFile, "", {mrOk, "", {{"count", "1"}, {"filename.0", " /x/y.txt "}}});
  EXPECT_TRUE(dlgOpenFile("", &data));
  EXPECT_EQ(data.Values("result/filename"), "/x/y.txt");
  EXPECT_EQ(Count("result/*"), 1);

  dialogs.expect(DialogKind::SaveFile, "", {mrOk, "", {{"count", "1"}, {"filename.0", "/x/z\\w.txt"}}});
  EXPECT_TRUE(dlgSaveFile("Uložit", &data));
  // Save sends the first filter's suffix "txt", where open sent an empty one; a backslash in the
  // name is kept as it is.
  EXPECT_EQ(FieldOf(Last().Fields, "default-suffix"), "txt");
  EXPECT_EQ(data.Values("result/filename"), "/x/z\\w.txt");
  EXPECT_EQ(Count("result"), 1);
  dialogs.expect(DialogKind::SaveFile, "", {mrCancel, "", {}});
  EXPECT_FALSE(dlgSaveFile("Uložit", &data));
  // Cancel leaves the previous result in place.
  EXPECT_EQ(data.Values("result/filename"), "/x/z\\w.txt");

  const int depth = nyWaitCursorDepth();
  // With no data, both calls answer false without showing a dialog: nothing is queued, and
  // TearDown still finds no problem.
  EXPECT_FALSE(dlgOpenFile("x", nullptr));
  EXPECT_FALSE(dlgSaveFile("x", nullptr));
  EXPECT_EQ(nyWaitCursorDepth(), depth);
}

// The script unit: constants, TDlgType and the functions reach scripts.
TEST_F(Dlgs, ScriptsUseNyDlg) {
  RegisterNyClasses({&TNyDocument::StaticClassInfo()});
  InitSeScripts();
  InitModules();
  InitDlgs();
  auto* owner = new TComponent(nullptr);
  owner->SetName("Module1");
  auto* s = static_cast<TNySeScript*>(nyNewScript(owner));
  s->SetSource(
      "program P;\nuses Classes, NyDlg;\n"
      "function Run: String; export;\n"
      "var v: Integer; c: Cardinal; u, p, sv, pin: String; l: TStringList;\n"
      "begin\n"
      "  v := 5;\n"
      "  if dlgRadioSelect('Volba', 'a'#13#10'b'#13#10'c', v) then Result := IntToStr(v);\n"
      "  c := dlgMessage('Dotaz', dtConfirmation, dbYes + dbNo + dbCancel);\n"
      "  Result := Result + ' ' + IntToStr(c) + ' ' + IntToStr(nyefWordWrap) + ' ' + IntToStr(dbHelp);\n"
      "  l := TStringList.Create; l.Text := 'A=srv1'#13#10'B=srv2';\n"
      "  u := 'k'; sv := 'srv2';\n"
      "  if dlgLogin('!Pozor', u, p, sv, pin, l) then Result := Result + ' ' + sv + ' ' + p;\n"
      "  l.Free;\n"
      "end;\n"
      "begin end.");
  // The answers are queued in the order the script calls the dialogs.
  dialogs.expect(DialogKind::RadioSelect, "", {mrOk, "", {}})
      .expect(DialogKind::Message, "Dotaz", {dbNo, "", {}})
      .expect(DialogKind::Login, "", {mrOk, "", {{"password", "x"}}});
  s->RunToEnd();
  TNyVariant out = TNyVariant::OfString("");
  s->CallFunction("Run", out, {});
  // 5 is out of range for three lines, so the radio select answers -1. dbNo gives 2, followed by
  // the script-side values of nyefWordWrap and dbHelp. The login is answered with no server, so sv
  // stays "srv2", and the password is x.
  EXPECT_EQ(out.Str, "-1 2 2 1024 srv2 x");
  // The script's dtConfirmation reaches the dialog as type 3, the same as from C++.
  EXPECT_EQ(dialogs.shown().at(1).Fields.at("type"), "3");
  TObject::Free(owner);
  DoneModules();
  DoneSeScripts();
}

}  // namespace
}  // namespace ny
