// The start and end of the HTML form benchmarks: Qt offscreen with the
// browser, the loop, the units a form view needs, the local server serving a
// private folder (the default style sheet and the form's style sheet
// "form.xsl" in it) and the browser views of the program; then the
// benchmarks, and everything ended again.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/types/nyTypes.h"
#include "documents/nyDocuments.h"
#include "documents/nyInternalWs.h"
#include "platform/html/webengine/WebEnginePageView.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/QtUiServices.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"

// Runs the benchmarks with Dir (a fresh folder named Name + the process id)
// served from a port of [PortLo, PortHi) and holding FormXsl.
inline int RunFormBenchmarks(int argc, char** argv, const std::string& Name, const std::string& FormXsl, int PortLo,
                             int PortHi, std::filesystem::path& Dir) {
  using namespace ny;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  QtApplication app(argv[0]);
  InitCommonWait();
  QtLoop loop;
  SetMainEventLoop(&loop);
  InstallQtUiServices();
  InitProxys();
  InitSeScripts();
  InitModules();
  InitInterfaces();
  InitHtmlForms();
  InitHtmlFormViews();
  InitTypes();
  Dir = std::filesystem::temp_directory_path() / (Name + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(Dir / "xsls");
  std::ofstream(Dir / "xsls/default.css") << "body { background: white; }";
  std::ofstream(Dir / "form.xsl") << FormXsl;
  StartInternalWs(PortLo, PortHi);
  auto V = std::make_shared<TWsFileVolume>();
  V->Alias = "/";
  V->Path = "file:" + Dir.string() + "/";
  V->VolumeType = "file";
  InternalWs()->AddVolume(V);
  SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([](const std::string& URL, bool) {
            const std::string path = URL.rfind("file:", 0) == 0 ? URL.substr(5) : URL;
            std::ifstream in(path, std::ios::binary);
            if (!in) throw Exception("Document " + URL + " not found");
            return std::string(std::istreambuf_iterator<char>(in), {});
          }));
  SetPageViewFactory([](QWidget* Parent) {
    auto View = std::make_unique<WebEnginePageView>(Parent);
    View->ScriptOriginSource = [] { return nyInternalWs(); };
    View->Trace = [](int Level, const std::string& Text) {
      if (Level >= 2) std::fprintf(stderr, "%s\n", Text.c_str());
    };
    TNyPageViewParts Parts;
    Parts.Widget = View->Widget();
    Parts.View = std::move(View);
    return Parts;
  });
  benchmark::RunSpecifiedBenchmarks();
  SetPageViewFactory({});
  StopInternalWs();
  std::filesystem::remove_all(Dir);
  DoneTypes();
  DoneHtmlFormViews();
  DoneHtmlForms();
  DoneInterfaces();
  DoneModules();
  DoneSeScripts();
  SetMainEventLoop(nullptr);
  DoneCommonWait();
  benchmark::Shutdown();
  return 0;
}
