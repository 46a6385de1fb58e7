// The browser frame over the page model and the headless page view: set-up,
// the wait for readiness on the loop's manual clock, the deferred field
// selection, the decision table from page events to callbacks, activation,
// links and the page writes.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/nyCommonFiles.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/browser/nyHtmlExFrames.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"
#include "platform/core/StringLists.h"
#include "platform/html/PageViewHeadless.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/sys/SysLauncher.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/UiServices.h"

namespace ny::test {
namespace {

// The base every frame in this fixture gets. Link tests judge addresses against it: addresses on
// it go to OnNavigate as a bare path, while the same host with a longer port is treated as foreign
// and launched.
constexpr const char* kBase = "http://127.0.0.1:10999";

// Records each argument vector and starts nothing, always answering {true, 0, {}}, so link tests
// count launches through Runs.size() and check the exact argv.
struct FakeLauncher : ILauncher {
  std::vector<std::vector<std::string>> Runs;
  LaunchResult Run(const std::vector<std::string>& Argv, const std::string&, bool) override {
    Runs.push_back(Argv);
    return {true, 0, {}};
  }
};

// A frame that counts the posted re-selection messages it receives.
class CountingFrame : public TNyHtmlExFrame {
 public:
  using TNyHtmlExFrame::TNyHtmlExFrame;
  // The count is taken before the frame's own handler runs, so the re-selection still happens. The
  // readiness tests read Posted after processPending to see how many of these messages were
  // posted.
  void WmHtmlDocReady() override {
    ++Posted;
    TNyHtmlExFrame::WmHtmlDocReady();
  }
  int Posted = 0;
};

struct HtmlExFrameTest : ::testing::Test {
  // The clock, loop, launcher, base path and reader hook are all installed before the frame is
  // constructed, so its set-up runs against the manual clock and the fake reader.
  HtmlExFrameTest() {
    InitCommonWait();
    SetCurrentClock(&Clock);
    SetMainEventLoop(&Loop);
    // Each exception the loop catches becomes its message in Errors.
    // ACallbacksExceptionGoesToTheLoopNotToTheView checks that a throwing callback ends up here.
    Loop.setExceptionHandler([this](std::exception_ptr E) {
      try {
        std::rethrow_exception(E);
      } catch (const std::exception& X) {
        Errors.push_back(ExceptionMessage(X));
      }
    });
    SetLauncher(&Launcher);
    nySetBasePath(kBase);
    // The previous hook is saved for the destructor. The replacement records every URL in Read and
    // answers from Pages, or with a fixed "read" page for any URL not in Pages.
    SavedReader = ReadHook(&NyHooks::DocLoadFromURL);
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([this](const std::string& URL, bool) {
              Read.push_back(URL);
              return Pages.count(URL) ? Pages[URL] : std::string("<html><body>read</body></html>");
            }));
    Frame = new CountingFrame(nullptr);
    // The frame's view is used as a HeadlessPageView; every test that fires events or reads focus
    // through View relies on this cast succeeding.
    View = dynamic_cast<HeadlessPageView*>(Frame->View());
  }
  ~HtmlExFrameTest() override {
    // The frame is freed first, while the hooks, launcher, loop and clock it may still touch are
    // in place; the rest is then undone in reverse order of set-up.
    TObject::Free(Frame);
    SetHook(&NyHooks::DocLoadFromURL, SavedReader);
    SetLauncher(nullptr);
    SetMainEventLoop(nullptr);
    SetCurrentClock(nullptr);
    DoneCommonWait();
  }

