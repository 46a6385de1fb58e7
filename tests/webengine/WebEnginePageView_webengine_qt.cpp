// The browser view in the real browser: keys and their answers, check boxes
// and links, scripts and the content security policy, edits reaching the
// model. The pages are served by the local server from a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>

#include "documents/nyInternalWs.h"
#include "platform/html/HtmlPage.h"
#include "platform/html/PageFields.h"
#include "platform/html/webengine/WebEnginePageView.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtLoop.h"

// The engine's own faults under the sanitizers: a mismatched delete inside
// libQt6WebEngineCore and the allocations it keeps until the process ends.
// The program's own code is checked as everywhere else.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore\nleak:libQt6WebChannel\nleak:libQt6Quick\nleak:libQt6Qml\nleak:libfontconfig\n";
}

namespace ny {
namespace {

// Chromium's sandbox cannot run as root (CI); users always keep it.
const bool kEngineEnv = [] {
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  return true;
}();

// Records what the view reports; refuses what the test says.
class RecordingSink : public IPageSink {
 public:
  std::function<bool(const ny::PageEvent&)> Answer;
  std::vector<std::string> Events;
  std::vector<std::string> Navigations;
  std::vector<Handle> Edits;
  int Ready = 0;
  bool PageEvent(const ny::PageEvent& E) override {
    Events.push_back(E.Type);
    return Answer ? Answer(E) : true;
  }
  void PageUserEdit(Handle H) override { Edits.push_back(H); }
  bool PageNavigate(const std::string& Url, bool UserClick) override {
    Navigations.push_back(Url + (UserClick ? " (click)" : ""));
    return false;
  }
  bool PageContextMenu(PagePoint) override { return false; }
  bool PageKey(std::int32_t, std::uint8_t) override { return false; }
  void PageReady() override { ++Ready; }
};

void Spin(int Ms) {
  QEventLoop L;
  QTimer::singleShot(Ms, &L, &QEventLoop::quit);
  L.exec();
}

class BrowserView : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() / ("nywe-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir / "xsls");
    Write("xsls/default.css", "body { background: rgb(0, 128, 0); }");
    Write("x.js", "document.body.setAttribute('data-ran', 'x.js');");
    const int Port = StartInternalWs(47400, 47600);
    ASSERT_GT(Port, 0);
    auto V = std::make_shared<TWsFileVolume>();
    V->Alias = "/";
    V->Path = "file:" + Dir.string() + "/";
    V->VolumeType = "file";
    InternalWs()->AddVolume(V);
    Window = std::make_unique<QWidget>();
    Window->resize(640, 480);
    View = std::make_unique<WebEnginePageView>(Window.get());
    View->Widget()->resize(640, 480);
    View->SetScriptOrigin(nyInternalWs());
    View->SetSink(&Sink);
    Window->show();
  }
  void TearDown() override {
    View.reset();
    Window.reset();
    StopInternalWs();
    std::filesystem::remove_all(Dir);
  }
  void Write(const std::string& Name, const std::string& Text) { std::ofstream(Dir / Name) << Text; }
  void Show(const std::string& Html) {
    Page.LoadHtml(Html);
    View->ShowPage(&Page);
    ASSERT_TRUE(View->WaitReady(30000));
    Window->activateWindow();
    QApplication::setActiveWindow(Window.get());
    (void)QTest::qWaitForWindowActive(Window.get(), 2000);
    View->TakeFocus();
    Input()->setFocus();
    // The engine takes input once its first frame is shown.
    Spin(500);
  }
  Handle Id(const char* Id) { return Page.ElementById(Id)->GetHandle(); }
  // The centre of an element in the view's coordinates.
  QPoint Centre(const char* Element) {
    const PageRect R = View->ElementBox(Id(Element));
    return QPoint((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2);
  }
  // A user's click: the mouse moves there first, as a real one does.
  void Click(const char* Element) {
    const QPoint P = Centre(Element);
    QTest::mouseMove(Input(), P);
    Spin(30);
    QTest::mouseClick(Input(), Qt::LeftButton, {}, P);
    Spin(30);
  }
  QWidget* Input() { return View->Widget()->focusProxy() ? View->Widget()->focusProxy() : View->Widget(); }

  std::filesystem::path Dir;
  HtmlPage Page;
  RecordingSink Sink;
  std::unique_ptr<QWidget> Window;
  std::unique_ptr<WebEnginePageView> View;
};

TEST_F(BrowserView, RefusedKeysAreNeverTypedAndAllowedOnesArriveInOrder) {
  Sink.Answer = [](const PageEvent& E) { return !(E.Type == "keypress" && E.KeyCode >= '0' && E.KeyCode <= '9'); };
  Show("<html><body><input id=f><input id=g></body></html>");
  Click("f");
  View->Settle();
  QTest::keyClicks(Input(), "a1b2");
  Spin(500);
  View->Settle();
  View->Settle();
  EXPECT_EQ(View->Evaluate("document.getElementById('f').value"), "ab");
  EXPECT_EQ(Page.ElementById("f")->GetValue(), "ab");

  // Twenty keys at once, one of them a Czech letter.
  Click("g");
  View->Settle();
  const QString Twenty = QString::fromUtf8("abcdefghij\xc4\x8d" "lmnopqrst");
  for (const QChar C : Twenty)
    QTest::sendKeyEvent(QTest::Click, Input(), static_cast<Qt::Key>(C.toUpper().unicode()), QString(C), Qt::NoModifier);
  Spin(300);
  View->Settle();
  View->Settle();
  EXPECT_EQ(View->Evaluate("document.getElementById('g').value"), Twenty.toStdString());
  EXPECT_EQ(Page.ElementById("g")->GetValue(), Utf8ToCp1250(Twenty.toStdString()));
  // The private id is the browser's only: the model never holds it.
  EXPECT_EQ(Page.GetBodyHtml().find("data-nyh"), std::string::npos);
}

TEST_F(BrowserView, RefusedCheckBoxStaysUncheckedAndRefusedLinkIsNotFollowed) {
  bool Refuse = true;
  Sink.Answer = [&Refuse](const PageEvent& E) { return !(Refuse && E.Type == "click"); };
  Show("<html><body><p><input type=checkbox id=c></p><p><a id=a href=\"http://example.org/\">away</a></p></body></html>");
  Click("c");
  View->Settle();
  View->Settle();
  EXPECT_EQ(View->Evaluate("String(document.getElementById('c').checked)"), "false");
  EXPECT_FALSE(Page.ElementById("c")->GetChecked());
  Click("a");
  View->Settle();
  EXPECT_TRUE(Sink.Navigations.empty());
  EXPECT_EQ(View->Evaluate("location.href"), nyInternalWs() + "/");

  // Allowed: the box keeps its tick (in the model too); the link goes to the
  // sink as a click, never to the browser.
  Refuse = false;
  Click("c");
  View->Settle();
  View->Settle();
  EXPECT_EQ(View->Evaluate("String(document.getElementById('c').checked)"), "true");
  EXPECT_TRUE(Page.ElementById("c")->GetChecked());
  Click("a");
  View->Settle();
  ASSERT_EQ(Sink.Navigations.size(), 1u);
  EXPECT_EQ(Sink.Navigations[0], "http://example.org/ (click)");
  EXPECT_EQ(View->Evaluate("location.href"), nyInternalWs() + "/");
}

TEST_F(BrowserView, OnlyTheServersScriptsRunAndScriptChangesReachTheModel) {
  Show("<html><head><script>document.title='inline';</script>"
       "<script src=\"http://127.0.0.1:1/y.js\"></script>"
       "<script src=\"/x.js\"></script></head>"
       "<body><p id=p onclick=\"document.title='onclick'\">text</p><div id=d></div></body></html>");
  // The server's script ran (and its change reached the model); the rest did not.
  QElapsedTimer T;
  T.start();
  while (Page.Body()->GetAttribute("data-ran").empty() && T.elapsed() < 10000) {
    View->Settle();
    Spin(20);
  }
  EXPECT_EQ(View->Evaluate("document.body.getAttribute('data-ran')"), "x.js");
  EXPECT_EQ(Page.Body()->GetAttribute("data-ran"), "x.js");
  EXPECT_NE(View->Evaluate("document.title"), "inline");
  Click("p");
  View->Settle();
  EXPECT_NE(View->Evaluate("document.title"), "onclick");

  // A script arriving by a patch never runs.
  Page.ElementById("d")->SetInnerHtml("<script>document.title='patched';</script><b>bold</b>");
  View->Settle();
  EXPECT_NE(View->Evaluate("document.title"), "patched");
  EXPECT_EQ(View->Evaluate("document.querySelector('#d b').textContent"), "bold");

  // The program's script runs in the page; what it changed is in the model
  // when it returns.
  View->RunScript("document.getElementById('d').innerText = 'set by script';", "JavaScript");
  EXPECT_EQ(Page.ElementById("d")->GetInnerText(), "set by script");
  EXPECT_EQ(Page.GetBodyHtml().find("data-nyh"), std::string::npos);
}

TEST_F(BrowserView, ThePackageStyleSheetAndGeometryFollowThePatches) {
  Show("<html><head><link rel=stylesheet href=\"/xsls/default.css\"></head>"
       "<body><div id=a style=\"height:40px\">a</div><div id=b>b</div></body></html>");
  QElapsedTimer T;
  T.start();
  while (View->Evaluate("getComputedStyle(document.body).backgroundColor") != "rgb(0, 128, 0)" &&
         T.elapsed() < 10000)
    Spin(20);
  EXPECT_EQ(View->Evaluate("getComputedStyle(document.body).backgroundColor"), "rgb(0, 128, 0)");
  const PageRect Before = View->ElementBox(Id("b"));
  Page.ElementById("a")->SetAttribute("style", "height:100px");
  const PageRect After = View->ElementBox(Id("b"));
  EXPECT_EQ(After.Top - Before.Top, 60);
  EXPECT_EQ(View->ElementAtPoint({After.Left + 2, After.Top + 2}), Id("b"));
}

// The browser's innerText and the model's value of a non-control field
// after an edit in the browser, row by row. The model writes line breaks as
// CR LF (the program's text); the browser's LF is compared as CR LF.
TEST_F(BrowserView, AnEditedFieldsValueIsTheBrowsersInnerText) {
  struct Row {
    const char* Name;
    std::function<void()> Edit;
    const char* Browser;  // the browser's innerText (UTF-8)
  };
  Show("<html><body><div id=d contenteditable=true></div></body></html>");
  auto Reset = [&] {
    View->RunScript("var d = document.getElementById('d'); d.innerHTML = ''; d.focus();", "");
    View->Settle();
  };
  auto Keys = [&](const char* Utf8) {
    // Each key with its text, so letters beyond ASCII arrive as typed.
    for (QChar C : QString::fromUtf8(Utf8)) {
      QKeyEvent Press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(C));
      QKeyEvent Release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(C));
      QCoreApplication::sendEvent(Input(), &Press);
      QCoreApplication::sendEvent(Input(), &Release);
    }
    Spin(300);
    View->Settle();
    View->Settle();
  };
  const Row Rows[] = {
      {"plain", [&] { Keys("abc def"); }, "abc def"},
      {"Shift+Enter",
       [&] {
         Keys("ab");
         QTest::keyClick(Input(), Qt::Key_Return, Qt::ShiftModifier);
         Spin(200);
         Keys("cd");
       },
       "ab\ncd"},
      {"non-breaking space", [&] { View->RunScript("document.execCommand('insertHTML', false, 'a&nbsp;b')", ""); },
       "a\u00a0b"},
      {"pasted paragraphs",
       [&] { View->RunScript("document.execCommand('insertHTML', false, '<p>one</p><p>two</p>')", ""); },
       "one\n\ntwo"},
      {"Czech", [&] { Keys("Příliš žluťoučký kůň"); }, "Příliš žluťoučký kůň"},
      {"list and line",
       [&] { View->RunScript("document.execCommand('insertHTML', false, '<div>x</div><div>y <b>z</b></div>')", ""); },
       "x\ny z"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    Reset();
    Click("d");
    R.Edit();
    View->Settle();
    const std::string Text = View->Evaluate("document.getElementById('d').innerText");
    EXPECT_EQ(Text, R.Browser);
    std::string Browser = Utf8ToCp1250(Text);
    std::string Crlf;
    for (char C : Browser) {
      if (C == '\n') Crlf += '\r';
      Crlf += C;
    }
    EXPECT_FALSE(Crlf.empty());
    EXPECT_EQ(PageFields::GetElementValue(Page.ElementById("d")), Crlf)
        << "model: " << Page.ElementById("d")->GetInnerHtml();
  }
}

// The page model builds the same tree as the browser for markup that the
// parser mends.
TEST_F(BrowserView, TheModelBuildsTheBrowsersTreeForMendedMarkup) {
  const char* const Fixtures[] = {
      "<table id=r><tr><td>a<td>b</table>",
      "<div id=r><p>one<p>two<div>three</div></p></div>",
      "<div id=r><select name=s><option>a<option selected>b</select></div>",
      "<div id=r><ul><li>a<li>b</ul><b>bold<i>both</b>italic</i></div>",
  };
  // Tag names of the subtree in document order, with nesting.
  const char* Walk =
      "(function w(e){var s=e.tagName.toLowerCase();if(e.children.length){s+='(';"
      "for(var i=0;i<e.children.length;i++)s+=(i?',':'')+w(e.children[i]);s+=')';}return s;})"
      "(document.getElementById('r'))";
  for (const char* F : Fixtures) {
    SCOPED_TRACE(F);
    Show(std::string("<html><body>") + F + "</body></html>");
    std::function<std::string(HtmlNode*)> Model = [&](HtmlNode* E) {
      std::string S = E->Tag();
      std::vector<HtmlNode*> Kids;
      for (HtmlNode* C : E->Children())
        if (C->IsElement()) Kids.push_back(C);
      if (!Kids.empty()) {
        S += '(';
        for (std::size_t i = 0; i < Kids.size(); ++i) S += (i ? "," : "") + Model(Kids[i]);
        S += ')';
      }
      return S;
    };
    ASSERT_NE(Page.ElementById("r"), nullptr);
    EXPECT_EQ(Model(Page.ElementById("r")), View->Evaluate(Walk));
  }
}

// A new body whose fields are filled before the browser got it (as a form
// renders: the body written, then every field set) shows in the browser
// what the model holds: the tree, the attributes, the text and every
// control's value and check state; so does a change made after it arrived.
TEST_F(BrowserView, ABodyFilledBeforeItArrivedShowsWhatTheModelHolds) {
  struct Case {
    const char* Name;
    const char* Body;
    std::vector<std::pair<const char*, const char*>> Fill;  // element id -> value, before the body arrives
  };
  const Case Cases[] = {
      {"fields", "<p><b>1</b><input id=f1 NYFIELD=f1 value=old><input id=f2 NYFIELD=f2></p><span id=s1 NYFIELD=s1>x</span>",
       {{"f1", "new"}, {"f2", "two"}, {"s1", "text\r\nline"}, {"f1", "newer"}}},
      {"value lists", "<select id=l NYFIELD=l><option>a<option value=b2 selected>b<option>c</select>"
                      "<select id=m><option>x<option>y</select>",
       {{"l", "c"}}},
      {"memos", "<textarea id=t NYFIELD=t>first</textarea><textarea id=u>kept</textarea>", {{"t", "line one, line two"}}},
      {"check boxes", "<input type=checkbox id=c1 NYFIELD=c1><input type=checkbox id=c2 checked>"
                      "<input type=checkbox id=c3 checked NYFIELD=c3><input type=radio id=r1 name=r checked>",
       {{"c1", "ano"}, {"c3", "ne"}}},
      {"nested markup", "<div id=d><table><tr><td><span id=n1 NYFIELD=n1>a</span><td><div><input id=n2 NYFIELD=n2>"
                        "</div></table><ul><li>one<li><b>two<i>three</b>four</i></ul></div>",
       {{"n1", "deep"}, {"n2", "deeper"}}},
      {"entities", "<p title=\"a&amp;b &lt;c&gt;\">&amp; &lt;tag&gt; &quot;q&quot; &nbsp;x&#382;</p>"
                   "<input id=e NYFIELD=e value=\"&lt;v&gt;\">",
       {{"e", "a<b>&c"}}},
      {"malformed", "<p>one<p>two<div>three</p><input id=x NYFIELD=x value=1><b><i>x</b></i><table><td>cell</table>",
       {{"x", "2"}}},
  };
  // Every node below the body in order: tags with their attributes (but the
  // view's own), text, and each control's value and check state.
  const char* Walk =
      "(function w(n){if(n.nodeType===3)return '\"'+n.data+'\"';if(n.nodeType!==1)return '';"
      "var s=n.tagName.toLowerCase(),a=[];for(var i=0;i<n.attributes.length;i++)"
      "if(n.attributes[i].name!=='data-nyh')a.push(n.attributes[i].name+'='+n.attributes[i].value);"
      "a.sort();s+='['+a.join(' ')+']';"
      "if(/^(INPUT|SELECT|TEXTAREA)$/.test(n.tagName))s+=(n.type==='checkbox'||n.type==='radio')?'{'+n.checked+'}':'{'+n.value+'}';"
      "var k=[];n.childNodes.forEach(function(c){k.push(w(c));});return s+'('+k.join(',')+')';})(document.body)";
  std::function<std::string(HtmlNode*)> Model = [&](HtmlNode* N) -> std::string {
    if (N->Kind() == HtmlNodeKind::Text) return "\"" + N->Data() + "\"";
    if (!N->IsElement()) return "";
    std::vector<std::string> A;
    for (const HtmlAttr& X : N->Attributes()) A.push_back(X.Name + "=" + X.Value);
    std::sort(A.begin(), A.end());
    std::string S = N->Tag() + "[";
    for (std::size_t i = 0; i < A.size(); ++i) S += (i ? " " : "") + A[i];
    S += "]";
    const std::string Type = N->GetAttribute("type");
    if (N->Tag() == "input" && (Type == "checkbox" || Type == "radio"))
      S += std::string("{") + (N->GetChecked() ? "true" : "false") + "}";
    else if (N->Tag() == "input" || N->Tag() == "select" || N->Tag() == "textarea")
      S += "{" + Cp1250ToUtf8(N->GetValue()) + "}";
    S += "(";
    for (std::size_t i = 0; i < N->Children().size(); ++i) S += (i ? "," : "") + Model(N->Children()[i]);
    return S + ")";
  };
  Show("<html><body><p id=old>old</p></body></html>");
  PageFields Fields(Page, View.get());
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Fields.SetBodyHtml(C.Body);
    for (const auto& [Id, Value] : C.Fill) {
      HtmlNode* E = Page.ElementById(Id);
      ASSERT_NE(E, nullptr) << Id;
      PageFields::SetElementValue(E, Value);
    }
    View->Settle();
    EXPECT_EQ(View->Evaluate(Walk), Model(Page.Body()));
    // A change after the body arrived goes on its own.
    HtmlNode* First = Page.ElementById(C.Fill.front().first);
    PageFields::SetElementValue(First, "later");
    First->SetAttribute("title", "t");
    View->Settle();
    EXPECT_EQ(View->Evaluate(Walk), Model(Page.Body()));
  }
}

