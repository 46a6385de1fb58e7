// nyhtmlview FILE [SECONDS]: shows an HTML file in the browser view in a real
// window, its folder served by the local server at "/" (so "/xsls/default.css"
// and the folder's scripts load as in a package). With SECONDS the window
// closes by itself after that long (screenshots, checks).
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "documents/nyInternalWs.h"
#include "platform/html/HtmlPage.h"
#include "platform/html/webengine/WebEnginePageView.h"
#include "platform/ui/QtApplication.h"

int main(int argc, char** argv) {
  using namespace ny;
  if (argc < 2) {
    std::fprintf(stderr, "usage: nyhtmlview FILE [SECONDS]\n");
    return 2;
  }
  const std::filesystem::path File = std::filesystem::absolute(argv[1]);
  std::ifstream In(File, std::ios::binary);
  if (!In) {
    std::fprintf(stderr, "nyhtmlview: cannot read %s\n", File.c_str());
    return 1;
  }
  std::ostringstream Text;
  Text << In.rdbuf();
  QtApplication Qt(argv[0]);
  if (StartInternalWs(10900, 10999) <= 0) {
    std::fprintf(stderr, "nyhtmlview: no free port for the local server\n");
    return 1;
  }
  auto Volume = std::make_shared<TWsFileVolume>();
  Volume->Alias = "/";
  Volume->Path = "file:" + File.parent_path().string() + "/";
  Volume->VolumeType = "file";
  InternalWs()->AddVolume(Volume);
  int Code = 0;
  {
    HtmlPage Page;
    Page.LoadHtmlUtf8(Text.str());
    QWidget Window;
    Window.setWindowTitle(QString::fromStdString("nyhtmlview - " + File.filename().string()));
    Window.resize(800, 600);
    WebEnginePageView View(&Window);
    View.Widget()->resize(800, 600);
    View.SetScriptOrigin(nyInternalWs());
    View.ShowPage(&Page);
    Window.show();
    if (argc > 2) QTimer::singleShot(std::atoi(argv[2]) * 1000, [] { QApplication::quit(); });
    Code = QApplication::exec();
    View.ShowPage(nullptr);
  }
  StopInternalWs();
  return Code;
}
