// The text dialog's plain rules: the highlighter by extension, the save
// filters, the profile colours, the line ends, and dlgViewString and
// dlgEditString over the dialog seam (answered by ScriptedDialogs).
#include <gtest/gtest.h>

#include <string>

#include "desktop/dialogs/nyDlgs.h"
#include "desktop/text/nySynEditFrames.h"
#include "desktop/text/nyTextEdits.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/UiFakes.h"

namespace ny {
namespace {

// Matching ignores case but needs the exact extension: a leading dot (".txt", ".pas"), a prefix
// ("xs") or a longer name ("xmlx") gives no highlighter. "NYS" maps to Pascal, "xsl" to Xml and
// "htm" to Html.
TEST(SynEditRules, HighlighterIsChosenByTheExactExtensionWithoutCase) {
  const struct {
    const char* Ext;
    TNyHighlighter H;
  } cases[] = {{"pas", TNyHighlighter::Pascal}, {"NYS", TNyHighlighter::Pascal}, {"css", TNyHighlighter::Css},
               {"XML", TNyHighlighter::Xml},    {"xsl", TNyHighlighter::Xml},    {"Htm", TNyHighlighter::Html},
               {"html", TNyHighlighter::Html},  {"sql", TNyHighlighter::Sql},    {"txt", TNyHighlighter::None},
               {".txt", TNyHighlighter::None},  {".pas", TNyHighlighter::None},  {"", TNyHighlighter::None},
               {"xs", TNyHighlighter::None},    {"xmlx", TNyHighlighter::None}};
  for (const auto& c : cases) EXPECT_EQ(HighlighterOfExtension(c.Ext), c.H) << c.Ext;
}

TEST(SynEditRules, SaveFiltersOfferTheExtensionTextFilesAndAllFiles) {
  std::string suffix;
  // QtFilterOf joins the filters with ";;" and, given a pointer, stores the first filter's suffix.
  // An empty extension falls back to TXT.
  EXPECT_EQ(QtFilterOf(SynEditSaveFilters(""), &suffix), std::string("Soubor typu TXT (*.txt);;Všechny soubory (*)"_cp));
  EXPECT_EQ(suffix, "txt");
  // For "txt" the text-file entry is not offered twice.
  EXPECT_EQ(QtFilterOf(SynEditSaveFilters("txt")), std::string("Soubor typu TXT (*.txt);;Všechny soubory (*)"_cp));
  // The label is upper-cased and the suffix lower-cased, with text files and all files added after
  // it.
  EXPECT_EQ(QtFilterOf(SynEditSaveFilters("Xml"), &suffix),
            std::string("Soubor typu XML (*.xml);;Textový soubor (*.txt);;Všechny soubory (*)"_cp));
  EXPECT_EQ(suffix, "xml");
  EXPECT_EQ(QtFilterOf(SynEditOpenFilters()), std::string("Všechny soubory (*)"_cp));
}

TEST(SynEditRules, ProfileColourFollowsThePercentClamped) {
  // The result keeps red in the low byte, so 0xDEDEFF is red 255 with green and blue at 222.
  EXPECT_EQ(ProfileLineColor(0), 0xFFFFFFu);
  EXPECT_EQ(ProfileLineColor(1), 0xDEDEFFu);  // v = 2 + 31 = 33: RGB(255, 222, 222)
  EXPECT_EQ(ProfileLineColor(50), 0x7070FFu);  // v = 112 + 31 = 143: RGB(255, 112, 112)
  EXPECT_EQ(ProfileLineColor(100), 0x0000FFu);  // pure red
  EXPECT_EQ(ProfileLineColor(150), ProfileLineColor(100));
  // A negative percent is clamped to 0, which is white.
  EXPECT_EQ(ProfileLineColor(-7), ProfileLineColor(0));
}

TEST(SynEditRules, LineEndsDropEveryCarriageReturnAndJoinWithCrLf) {
  // These two helpers are the line-end rules behind SetText and GetText; empty input stays empty.
  EXPECT_EQ(SynEditStripCR("a\r\nb\rc\n"), "a\nbc\n");
  EXPECT_EQ(SynEditJoinCRLF("a\nbc\n"), "a\r\nbc\r\n");
  EXPECT_EQ(SynEditJoinCRLF(""), "");
}

// Only the dialog service is set; every other service keeps its default.
UiServices WithDialogs(IDialogs* D) {
  UiServices s;
  s.Dialogs = D;
  return s;
}

class TextDialogSeam : public ::testing::Test {
 protected:
  ScriptedDialogs Dialogs;
  ScopedUiServices Services{WithDialogs(&Dialogs)};
};

TEST_F(TextDialogSeam, EditStringCarriesItsFieldsAndTakesTheAnsweredText) {
  DialogAnswer ok{mrOk, "", {{"text", "new\r\ntext"}}};
  Dialogs.expect(DialogKind::TextEdit, "Kurimo", ok);
  std::string s = "old";
  // The flags field holds nyefMaximized | nyefWordWrap as the decimal "3", and read-only is "0"
  // for editing.
  EXPECT_TRUE(dlgEditString("Kurimo request:", s, "xml", nyefMaximized | nyefWordWrap));
  // The answer's "text" field replaces the string.
  EXPECT_EQ(s, "new\r\ntext");
  ASSERT_EQ(Dialogs.shown().size(), 1u);
  const DialogRequest& r = Dialogs.shown()[0];
  EXPECT_EQ(r.Caption, "Kurimo request:");
  EXPECT_EQ(FieldOf(r.Fields, "text"), "old");
  EXPECT_EQ(FieldOf(r.Fields, "extension"), "xml");
  EXPECT_EQ(FieldOf(r.Fields, "flags"), "3");
  EXPECT_EQ(FieldOf(r.Fields, "read-only"), "0");
  EXPECT_EQ(Dialogs.problems(), "");
}

TEST_F(TextDialogSeam, OkWithoutAnEditGivesEveryByteBackAndStornoChangesNothing) {
  std::string all;
  for (int c = 0x20; c <= 0xFF; ++c) all += static_cast<char>(c);
  for (const std::string& text : {all, all + "\r\n"}) {
    // An OK answer with no "text" field leaves the string exactly as it was, every byte included.
    Dialogs.expect(DialogKind::TextEdit, "", {mrOk, "", {}});
    std::string s = text;
    EXPECT_TRUE(dlgEditString("E", s, "", 0));
    EXPECT_EQ(s, text);
    // A cancelled answer is ignored even when it carries a text.
    Dialogs.expect(DialogKind::TextEdit, "", {mrCancel, "", {{"text", "changed"}}});
    EXPECT_FALSE(dlgEditString("E", s, "", 0));
    EXPECT_EQ(s, text);
  }
  EXPECT_EQ(Dialogs.problems(), "");
}

TEST_F(TextDialogSeam, ViewStringIsReadOnlyAndAnswersTrueOnOk) {
  Dialogs.expect(DialogKind::TextEdit, "Html", {mrOk, "", {{"text", "changed"}}});
  const std::string s = "<p>x</p>";
  // A view marks the request read-only ("1") and ignores any text in the answer; it answers true
  // on OK and false on Cancel.
  EXPECT_TRUE(dlgViewString("Html", s, "HTML", 0));
  EXPECT_EQ(s, "<p>x</p>");
  EXPECT_EQ(FieldOf(Dialogs.shown()[0].Fields, "read-only"), "1");
  Dialogs.expect(DialogKind::TextEdit, "Html", {mrCancel, "", {}});
  EXPECT_FALSE(dlgViewString("Html", s, "HTML", 0));
  EXPECT_EQ(Dialogs.problems(), "");
}

}  // namespace
}  // namespace ny