// A page script that sets a control's value property (no attribute, no
// input event) reaches the model before the next page event and before
// ExecuteScript returns.
TEST_F(BrowserView, AValueSetByAPageScriptReachesTheModel) {
  Write("v.js",
        "document.getElementById('b').addEventListener('click', function () {"
        " document.getElementById('f').value = 'from page'; document.getElementById('c').checked = true; });");
  Show("<html><head><script src=\"/v.js\"></script></head>"
       "<body><input id=f value=start><input type=checkbox id=c><button id=b>go</button></body></html>");
  QElapsedTimer T;
  T.start();
  while (View->Evaluate("String(!!document.getElementById('b'))") != "true" && T.elapsed() < 5000) Spin(20);
  Spin(300);
  std::string AtMouseUp;
  Sink.Answer = [&](const PageEvent& E) {
    if (E.Type == "mouseup" || E.Type == "click") AtMouseUp += E.Type + "=" + Page.ElementById("f")->GetValue() + ";";
    return true;
  };
  Click("b");
  View->Settle();
  Sink.Answer = nullptr;
  // The script ran on the click: the model has the value before the next
  // event after it (the click's own report carries it when the script ran
  // first), and in any case after the reports settle.
  EXPECT_EQ(Page.ElementById("f")->GetValue(), "from page");
  EXPECT_TRUE(Page.ElementById("c")->GetChecked());
  EXPECT_NE(AtMouseUp.find("mouseup=start;"), std::string::npos) << AtMouseUp;

  View->RunScript("document.getElementById('f').value = 'by ExecuteScript';", "");
  EXPECT_EQ(Page.ElementById("f")->GetValue(), "by ExecuteScript");
  // The model's own change goes to the browser and is not reported back.
  Page.ElementById("f")->SetValue("from model");
  View->Settle();
  EXPECT_EQ(View->Evaluate("document.getElementById('f').value"), "from model");
  View->RunScript("void 0;", "");
  EXPECT_EQ(Page.ElementById("f")->GetValue(), "from model");
}