  // The default page with Body as its body, events attached.
  void Setup(const std::string& Body) {
    // The default document, then the body. processPending then runs the work the frame posted,
    // such as the re-selection message, so each test starts with an empty queue.
    Frame->SetupDefaultDocument();
    Frame->SetBodyHtml(Body);
    Loop.processPending();
  }
  HtmlNode* ById(std::string_view Id) { return Frame->Page().ElementById(Id); }
  // The id must exist: ById returns the node that is dereferenced here.
  Handle H(std::string_view Id) { return ById(Id)->GetHandle(); }
  // Records each callback as "Name" or "Name id" (the event source's id).
  void RecordCallbacks() {
    // rec makes one callback per name. It looks up the source through EventSourceIndex and records
    // "Name id", or only "Name" when the source has no id; a body event, for example, is recorded
    // as "Other". Only when Answer is given does it overwrite Allow; otherwise the frame's own
    // value stands.
    auto rec = [this](const char* Name, bool* Answer = nullptr) {
      return TNyHtmlEvent([this, Name, Answer](TObject*, bool& Allow) {
        std::string id;
        if (HtmlNode* e = Frame->Page().ElementAt(Frame->EventSourceIndex())) id = e->GetAttribute("id");
        Calls.push_back(id.empty() ? std::string(Name) : std::string(Name) + " " + id);
        if (Answer) Allow = *Answer;
      });
    };
    Frame->OnOtherEvent = rec("Other");
    Frame->OnButtonClick = rec("Button");
    Frame->OnCheckBoxClick = rec("CheckBox");
    Frame->OnClick = rec("Click");
    Frame->OnDblClick = rec("DblClick");
    Frame->OnHandleExpand = rec("Expand");
    Frame->OnHandleCollapse = rec("Collapse");
    Frame->OnBeforeDeactivate = rec("BeforeDeactivate");
    Frame->OnActivate = rec("Activate");
    Frame->OnDeactivate = rec("Deactivate");
    // Only BeforeActivate has an answer: setting BeforeActivateAnswer to false makes the frame see
    // a refused activation.
    Frame->OnBeforeActivate = rec("BeforeActivate", &BeforeActivateAnswer);
    Frame->OnKeyPress = rec("KeyPress");
    Frame->OnFieldSelect = rec("FieldSelect");
    Frame->OnMouseUp = rec("MouseUp");
  }

