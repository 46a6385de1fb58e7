/*
 * Implements the trace window as a frame: a toolbar with mark, line limit, clear and exit above a
 * read-only text area that FlushTraceFile fills through ITraceWindow. Construction registers the
 * frame as the trace window and remembers the one it replaced; Unregister, from Closed or the
 * destructor, whichever comes first, gives that one back only while this frame is still the
 * registered window. gTraceFrame tracks the open frame, so nyShowTraceAt places it again instead
 * of creating another. The limit lives in both the spin box and the document's maximum block
 * count, and SetLimit keeps the two equal.
 */
#include "diagnostics/nyTraceWindows.h"

#include <algorithm>

#include <QAction>
#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolBar>
#include <QVBoxLayout>

#include "common/nyHooks.h"
#include "desktop/frames/nyDockFrames.h"
#include "desktop/frames/nyForms.h"
#include "platform/text/Cp1250.h"

namespace ny {

namespace {

// Set by the constructor and cleared by Unregister; nyShowTraceAt and DoneTraceWindow read it.
TTraceFrame* gTraceFrame = nullptr;

// The spin box's range and the bounds SetLimit clamps to.
constexpr int kMinLimit = 1;
constexpr int kMaxLimit = 4999;
constexpr int kStartLimit = 1000;

QString Q(const char* Utf8) { return QString::fromUtf8(Utf8); }

}  // namespace

const ClassInfo& TTraceFrame::StaticClassInfo() {
  // Gives the class framework the name, the base class and a factory that builds the frame for an
  // owner.
  static const ClassInfo info("TTraceFrame", &TNyFrame::StaticClassInfo(),
                              [](TComponent* Owner) -> TObject* { return new TTraceFrame(Owner); });
  return info;
}

TTraceFrame::TTraceFrame(TComponent* AOwner) : TNyFrame(AOwner) {
  SetCaption(Utf8ToCp1250("Trasovací okno"));
  CloseAction = TCloseAction::caFree;
  QWidget* w = Widget();
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  Bar_ = new QToolBar(w);
  Bar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  Bar_->setToolTip(Q("Ovládací lišta"));
  Mark_ = new QAction(Q("Označit"), w);
  Mark_->setToolTip(Q("Označit aktuální okamžik"));
  Mark_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  Mark_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  Clear_ = new QAction(Q("Smazat"), w);
  Clear_->setToolTip(Q("Smazat obsah okna"));
  Exit_ = new QAction(Q("Konec"), w);
  Exit_->setToolTip(Q("Ukončit trasování"));
  // The actions' shortcuts work while the focus is anywhere in the window.
  w->addAction(Mark_);
  w->addAction(Clear_);
  w->addAction(Exit_);

  Bar_->addAction(Mark_);
  Bar_->addSeparator();
  Bar_->addWidget(new QLabel(Q("Limit:"), Bar_));
  LimitEdit_ = new QSpinBox(Bar_);
  LimitEdit_->setRange(kMinLimit, kMaxLimit);
  LimitEdit_->setValue(kStartLimit);
  LimitEdit_->setToolTip(Q("Maximální počet řádek"));
  Bar_->addWidget(LimitEdit_);
  Bar_->addSeparator();
  Bar_->addAction(Clear_);
  Bar_->addAction(Exit_);
  layout->addWidget(Bar_);

  Area_ = new QPlainTextEdit(w);
  Area_->setReadOnly(true);
  Area_->setLineWrapMode(QPlainTextEdit::NoWrap);
  Area_->setWordWrapMode(QTextOption::NoWrap);
  Area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Area_->setUndoRedoEnabled(false);
  QFont font(Q("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(11);
  Area_->setFont(font);
  // The document starts with the same limit as the spin box, since setting the spin box's value
  // earlier ran before any handler was connected.
  Area_->setMaximumBlockCount(kStartLimit);
  layout->addWidget(Area_, 1);

  // Ctrl+C is Smazat's key, but a copy in the text area must never wipe
  // the window: one shortcut decides by where the focus is.
  auto* ctrlC = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_C), w);
  ctrlC->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(ctrlC, &QShortcut::activated, w, [this] { CtrlC(); });

  // The mark is a plain line: through nyTrace its leading "-" would close a
  // level instead.
  QObject::connect(Mark_, &QAction::triggered, w, [] {
    // Without a hook set, the mark does nothing.
    if (TNyTraceProc trace = ReadHook(&NyHooks::TraceOutputHook)) trace("---------", 0);
  });
  QObject::connect(Clear_, &QAction::triggered, w, [this] { ClearTraceLines(); });
  QObject::connect(Exit_, &QAction::triggered, w, [this] { CloseFrame(this); });
  QObject::connect(LimitEdit_, &QSpinBox::valueChanged, w, [this](int Value) { SetLimit(Value); });

  // The previous window is read before this frame registers, or Replaced_ would be this frame
  // itself.
  Replaced_ = GetTraceWindow();
  SetTraceWindow(this);
  Registered_ = true;
  gTraceFrame = this;
}

TTraceFrame::~TTraceFrame() { Unregister(); }

void TTraceFrame::Unregister() {
  // Registered_ makes the second call, Closed and then the destructor, do nothing more than this.
  if (gTraceFrame == this) gTraceFrame = nullptr;
  if (!Registered_) return;
  Registered_ = false;
  // Only the window that is still the trace log's own gives it back.
  if (GetTraceWindow() == this) SetTraceWindow(Replaced_);
}

void TTraceFrame::AppendTraceLines(const std::vector<std::string>& Lines) {
  if (Lines.empty() || !Area_) return;
  // One append for the batch: the document trims itself to the limit.
  std::string text;
  for (const auto& L : Lines) {
    // Lines joined by '\n' become separate blocks in one appendPlainText call; the text is turned
    // from Windows-1250 into UTF-8 for Qt.
    if (!text.empty()) text += '\n';
    text += L;
  }
  // The view stays where the user scrolled it sideways (at the left edge,
  // where the time stamps are, unless the user moved it).
  QScrollBar* sideways = Area_->horizontalScrollBar();
  const int left = sideways->value();
  Area_->appendPlainText(QString::fromStdString(Cp1250ToUtf8(text)));
  // The newest line is the one shown.
  QTextCursor end = Area_->textCursor();
  // Moving the cursor to the end makes ensureCursorVisible scroll down to the newest line; it may
  // also scroll sideways, so the saved horizontal value is restored after it.
  end.movePosition(QTextCursor::End);
  Area_->setTextCursor(end);
  Area_->ensureCursorVisible();
  sideways->setValue(left);
}

void TTraceFrame::ClearTraceLines() {
  if (Area_) Area_->clear();
}

void TTraceFrame::CtrlC() {
  // The focus alone decides: in the text area Ctrl+C copies, anywhere else in the frame it clears.
  if (Area_ && Area_->hasFocus())
    Area_->copy();
  else
    ClearTraceLines();
}

void TTraceFrame::DoClose(TCloseAction& Action) {
  TNyFrame::DoClose(Action);
  // Set after the base class, so it overrides whatever the base chose.
  Action = TCloseAction::caFree;
}

void TTraceFrame::Closed() {
  TNyFrame::Closed();
  // Unregistering at close means lines flushed before the later free no longer reach this frame.
  Unregister();
}

int TTraceFrame::Limit() const { return LimitEdit_->value(); }

void TTraceFrame::SetLimit(int Value) {
  Value = std::clamp(Value, kMinLimit, kMaxLimit);
  // Clamping first keeps the spin box in range; the call back through valueChanged finds the value
  // equal and only sets the block count again.
  if (LimitEdit_->value() != Value) LimitEdit_->setValue(Value);  // comes back here
  Area_->setMaximumBlockCount(Value);
}

std::vector<std::string> TTraceFrame::Lines() const {
  std::vector<std::string> lines;
  // An empty document still holds one empty block; without this check Lines would answer one ""
  // line.
  if (!Area_ || Area_->document()->isEmpty()) return lines;
  for (QTextBlock b = Area_->document()->begin(); b.isValid(); b = b.next())
    lines.push_back(Utf8ToCp1250(b.text().toStdString()));
  return lines;
}

TTraceFrame* GetTraceFrame() { return gTraceFrame; }

void nyShowTraceAt(const std::string& Place) {
  TTraceFrame* frame = gTraceFrame;
  if (!frame) {
    TComponent* owner = MainForm();
    // The main form owns the frame when there is one, else the application component.
    if (!owner) owner = ApplicationComponent();
    frame = new TTraceFrame(owner);
  }
  // An existing frame is placed anew rather than recreated.
  PlaceInDockSite(Place, frame);
}

void nyShowTrace() { nyShowTraceAt("float"); }

void InitTraceWindow() {
  Hooks().ShowTraceHook = [] { nyShowTrace(); };
  Hooks().ShowTraceAtHook = [](const std::string& Place) { nyShowTraceAt(Place); };
}

void DoneTraceWindow() {
  Hooks().ShowTraceHook = nullptr;
  Hooks().ShowTraceAtHook = nullptr;
  // The hooks are emptied before the open frame is freed.
  if (TTraceFrame* frame = gTraceFrame) TObject::Free(frame);
}

}  // namespace ny
