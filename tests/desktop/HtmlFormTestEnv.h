// What every HTML form view test (and the form benchmarks) sets up around
// its own style sheet, data and cases: the units a view needs started and
// stopped in order, style sheets read from files or served from a folder,
// the open form frames freed, and the script unit "FormLog" whose Log(S)
// records what a view script did.
#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/nyHooks.h"
#include "common/nyObjects.h"
#include "desktop/browser/nyHtmlExFrames.h"
#include "desktop/forms/nyHtmlFormActions.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "desktop/frames/nyFrames.h"
#include "desktop/views/nyInterfaces.h"
#include "documents/nyDocuments.h"
#include "documents/nyInternalWs.h"
#include "platform/core/Exceptions.h"
#include "platform/loop/EventLoop.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"

namespace ny::test {

// What the view scripts logged, in order; each test clears it first.
inline std::vector<std::string>& ScriptLog() {
  static std::vector<std::string> l;
  return l;
}
inline void ScriptLogAdd(const std::string& S) { ScriptLog().push_back(S); }

// The script unit FormLog: "procedure Log(const S: String);".
class FormLog : public TNyObject {
  NY_OBJECT(FormLog)
 public:
  using TNyObject::TNyObject;
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&ScriptLogAdd>(Class, "Log", "procedure Log(const S: String);");
  }
  static std::string RequiredUnits() { return ""; }
};
inline const TNyClassInfo& FormLog::StaticClassInfo() {
  static TNyClassInfo c("TFormLog", TNyObject::StaticClassInfo(), &NyObjectFactory<FormLog>,
                        &FormLog::RegisterDeclarations, &FormLog::RequiredUnits);
  return c;
}

// Makes Loop the main loop, registers the document class with Classes,
// starts the units of the form view and fills the links the view reads (its
// frames, the clipboard's HTML); a test starts its further units after.
inline void InitFormViewUnits(EventLoop& Loop, std::initializer_list<const TNyClassInfo*> Classes = {}) {
  SetMainEventLoop(&Loop);
  RegisterNyClass(TNyDocument::StaticClassInfo());
  RegisterNyClasses(Classes);
  InitProxys();
  InitSeScripts();
  InitModules();
  InitInterfaces();
  InitHtmlForms();
  DesktopLinks().HtmlFormView = &OpenHtmlForm;
  DesktopLinks().ClipboardHtml = &TNyHtmlExFrame::GetClipboardHtml;
  DesktopLinks().FormAdviseCurrent = &AdviseCurrentOfForm;
  DesktopLinks().FormExecutePriorityAction = &ExecutePriorityActionOfForm;
}

// Stops them again in reverse and empties the desktop's links; a test stops
// its further units before.
inline void DoneFormViewUnits() {
  DesktopLinks() = {};
  DoneHtmlForms();
  DoneInterfaces();
  DoneModules();
  DoneSeScripts();
  SetMainEventLoop(nullptr);
}

// Documents (the style sheets) are read through the document reader: here
// from files, named by a path or a "file:" URL. Returns the reader it
// replaced, for the test to put back.
inline TNyDocLoadFromURL ReadDocumentsFromFiles() {
  TNyDocLoadFromURL saved = ReadHook(&NyHooks::DocLoadFromURL);
  SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([](const std::string& URL, bool) {
            const std::string path = URL.rfind("file:", 0) == 0 ? URL.substr(5) : URL;
            std::ifstream in(path, std::ios::binary);
            if (!in) throw Exception("Document " + URL + " not found");
            return std::string(std::istreambuf_iterator<char>(in), {});
          }));
  return saved;
}

// Serves the folder Dir (created, with the default style "xsls/default.css")
// as the local server's root, on a port of [PortLo, PortHi); the port.
inline int ServeFolder(const std::filesystem::path& Dir, int PortLo, int PortHi) {
  std::filesystem::create_directories(Dir / "xsls");
  std::ofstream(Dir / "xsls/default.css") << "body { background: white; }";
  const int port = StartInternalWs(PortLo, PortHi);
  auto V = std::make_shared<TWsFileVolume>();
  V->Alias = "/";
  V->Path = "file:" + Dir.string() + "/";
  V->VolumeType = "file";
  InternalWs()->AddVolume(V);
  return port;
}

// Writes Text to the file Name in Dir; its path.
inline std::string WriteTestFile(const QTemporaryDir& Dir, const char* Name, const char* Text) {
  const std::string path = Dir.filePath(Name).toStdString();
  std::ofstream(path) << Text;
  return path;
}

// Frees every form frame still open. A frame shows its data document, so
// this comes before that document is freed.
inline void FreeFormFrames() {
  std::vector<Handle> frames;
  for (TNyFrame* f : FrameList()) frames.push_back(f->GetHandle());
  for (Handle h : frames) TObject::Free(ObjectFromHandle<TNyHtmlFormFrame>(h));
}

// A document freed with its owner's rules when the pointer goes.
struct FreeDocument {
  void operator()(TNyDocument* D) { TObject::Free(D); }
};
using DocPtr = std::unique_ptr<TNyDocument, FreeDocument>;

}  // namespace ny::test
