// The HTML form view in the real browser on a real X server (Xvfb): a date
// typed with xdotool into a "date" field is stored in its data form and
// shown in the locale's form; a wrong date keeps the caret in the field
// with the type's message; the window grabbed then is not blank.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/text/Cp1250.h"
#include "tests/support/XvfbShot.h"
#include "tests/webengine/HtmlFormOnX.h"

extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore\nleak:libQt6WebChannel\nleak:libQt6Quick\nleak:libQt6Qml\nleak:libfontconfig\n"
         "leak:libX11\nleak:libxcb\nleak:libQt6XcbQpa\nleak:libdbus\n";
}

namespace ny::test {
namespace {

constexpr const char* kSheet = R"XSL(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/">
<div style="background: #336699; color: white; padding: 20px">
<h1>Datum</h1>
<input type="text" id="d" NYFIELD="d" NYREF="_1_1"/>
<input type="text" id="n" NYFIELD="n" NYREF="_1_2"/>
</div>
</xsl:template>
</xsl:stylesheet>
)XSL";

TEST_F(HtmlFormOnX, ATypedDateIsStoredAndAWrongOneKeepsTheField) {
  ASSERT_GT(Port, 0);
  auto step = [](const char* S) { std::fprintf(stderr, "step: %s\n", S); };
  step("open");
  TNyHtmlFormFrame* f = Open(kSheet, "<data><d></d><n>1</n></data>", "<item match=\"d\"><type>date</type></item>");
  ASSERT_NE(f, nullptr);
  TNyHtmlForm* form = Form;
  step("find");
  const std::string win = XvfbFindWindow("raZorure");
  ASSERT_NE(win, "") << "xdotool or the window is missing";
  X("windowfocus --sync " + win);
  Spin(500);
  // Into the date field as a user: the form selects it, the browser's
  // activation comes back as the field event.
  step("select");
  form->SelectField("/data/d");
  ASSERT_TRUE(SpinUntil([&] { return f->CurrentFieldId == "d"; }, 15000)) << f->CurrentFieldId;
  Spin(300);
  step("type");
  ASSERT_EQ(X("type --delay 40 '31.1.2024'"), 0);
  Spin(300);
  X("key Tab");
  ASSERT_TRUE(SpinUntil([&] { return f->CurrentFieldId == "n"; }, 15000)) << f->CurrentFieldId;
  EXPECT_NE(Utf16ToCp1250(Data->XXml()).find("<d>20240131</d>"), std::string::npos);
  EXPECT_EQ(f->HtmlFrame->GetFieldValue("d"), "31.1.2024");

  // A wrong date: the message, and the caret stays.
  step("back");
  X("key shift+Tab");
  ASSERT_TRUE(SpinUntil([&] { return f->CurrentFieldId == "d"; }, 15000)) << f->CurrentFieldId;
  Spin(300);
  X("key ctrl+a");
  X("type --delay 40 '31.2.2024'");
  Spin(300);
  X("key Tab");
  ASSERT_TRUE(SpinUntil([&] { return !form->GetMessageText().empty(); }, 15000));
  Spin(500);
  EXPECT_EQ(form->GetMessageText(), "Chybn\xE9 datum (RRRRMMDD)");
  EXPECT_EQ(f->CurrentFieldId, "d");
  EXPECT_TRUE(SpinUntil([&] { return f->HtmlFrame->GetActiveFieldName() == "d"; }, 5000));
  EXPECT_NE(Utf16ToCp1250(Data->XXml()).find("<d>20240131</d>"), std::string::npos);

  step("shot");
  XvfbShot shot;
  XvfbGrab(win, "htmlform-date", shot);
  ASSERT_FALSE(shot.Image.isNull());
  EXPECT_TRUE(ManyColours(shot.Image));
}

}  // namespace
}  // namespace ny::test
