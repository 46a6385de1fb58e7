// SetupFromDoc of a desktop document (200 menu gadgets in the main menu bar,
// 40 tool buttons, 10 status panels, the actions they use), from its text,
// against libxml2 parsing the same text and building the same QMenu /
// QToolBar / QStatusBar tree directly with Qt, offscreen, side by side in
// one run. Each iteration parses the text and applies it; the desktop's
// next apply empties what the last one built (on the plain side the menus,
// buttons and panels are deleted). The goal is at most twice the plain time.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/nyCommonWait.h"
#include "desktop/frames/nyForms.h"
#include "desktop/shell/nyDesktops.h"
#include "desktop/views/nyViewFrames.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtLoop.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"

namespace {

// The menu: 2 groups × 9 sections × 10 entries (one a break): 200 menu
// gadgets; 40 tool buttons; 10 status panels.
constexpr int kGroups = 2, kSections = 9, kLeaves = 10, kButtons = 40, kPanels = 10;

// Builds the desktop text both benchmarks read: 10 panels whose width is 40 plus their index
// (panel 9 is a progress panel), 8 actions act0 to act7, and a menu of 2 groups, 18 sections and
// 180 entries. That makes 200 menu gadgets, because entry 4 of each section is a break rather than
// a gadget. After the menu come 40 top buttons, and button b uses action b mod 8 (button 13 uses
// act5).
std::string Document() {
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?><desktop><caption>Bench</caption>";
  x += "<statusbar>";
  for (int p = 0; p < kPanels; ++p)
    x += "<panel id=\"p" + std::to_string(p) + "\"><width>" + std::to_string(40 + p) +
         "</width><alignment>taCenter</alignment>" + (p == 9 ? "<type>progress</type>" : "") + "</panel>";
  x += "</statusbar><interface><actions>";
  for (int a = 0; a < 8; ++a)
    x += "<action id=\"act" + std::to_string(a) + "\" caption=\"Akce " + std::to_string(a) + "\"/>";
  x += "</actions></interface><gui><gadget path=\"menu\">";
  for (int g = 0; g < kGroups; ++g) {
    // The ampersand is escaped as &amp; so that the parsed caption holds a literal '&' before
    // "Skupina".
    x += "<gadget caption=\"&amp;Skupina " + std::to_string(g) + "\">";
    for (int s = 0; s < kSections; ++s) {
      x += "<gadget caption=\"Oddíl " + std::to_string(s) + "\">";
      for (int l = 0; l < kLeaves; ++l)
        x += l == 4 ? std::string("<break/>")
                    : "<gadget action=\"act" + std::to_string(l % 8) + "\" caption=\"Položka " + std::to_string(l) +
                          "\"/>";
      x += "</gadget>";
    }
    x += "</gadget>";
  }
  x += "</gadget><gadget path=\"top\">";
  for (int b = 0; b < kButtons; ++b)
    x += "<gadget action=\"act" + std::to_string(b % 8) + "\" caption=\"Tlačítko " + std::to_string(b) + "\"/>";
  x += "</gadget></gui></desktop>";
  return x;
}

// The window side of the desktop object as the desktop form does it: the
// desktop view's gadgets, a panel bar repainted on change.
class BenchWindow final : public ny::INyDesktopWindow {
 public:
  // Main, Form and View are built first by their member initializers, in declaration order, and
  // Form needs Main. Calling menuBar() here sets up the window's menu bar before any gadget is
  // loaded. The label gets stretch 1 in the status bar and stands in for the panel bar.
  BenchWindow() {
    Main->menuBar();
    Main->setCentralWidget(View->Widget());
    Bar = new QLabel(Main->statusBar());
    Main->statusBar()->addWidget(Bar, 1);
    Main->resize(900, 600);
    Main->show();
  }
  ~BenchWindow() {
    ny::TObject::Free(View);
    ny::TObject::Free(Form);
  }
  std::string GetCaption() override { return ny::FromQt(Main->windowTitle()); }
  void SetCaption(const std::string& C) override { Main->setWindowTitle(ny::ToQt(C)); }
  void SetHint(const std::string& H) override { Main->setWhatsThis(ny::ToQt(H)); }
  void LoadAppInfo(ny::TNyDocument*) override {}
  void DdeServerInit(const std::string&) override {}
  // Only emptying and loading the GUI reach the view; the remaining window calls are empty, so
  // their cost stays out of the timing.
  void EmptyGui() override { View->EmptyBars(); }
  void LoadGui(ny::TNyDocument* Doc) override { View->LoadGui(Doc); }
  void GuiLoaded() override {}
  void ExpandGadget(ny::TNyDocument*, const std::string&, const std::string&, const std::string&,
                    const std::string&, bool) override {}
  void Close() override {}
  void Maximize() override {}
  void Minimize() override {}
  bool Minimized() override { return false; }
  void Restore() override {}
  void BringToFront() override {}

