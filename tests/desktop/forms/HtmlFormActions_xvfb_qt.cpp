// The HTML form view in a real window on a real X server (Xvfb): Alt+Down
// typed into the view runs the type editor on the date field, the date
// editor opens below the field, and Enter stores the next day.
#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>

#include "common/nyHooks.h"
#include "desktop/forms/nyHtmlFormActions.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/types/nyTypeFrames.h"
#include "desktop/types/nyTypes.h"
#include "desktop/views/nyInterfaces.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "platform/loop/EventLoop.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"
#include "tests/desktop/DesktopTestUtil.h"
#include "tests/desktop/HtmlFormTestEnv.h"

namespace ny::test {
namespace {

// Pumps the event queue twenty times with a 10 ms wait each, about 200 ms in all, so that showing
// the window, moving the focus and opening the editor have finished before anything is checked.
void Settle() {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QTest::qWait(10);
  }
}

// Returns the first visible top-level window whose form is a TNyTypeEditForm, or nullptr when no
// such window is open.
TNyTypeEditForm* OpenEditForm() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = dynamic_cast<TNyTypeEditForm*>(TNyForm::FromWidget(w)))
      if (w->isVisible()) return f;
  return nullptr;
}

// Makes one text input for each child of /data: its id and NYFIELD are the element name, and NYREF
// holds its position. For the data below, that gives fields d and a.
constexpr const char* kSheet = R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><div><xsl:for-each select="/data/*">
<input type="text" id="{name()}" NYFIELD="{name()}" NYREF="_1_{position()}"/></xsl:for-each></div>
</xsl:template>
</xsl:stylesheet>
)";

TEST(HtmlFormActionsOnX, AltDownOpensTheDateEditorBelowTheFieldAndEnterStores) {
  InitCommonWait();
  QtLoop loop;
  InitFormViewUnits(loop);
  InitTypes();
  // No active owner during the test. The hook is cleared again at the end.
  SetHook(&NyHooks::ActiveOwnerHook, std::function<TComponent*()>([] { return static_cast<TComponent*>(nullptr); }));
  // Keeps the earlier DocLoadFromURL hook so the end of the test can restore it.
  auto saved = ReadDocumentsFromFiles();
  QTemporaryDir dir;
  const std::string sheet = WriteTestFile(dir, "form.xsl", kSheet);
  auto* def = new TNyDocument(NyUnownedOwner);
  def->SetXmlString("<form><caption>Datum</caption><form-options><template>" + sheet +
                    "</template></form-options><definitions><item match=\"d\"><type>date</type></item></definitions></form>");
  auto* data = new TNyDocument(NyUnownedOwner);
  // The date is stored as 20240315; after the walk the test expects the next day, 20240316.
  data->SetXmlString("<data><d>20240315</d><a>x</a></data>");
  {
    auto* frame = new TNyHtmlFormFrame(nullptr);
    frame->SetDocument(data);
    frame->Form->SetParams(def);
    frame->RefreshHtml();
    frame->HtmlFrame->WaitDocumentReady();
    QWidget* w = frame->Widget();
    w->setGeometry(100, 100, 500, 300);
    w->show();
    w->activateWindow();
    w->setFocus();
    Settle();
    frame->HtmlFrame->SelectField("d");
    auto& pf = frame->HtmlFrame->Fields();
    const PageRect field = pf.ElementRect(pf.IndexOfField("d"));
    QPoint at;
    bool ran = false;
    // Queued before the key press, so it runs from the event loop while Alt+Down is being handled
    // and the editor is open. ASSERT_NE leaves only this lambda, so ran records whether the lambda
    // got past it.
    QTimer::singleShot(0, [&] {
      Settle();
      TNyTypeEditForm* f = OpenEditForm();
      ASSERT_NE(f, nullptr);
      ran = true;
      at = f->Dialog()->pos();
      QWidget* t = QApplication::focusWidget();
      // Sends the keys to the dialog itself when the focus is not inside it.
      if (!t || t->window() != f->Dialog()) t = f->Dialog();
      QTest::keyClick(t, Qt::Key_Right);
      QTest::keyClick(t, Qt::Key_Return);
    });
    // The key press goes to the focused widget, or to the view when nothing has the focus.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w;
    QTest::keyClick(target, Qt::Key_Down, Qt::AltModifier);
    Settle();
    EXPECT_TRUE(ran);
    // The editor's top-left corner must be at the field's left edge and bottom edge.
    EXPECT_EQ(at, QPoint(field.Left, field.Bottom));
    EXPECT_EQ(data->XString("string(/data/d)"), "20240316");
    EXPECT_EQ(frame->HtmlFrame->GetFieldValue("d"), "20240316") << "the field is entered again: its edit form";
    TObject::Free(frame);
  }
  TObject::Free(data);
  TObject::Free(def);
  SetHook(&NyHooks::DocLoadFromURL, saved);
  SetHook(&NyHooks::ActiveOwnerHook, std::function<TComponent*()>());
  DoneTypes();
  DoneFormViewUnits();
  DoneCommonWait();
}

}  // namespace
}  // namespace ny::test
