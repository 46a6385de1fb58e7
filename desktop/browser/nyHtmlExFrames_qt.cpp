/*
 * Builds the HTML frame widget: a message line above a page view, which is either the one
 * DesktopLinks supplies or a headless one with no widget. The program loads every page into the
 * Page_ model itself; the view only shows it, and reports back through a Sink whose calls funnel
 * into the frame's entry points. Page events are dispatched by type to owner callbacks, with any
 * exception posted to the main loop. Readiness is checked in IsDocumentReady, waited for modally
 * in WaitDocumentReady and followed by a posted HtmlDocReady that selects a requested field. A 200
 * ms timer retries that selection and gives the view focus when an activation is pending.
 */
#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QVBoxLayout>

#include <cstdio>

#include "common/nyCommonConvert.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSystem.h"
#include "desktop/browser/nyHtmlExFrames.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"
#include "platform/core/StringLists.h"
#include "platform/html/PageViewHeadless.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/UiServices.h"

namespace ny {

namespace {

TNyPageViewParts MakeView(QWidget* Parent) {
  // With no factory registered the frame gets a headless view and no widget, and the layout fills
  // the space with a stretch instead.
  if (const auto& make = DesktopLinks().PageViews) return make(Parent);
  return {std::make_unique<HeadlessPageView>(), nullptr};
}

// Strips every byte up to and including space, control characters too, from both ends: " -1\t"
// gives "-1".
std::string Trim(std::string_view S) {
  while (!S.empty() && static_cast<unsigned char>(S.front()) <= ' ') S.remove_prefix(1);
  while (!S.empty() && static_cast<unsigned char>(S.back()) <= ' ') S.remove_suffix(1);
  return std::string(S);
}

// "#RRGGBB" of a colour $00BBGGRR.
std::string HtmlColor(std::uint32_t Rgb) {
  char text[8];
  // The colour's low byte is red: 0x00332211 gives "#112233"; eight chars hold '#', six digits and
  // the terminator.
  std::snprintf(text, sizeof text, "#%02X%02X%02X", Rgb & 0xFF, (Rgb >> 8) & 0xFF, (Rgb >> 16) & 0xFF);
  return text;
}

// The scheme of an address in lower case ('' when it has none).
std::string SchemeOf(std::string_view Url) {
  // A colon in first place means no scheme; the first character must be a letter and later ones
  // letters, digits, '+', '.' or '-', so "1http:x" gives "" and "C:\\dir" gives "c".
  std::size_t colon = Url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    char c = Url[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-'));
    if (!ok) return {};
  }
  return AnsiLowerCase(Url.substr(0, colon));
}

}  // namespace

// The frame as its view's sink; every entry keeps exceptions out of the view.
class TNyHtmlExFrame::Sink final : public IPageSink {
 public:
  explicit Sink(TNyHtmlExFrame* Frame) : Frame_(Frame) {}
  // PageEventEntry catches everything itself, so nothing thrown reaches the view.
  bool PageEvent(const ny::PageEvent& Event) override { return Frame_->PageEventEntry(Event); }
  void PageUserEdit(Handle) override {}
  bool PageNavigate(const std::string& Url, bool UserClick) override {
    return Frame_->PageNavigateEntry(Url, UserClick);
  }
  // The frame's popup menu at the mouse; the keys come here from the
  // browser host's filter (TDocHostUIHandler) and the frame takes none.
  bool PageContextMenu(PagePoint P) override {
    // QMenu::popup takes global coordinates, so the view must report P in screen coordinates.
    if (!Frame_->PopupMenu) return false;
    Frame_->PopupMenu->popup(QPoint(P.X, P.Y));
    return true;
  }
  bool PageKey(std::int32_t, std::uint8_t) override { return false; }
  // PageReadyEntry catches everything, so no exception returns into the view.
  void PageReady() override { Frame_->PageReadyEntry(); }

