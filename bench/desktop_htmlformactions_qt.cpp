// The HTML form view's popup menu opened on a field that has 50 enabled
// context actions in 5 categories (the context and the dynamic part are
// rebuilt each time, then the menu shows), against a plain QMenu filled
// with the same 50 QActions in 5 submenus and popped up, offscreen, side by
// side in one run. The goal is at most twice the plain Qt time.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/forms/nyHtmlFormActions.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "desktop/views/nyInterfaces.h"
#include "desktop/views/nyViewFrames.h"
#include "documents/nyDocuments.h"
#include "platform/core/Exceptions.h"
#include "platform/html/PageView.h"
#include "platform/loop/EventLoop.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtLoop.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"

namespace {

// 5 × 10 gives the 50 actions. The check after the loop expects the dynamic part of the menu to
// end at index kCategories.
constexpr int kCategories = 5, kPerCategory = 10;

// One text input per child of /data, with id and NYFIELD from the element name and NYREF from its
// position. For <d>1</d><a>2</a> this gives field d with _1_1 and field a with _1_2.
constexpr const char* kSheet = R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><div><xsl:for-each select="/data/*">
<input type="text" id="{name()}" NYFIELD="{name()}" NYREF="_1_{position()}"/></xsl:for-each></div>
</xsl:template>
</xsl:stylesheet>
)";

// The template holds the sheet's file path. Action ids read act<c>_<i>, so act2_7 has caption
// "Akce 7" and category "Skupina 2". Every action's match is a, the field the menu is opened on.
std::string Definition(const std::string& Sheet) {
  std::string x = "<form><caption>Bench</caption><form-options><template>" + Sheet +
                  "</template></form-options><interface><actions>";
  for (int c = 0; c < kCategories; ++c)
    for (int i = 0; i < kPerCategory; ++i)
      x += "<action id='act" + std::to_string(c) + "_" + std::to_string(i) + "'><caption>Akce " +
           std::to_string(i) + "</caption><category>Skupina " + std::to_string(c) +
           "</category><match>a</match></action>";
  return x + "</actions></interface></form>";
}

// All setup is untimed: a QtLoop as the main loop, the sheet in a temporary folder, a loader hook
// that reads files, and the form rendered until its document is ready.
void BM_FormPopupMenu(benchmark::State& State) {
  ny::QtLoop loop;
  ny::SetMainEventLoop(&loop);
  QTemporaryDir dir;
  const std::string sheet = dir.filePath("form.xsl").toStdString();
  std::ofstream(sheet) << kSheet;
  // The hook in place before is restored at the end, so anything run afterwards loads documents as
  // before.
  auto saved = ny::ReadHook(&ny::NyHooks::DocLoadFromURL);
  ny::SetHook(&ny::NyHooks::DocLoadFromURL, ny::TNyDocLoadFromURL([](const std::string& URL, bool) {
                // A leading "file:" is cut off, so "file:/tmp/x/form.xsl" opens /tmp/x/form.xsl.
                // Any other URL is used as a path, and a missing file throws.
                const std::string path = URL.rfind("file:", 0) == 0 ? URL.substr(5) : URL;
                std::ifstream in(path, std::ios::binary);
                if (!in) throw ny::Exception("Document " + URL + " not found");
                return std::string(std::istreambuf_iterator<char>(in), {});
              }));
  auto* def = new ny::TNyDocument(ny::NyUnownedOwner);
  // Definition is UTF-8 source text and is converted to Windows-1250 before parsing.
  def->SetXmlString(ny::Utf8ToCp1250(Definition(sheet)));
  auto* data = new ny::TNyDocument(ny::NyUnownedOwner);
  data->SetXmlString("<data><d>1</d><a>2</a></data>");
  auto* frame = new ny::TNyHtmlFormFrame(nullptr);
  frame->Widget()->resize(800, 600);
  frame->Widget()->show();
  frame->SetDocument(data);
  frame->Form->SetParams(def);
  frame->RefreshHtml();
  frame->HtmlFrame->WaitDocumentReady();
  auto& pf = frame->HtmlFrame->Fields();
  const ny::PageRect box = pf.ElementRect(pf.IndexOfField("a"));
  // The mouse rests on the field (client coordinates of the page).
  const ny::PageRect client = frame->HtmlFrame->View()->ElementBox(pf.ElementAt(pf.IndexOfField("a"))->GetHandle());
  // A fixed point one pixel inside field a's client box, so each rebuild of the context finds
  // field a without a real mouse.
  pf.CursorPos = [client] { return std::optional<ny::PagePoint>(ny::PagePoint{client.Left + 1, client.Top + 1}); };
  auto* menu = qobject_cast<QMenu*>(frame->ViewPopupMenu->MenuWidget());
  int items = 0;
  for (auto _ : State) {
    // Each pass pops up below the field's lower left corner. processEvents lets the menu rebuild
    // and show. The delimiter's index is read before hiding.
    menu->popup(QPoint(box.Left, box.Bottom));
    QCoreApplication::processEvents();
    items = frame->ViewPopupMenu->IndexOf(frame->Actions->DynamicContextDelim);
    menu->hide();
  }
  // Checked only once, for the last pass. An index other than 5 marks the run as an error.
  if (items != kCategories) State.SkipWithError("the dynamic part is not 5 groups");
  // The frame is freed before the documents it shows.
  ny::TObject::Free(frame);
  ny::TObject::Free(data);
  ny::TObject::Free(def);
  ny::SetHook(&ny::NyHooks::DocLoadFromURL, saved);
  ny::SetMainEventLoop(nullptr);
  State.SetItemsProcessed(State.iterations() * kCategories * kPerCategory);
}
BENCHMARK(BM_FormPopupMenu)->Unit(benchmark::kMicrosecond);