  // Starts at 1000 and moves only through advance() or the loop's own waits. Tests measure time as
  // differences of Clock.now(), for example exactly 5000 for a page that never becomes ready.
  ManualClock Clock{1000};
  // The loop runs on the same clock, so its timers and the frame's waits share one notion of time.
  HeadlessLoop Loop{&Clock};
  FakeLauncher Launcher;
  TNyDocLoadFromURL SavedReader;
  std::map<std::string, std::string> Pages;
  std::vector<std::string> Read, Errors, Calls;
  bool BeforeActivateAnswer = true;
  // Owned by the fixture and freed in its destructor. A test that frees the frame itself sets this
  // to nullptr afterwards.
  CountingFrame* Frame = nullptr;
  HeadlessPageView* View = nullptr;
};

// ------------------------------------------------------------------ set-up

TEST_F(HtmlExFrameTest, DefaultPageIsExactlyTheKnownTextAndBecomesTheModel) {
  Frame->SetupDefaultDocument();
  EXPECT_EQ(Frame->StyleSheet, "/xsls/default.css");
  EXPECT_EQ(Frame->BaseUrl, kBase);
  // The exact default text: a base element with BaseUrl, the stylesheet link, and an empty body.
  EXPECT_EQ(Frame->DefaultPageText(),
            "<html><head><base href=\"http://127.0.0.1:10999\"/><link rel=\"stylesheet\" "
            "href=\"/xsls/default.css\" type=\"text/css\"/></head><body/></html>");
  // The default page is shown through an about: URL made from its text, so no read goes through
  // the reader hook.
  EXPECT_EQ(Frame->GetURL(), "about:" + Frame->DefaultPageText());
  EXPECT_TRUE(Read.empty());
  ASSERT_NE(Frame->Page().Body(), nullptr);
  EXPECT_EQ(Frame->Fields().FindElementByTag("link")->GetAttribute("href"), "/xsls/default.css");
  EXPECT_TRUE(Frame->EventsAttached());
  EXPECT_TRUE(Frame->ReadOnly());
  EXPECT_FALSE(Frame->FormFields());
  // No border, the button-face colour behind the page.
  EXPECT_EQ(Frame->Page().Body()->GetStyle("border-style"), "none");
  EXPECT_EQ(Frame->Page().Body()->GetStyle("background-color"), "#F0F0F0");

  // The insert ends the head.
  Frame->EmptyPageInsert = "<meta name=\"x\"/>";
  // The insert is placed right after the stylesheet link, just before </head>.
  EXPECT_NE(Frame->DefaultPageText().find("text/css\"/><meta name=\"x\"/></head>"), std::string::npos);

  // SetBaseHref updates both BaseUrl and the page's base element.
  Frame->SetBaseHref("http://127.0.0.1:10998");
  EXPECT_EQ(Frame->BaseUrl, "http://127.0.0.1:10998");
  EXPECT_EQ(Frame->Fields().FindElementByTag("base")->GetAttribute("href"), "http://127.0.0.1:10998");
}

TEST_F(HtmlExFrameTest, AtPagesAreReadThroughTheReaderAndTextPagesTakenAsTheyAre) {
  Frame->BaseUrl = kBase;
  Pages["http://127.0.0.1:10999/help/x.html"] = "<html><body><p id=h>help</p></body></html>";
  struct Case {
    std::string EmptyPage, Url;
  } cases[] = {{"@help/x.html", "http://127.0.0.1:10999/help/x.html"},
               {"@/a.html", "http://127.0.0.1:10999/a.html"}};
  for (const Case& c : cases) {
    Frame->EmptyPage = c.EmptyPage;
    Frame->InitHtmlDocument();
    EXPECT_EQ(Read.back(), c.Url);
    EXPECT_EQ(Frame->GetURL(), c.Url);
  }
  Frame->EmptyPage = "@help/x.html";
  Frame->InitHtmlDocument();
  EXPECT_EQ(ById("h")->GetInnerText(), "help");

  Read.clear();
  // Text that is not an "@" page is used as the page itself, and the reader is never asked.
  Frame->EmptyPage = "<html><body><b id=t>text</b></body></html>";
  Frame->InitHtmlDocument();
  EXPECT_TRUE(Read.empty());
  EXPECT_EQ(ById("t")->GetInnerText(), "text");
}

// ---------------------------------------------------------------- readiness

TEST_F(HtmlExFrameTest, APageNeverReadyFailsAfterFiveSecondsAndPostsOnce) {
  Setup("<p>x</p>");
  Frame->Posted = 0;
  View->SetReady(false);
  const std::int64_t start = Clock.now();
  try {
    // Fails after exactly 5000 ms on the manual clock. It leaves the wait depth at 0 and still
    // posts one re-selection, which is handled at the next processPending.
    Frame->WaitDocumentReady();
    FAIL() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(ExceptionMessage(E), "Cannot initialize HTML document");
  }
  EXPECT_EQ(Clock.now() - start, 5000);
  EXPECT_EQ(Frame->ReadyWaitDepth(), 0);
  Loop.processPending();
  EXPECT_EQ(Frame->Posted, 1);
}

TEST_F(HtmlExFrameTest, NestedWaitsPostOnceAfterTheOuterOne) {
  Setup("<p>x</p>");
  Frame->Posted = 0;
  View->SetReady(false);
  int innerPosted = -1;
  // Each timer removes itself so it fires only once. The inner one runs inside the outer wait, at
  // depth 1.
  EventLoop::TimerId inner = Loop.addTimer(10, [&] {
    Loop.removeTimer(inner);
    EXPECT_EQ(Frame->ReadyWaitDepth(), 1);
    // Called inside the outer wait, so this inner wait posts nothing: innerPosted stays 0 even
    // after processPending, and the single post comes from the outer wait.
    Frame->WaitDocumentReady();
    Loop.processPending();
    innerPosted = Frame->Posted;
  });
  EventLoop::TimerId ready = Loop.addTimer(30, [&] {
    Loop.removeTimer(ready);
    View->SetReady(true);
  });
  EXPECT_TRUE(Frame->WaitDocumentReady());
  EXPECT_EQ(innerPosted, 0);
  Loop.processPending();
  EXPECT_EQ(Frame->Posted, 1);
}

TEST_F(HtmlExFrameTest, APageReadyAtThirtyMillisecondsEndsTheWaitThen) {
  Setup("<p>x</p>");
  View->SetReady(false);
  const std::int64_t start = Clock.now();
  EventLoop::TimerId ready = Loop.addTimer(30, [&] {
    Loop.removeTimer(ready);
    View->SetReady(true);
  });
  // The wait ends at the same clock time the page became ready, here 30 ms after the start.
  EXPECT_TRUE(Frame->WaitDocumentReady());
  EXPECT_EQ(Clock.now() - start, 30);
}

TEST_F(HtmlExFrameTest, ALoadedStringDetachesTheEventsUntilTheNewPageIsReady) {
  Setup("<p>x</p>");
  RecordCallbacks();
  Frame->SetFormFields(true);
  TMemoryStream stream;
  const std::string text = "<html><body><span id=s NYFIELD=s>v</span></body></html>";
  stream.WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
  stream.SetPosition(0);
  // Loading replaces the page. With FormFields set, field editing is applied to the new page, so
  // the NYFIELD span gets class nyfield_a, and events are attached again.
  Frame->LoadFromStream(&stream);
  EXPECT_EQ(ById("s")->GetClassName(), "nyfield_a");  // field editing applied to the new page
  EXPECT_TRUE(Frame->EventsAttached());
  View->Fire("dblclick", H("s"));
  EXPECT_EQ(Calls, std::vector<std::string>{"DblClick s"});

  // Not attached: the page's events go by (the default answer).
  Frame->AttachDocumentEvents(false);
  // With events detached, the view's own default answer (true) comes back even for mousedown,
  // which answers false while the frame is attached.
  EXPECT_TRUE(View->Fire("mousedown", H("s")));
}

// ------------------------------------------------------------ decision table

TEST_F(HtmlExFrameTest, EventsReachTheirOperationsByTheDecisionTable) {
  // Notable cases in the table. The input type " BUTTON " is trimmed and matched without case, so
  // it counts as a button. A class list "nyhandle other" is only a Click, while the class NYHANDLE
  // alone expands: here Expand is raised twice, with two nyhidden siblings, and the next sibling
  // becomes nyvisible. nyselect raises nothing and sets checked. mousedown answers false with no
  // callback; change raises nothing. beforedeactivate on the body and focusin fall through to
  // Other.
  Setup("<button id=b>b</button><input id=ib type=\" BUTTON \"><input id=cb type=checkbox>"
        "<input id=t type=text><span id=ho class=\"nyhandle other\">h</span>"
        "<div><span id=hd class=NYHANDLE>+</span><div class=nyhidden>1</div><div class=nyhidden>2</div></div>"
        "<span id=sel class=nyselect>s</span><p id=p>p</p>");
  RecordCallbacks();
  struct Case {
    std::string Type, Id;
    std::vector<std::string> Calls;
    bool Answer;
  } cases[] = {
      {"click", "b", {"Button b"}, true},
      {"click", "ib", {"Button ib"}, true},
      {"click", "cb", {"CheckBox cb"}, true},
      {"click", "t", {"Click t"}, true},
      {"click", "ho", {"Click ho"}, true},
      {"click", "hd", {"Expand hd", "Expand hd"}, true},
      {"click", "sel", {}, true},
      {"mousedown", "t", {}, false},
      {"mouseup", "t", {"MouseUp t"}, true},
      {"change", "t", {}, true},
      {"dblclick", "p", {"DblClick p"}, true},
      {"keypress", "t", {"KeyPress t"}, true},
      {"beforedeactivate", "t", {"BeforeDeactivate t"}, true},
      {"deactivate", "t", {"Deactivate t"}, true},
      {"beforeactivate", "t", {"BeforeActivate t"}, true},
      {"activate", "t", {"Activate t"}, true},
      {"beforedeactivate", "", {"Other"}, true},
      {"focusin", "p", {"Other p"}, true},
  };
  for (const Case& c : cases) {
    Calls.clear();
    // An empty id fires the event on the body.
    Handle source = c.Id.empty() ? Frame->Page().Body()->GetHandle() : H(c.Id);
    EXPECT_EQ(View->Fire(c.Type, source), c.Answer) << c.Type << " " << c.Id;
    EXPECT_EQ(Calls, c.Calls) << c.Type << " " << c.Id;
  }
  EXPECT_EQ(ById("sel")->GetAttribute("checked"), "true");
  EXPECT_EQ(ById("hd")->Parent()->Children()[1]->GetClassName(), "nyvisible");

  // Without callbacks: a key press answers False, the rest True.
  Frame->OnKeyPress.Clear();
  Frame->OnClick.Clear();
  EXPECT_FALSE(View->Fire("keypress", H("t")));
  EXPECT_TRUE(View->Fire("click", H("t")));
}

TEST_F(HtmlExFrameTest, BodyActivationFocusesThenRaisesTheOtherEvent) {
  Setup("<p>x</p>");
  std::vector<std::string> order;
  Frame->OnOtherEvent = [&](TObject*, bool&) { order.push_back(View->HasFocus() ? "Other after focus" : "Other"); };
  View->SelectText(Frame->Page().Body()->GetHandle(), 0, 1);
  // On the body, activation focuses the view and empties the selection before OnOtherEvent runs,
  // so the callback already sees the focus.
  View->Fire("activate", Frame->Page().Body()->GetHandle());
  EXPECT_EQ(order, std::vector<std::string>{"Other after focus"});
  EXPECT_EQ(View->SelectionType(), "None");  // the selection emptied
}

TEST_F(HtmlExFrameTest, ARefusedActivationRefocusesAtTheNextTickUnlessAModalWindowIsOpen) {
  Setup("<input id=a NYFIELD=a><input id=b NYFIELD=b>");
  RecordCallbacks();
  BeforeActivateAnswer = false;
  // A refused beforeactivate answers false and marks the frame. The frame's timer, reached after
  // 200 ms on the clock, refocuses the view and clears the mark.
  EXPECT_FALSE(View->Fire("beforeactivate", H("a")));
  EXPECT_TRUE(Frame->ActivatePending);
  Clock.advance(200);
  Loop.processPending();
  EXPECT_FALSE(Frame->ActivatePending);
  EXPECT_TRUE(View->HasFocus());

  // With a modal window open the tick only clears the mark: no re-selection.
  Frame->MarkForActivation();
  Frame->SetSelectedFieldId("b");
  // Inside a modal run, the timer tick only clears the mark and keeps the pending field id "b".
  // The tick outside the modal run selects b and resets the id to NoValueMarker.
  ModalHost::run([&] {
    Frame->HtmlTimerTimer();
    return 0;
  });
  EXPECT_FALSE(Frame->ActivatePending);
  EXPECT_EQ(Frame->SelectedFieldId(), "b");
  BeforeActivateAnswer = true;
  Frame->HtmlTimerTimer();
  EXPECT_EQ(Frame->SelectedFieldId(), std::string(NoValueMarker));
  EXPECT_EQ(Frame->GetActiveFieldName(), "b");
}

TEST_F(HtmlExFrameTest, AClickSoonAfterActivationFocusesTheFieldAgain) {
  Setup("<input id=t type=text>");
  // Activation, then a click 400 ms later, selects the field again as a Control selection and
  // resets LastActivateTick to 0. At 600 ms, past 500, the click changes nothing. Each round fires
  // activate anew, so the 600 ms round does not inherit the 0.
  for (int delay : {400, 600}) {
    View->Fire("activate", H("t"));
    View->ClearSelection();
    Clock.advance(delay);
    View->Fire("click", H("t"));
    EXPECT_EQ(View->SelectionType(), delay < 500 ? "Control" : "None") << delay;
    EXPECT_EQ(Frame->LastActivateTick == 0, delay < 500) << delay;
  }
}

TEST_F(HtmlExFrameTest, SelectFieldRaisesTheActivationFamilyInOrder) {
  Setup("<input id=f1 NYFIELD=f1><input id=f2 NYFIELD=f2><input id=f3 NYFIELD=f3>");
  Frame->SelectField("f1");
  // Recording starts after f1 is selected, so f1's own activation is not recorded.
  RecordCallbacks();
  Frame->SelectField("f2");
  // The order is: the new field's BeforeActivate, then the old field's BeforeDeactivate and
  // Deactivate, then the new field's Activate.
  EXPECT_EQ(Calls, (std::vector<std::string>{"BeforeActivate f2", "BeforeDeactivate f1", "Deactivate f1", "Activate f2"}));
  EXPECT_EQ(Frame->GetActiveFieldName(), "f2");

  // Refused: f2 stays, the frame is marked for activation.
  Calls.clear();
  BeforeActivateAnswer = false;
  // When refused, only BeforeActivate is raised, f2 stays active and ActivatePending is set, as
  // with a refused page event.
  Frame->SelectField("f3");
  EXPECT_EQ(Calls, std::vector<std::string>{"BeforeActivate f3"});
  EXPECT_EQ(Frame->GetActiveFieldName(), "f2");
  EXPECT_TRUE(Frame->ActivatePending);

  // Nothing is raised for the active element.
  Calls.clear();
  Frame->SelectField("f2");
  EXPECT_TRUE(Calls.empty());
}

TEST_F(HtmlExFrameTest, SelectFieldLaterTakesTheNextFieldOnceThePageIsComplete) {
  Setup("<input id=f1 NYFIELD=f1><span id=x>x</span><input id=f2 NYFIELD=f2>");
  Frame->SelectField("f1");
  Frame->Page().SetReadyState("interactive");
  // The posted selection does nothing while the page's readyState is not "complete" and keeps "*"
  // pending. Once the page is complete, the frame's timer (reached within 200 ms here) moves to
  // f2, the next field after the active f1, and clears the pending id.
  Frame->SelectFieldLater("*");
  Loop.processPending();
  EXPECT_EQ(Frame->GetActiveFieldName(), "f1");  // not complete: it waits
  EXPECT_EQ(Frame->SelectedFieldId(), "*");
  Frame->Page().SetReadyState("complete");
  Clock.advance(200);  // the timer tries again
  Loop.processPending();
  EXPECT_EQ(Frame->GetActiveFieldName(), "f2");
  EXPECT_EQ(Frame->SelectedFieldId(), std::string(NoValueMarker));

  // "f!Save": the field, then the action.
  std::vector<std::string> actions;
  Frame->OnRunAction = [&](TObject*, const std::string& A) { actions.push_back(A); };
  // Text after "!" is handed to OnRunAction once the field before it has been selected.
  Frame->SelectField("f1!Save");
  EXPECT_EQ(Frame->GetActiveFieldName(), "f1");
  EXPECT_EQ(actions, std::vector<std::string>{"Save"});
}

// ------------------------------------------------------------ event state

TEST_F(HtmlExFrameTest, ANestedEventLeavesTheOuterEventsKeyAndSource) {
  Setup("<input id=t type=text><span id=s>s</span>");
  std::vector<std::int32_t> codes;
  Frame->OnClick = [&](TObject*, bool&) { codes.push_back(Frame->EventKeyCode()); };
  // The expected codes read: 0xE8 (the byte typed), 0 inside the nested click, which carries no
  // key, and 0xE8 again after it. The final 1 means the source is still t. So each event saves and
  // restores the outer event's key and source.
  Frame->OnKeyPress = [&](TObject*, bool& Allow) {
    codes.push_back(Frame->EventKeyCode());
    View->Fire("click", H("s"));  // a modal window's events, say
    codes.push_back(Frame->EventKeyCode());
    codes.push_back(Frame->EventSourceIndex() == Frame->Page().IndexOf(ById("t")));
    Allow = true;
  };
  View->FocusElement(H("t"));
  View->UserType("č"_cp[0]);
  EXPECT_EQ(codes, (std::vector<std::int32_t>{0xE8, 0, 0xE8, 1}));
  EXPECT_EQ(ById("t")->GetValue(), "č"_cp);
  // Outside any event, the key code is 0 and the source index is -1.
  EXPECT_FALSE(Frame->InEvent());
  EXPECT_EQ(Frame->EventKeyCode(), 0);
  EXPECT_EQ(Frame->EventSourceIndex(), -1);
}

TEST_F(HtmlExFrameTest, ACallbacksExceptionGoesToTheLoopNotToTheView) {
  Setup("<p id=p>p</p>");
  Frame->OnClick = [](TObject*, bool&) { throw Exception("boom"); };
  // The view still gets true, the default answer. The frame leaves its event state, and the
  // exception only reaches the loop's handler at the next processPending.
  EXPECT_TRUE(View->Fire("click", H("p")));
  EXPECT_FALSE(Frame->InEvent());
  Loop.processPending();
  EXPECT_EQ(Errors, std::vector<std::string>{"boom"});
}

// ------------------------------------------------------------------ links

TEST_F(HtmlExFrameTest, LinksScrollGoToTheOwnerOrOpenOnlySafeAddressesClicked) {
  std::string body = "<a id=top name=top>top</a>";
  // Sixty paragraphs make the page tall enough that scrolling to #end moves ScrollPos.
  for (int i = 0; i < 60; ++i) body += "<p>line</p>";
  body += "<a id=end name=end>end</a><a id=ext href=\"https://example.org/x?a=1\">ext</a>";
  Setup(body);
  std::vector<std::string> navigated;
  Frame->OnNavigate = [&](TObject*, const std::string& S) { navigated.push_back(S); };

  // A clicked https link opens through xdg-open with the address as one argument.
  View->UserClick(H("ext"));
  ASSERT_EQ(Launcher.Runs.size(), 1u);
  EXPECT_EQ(Launcher.Runs[0], (std::vector<std::string>{"xdg-open", "https://example.org/x?a=1"}));

  struct Case {
    std::string Url;
    bool UserClick;
    std::vector<std::string> Navigated;
    std::size_t Launched;
  } cases[] = {
      {"http://127.0.0.1:10999/help/y.html", true, {"/help/y.html"}, 0},
      {"http://127.0.0.1:10999/help/y.html\x01junk", true, {"/help/y.html"}, 0},
      {"mailto:a@example.org", true, {}, 1},
      {"http://example.org/", false, {}, 0},  // not the user's click
      {"file:///etc/passwd", true, {}, 0},
      {"javascript:alert(1)", true, {}, 0},
      {"data:text/html,x", true, {}, 0},
      {"http://127.0.0.1:109990/x", true, {}, 1},  // another port, not the base
  };
  for (const Case& c : cases) {
    navigated.clear();
    Launcher.Runs.clear();
    // The view is always told not to navigate itself; only about:blank (checked below) is allowed
    // through.
    EXPECT_FALSE(View->UserNavigate(c.Url, c.UserClick)) << c.Url;
    EXPECT_EQ(navigated, c.Navigated) << c.Url;
    EXPECT_EQ(Launcher.Runs.size(), c.Launched) << c.Url;
  }
  EXPECT_TRUE(View->UserNavigate("about:blank", true));

  // "#end" scrolls to the anchor; without an owner a package path opens nothing.
  Launcher.Runs.clear();
  EXPECT_FALSE(View->UserNavigate("#end", true));
  EXPECT_GT(View->ScrollPos().Y, 0);
  // Without an OnNavigate owner, an address on the base is neither navigated nor launched.
  Frame->OnNavigate.Clear();
  EXPECT_FALSE(View->UserNavigate("http://127.0.0.1:10999/pkg/a.html", true));
  EXPECT_TRUE(Launcher.Runs.empty());
}

TEST_F(HtmlExFrameTest, SetUrlShowsThePageReadThroughTheReader) {
  Setup("<iframe id=f src=\"http://example.org/\"></iframe>");
  Pages["http://127.0.0.1:10999/p.html"] = "<html><body><i id=i>page</i></body></html>";
  // SetURL reads the page through the reader hook, reports that URL from GetURL, and attaches
  // events to the new page.
  Frame->SetURL("http://127.0.0.1:10999/p.html");
  EXPECT_EQ(Read.back(), "http://127.0.0.1:10999/p.html");
  EXPECT_EQ(Frame->GetURL(), "http://127.0.0.1:10999/p.html");
  EXPECT_EQ(ById("i")->GetInnerText(), "page");
  EXPECT_TRUE(Frame->EventsAttached());
}

// ------------------------------------------------------------ page writes

TEST_F(HtmlExFrameTest, ColoursUpdateBracketMessageLineAndScripts) {
  Setup("<p>x</p>");
  HtmlNode* body = Frame->Page().Body();
  // Colours are $00BBGGRR: 0x0000FF becomes #FF0000 in the page. kHtmlColorNone removes the
  // background style entirely.
  Frame->SetFormColor(0x0000FF);
  EXPECT_EQ(body->GetStyle("background-color"), "#FF0000");
  EXPECT_EQ(Frame->GetFormColor(), 0x0000FFu);
  Frame->SetFormColor(kHtmlColorNone);
  EXPECT_EQ(body->GetStyle("background-color"), "");
  Frame->SetBorder(true);
  EXPECT_EQ(body->GetStyle("border-style"), "solid");

  try {
    // EndUpdate without a matching BeginUpdate throws and leaves the count at 0, not at -1. After
    // two begins and one end, the count is 1.
    Frame->EndUpdate();
    FAIL() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(ExceptionMessage(E), "Unbalance Begin/EndUpdate");
  }
  EXPECT_EQ(Frame->UpdateCount(), 0);
  Frame->BeginUpdate();
  Frame->BeginUpdate();
  Frame->EndUpdate();
  EXPECT_EQ(Frame->UpdateCount(), 1);

  EXPECT_FALSE(Frame->MessageLineVisible());
  // The message line is visible exactly when its text is non-empty.
  Frame->SetMessageText("Chyba");
  EXPECT_TRUE(Frame->MessageLineVisible());
  EXPECT_EQ(Frame->GetMessageText(), "Chyba");
  Frame->SetMessageText("");
  EXPECT_FALSE(Frame->MessageLineVisible());

  // An empty language and JavaScript or jscript in any case all run; VBScript throws before
  // anything reaches the view.
  for (const char* lang : {"", "JavaScript", "jscript", "JSCRIPT"}) Frame->ExecuteScript("f()", lang);
  EXPECT_EQ(View->Scripts().size(), 4u);
  EXPECT_THROW(Frame->ExecuteScript("MsgBox 1", "VBScript"), Exception);
  EXPECT_EQ(View->Scripts().size(), 4u);
}

TEST_F(HtmlExFrameTest, StringListsGoToTheFieldsOtherSourcesAreRefused) {
  Setup("<input id=a NYFIELD=a value=1><span NYFIELD=b>2</span>");
  TStringList in;
  in.Add("a=x");
  in.Add("b=y");
  // Each name=value pair is written into the NYFIELD element of that name, whether it is an input
  // or a span, and out.Assign(Frame) reads the values back. Any source that is not a string list
  // is refused with the message below.
  Frame->Assign(&in);
  TStringList out;
  out.Assign(Frame);
  EXPECT_EQ(out.GetValue("a"), "x");
  EXPECT_EQ(out.GetValue("b"), "y");
  TComponent other(nullptr);
  try {
    Frame->Assign(&other);
    FAIL() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(ExceptionMessage(E), "Cannot assign a TComponent to a TNyHtmlExFrame");
  }
}

TEST_F(HtmlExFrameTest, TheFactoryChoosesTheViewAndItsWidgetSitsUnderTheMessageLine) {
  QWidget* made = nullptr;
  HeadlessPageView* view = nullptr;
  // The factory is called while the frame is constructed, with the frame's widget as parent. It is
  // reset right away so no later frame uses it; the fixture's own frame was built before it was
  // set.
  DesktopLinks().PageViews = [&](QWidget* Parent) {
    made = new QWidget(Parent);
    auto v = std::make_unique<HeadlessPageView>();
    view = v.get();
    return TNyPageViewParts{std::move(v), made};
  };
  auto* frame = new TNyHtmlExFrame(nullptr);
  DesktopLinks().PageViews = nullptr;
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->parentWidget(), frame->Widget());
  EXPECT_EQ(frame->View(), view);
  frame->SetupDefaultDocument();
  EXPECT_TRUE(frame->IsDocumentReady());
  TObject::Free(frame);
}

