/*
 * Hosts a QPlainTextEdit and an e-mail action in a view frame that owns a TNyTextView for scripts.
 * Each view property forwards to the frame found through Frame(), its owner, and yields empty or
 * zero without one. The frame converts text and selection offsets between the CR LF form scripts
 * see and the memo's LF form, using the offset maps over a one-byte-per-unit shape of the memo's
 * text. nyViewText creates, docks and configures a frame, then checks through its handle that the
 * view's script did not free it meanwhile.
 */
#include <QFont>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <vector>

#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "desktop/frames/nyDockFrames.h"
#include "desktop/text/nySynEditFrames.h"
#include "desktop/text/nyTextViewFrames.h"
#include "documents/nyImages.h"
#include "documents/nyXml.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyModules.h"

namespace ny {

namespace {

// The shape of the memo's text, one byte per UTF-16 unit: LF for a line
// break, any other byte for anything else (enough for the offset maps).
std::string LfShape(const QString& Raw) {
  // One byte per UTF-16 unit keeps positions in the shape equal to Qt cursor positions; the filler
  // 'x' is never compared.
  std::string s(static_cast<std::size_t>(Raw.size()), 'x');
  for (qsizetype i = 0; i < Raw.size(); ++i) {
    const QChar c = Raw.at(i);
    // toRawText reports block breaks as U+2029, so paragraph separators count as line breaks here,
    // as do line separators and plain LF.
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == u'\n') s[static_cast<std::size_t>(i)] = '\n';
  }
  return s;
}

// Qt's text with LF line ends, no-break spaces kept.
QString LfText(QString Raw) {
  for (QChar& c : Raw)
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = u'\n';
  return Raw;
}

// Free-function adapters give the script registration plain functions to bind to nyViewText and
// Close.
TNyTextView* ViewTextFn(const std::string& DockSite, TNyDocument* Params) { return nyViewText(DockSite, Params); }
void CloseFn(TNyTextView& V) { V.Close(); }

}  // namespace

// ---------------------------------------------------------------------------
// TNyTextView

const TNyClassInfo& TNyTextView::StaticClassInfo() {
  // The lambda runs only on the first call, so the five properties are added to the static class
  // info exactly once.
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyTextView", TNyInterface::StaticClassInfo(), &NyObjectFactory<TNyTextView>,
                          &TNyTextView::RegisterDeclarations, &TNyTextView::RequiredUnits);
    using V = TNyTextView;
    c.AddProperty(MakeProperty("Text", "String", &V::GetText, &V::SetText));
    c.AddProperty(MakeProperty("SelStart", "Integer", &V::GetSelStart, &V::SetSelStart));
    c.AddProperty(MakeProperty("SelLength", "Integer", &V::GetSelLength, &V::SetSelLength));
    c.AddProperty(MakeProperty("SelText", "String", &V::GetSelText, &V::SetSelText));
    c.AddProperty(MakeProperty("Caption", "String", &V::GetCaption, &V::SetCaption));
    return c;
  }();
  return info;
}

void TNyTextView::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyInterface::RegisterDeclarations(Class);
  RegisterScriptFunction<&ViewTextFn>(Class, "nyViewText",
                                      "function nyViewText(const DockSite: String; Params: TNyDocument): TNyTextView;");
  RegisterScriptMethod<&CloseFn>(Class, "procedure Close;");
}

TNyTextView::TNyTextView(TComponent* AOwner) : TNyInterface(AOwner) {}

// Only a TNyTextViewFrame owner counts; any other owner, or none, gives null, and the accessors
// below then fall back to empty strings or 0.
TNyTextViewFrame* TNyTextView::Frame() const { return dynamic_cast<TNyTextViewFrame*>(Owner()); }

std::string TNyTextView::GetText() const {
  TNyTextViewFrame* f = Frame();
  return f ? f->GetText() : std::string();
}
void TNyTextView::SetText(const std::string& Value) {
  if (TNyTextViewFrame* f = Frame()) f->SetText(Value);
}
int TNyTextView::GetSelStart() const {
  TNyTextViewFrame* f = Frame();
  return f ? f->GetSelStart() : 0;
}
void TNyTextView::SetSelStart(int Value) {
  if (TNyTextViewFrame* f = Frame()) f->SetSelStart(Value);
}
int TNyTextView::GetSelLength() const {
  TNyTextViewFrame* f = Frame();
  return f ? f->GetSelLength() : 0;
}
void TNyTextView::SetSelLength(int Value) {
  if (TNyTextViewFrame* f = Frame()) f->SetSelLength(Value);
}
std::string TNyTextView::GetSelText() const {
  TNyTextViewFrame* f = Frame();
  return f ? f->GetSelText() : std::string();
}
void TNyTextView::SetSelText(const std::string& Value) {
  if (TNyTextViewFrame* f = Frame()) f->SetSelText(Value);
}
std::string TNyTextView::GetCaption() const {
  TNyTextViewFrame* f = Frame();
  return f ? f->GetCaption() : std::string();
}
void TNyTextView::SetCaption(const std::string& Value) {
  if (TNyTextViewFrame* f = Frame()) f->SetCaption(Value);
}
void TNyTextView::Close() {
  if (TNyTextViewFrame* f = Frame()) CloseFrame(f);
}