// The model's changes reach the right element after its surroundings were
// rebuilt: by the model, by the page's own script (the browser's elements
// get fresh handles) and by the page swapping an element for its copy.
TEST_F(BrowserView, ModelChangesFindTheirElementAfterTheTreeWasRebuilt) {
  Show("<html><body><div id=d><input id=a value=1></div><div id=e><input id=b value=2></div></body></html>");
  auto Value = [&](const char* Id) {
    return View->Evaluate(std::string("document.getElementById('") + Id + "').value");
  };
  Page.ElementById("a")->SetValue("x");
  View->Settle();
  EXPECT_EQ(Value("a"), "x");

  Page.ElementById("d")->SetInnerHtml("<input id=a2 value=3><input id=a3 value=4>");
  View->Settle();
  Page.ElementById("a3")->SetValue("y");
  View->Settle();
  EXPECT_EQ(Value("a3"), "y");
  EXPECT_EQ(Value("a2"), "3");

  View->RunScript("document.getElementById('e').innerHTML = '<span><input id=b2 value=5></span>';", "");
  View->Settle();
  ASSERT_NE(Page.ElementById("b2"), nullptr);
  Page.ElementById("b2")->SetValue("z");
  View->Settle();
  EXPECT_EQ(Value("b2"), "z");

  View->RunScript("var o = document.getElementById('b2'); o.replaceWith(o.cloneNode(true));", "");
  View->Settle();
  Page.ElementById("b2")->SetValue("w");
  View->Settle();
  EXPECT_EQ(Value("b2"), "w");
  EXPECT_EQ(Page.ElementById("b2")->GetValue(), "w");
}