// A check's two-line message is shown whole, and its appearing and going
// leave the page where it was: the fields stay under the user's mouse.
TEST_F(HtmlExFrameTest, ATwoLineMessageIsShownWholeAndNeverMovesThePage) {
  QWidget* page = nullptr;
  DesktopLinks().PageViews = [&](QWidget* Parent) {
    page = new QWidget(Parent);
    return TNyPageViewParts{std::make_unique<HeadlessPageView>(), page};
  };
  auto* frame = new TNyHtmlExFrame(nullptr);
  DesktopLinks().PageViews = nullptr;
  ASSERT_NE(page, nullptr);
  QWidget* w = frame->Widget();
  // A 300 by 400 frame. The page widget takes more than 300 pixels of it, and its geometry is the
  // reference both while the message is shown and after it is hidden.
  w->resize(300, 400);
  w->show();
  QApplication::processEvents();
  const QRect before = page->geometry();
  EXPECT_GT(before.height(), 300);

  for (const char* text : {"Hodnota je povinná.\r\nDatum nesmí být v budoucnosti.",
                           "Hodnota musí být číslo mezi jednou a sto a nesmí být prázdná; zadejte ji prosím znovu."}) {
    SCOPED_TRACE(text);
    // One message breaks at CRLF and one is long enough to wrap. Both must fit whole in the line
    // above the page, and neither may shift the page.
    frame->SetMessageText(Utf8ToCp1250(text));
    QApplication::processEvents();
    QLabel* line = frame->MessageLine();
    ASSERT_TRUE(frame->MessageLineVisible());
    EXPECT_EQ(page->geometry(), before);
    // The label's text fits: the height its wrapped text needs (with its
    // bold font) is within the line's height.
    EXPECT_GE(line->contentsRect().height(),
              QFontMetrics(line->font()).boundingRect(line->contentsRect(), Qt::TextWordWrap, line->text()).height());
    EXPECT_LE(line->geometry().bottom(), before.top());
    frame->SetMessageText("");
    QApplication::processEvents();
    EXPECT_FALSE(frame->MessageLineVisible());
    EXPECT_EQ(page->geometry(), before);
  }
  TObject::Free(frame);
}