  // Main must stay declared before Form, because Form's initializer reads it.
  QMainWindow* Main = new QMainWindow;
  ny::TNyForm* Form = new ny::TNyForm(nullptr, Main);
  ny::TNyViewFrame* View = new ny::TNyViewFrame(nullptr);
  QLabel* Bar = nullptr;
};

void BM_SetupFromDoc(benchmark::State& State) {
  ny::QtLoop loop;
  BenchWindow w;
  auto* desktop = new ny::TNyDesktop(ny::NyUnownedOwner);
  desktop->Window = &w;
  auto* list = new ny::TActionList(nullptr);
  desktop->SetActionList(list);
  // The view looks up the action name of each gadget in the desktop's action list; a name it does
  // not know leaves A as FindAction returns it.
  w.View->OnFindAction = [desktop](ny::TObject*, const std::string& Name, ny::TBasicAction*& A) {
    A = desktop->FindAction(Name);
  };
  // A panel change only schedules a repaint of the label, as the desktop form does.
  desktop->StatusPanels().OnChange = [&w] { w.Bar->update(); };
  const std::string text = Document();
  for (auto _ : State) {
    // A new document on each iteration, so both parsing the text and applying it are timed.
    auto* doc = new ny::TNyDocument(ny::NyUnownedOwner);
    doc->SetXmlString(text);
    desktop->SetupFromDoc(doc);
    ny::TObject::Free(doc);
    while (ny::DeferredFreeList()->Count() > 0) ny::nyFreeDeferred();
    QCoreApplication::processEvents();
  }
  // The check expects 2 more panels than the document lists (12 for 10). Both checks run on the
  // state left by the last iteration.
  if (desktop->StatusPanels().Count() != kPanels + 2) State.SkipWithError("panels missing");
  if (w.View->TopToolBar->ControlCount() != kButtons) State.SkipWithError("buttons missing");
  desktop->Window = nullptr;
  ny::TObject::Free(desktop);
  // The action list is deleted only after the desktop that was given it has been freed.
  delete list;
  // Each iteration counts 250 items: 200 menu gadgets, 40 buttons and 10 panels.
  State.SetItemsProcessed(State.iterations() * (200 + kButtons + kPanels));
}
BENCHMARK(BM_SetupFromDoc)->Unit(benchmark::kMillisecond);

void BM_PlainQt(benchmark::State& State) {
  QMainWindow main;
  main.resize(900, 600);
  auto* bar = new QToolBar(&main);
  main.addToolBar(bar);
  main.show();
  const std::string text = Document();
  std::vector<QAction*> actions;
  // The 8 actions are owned by the window and outlive every iteration. Buttons and menu entries
  // forward their trigger to these actions.
  for (int a = 0; a < 8; ++a) actions.push_back(new QAction(QString::fromUtf8("Akce %1").arg(a), &main));
  for (auto _ : State) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr, 0);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    // Returns the first element child of N with the given name, or null. A null N gives null, so
    // chained lookups on a missing element end in null.
    auto child = [](xmlNodePtr N, const char* Name) {
      for (xmlNodePtr c = N ? N->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && !std::strcmp(reinterpret_cast<const char*>(c->name), Name)) return c;
      return static_cast<xmlNodePtr>(nullptr);
    };
    // Returns an empty QString when the attribute is absent, and frees the libxml copy of the
    // value.
    auto attr = [](xmlNodePtr N, const char* Name) {
      xmlChar* v = xmlGetProp(N, reinterpret_cast<const xmlChar*>(Name));
      QString s = v ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString();
      xmlFree(v);
      return s;
    };
    std::vector<QLabel*> panels;
    // The loop starts at the first panel and walks its siblings, skipping text nodes.
    for (xmlNodePtr p = child(child(root, "statusbar"), "panel"); p; p = p->next) {
      if (p->type != XML_ELEMENT_NODE) continue;
      auto* l = new QLabel(attr(p, "id"));
      xmlChar* w = xmlNodeGetContent(child(p, "width"));
      // The width element's text becomes the fixed width: "43" gives 43 pixels for panel 3. The
      // plain side ignores the progress type.
      l->setFixedWidth(std::atoi(reinterpret_cast<const char*>(w)));
      xmlFree(w);
      l->setAlignment(Qt::AlignCenter);
      l->setFrameStyle(QFrame::Panel | QFrame::Raised);
      main.statusBar()->addWidget(l);
      panels.push_back(l);
    }
    std::vector<QMenu*> tops;
    xmlNodePtr gui = child(root, "gui");
    // Each child of the gui element is a container; its path attribute picks between the menu
    // branch and the top-button branch.
    for (xmlNodePtr g = gui->children; g; g = g->next) {
      if (g->type != XML_ELEMENT_NODE) continue;
      const QString path = attr(g, "path");
      for (xmlNodePtr c = g->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (path == "menu") {
          QMenu* gm = main.menuBar()->addMenu(attr(c, "caption"));
          tops.push_back(gm);
          for (xmlNodePtr s = c->children; s; s = s->next) {
            if (s->type != XML_ELEMENT_NODE) continue;
            QMenu* sm = gm->addMenu(attr(s, "caption"));
            for (xmlNodePtr l = s->children; l; l = l->next) {
              if (l->type != XML_ELEMENT_NODE) continue;
              if (!std::strcmp(reinterpret_cast<const char*>(l->name), "break")) {
                sm->addSeparator();
                continue;
              }
              QAction* a = sm->addAction(attr(l, "caption"));
              // "act5".mid(3) gives "5", so the entry forwards its trigger to actions[5].
              QObject::connect(a, &QAction::triggered, actions[attr(l, "action").mid(3).toInt()], &QAction::trigger);
            }
          }
        } else {
          auto* tb = new QToolButton;
          tb->setText(attr(c, "caption"));
          tb->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
          QObject::connect(tb, &QToolButton::clicked, actions[attr(c, "action").mid(3).toInt()], &QAction::trigger);
          bar->addWidget(tb);
        }
      }
    }
    xmlFreeDoc(doc);
    // Everything this iteration built is taken down, so the next iteration builds into an empty
    // bar, as the desktop's next apply empties its own.
    for (QMenu* m : tops) {
      main.menuBar()->removeAction(m->menuAction());
      delete m;
    }
    for (QAction* a : bar->actions()) delete a;
    for (QLabel* l : panels) delete l;
    // Lets queued events, such as deferred deletes and repaints, run inside the timed iteration,
    // as the desktop side does.
    QCoreApplication::processEvents();
  }
  State.SetItemsProcessed(State.iterations() * (200 + kButtons + kPanels));
}
BENCHMARK(BM_PlainQt)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // setenv with overwrite 0 keeps a platform that was chosen in the environment, and offscreen is
  // used otherwise. The application object is made before any benchmark creates widgets.
  benchmark::Initialize(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  ny::InitCommonWait();
  ny::InitImages();
  ny::RegisterNyClasses({&ny::TNyDocument::StaticClassInfo()});
  ny::InitProxys();
  ny::InitModules();
  benchmark::RunSpecifiedBenchmarks();
  // The modules, images and wait machinery are shut down only after every benchmark has run.
  ny::DoneModules();
  ny::DoneImages();
  ny::DoneCommonWait();
  benchmark::Shutdown();
  return 0;
}
