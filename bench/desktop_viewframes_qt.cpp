// LoadGui of a 300-gadget definition (a 4-level menu in the main menu bar,
// 40 tool buttons, 10 edit gadgets) against building the same QMenu/QToolBar
// tree directly with Qt, offscreen, side by side in one run. Each iteration
// builds the gadgets and clears them again (ClearGadgets and the idle pass's
// frees; on the plain side, deleting the menus and clearing the bar). The
// goal is at most twice the plain Qt time.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "common/nyCommonWait.h"
#include "desktop/frames/nyForms.h"
#include "desktop/views/nyViewFrames.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtLoop.h"

namespace {

// The menu: 2 groups × 3 sections × 4 parts × 9 entries (one a break):
// 248 menu gadgets on 4 levels; with 40 tool buttons and 10 edits, 298.
constexpr int kGroups = 2, kSubs = 3, kSubSubs = 4, kLeaves = 9;

// Leaf l == 4 becomes a break in every part, so each part holds 8 entries and one separator.
// Buttons and edits take their action names from b % 8 and e % 8, which gives act0 to act7.
std::string Definition() {
  std::string x = "<gui><gadget path=\"menu\">";
  for (int g = 0; g < kGroups; ++g) {
    x += "<gadget caption=\"&amp;Skupina " + std::to_string(g) + "\">";
    for (int s = 0; s < kSubs; ++s) {
      x += "<gadget caption=\"Oddíl " + std::to_string(s) + "\">";
        for (int t = 0; t < kSubSubs; ++t) {
        x += "<gadget caption=\"Část " + std::to_string(t) + "\">";
            for (int l = 0; l < kLeaves; ++l)
          x += l == 4 ? std::string("<break/>")
                      : "<gadget action=\"act" + std::to_string(l) + "\" caption=\"Položka " + std::to_string(l) +
                            "\" image=\"print\"/>";
        x += "</gadget>";
      }
      x += "</gadget>";
    }
    x += "</gadget>";
  }
  x += "</gadget><gadget path=\"top\">";
  for (int b = 0; b < 40; ++b)
    x += "<gadget action=\"act" + std::to_string(b % 8) + "\" caption=\"Tlačítko " + std::to_string(b) +
         "\" image=\"close\"/>";
  for (int e = 0; e < 10; ++e) x += "<gadget type=\"edit\" action=\"act" + std::to_string(e % 8) + "\"/>";
  x += "</gadget></gui>";
  return x;
}

// Owns a shown main window with a TNyForm over it, and the view frame as its central widget.
// Calling menuBar() creates the bar before LoadGui fills it. The eight actions act0 to act7 go
// into ViewActionList under the names the definition's action attributes use. The destructor frees
// View before Form.
struct Window {
  QMainWindow* Main = new QMainWindow;
  ny::TNyForm* Form = new ny::TNyForm(nullptr, Main);
  ny::TNyViewFrame* View = new ny::TNyViewFrame(nullptr);
  Window() {
    Main->menuBar();
    Main->setCentralWidget(View->Widget());
    Main->resize(900, 600);
    Main->show();
    for (int i = 0; i < 8; ++i) {
      auto* a = new ny::TAction(View);
      a->SetName("act" + std::to_string(i));
      a->SetCaption("Akce " + std::to_string(i));
      a->SetActionList(View->ViewActionList);
    }
  }
  ~Window() {
    ny::TObject::Free(View);
    ny::TObject::Free(Form);
  }
};

void BM_LoadGui(benchmark::State& State) {
  ny::QtLoop loop;
  Window w;
  auto* doc = new ny::TNyDocument(ny::NyUnownedOwner);
  // The definition is written in UTF-8 here and converted with Utf8ToCp1250 before parsing. The
  // document is set to /gui once, outside the timed loop.
  doc->SetXmlString(ny::Utf8ToCp1250(Definition()));
  doc->DocAccessPath("/gui");
  for (auto _ : State) {
    w.View->LoadGui(doc);
    // ClearGadgets is followed by a drain of the deferred-free list until it is empty. This way
    // every cleared gadget is actually freed inside the timed iteration. processEvents then
    // flushes queued Qt events, so the next LoadGui starts from an empty bar and menu.
    w.View->ClearGadgets();
    while (ny::DeferredFreeList()->Count() > 0) ny::nyFreeDeferred();
    QCoreApplication::processEvents();
  }
  ny::TObject::Free(doc);
  // 298 gadgets per iteration: the 248 menu gadgets plus 40 buttons and 10 edits.
  State.SetItemsProcessed(State.iterations() * 298);
}
BENCHMARK(BM_LoadGui)->Unit(benchmark::kMillisecond);

// Builds the same tree shape with plain Qt. One 16 × 16 icon is made once, outside the loop. Every
// action and button gets a text, an icon and a connected empty slot.
void BM_PlainQt(benchmark::State& State) {
  QMainWindow main;
  main.resize(900, 600);
  auto* bar = new QToolBar(&main);
  main.addToolBar(bar);
  main.show();
  const QIcon icon = QIcon(QPixmap(16, 16));
  for (auto _ : State) {
    std::vector<QMenu*> tops;
    for (int g = 0; g < kGroups; ++g) {
      QMenu* gm = main.menuBar()->addMenu(QString::fromUtf8("&Skupina %1").arg(g));
      tops.push_back(gm);
        for (int s = 0; s < kSubs; ++s) {
        QMenu* sm = gm->addMenu(QString::fromUtf8("Oddíl %1").arg(s));
            for (int t = 0; t < kSubSubs; ++t) {
          QMenu* tm = sm->addMenu(QString::fromUtf8("Část %1").arg(t));
                for (int l = 0; l < kLeaves; ++l) {
            if (l == 4) {
              tm->addSeparator();
              continue;
            }
            QAction* a = tm->addAction(icon, QString::fromUtf8("Položka %1").arg(l));
            a->setToolTip(QStringLiteral("hint"));
            QObject::connect(a, &QAction::triggered, [] {});
          }
        }
      }
    }
    for (int b = 0; b < 40; ++b) {
      auto* tb = new QToolButton;
      tb->setText(QString::fromUtf8("Tlačítko %1").arg(b));
      tb->setIcon(icon);
      tb->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      QObject::connect(tb, &QToolButton::clicked, [] {});
      bar->addWidget(tb);
    }
    for (int e = 0; e < 10; ++e) {
      auto* le = new QLineEdit;
      le->setFixedWidth(150);
      bar->addWidget(le);
    }
    // Each top menu is taken off the bar and deleted. Its submenus were created by QMenu::addMenu
    // as its children, so they go with it.
    for (QMenu* m : tops) {
      main.menuBar()->removeAction(m->menuAction());
      delete m;
    }
    // Deleting the bar's actions takes the 40 buttons and 10 edits off the bar, so the next
    // iteration adds to an empty bar.
    for (QAction* a : bar->actions()) delete a;
    QCoreApplication::processEvents();
  }
  State.SetItemsProcessed(State.iterations() * 298);
}
BENCHMARK(BM_PlainQt)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  ny::InitCommonWait();
  // Images are set up after the common wait and torn down before it, in reverse order.
  ny::InitImages();
  benchmark::RunSpecifiedBenchmarks();
  ny::DoneImages();
  ny::DoneCommonWait();
  benchmark::Shutdown();
  return 0;
}