// The whole menu is built anew in each pass, with tooltips and a connected no-op slot, because the
// form's dynamic part is also rebuilt each time. The QMenu is destroyed at the end of each pass.
void BM_PlainQMenu(benchmark::State& State) {
  QWidget owner;
  owner.resize(800, 600);
  owner.show();
  for (auto _ : State) {
    QMenu menu(&owner);
    for (int c = 0; c < kCategories; ++c) {
      QMenu* sub = menu.addMenu(QString::fromUtf8("Skupina %1").arg(c));
      sub->setToolTip(QString::fromUtf8("Skupina příkazů"));
      for (int i = 0; i < kPerCategory; ++i) {
        QAction* a = sub->addAction(QString::fromUtf8("Akce %1").arg(i));
        a->setToolTip(QStringLiteral("hint"));
        QObject::connect(a, &QAction::triggered, [] {});
      }
    }
    menu.popup(QPoint(10, 10));
    QCoreApplication::processEvents();
    menu.hide();
  }
  State.SetItemsProcessed(State.iterations() * kCategories * kPerCategory);
}
BENCHMARK(BM_PlainQMenu)->Unit(benchmark::kMicrosecond);

}  // namespace

// setenv does not overwrite, so a QT_QPA_PLATFORM already set wins over offscreen. Teardown runs
// in the reverse order of setup.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  ny::InitCommonWait();
  ny::RegisterNyClasses({&ny::TNyDocument::StaticClassInfo()});
  ny::InitProxys();
  ny::InitSeScripts();
  ny::InitModules();
  ny::InitInterfaces();
  ny::InitHtmlForms();
  // The form callbacks are wired for the run and cleared with {} before DoneHtmlForms.
  ny::DesktopLinks().FormAdviseCurrent = &ny::AdviseCurrentOfForm;
  ny::DesktopLinks().FormExecutePriorityAction = &ny::ExecutePriorityActionOfForm;
  benchmark::RunSpecifiedBenchmarks();
  ny::DesktopLinks() = {};
  ny::DoneHtmlForms();
  ny::DoneInterfaces();
  ny::DoneModules();
  ny::DoneSeScripts();
  ny::DoneCommonWait();
  benchmark::Shutdown();
  return 0;
}
