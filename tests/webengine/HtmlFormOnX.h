// An HTML form view in the real browser on a real X server (Xvfb): the
// units a form needs, a local server serving a folder with the form's style
// sheet, a shown main window, and the user's hand through xdotool.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/nyHooks.h"
#include "desktop/browser/nyDocHostUIHandler_qt.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/types/nyTypes.h"
#include "documents/nyDocuments.h"
#include "documents/nyInternalWs.h"
#include "platform/html/webengine/WebEnginePageView.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"
#include "tests/desktop/DesktopTestUtil.h"
#include "tests/desktop/HtmlFormTestEnv.h"

namespace ny::test {

inline const bool kHtmlFormOnXEnv = [] {
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  return true;
}();

inline void Spin(int Ms) {
  QEventLoop L;
  QTimer::singleShot(Ms, &L, &QEventLoop::quit);
  L.exec();
}

inline bool SpinUntil(const std::function<bool()>& Done, int Ms, int Step = 20) {
  QElapsedTimer t;
  t.start();
  while (!Done() && t.elapsed() < Ms) Spin(Step);
  return Done();
}

struct HtmlFormOnX : DesktopTest {
  HtmlFormOnX() {
    ScriptLog().clear();
    InitFormViewUnits(Loop, {&FormLog::StaticClassInfo()});
    InitTypes();
    Dir = std::filesystem::temp_directory_path() / ("nyform-" + std::to_string(getpid()));
    Port = ServeFolder(Dir, 47600, 47800);
    SavedReader = ReadDocumentsFromFiles();
    // As the program builds its browser views: the host's key filter first.
    DesktopLinks().PageViews = [this](QWidget* Parent) {
      auto View = std::make_unique<WebEnginePageView>(Parent);
      View->ScriptOriginSource = [] { return nyInternalWs(); };
      auto Host = std::make_shared<TDocHostUIHandler>(View->Widget());
      View->KeyFilter = [Host](IPageSink* Sink, const QKeyEvent& Key) { return Host->TranslateAccelerator(Key, Sink); };
      View->Trace = [this](int, const std::string& Text) { Traced.push_back(Text); };
      TNyPageViewParts Parts;
      Parts.Widget = View->Widget();
      Parts.View = std::move(View);
      return Parts;
    };
    Main.Form->Widget()->resize(800, 500);
    Main.Form->Widget()->show();
  }
  ~HtmlFormOnX() override {
    std::vector<Handle> frames;
    for (TNyFrame* f : FrameList()) frames.push_back(f->GetHandle());
    for (Handle h : frames) TObject::Free(ObjectFromHandle<TNyHtmlFormFrame>(h));
    TObject::Free(Data);
    TObject::Free(Definition);
    SetHook(&NyHooks::DocLoadFromURL, SavedReader);
    StopInternalWs();
    std::filesystem::remove_all(Dir);
    DoneTypes();
    DoneFormViewUnits();
  }

  // Opens the view of DataXml made by the style sheet Sheet, with the
  // definitions' items (Items: "<item .../>..."), the view script's
  // routines (Script, using NyHtmlForm, NyDocument and FormLog, Self the form)
  // and the definition's Gui ("<gui>...</gui>", or none), in the main window's
  // client site; the frame, nullptr when it did not open.
  TNyHtmlFormFrame* Open(const std::string& Sheet, const std::string& DataXml, const std::string& Items,
                         const std::string& Script = {}, const std::string& Gui = {}) {
    // A name of its own: the program keeps the style sheets it read.
    static int Sheets = 0;
    const std::filesystem::path SheetFile = Dir / ("form" + std::to_string(++Sheets) + ".xsl");
    std::ofstream(SheetFile) << Sheet;
    Data = new TNyDocument(NyUnownedOwner);
    Data->SetXmlString(DataXml);
    Definition = new TNyDocument(NyUnownedOwner);
    Definition->SetXmlString("<form><caption>Form</caption><form-options><template>" + SheetFile.string() +
                             "</template><shadow>false</shadow>" + MoreOptions + "</form-options><definitions>" + Items +
                             "</definitions>" + Gui +
                             (Script.empty() ? std::string()
                                             : "<inlinescript><!--program V;\nuses NyHtmlForm, NyDocument, FormLog;\n"
                                               "var Self: TNyHtmlForm;\n" +
                                                   Script + "\nbegin end.--></inlinescript>") +
                             "</form>");
    Form = nyViewForm("client", Definition, Data);
    return Form ? dynamic_cast<TNyHtmlFormFrame*>(Form->Owner()) : nullptr;
  }

  static WebEnginePageView* ViewOf(TNyHtmlFormFrame* F) {
    return F && F->HtmlFrame ? dynamic_cast<WebEnginePageView*>(F->HtmlFrame->View()) : nullptr;
  }

  static int X(const std::string& Args) { return std::system(("xdotool " + Args + " >/dev/null 2>&1").c_str()); }

  std::filesystem::path Dir;
  int Port = 0;
  TNyDocLoadFromURL SavedReader;
  MainWindow Main;
  TNyDocument* Data = nullptr;
  TNyDocument* Definition = nullptr;
  TNyHtmlForm* Form = nullptr;
  std::string MoreOptions;          // further "form-options" of the next Open
  std::vector<std::string> Traced;  // the views' trace lines
};

}  // namespace ny::test