// Docking the view elsewhere (a new parent window) keeps its page: no
// reload, the user's edits and the page's own state stay.
TEST_F(BrowserView, DockingElsewhereKeepsThePageLoaded) {
  Show("<html><body><input id=f></body></html>");
  View->RunScript("window.nyMark = 'kept'; document.getElementById('f').value = 'typed';", "");
  const int ReadyBefore = Sink.Ready;
  QWidget Other;
  Other.resize(500, 400);
  View->Widget()->setParent(&Other);
  View->Widget()->show();
  Other.show();
  Spin(500);
  EXPECT_TRUE(View->IsReady());
  EXPECT_EQ(Sink.Ready, ReadyBefore);
  EXPECT_EQ(View->Evaluate("window.nyMark"), "kept");
  EXPECT_EQ(View->Evaluate("document.getElementById('f').value"), "typed");
  EXPECT_EQ(Page.ElementById("f")->GetValue(), "typed");
  // And back again before the window goes.
  View->Widget()->setParent(Window.get());
  View->Widget()->show();
  Spin(200);
  EXPECT_EQ(View->Evaluate("window.nyMark"), "kept");
}

// The program is told to end (its loop quit from a Qt event, as the ending
// signals' notifier does) while a read waits for the page: the read ends
// unanswered and the program goes on to its end. Qt runs no loop after the
// quit until its outermost one has returned, so a read that waited on would
// spin without end.
TEST_F(BrowserView, AReadEndsUnansweredWhenTheProgramIsToldToEndDuringItsWait) {
  Show("<html><body><p id=p>x</p></body></html>");
  {
    QtLoop Loop;
    QTimer::singleShot(0, [&Loop] { Loop.quit(143); });
    // The page answers only after 300 ms of its own work: the quit comes
    // inside the wait.
    EXPECT_EQ(View->Evaluate("(function () { var t = Date.now(); while (Date.now() - t < 300) {} return 'late'; })()"),
              "");
    EXPECT_TRUE(Loop.quitRequested());
  }
  // With the loop gone, Qt runs loops again and the page answers.
  EXPECT_EQ(View->Evaluate("document.getElementById('p').textContent"), "x");
}

}  // namespace
}  // namespace ny