 private:
  // Not owned; the frame owns the sink through Sink_ and detaches it from the view in its
  // destructor before either goes away.
  TNyHtmlExFrame* Frame_;
};

namespace {

// Hands what an entry from the view raised to the main loop's exception
// handler (the application's), never back into the view.
void DeliverToLoop(std::exception_ptr E) {
  // The posted task rethrows inside the loop's own dispatch; without a loop the exception goes
  // straight to DeliverLoopException.
  if (EventLoop* loop = MainEventLoop())
    loop->post([E] { std::rethrow_exception(E); });
  else
    DeliverLoopException({}, E);
}

}  // namespace

const ClassInfo& TNyHtmlExFrame::StaticClassInfo() {
  // Registers the class under its name with TNyFrame as parent and a factory taking the owner; the
  // static is built on the first call only.
  static const ClassInfo info("TNyHtmlExFrame", &TNyFrame::StaticClassInfo(),
                              [](TComponent* Owner) -> TObject* { return new TNyHtmlExFrame(Owner); });
  return info;
}

TNyHtmlExFrame::TNyHtmlExFrame(TComponent* AOwner) : TNyFrame(AOwner) {
  // Fields_ wraps Page_ and must exist before the view is wired to it further down.
  Fields_ = std::make_unique<PageFields>(Page_);
  Sink_ = std::make_unique<Sink>(this);
  QWidget* w = Widget();
  w->resize(473, 405);
  w->setToolTip(ToQt("Stránka"_cp));
  // The frame takes focus by Tab only, not by click.
  w->setFocusPolicy(Qt::TabFocus);
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The message line holds two lines of its bold text (checks join their
  // messages line by line) and keeps its place while hidden, so that a
  // message appearing never moves the page under the user's mouse.
  MessageTextLabel_ = new QLabel(w);
  MessageTextLabel_->setFrameStyle(QFrame::Box | QFrame::Plain);
  MessageTextLabel_->setWordWrap(true);
  MessageTextLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  {
    // The height the label itself asks for two lines of bold text.
    QFont bold = MessageTextLabel_->font();
    bold.setBold(true);
    MessageTextLabel_->setFont(bold);
    // Two lines of bold sample text are set only to measure the label, fixed at that height and
    // cleared again.
    MessageTextLabel_->setText(QStringLiteral("\u010cg\n\u010cg"));
    MessageTextLabel_->setFixedHeight(MessageTextLabel_->sizeHint().height());
    MessageTextLabel_->clear();
  }
  // With the size retained, hiding the label keeps its height in the layout.
  QSizePolicy kept = MessageTextLabel_->sizePolicy();
  kept.setRetainSizeWhenHidden(true);
  MessageTextLabel_->setSizePolicy(kept);
  MessageTextLabel_->setAutoFillBackground(true);
  MessageTextLabel_->setBackgroundRole(QPalette::ToolTipBase);
  MessageTextLabel_->setForegroundRole(QPalette::ToolTipText);
  MessageTextLabel_->setToolTip(ToQt("Zpráva k formuláři"_cp));
  layout->addWidget(MessageTextLabel_);
  // The view gets stretch factor 1, so it takes all height left under the fixed-height label.
  TNyPageViewParts parts = MakeView(w);
  View_ = std::move(parts.View);
  if (parts.Widget)
    layout->addWidget(parts.Widget, 1);
  else
    layout->addStretch(1);
  View_->SetSink(Sink_.get());
  View_->ShowPage(&Page_);
  Fields_->SetView(View_.get());
  // An empty id means nothing requested yet; HtmlDocReady treats it as a target until it replaces
  // it with NoValueMarker.
  Fields_->SelectedFieldId.clear();
  Fields_->DoFieldSelect = [this] { DoFieldSelect(); };
  Fields_->OnRunAction = [this](const std::string& Action) {
    if (OnRunAction) OnRunAction(this, Action);
  };
  // The allow flag the owner sets is discarded here, as it is for collapse.
  Fields_->OnHandleExpand = [this] {
    bool allow = true;
    if (OnHandleExpand) OnHandleExpand(this, allow);
  };
  Fields_->OnHandleCollapse = [this] {
    bool allow = true;
    if (OnHandleCollapse) OnHandleCollapse(this, allow);
  };
  // The cursor in the view's client coordinates (the view's widget, else
  // the frame's area below the message line).
  QPointer<QWidget> viewWidget = parts.Widget;
  // viewWidget turns null if the widget is destroyed, and the fallback measures from the frame
  // instead, subtracting the label's height because the view sits below it, hidden or not.
  // Example: cursor at frame y 50 with a 36-pixel label gives page y 14.
  Fields_->CursorPos = [this, viewWidget]() -> std::optional<PagePoint> {
    if (viewWidget) {
      QPoint p = viewWidget->mapFromGlobal(QCursor::pos());
      return PagePoint{p.x(), p.y()};
    }
    QWidget* w = Widget();
    if (!w) return std::nullopt;
    QPoint p = w->mapFromGlobal(QCursor::pos());
    return PagePoint{p.x(), p.y() - MessageTextLabel_->height()};
  };
  CreateHtmlActions();
  // Hides the message line and sets its normal font and colour.
  SetMessageText("");
  // Kept so that the destructor removes the timer only from the loop it was added to.
  Loop_ = MainEventLoop();
  if (Loop_) {
    const Handle h = GetHandle();
    // The callback holds the frame's handle, not this, and the lookup returns null once the frame
    // is gone.
    Timer_ = Loop_->addTimer(200, [h] {
      if (auto* f = ObjectFromHandle<TNyHtmlExFrame>(h)) f->HtmlTimerTimer();
    });
    // A look at pending work: what it changes reaches the program as the
    // page's and the window's events.
    Loop_->setTimerQuiet(Timer_);
  }
}

TNyHtmlExFrame::~TNyHtmlExFrame() {
  // The timer is removed first so that its callback cannot start during teardown.
  if (Loop_ && Timer_ && MainEventLoop() == Loop_) Loop_->removeTimer(Timer_);
  try {
    // Errors turning off form fields are ignored so that teardown still finishes.
    Fields_->SetFormFields(false);
  } catch (...) {
  }
  Fields_->Destroying = true;
  Fields_->FieldKeyCache.clear();
  if (View_) {
    // Sink and page are detached before View_ is reset, and Fields_ loses the view as well, so no
    // one holds the view past its destruction.
    View_->SetSink(nullptr);
    View_->ShowPage(nullptr);
  }
  Fields_->SetView(nullptr);
  View_.reset();
}

// ------------------------------------------------------------------ set-up

std::string TNyHtmlExFrame::DefaultPageText() const {
  // BaseUrl and StyleSheet are inserted as they are, and EmptyPageInsert lands inside the head.
  return "<html><head><base href=\"" + BaseUrl + "\"/><link rel=\"stylesheet\" href=\"" + StyleSheet +
         "\" type=\"text/css\"/>" + EmptyPageInsert + "</head><body/></html>";
}

void TNyHtmlExFrame::SetupDefaultDocument() {
  StyleSheet = "/xsls/default.css";
  BaseUrl = nyGetBasePath();
  // Read-only and form fields off are set directly on Fields_ before the document is loaded.
  Fields_->ReadOnly = true;
  Fields_->FormFields = false;
  InitHtmlDocument();
}

void TNyHtmlExFrame::LoadModel(std::string_view Html) {
  // CompletePending_ stays set until CheckComplete first sees the page ready.
  Page_.LoadHtml(Html);
  // The page's document-complete event attaches the page events once the
  // new page is ready.
  CompletePending_ = true;
}

void TNyHtmlExFrame::InitHtmlDocument() {
  std::string address;
  // Three cases: no EmptyPage gives the built-in page, "@path" reads a page under BaseUrl,
  // anything else is taken as HTML text itself.
  if (EmptyPage.empty()) {
    std::string text = DefaultPageText();
    address = "about:" + text;
    LoadModel(text);
  } else if (EmptyPage[0] == '@') {
    std::string rest = EmptyPage.substr(1);
    if (rest.empty() || rest[0] != '/') rest = "/" + rest;
    address = BaseUrl + rest;
    // The program reads the page; the view never fetches it.
    LoadModel(nyLoadDocument(address, true));
  } else {
    address = "about:" + EmptyPage;
    LoadModel(EmptyPage);
  }
  URL_ = address;
  // Throws when the page is not ready in time, before border and background are set.
  WaitDocumentReady();
  SetBorder(false);
  SetBackgroundColor(kHtmlColorBtnFace);
}

void TNyHtmlExFrame::SetBaseHref(const std::string& URL) {
  HtmlNode* base = Fields_->FindElementByTag("base");
  // Without a base element in the page, BaseUrl stays as it was too.
  if (!base) return;
  BaseUrl = URL;
  // The attribute is written only when it differs.
  if (base->GetAttribute("href") != URL) base->SetAttribute("href", URL);
}

// ---------------------------------------------------------------- readiness

void TNyHtmlExFrame::CheckComplete() {
  // One-shot: events are attached once per load, on the first ready check.
  if (!CompletePending_) return;
  CompletePending_ = false;
  AttachDocumentEvents(true);
}

bool TNyHtmlExFrame::IsDocumentReady() {
  if (!Page_.DocumentElement() || !Page_.Body() || !View_) return false;
  std::string state = AnsiLowerCase(Page_.ReadyState());
  // Compared case-insensitively; "loading" or an empty state counts as not ready.
  if (state != "complete" && state != "interactive") return false;
  if (!View_->IsReady()) return false;
  CheckComplete();
  return true;
}

void TNyHtmlExFrame::PageReadyEntry() {
  try {
    IsDocumentReady();
  } catch (...) {
    DeliverToLoop(std::current_exception());
  }
}

bool TNyHtmlExFrame::WaitDocumentReady() {
  // The depth counts nested waits; while it is above zero HtmlDocReady does nothing.
  ++ReadyWaitDepth_;
  const Handle h = GetHandle();
  struct Leave {
    Handle H;
    // Runs on every exit, exceptions included, and through the handle in case the frame died
    // during the modal loop; the outermost wait then posts one doc-ready.
    ~Leave() {
      auto* f = ObjectFromHandle<TNyHtmlExFrame>(H);
      if (!f) return;
      if (--f->ReadyWaitDepth_ == 0) f->PostDocReady();
    }
  } leave{h};
  bool ready = IsDocumentReady();
  EventLoop* loop = MainEventLoop();
  if (!ready && loop) {
    // 50 tests 100 ms apart: 5 s of the loop's clock.
    Clock& clock = loop->clock();
    const std::int64_t deadline = clock.now() + 5000;
    bool timedOut = false;
    // The timer flag and the clock deadline both end the wait at 5000 ms; the loop also ends when
    // the page is ready or the frame is destroyed.
    EventLoop::TimerId t = loop->addTimer(5000, [&timedOut] { timedOut = true; });
    try {
      loop->runModal([&] {
        if (!ObjectFromHandle<TNyHtmlExFrame>(h)) return true;
        return IsDocumentReady() || timedOut || clock.now() >= deadline;
      });
    } catch (...) {
      // The timer must go before leaving on either path, since it writes timedOut by reference and
      // that local dies here.
      loop->removeTimer(t);
      throw;
    }
    loop->removeTimer(t);
    // Re-checked because the loop may have ended by timeout or by the frame's destruction, and
    // either counts as not ready.
    ready = ObjectFromHandle<TNyHtmlExFrame>(h) && IsDocumentReady();
  }
  // Without a main loop an unready page throws at once, with no waiting.
  if (!ready) throw Exception("Cannot initialize HTML document");
  return true;
}

void TNyHtmlExFrame::PostDocReady() {
  EventLoop* loop = MainEventLoop();
  if (!loop) return;
  const Handle h = GetHandle();
  // The call goes through the loop and the handle, so it runs later and only if the frame still
  // exists.
  loop->post([h] {
    if (auto* f = ObjectFromHandle<TNyHtmlExFrame>(h)) f->WmHtmlDocReady();
  });
}

void TNyHtmlExFrame::WmHtmlDocReady() { HtmlDocReady(); }

void TNyHtmlExFrame::HtmlDocReady() {
  // Skipped inside any wait; the outermost wait posts another call when it ends.
  if (ReadyWaitDepth_ >= 1) return;
  std::string target = Fields_->SelectedFieldId;
  // NoValueMarker means no selection is pending.
  if (target == NoValueMarker) return;
  if (!target.empty()) ActivatePending = false;
  // With the page not yet complete the target stays in place, and the 200 ms timer calls again.
  if (!Page_.DocumentElement() || Page_.ReadyState() != "complete") return;  // the next try
  // The marker is set before SelectField so that a call reentered from it finds nothing pending.
  Fields_->SelectedFieldId = std::string(NoValueMarker);
  // "*" asks for the next selectable field after the active one.
  if (target == "*") target = Fields_->NextSelectableOf(Fields_->GetActiveFieldName(), false);
  Fields_->SelectField(target);
}

void TNyHtmlExFrame::HtmlTimerTimer() {
  // Waits, over timer ticks, until the view can take focus; the flag is cleared before the modal
  // check, so an activation blocked by a modal window is dropped, not retried.
  if (ActivatePending && View_ && View_->CanFocus()) {
    ActivatePending = false;
    // A modal window has the keyboard: leave it there.
    if (ModalHost::count() != 0) return;
    View_->TakeFocus();
    if (HtmlNode* body = Page_.Body()) {
      // A body with a tabindex other than "0", e.g. " -1 " trimmed to "-1", gets element focus as
      // well; failures there are ignored.
      std::string tab = Trim(body->GetAttribute("tabindex"));
      if (!tab.empty() && tab != "0") {
        try {
          View_->FocusElement(body->GetHandle());
        } catch (...) {
        }
      }
    }
  }
  HtmlDocReady();
}

void TNyHtmlExFrame::SelectFieldLater(const std::string& Id) {
  Fields_->SelectedFieldId = Id;
  // The selection waits for HtmlDocReady, so it happens after the page is ready.
  PostDocReady();
}

// ----------------------------------------------------------- writing the page

void TNyHtmlExFrame::SetBodyHtml(const std::string& Html) { Fields_->SetBodyHtml(Html); }

void TNyHtmlExFrame::LoadFromString(const std::string& Html) {
  const bool saved = FormFields();
  // Form fields stay off and events detached while the page is replaced; LoadModel reattaches the
  // events on the first ready check.
  SetFormFields(false);
  AttachDocumentEvents(false);
  if (Page_.DocumentElement()) LoadModel(Html);
  WaitDocumentReady();
  SetFormFields(saved);
}

// A null stream loads an empty string.
void TNyHtmlExFrame::LoadFromStream(TStream* Stream) { LoadFromString(Stream ? Stream->ReadRest() : std::string()); }

void TNyHtmlExFrame::BeginUpdate() { ++UpdateCount_; }

void TNyHtmlExFrame::EndUpdate() {
  // The count never goes below zero: an unmatched EndUpdate throws without changing it.
  if (UpdateCount_ < 1) throw Exception("Unbalance Begin/EndUpdate");
  --UpdateCount_;
}

void TNyHtmlExFrame::SetBorder(bool Visible) {
  if (HtmlNode* body = Page_.Body()) body->SetStyle("border-style", Visible ? "solid" : "none");
}

void TNyHtmlExFrame::SetBackgroundColor(std::uint32_t Color) {
  if (HtmlNode* body = Page_.Body()) body->SetStyle("background-color", HtmlColor(nyColorToRGB(Color)));
}

std::uint32_t TNyHtmlExFrame::GetFormColor() {
  HtmlNode* body = Page_.Body();
  return body ? nyToColor(body->GetStyle("background-color"), 0) : 0;
}

void TNyHtmlExFrame::SetFormColor(std::uint32_t Color) {
  HtmlNode* body = Page_.Body();
  if (!body) return;
  // kHtmlColorNone writes an empty value in place of a colour.
  body->SetStyle("background-color", Color == kHtmlColorNone ? std::string() : HtmlColor(nyColorToRGB(Color)));
}

void TNyHtmlExFrame::SetURL(const std::string& URL) {
  // Frames inside the page stop loading what they showed.
  for (std::int32_t i = 0; HtmlNode* e = Page_.ElementAt(i); ++i)
    if (AnsiUpperCase(e->Tag()).find("FRAME") != std::string::npos) e->SetAttribute("src", "about:blank");
  // The program's own navigation: the page is read through the document
  // reader, never fetched by the view.
  std::string text = nyLoadDocument(URL, true);
  // The document is read before this, so a failing read throws with the old page and its events
  // left as they were.
  AttachDocumentEvents(false);
  LoadModel(text);
  URL_ = URL;
  // Only a check, not a wait: events attach here if the page is already ready, else on a later
  // check.
  IsDocumentReady();
}

void TNyHtmlExFrame::SetMessageText(const std::string& Text) {
  MessageText_ = Text;
  if (!MessageTextLabel_) return;
  QString shown = ToQt(Text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  MessageTextLabel_->setText(shown);
  QFont font = MessageTextLabel_->font();
  // Bold and red while there is text; an empty text restores the application's tooltip colour and
  // hides the label, whose space is kept.
  font.setBold(!Text.empty());
  MessageTextLabel_->setFont(font);
  QPalette pal = MessageTextLabel_->palette();
  pal.setColor(QPalette::ToolTipText, Text.empty() ? QApplication::palette().color(QPalette::ToolTipText) : QColor(Qt::red));
  MessageTextLabel_->setPalette(pal);
  MessageTextLabel_->setVisible(!Text.empty());
}

bool TNyHtmlExFrame::MessageLineVisible() const { return MessageTextLabel_ && !MessageTextLabel_->isHidden(); }

void TNyHtmlExFrame::ExecuteScript(const std::string& Script, const std::string& Language) {
  const std::string lang = AnsiLowerCase(Trim(Language));
  // Empty, "javascript" or "jscript", trimmed and in any case, are accepted; the view still
  // receives Language as given.
  if (!lang.empty() && lang != "javascript" && lang != "jscript")
    throw Exception("Script language not supported: " + Language);
  if (View_) View_->RunScript(Script, Language);
}

// ------------------------------------------------------------ Assign

void TNyHtmlExFrame::Assign(const TPersistent* Source) {
  // A string list carries field values to and from Fields_; any other source goes to the base
  // class.
  if (auto* list = dynamic_cast<const TStrings*>(Source)) {
    Fields_->Assign(const_cast<TStrings*>(list));
    return;
  }
  TNyFrame::Assign(Source);
}

void TNyHtmlExFrame::AssignTo(TPersistent* Dest) const {
  if (auto* list = dynamic_cast<TStrings*>(Dest)) {
    Fields_->AssignTo(list);
    return;
  }
  TNyFrame::AssignTo(Dest);
}

// ------------------------------------------------------------------ events

void TNyHtmlExFrame::AttachDocumentEvents(bool Attach) { EventsAttached_ = Attach; }

// Null outside an event and for a source the page cannot map to a node.
HtmlNode* TNyHtmlExFrame::EventSource() { return Current_ ? Page_.NodeOf(Current_->Source) : nullptr; }

bool TNyHtmlExFrame::IsBody(const HtmlNode* E) {
  HtmlNode* body = Page_.Body();
  // Elements are compared by their index in the page, not by pointer.
  return E && body && Page_.IndexOf(E) == Page_.IndexOf(body);
}

std::int32_t TNyHtmlExFrame::EventKeyCode() const {
  if (!Current_) return 0;
  if (Current_->Type != "keypress") return Current_->KeyCode;
  // Keypress codes are Unicode and are mapped to a CP1250 byte; a character outside it, or a
  // negative code, gives '?'. Other events return the raw code.
  int b = Current_->KeyCode >= 0 ? cp1250::fromUnicode(static_cast<char32_t>(Current_->KeyCode)) : -1;
  return b < 0 ? '?' : b;
}

std::int32_t TNyHtmlExFrame::EventSourceIndex() {
  HtmlNode* source = EventSource();
  return source ? Page_.IndexOf(source) : -1;
}

std::uint32_t TNyHtmlExFrame::Tick() const {
  EventLoop* loop = MainEventLoop();
  // Milliseconds of the loop's clock, cut to 32 bits.
  return static_cast<std::uint32_t>(loop ? loop->clock().now() : CurrentClock().now());
}

bool TNyHtmlExFrame::Call(const TNyHtmlEvent& Callback, bool Default) {
  // With no callback the given default stands; a callback may clear allow to refuse.
  if (!Callback) return Default;
  bool allow = true;
  Callback(this, allow);
  return allow;
}

bool TNyHtmlExFrame::PageEventEntry(const PageEvent& Event) {
  // With events detached only "change" gets through; everything else is allowed without a
  // callback.
  if (!EventsAttached_ && Event.Type != "change") return true;
  // A nested event (a callback that runs a modal window or waits for the
  // page) leaves the outer event's state as it found it.
  const PageEvent* outer = Current_;
  const Handle outerSource = Fields_->EventSource;
  const Handle self = GetHandle();
  Current_ = &Event;
  Fields_->EventSource = Event.Source;
  bool answer = true;
  try {
    answer = DispatchDocumentEvent();
  } catch (...) {
    // The event is allowed when a handler threw, and the exception goes to the main loop.
    DeliverToLoop(std::current_exception());
    answer = true;
  }
  if (ObjectFromHandle<TNyHtmlExFrame>(self)) {
    Current_ = outer;
    Fields_->EventSource = outerSource;
  }
  return answer;
}

bool TNyHtmlExFrame::DispatchDocumentEvent() {
  if (!Current_) return true;
  const std::string& type = Current_->Type;
  HtmlNode* source = EventSource();
  const bool body = IsBody(source);
  if (type == "click") {
    // Buttons, button and checkbox inputs, and elements of class nyhandle or nyselect each get
    // their own path before the general click.
    if (source && source->IsTag("button")) return DoButtonClick();
    if (source && source->IsTag("input")) {
      std::string kind = Trim(source->GetAttribute("type"));
      if (AnsiSameText(kind, "button")) return DoButtonClick();
      if (AnsiSameText(kind, "checkbox")) return DoCheckBoxClick();
    }
    if (source && AnsiSameText(source->GetClassName(), "nyhandle")) return ToggleHandle();
    if (source && AnsiSameText(source->GetClassName(), "nyselect")) return ToggleSelect();
    return DoClick();
  }
  // Answered false with no callback.
  if (type == "mousedown") return false;
  if (type == "mouseup") return DoMouseUp();
  if (type == "change") return true;
  if (type == "dblclick") return DoDblClick();
  // Activation events on the body go to OnOtherEvent.
  if (type == "beforedeactivate") return body ? DoOtherEvent() : DoBeforeDeactivate();
  if (type == "deactivate") return body ? DoOtherEvent() : DoDeactivate();
  if (type == "activate") {
    // Fields_ learns the newly focused element before the callbacks run.
    Fields_->FocusElement(source);
    return body ? DoOtherEvent() : DoActivate();
  }
  if (type == "beforeactivate") {
    bool answer = body ? DoOtherEvent() : DoBeforeActivate();
    // A refused activation leaves the frame marked for activation, with the focus set again on the
    // event's source.
    if (!answer) {
      MarkForActivation();
      Fields_->FocusElement(EventSource());
    }
    return answer;
  }
  // Keypress defaults to false when no handler is set.
  if (type == "keypress") return DoKeyPress();
  return DoOtherEvent();
}

bool TNyHtmlExFrame::DoOtherEvent() { return Call(OnOtherEvent, true); }
bool TNyHtmlExFrame::DoButtonClick() { return Call(OnButtonClick, true); }
bool TNyHtmlExFrame::DoCheckBoxClick() { return Call(OnCheckBoxClick, true); }

bool TNyHtmlExFrame::DoClick() {
  // A click soon after a field's activation puts the focus back into it
  // (the activation's own selection may have been lost to the click). Only
  // into the field that was activated: when the owner moved the focus
  // elsewhere meanwhile (a field that refused to be left took it back),
  // the click does not take it away again.
  const std::uint32_t now = Tick();
  // The absolute difference covers either order of the two ticks: activation at 1000, click at
  // 1300 gives 300, under the 500 ms window.
  const std::uint32_t diff = now >= LastActivateTick ? now - LastActivateTick : LastActivateTick - now;
  HtmlNode* source = EventSource();
  if (diff < 500 && source && source->GetHandle() == LastActivated && Fields_->IsEditableElement(source)) {
    // Cleared so that a second click does not refocus again.
    LastActivateTick = 0;
    Fields_->FocusElement(source);
  }
  return Call(OnClick, true);
}

bool TNyHtmlExFrame::DoDblClick() { return Call(OnDblClick, true); }
bool TNyHtmlExFrame::ToggleHandle() { return Fields_->ToggleHandle(); }
bool TNyHtmlExFrame::ToggleSelect() { return Fields_->ToggleSelect(); }
bool TNyHtmlExFrame::DoBeforeDeactivate() { return Call(OnBeforeDeactivate, true); }

bool TNyHtmlExFrame::DoActivate() {
  LastActivateTick = Tick();
  HtmlNode* source = EventSource();
  // kNilHandle when the event had no source, which then matches no later click.
  LastActivated = source ? source->GetHandle() : kNilHandle;
  return Call(OnActivate, true);
}

bool TNyHtmlExFrame::DoDeactivate() { return Call(OnDeactivate, true); }
bool TNyHtmlExFrame::DoBeforeActivate() { return Call(OnBeforeActivate, true); }
bool TNyHtmlExFrame::DoKeyPress() { return Call(OnKeyPress, false); }
bool TNyHtmlExFrame::DoFieldSelect() { return Call(OnFieldSelect, true); }
bool TNyHtmlExFrame::DoSpareEvent() { return Call(OnSpareEvent, true); }
bool TNyHtmlExFrame::DoMouseUp() { return Call(OnMouseUp, true); }

// ------------------------------------------------------------------ links

bool TNyHtmlExFrame::PageNavigateEntry(const std::string& Url, bool UserClick) {
  // about: addresses are the only ones the view may open itself.
  if (Url.starts_with("about:")) return true;
  try {
    std::string s = Url;
    // Everything from the first \x01 byte on is dropped.
    if (std::size_t cut = s.find('\x01'); cut != std::string::npos) s.resize(cut);
    // Under the base path: the base followed by the end, "/", "?" or "#"
    // (so that port 1099 is not taken for 10990).
    const std::string base = nyGetBasePath();
    bool underBase = false;
    if (!base.empty() && s.starts_with(base)) {
      char next = s.size() > base.size() ? s[base.size()] : '\0';
      if (next == '\0' || next == '/' || next == '?' || next == '#' || base.back() == '/') {
        underBase = true;
        s.erase(0, base.size());
      }
    }
    // An address equal to the base leaves nothing and is refused.
    if (s.empty()) return false;
    if (s[0] == '#') {
      Fields_->ScrollToAnchor(s.substr(1));
    } else if (underBase) {
      // A package page: only the owner may show it.
      if (OnNavigate) OnNavigate(this, s);
    } else if (UserClick) {
      const std::string scheme = SchemeOf(s);
      // Outside the base, only user clicks on http, https or mailto go to the system; the rest are
      // ignored.
      if (scheme == "http" || scheme == "https" || scheme == "mailto") nyExecuteFile(s, "open", 3);
    }
  } catch (...) {
    DeliverToLoop(std::current_exception());
  }
  // Links never replace the page.
  return false;
}

}  // namespace ny