void TNyTextView::SetupFromDoc(TNyDocument* Doc) {
  TNyInterface::SetupFromDoc(Doc);
  TNyTextViewFrame* f = Frame();
  if (!Doc || !f) return;
  // Without a current node, the document's root element is taken as the view's element.
  xmlNodePtr me = Doc->CurrentNode() ? Doc->CurrentNode() : Doc->DocumentElement();
  if (!me) return;
  const Handle fh = f->GetHandle();
  f->EmptyBars();
  {
    // The scope holds the document on the view's element only while the caption is read; the brace
    // ends it before the gui elements are visited.
    TNyCursorScope at(Doc, me);
    f->SetCaption(Doc->ValueT("caption", "Text"));
  }
  std::vector<xmlNodePtr> guis;
  // All gui elements are gathered before the first is loaded.
  for (xmlNodePtr g = xml::FirstChildNamed(me, "gui"); g; g = xml::NextNamed(g, "gui")) guis.push_back(g);
  for (xmlNodePtr gui : guis) {
    // Stops as soon as the frame behind fh is gone, since f would then point at a freed frame.
    if (!ObjectFromHandle<TNyTextViewFrame>(fh)) return;
    TNyCursorScope at(Doc, gui);
    f->LoadGui(Doc);
  }
}

// ---------------------------------------------------------------------------
// TNyTextViewFrame

struct TNyTextViewFrame::QtPart {
  QPointer<QPlainTextEdit> Memo;
};

const ClassInfo& TNyTextViewFrame::StaticClassInfo() {
  static ClassInfo c("TNyTextViewFrame", &TNyViewFrame::StaticClassInfo());
  return c;
}

// The view is created owned by this frame, which is what Frame() relies on; only its handle is
// kept, so a freed view is noticed rather than used.
TNyTextViewFrame::TNyTextViewFrame(TComponent* AOwner) : TNyViewFrame(AOwner), Q_(new QtPart) {
  auto* view = new TNyTextView(this);
  view->SetActionList(ViewActionList);
  View_ = view->GetHandle();

  QWidget* client = ClientArea();
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* memo = new QPlainTextEdit(client);
  memo->setObjectName("Memo1");
  QFont font("Courier New");
  font.setStyleHint(QFont::TypeWriter);
  font.setPointSize(8);
  memo->setFont(font);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The view's popup menu serves the memo too.
  memo->setContextMenuPolicy(Qt::NoContextMenu);
  layout->addWidget(memo);
  Q_->Memo = memo;

  ViewEmailAction = new TAction(this);
  ViewEmailAction->SetName("ViewEmailAction");
  ViewEmailAction->SetCategory("View");
  ViewEmailAction->SetCaption("Email");
  ViewEmailAction->SetHint(Utf8ToCp1250("Odeslat obsah okna elektronickou poštou"));
  // Without an image server the action simply has no image.
  if (ImageServer()) ViewEmailAction->SetImageIndex(ImageServer()->GetImageIndex("email"));
  ViewEmailAction->OnExecute = [this](TObject*) { MailText(); };
  ViewEmailAction->SetActionList(ViewActionList);

  // An item with an action takes its look from that action; one without gets only Caption.
  auto item = [this](const std::string& Caption, TBasicAction* Action) {
    auto* m = new TMenuItem(this);
    if (Action) m->SetAction(Action);
    else m->SetCaption(Caption);
    ViewPopupMenu->Add(m);
  };
  item("-", nullptr);
  item("", ViewPrintAction);
  item("", ViewEmailAction);
}

TNyTextViewFrame::~TNyTextViewFrame() {
  // The view goes before the action list it is bound to.
  if (auto* v = ObjectFromHandle<TNyTextView>(View_)) TObject::Free(v);
  delete Q_;
}

TNyTextView* TNyTextViewFrame::View() const { return ObjectFromHandle<TNyTextView>(View_); }
// The QPointer reads null once Qt has destroyed the memo, which is why every method below checks
// it first.
QPlainTextEdit* TNyTextViewFrame::Memo1() const { return Q_->Memo; }
TNyInterface* TNyTextViewFrame::GetNyInterface() { return View(); }