TEST_F(HtmlExFrameTest, AFrameGoneBeforeItsPostedSelectionAndTimerIsLeftAlone) {
  Setup("<input id=f1 NYFIELD=f1>");
  RecordCallbacks();
  // Posts a selection and relies on the frame's timer. Freeing the frame before either runs must
  // leave both without effect; Frame is nulled so the fixture's destructor does not get the freed
  // pointer.
  Frame->SelectFieldLater("f1");
  TObject::Free(Frame);
  Frame = nullptr;
  Calls.clear();
  Loop.processPending();
  Clock.advance(1000);
  Loop.processPending();
  // Neither the posted selection nor the timer reached the gone frame: no
  // activation was raised (a frame still there raises "Activate f1").
  EXPECT_TRUE(Calls.empty()) << ::testing::PrintToString(Calls);
}

}  // namespace
}  // namespace ny::test

namespace ny::test {
namespace {

TEST_F(HtmlExFrameTest, ARightClickOpensTheFramesMenuAtTheMouseAndNothingWithoutOne) {
  // No menu: the frame shows nothing (and the view never shows its own).
  EXPECT_FALSE(View->UserContextMenu({10, 10}));
  QMenu Menu;
  Menu.addAction("Copy");
  Frame->PopupMenu = &Menu;
  EXPECT_TRUE(View->UserContextMenu({10, 10}));
  EXPECT_TRUE(Menu.isVisible());
  // The menu opens at the click point mapped to screen coordinates.
  const PagePoint Screen = View->ClientToScreen({10, 10});
  EXPECT_EQ(Menu.pos(), QPoint(Screen.X, Screen.Y));
  Menu.hide();
  Frame->PopupMenu = nullptr;
}

}  // namespace
}  // namespace ny::test