std::string TNyTextViewFrame::GetText() const {
  if (!Q_->Memo) return {};
  // Separators become LF, then each LF is joined into CR LF for the view's text.
  return SynEditJoinCRLF(FromQt(LfText(Q_->Memo->document()->toRawText())));
}

void TNyTextViewFrame::SetText(const std::string& S) {
  if (Q_->Memo) Q_->Memo->setPlainText(ToQt(SynEditStripCR(S)));
}

int TNyTextViewFrame::GetSelStart() const {
  if (!Q_->Memo) return 0;
  // Qt counts each break once; the map adds one per preceding break, so a Qt start of 4 after one
  // break reports 5.
  return TextViewTextOffset(LfShape(Q_->Memo->document()->toRawText()), Q_->Memo->textCursor().selectionStart());
}

void TNyTextViewFrame::SetSelStart(int Value) {
  if (!Q_->Memo) return;
  QTextCursor c = Q_->Memo->textCursor();
  // A value past the end maps to the memo's end through TextViewQtOffset's final return.
  c.setPosition(TextViewQtOffset(LfShape(Q_->Memo->document()->toRawText()), Value));
  Q_->Memo->setTextCursor(c);
  Q_->Memo->ensureCursorVisible();
}

int TNyTextViewFrame::GetSelLength() const {
  if (!Q_->Memo) return 0;
  const std::string shape = LfShape(Q_->Memo->document()->toRawText());
  const QTextCursor c = Q_->Memo->textCursor();
  // Both ends are mapped to view units before subtracting, so each selected break counts as two
  // characters.
  return TextViewTextOffset(shape, c.selectionEnd()) - TextViewTextOffset(shape, c.selectionStart());
}

void TNyTextViewFrame::SetSelLength(int Value) {
  if (!Q_->Memo) return;
  const std::string shape = LfShape(Q_->Memo->document()->toRawText());
  QTextCursor c = Q_->Memo->textCursor();
  const int start = c.selectionStart();
  // The end is computed in view units from the current start and mapped back; a negative Value
  // gives an empty selection. Example: start 0 in "a\nb" with Value 2 maps to Qt offset 1,
  // selecting only "a", since half a break cannot be selected.
  const int end = TextViewQtOffset(shape, TextViewTextOffset(shape, start) + std::max(Value, 0));
  // The anchor goes to the start and the position to the end, so the selection runs forward even
  // if it was made backwards before.
  c.setPosition(start);
  c.setPosition(end, QTextCursor::KeepAnchor);
  Q_->Memo->setTextCursor(c);
}

std::string TNyTextViewFrame::GetSelText() const {
  if (!Q_->Memo) return {};
  // selectedText reports breaks as U+2029, so they become LF before the CR LF join.
  return SynEditJoinCRLF(FromQt(LfText(Q_->Memo->textCursor().selectedText())));
}

void TNyTextViewFrame::SetSelText(const std::string& Value) {
  if (!Q_->Memo) return;
  QTextCursor c = Q_->Memo->textCursor();
  // insertText replaces any current selection and leaves the cursor just after the inserted text.
  c.insertText(ToQt(SynEditStripCR(Value)));
  Q_->Memo->setTextCursor(c);
}

bool TNyTextViewFrame::Print(bool TestOnly) {
  if (TestOnly) return !GetText().empty();
  return TNyViewFrame::Print(false);
}

void TNyTextViewFrame::MailText() { nyMail(GetCaption(), GetText(), "", "", "", "", ""); }

TNyTextView* nyViewText(const std::string& DockSite, TNyDocument* Params) {
  // The frame starts without an owner; the handle fh is how the code later learns whether it still
  // exists.
  auto* frame = new TNyTextViewFrame(nullptr);
  const Handle fh = frame->GetHandle();
  try {
    frame->BeginUpdate();
    // With caFree, closing the frame frees it, which is why the frame is looked up again by handle
    // after SetParams.
    frame->CloseAction = TCloseAction::caFree;
    PlaceInDockSite(DockSite, frame);
    frame->View()->SetParams(Params);
    // The view's script may have closed the view meanwhile.
    frame = ObjectFromHandle<TNyTextViewFrame>(fh);
    if (!frame) throw Exception("The text view was closed while it opened");
    // EndUpdate runs only on a frame that survived its own setup.
    frame->EndUpdate();
    return frame->View();
  } catch (...) {
    // Whatever threw, the frame is freed only if it still exists, and the exception then goes on
    // to the caller.
    if (auto* f = ObjectFromHandle<TNyTextViewFrame>(fh)) TObject::Free(f);
    throw;
  }
}

void InitTextViews() { RegisterNyClasses({&TNyTextView::StaticClassInfo()}); }
void DoneTextViews() {}

}  // namespace ny
