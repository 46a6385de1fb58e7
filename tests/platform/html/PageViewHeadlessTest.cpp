/*
 * Tests a headless page view by acting on it as a user or a program would and recording, through a
 * sink, every event, edit, navigation and readiness notice it reports. Each test builds a page, a
 * recording sink and a view, wires them together, loads body markup, then acts on elements found
 * by their id attributes. The sink's answers decide whether the view carries out what an event
 * leads to, so turning one off shows which steps a refusal cancels. Patches, layout boxes, script
 * and print logs are read back from the view afterwards.
 */
#include "platform/html/PageViewHeadless.h"

#include <gtest/gtest.h>

using namespace ny;

namespace {

// Records what the view reports and answers as told.
struct RecordingSink : IPageSink {
  // Each entry is the event type and the source's id, e.g. "click:c"; a source with no id is named
  // by its tag, the fallback passed to GetAttribute, which is how the body appears as "body".
  std::vector<std::string> events;  // "type:id"
  std::vector<std::string> edits;
  // Must be set before any event arrives, since id dereferences it to turn handles back into
  // nodes.
  HtmlPage* page = nullptr;
  // Answers for keypress, beforeactivate and click; setting one false lets a test check what the
  // view drops when that event is refused.
  bool answerKeyPress = true;
  bool answerBeforeActivate = true;
  bool answerClick = true;
  int ready = 0;
  std::string id(Handle H) {
    HtmlNode* n = page->NodeOf(H);
    // A handle the page no longer resolves is logged as "?".
    return n ? n->GetAttribute("id", n->Tag()) : "?";
  }
  // The event is logged before the answer is chosen, so a refused event still shows in the log;
  // every other type is answered true.
  bool PageEvent(const ny::PageEvent& E) override {
    events.push_back(E.Type + ":" + id(E.Source));
    if (E.Type == "keypress") return answerKeyPress;
    if (E.Type == "beforeactivate") return answerBeforeActivate;
    if (E.Type == "click") return answerClick;
    return true;
  }
  void PageUserEdit(Handle Element) override { edits.push_back(id(Element)); }
  // Allows only about: URLs, so UserNavigate succeeds for "about:blank" and fails for an http URL.
  bool PageNavigate(const std::string& Url, bool) override { return Url.starts_with("about:"); }
  bool PageContextMenu(PagePoint) override { return true; }
  bool PageKey(std::int32_t, std::uint8_t) override { return false; }
  // Counts readiness notices; the readiness test expects exactly one by its end.
  void PageReady() override { ++ready; }
};

struct Fixture {
  HtmlPage page;
  RecordingSink sink;
  HeadlessPageView view;
  // The sink gets the page and the view gets the sink before ShowPage and SetBodyHtml, so every
  // handle the view reports from then on can be named.
  explicit Fixture(const char* body) {
    sink.page = &page;
    view.SetSink(&sink);
    view.ShowPage(&page);
    page.SetBodyHtml(body);
  }
  HtmlNode* byId(std::string_view Id) { return page.ElementById(Id); }
  // Dereferences the lookup unchecked, so the id must exist in the current body.
  Handle h(std::string_view Id) { return byId(Id)->GetHandle(); }
};

}  // namespace

TEST(HeadlessPageView, UserActivationRaisesItsEventsInOrder) {
  Fixture f("<input id=a><input id=b>");
  f.view.UserActivate(f.h("a"));
  f.view.UserActivate(f.h("b"));
  // The body starts out active, so the first activation deactivates it; each switch runs
  // beforeactivate of the new element, then beforedeactivate and deactivate of the old, then
  // activate.
  EXPECT_EQ(f.sink.events, (std::vector<std::string>{"beforeactivate:a", "beforedeactivate:body", "deactivate:body",
                                                      "activate:a", "beforeactivate:b", "beforedeactivate:a",
                                                      "deactivate:a", "activate:b"}));
  f.sink.events.clear();
  f.sink.answerBeforeActivate = false;
  // With beforeactivate refused the family stops after its first event and b stays active.
  f.view.UserActivate(f.h("a"));
  EXPECT_EQ(f.sink.events, std::vector<std::string>{"beforeactivate:a"});
  EXPECT_EQ(f.view.ActiveElement(), f.h("b"));
}

TEST(HeadlessPageView, TypedCharactersGoToTheFocusedFieldUnlessRefused) {
  Fixture f("<input id=t value=ab><span id=s contenteditable=true>x</span><span id=r>ro</span>"
            "<textarea id=ta>1</textarea>");
  f.view.FocusElement(f.h("t"));
  f.view.UserTypeText("cd");
  EXPECT_EQ(f.byId("t")->GetValue(), "abcd");
  // One edit notice per character: "cd" gives two.
  EXPECT_EQ(f.sink.edits, (std::vector<std::string>{"t", "t"}));
  f.sink.answerKeyPress = false;
  f.view.UserType('z');
  EXPECT_EQ(f.byId("t")->GetValue(), "abcd");
  f.sink.answerKeyPress = true;

  // A whole selection is replaced, as after the field's Select All.
  f.view.FocusElement(f.h("s"));
  // Selecting all in the editable span takes its whole text "x", which the typed "new" then
  // replaces.
  f.view.SelectAll();
  EXPECT_EQ(f.view.SelectedText(), "x");
  f.view.UserTypeText("new");
  EXPECT_EQ(f.byId("s")->GetInnerText(), "new");

  f.view.FocusElement(f.h("r"));
  f.view.UserType('q');
  // Span r is not contenteditable, so typing leaves "ro" as it was.
  EXPECT_EQ(f.byId("r")->GetInnerText(), "ro");

  f.view.FocusElement(f.h("ta"));
  f.view.UserTypeText("2\r");
  // The textarea keeps a typed carriage return, giving "12\r".
  EXPECT_EQ(f.byId("ta")->GetValue(), "12\r");
}

TEST(HeadlessPageView, ClicksRaiseMouseEventsAndToggleCheckBoxes) {
  Fixture f("<input id=c type=checkbox>");
  f.view.UserClick(f.h("c"));
  // mousedown comes before the activation family, then mouseup and click, and change follows
  // because the box toggled.
  EXPECT_EQ(f.sink.events, (std::vector<std::string>{"mousedown:c", "beforeactivate:c", "beforedeactivate:body",
                                                      "deactivate:body", "activate:c", "mouseup:c", "click:c",
                                                      "change:c"}));
  EXPECT_TRUE(f.byId("c")->GetChecked());
  f.sink.answerClick = false;
  f.view.UserClick(f.h("c"));
  // A refused click leaves the box checked instead of toggling it back.
  EXPECT_TRUE(f.byId("c")->GetChecked());
}

TEST(HeadlessPageView, PatchesArriveInOrderAndLayoutFollowsThem) {
  Fixture f("<div id=a>a</div><div id=b class=nyhidden>b</div><div id=c>c</div>");
  // With b hidden, c sits right under a at 20; once b is shown c moves to 40, so y=25 falls inside
  // b's box from 20 to 40.
  EXPECT_EQ(f.view.ElementBox(f.h("c")).Top, 20);
  std::size_t before = f.view.Patches().size();
  f.byId("b")->SetClassName("nyvisible");
  // One class change produces exactly one patch, aimed at b.
  EXPECT_EQ(f.view.Patches().size(), before + 1);
  EXPECT_EQ(f.view.Patches().back().Target, f.h("b"));
  EXPECT_EQ(f.view.ElementBox(f.h("c")).Top, 40);
  EXPECT_EQ(f.view.ElementAtPoint({100, 25}), f.h("b"));
  EXPECT_EQ(f.view.ElementAtPoint({100, 900}), kNilHandle);  // outside the view
}

// A view that lives long keeps only the newest changes: filling a form's
// fields again and again does not grow it without end.
TEST(HeadlessPageView, KeepsTheNewestPatchesOnly) {
  Fixture f("<input id=i>");
  HtmlNode* input = f.byId("i");
  // Three times the cap runs well past trimming; the list never exceeds KeptPatches, keeps at
  // least half of it, ends with the newest value, and its serials run without gaps.
  const std::size_t rounds = 3 * HeadlessPageView::KeptPatches;
  for (std::size_t k = 1; k <= rounds; ++k) {
    input->SetValue("v" + std::to_string(k));
    ASSERT_LE(f.view.Patches().size(), HeadlessPageView::KeptPatches);
  }
  const auto& kept = f.view.Patches();
  ASSERT_GE(kept.size(), HeadlessPageView::KeptPatches / 2);
  EXPECT_EQ(kept.back().Value, "v" + std::to_string(rounds));
  // In order, with nothing missing among those kept.
  for (std::size_t k = 1; k < kept.size(); ++k) EXPECT_EQ(kept[k].Serial, kept[k - 1].Serial + 1);
}

TEST(HeadlessPageView, ReadinessNavigationAndTheRest) {
  Fixture f("<p id=p>text</p>");
  // Readiness follows the page's state, where "loading" is not ready and "interactive" is, and
  // SetReady on the view.
  EXPECT_TRUE(f.view.IsReady());
  f.page.SetReadyState("loading");
  EXPECT_FALSE(f.view.IsReady());
  f.page.SetReadyState("interactive");
  EXPECT_TRUE(f.view.IsReady());
  f.view.SetReady(false);
  EXPECT_FALSE(f.view.IsReady());
  f.view.SetReady(true);
  EXPECT_EQ(f.sink.ready, 1);
  EXPECT_TRUE(f.view.UserNavigate("about:blank"));
  EXPECT_FALSE(f.view.UserNavigate("http://example.invalid/"));
  f.view.RunScript("x()", "JScript");
  f.view.Print(PagePrint::Preview);
  // Scripts are logged as language, colon, code.
  EXPECT_EQ(f.view.Scripts(), std::vector<std::string>{"JScript:x()"});
  EXPECT_EQ(f.view.Prints().size(), 1u);
  // A stale handle is just nothing.
  Handle p = f.h("p");
  // Replacing the body leaves p's handle stale: its box is empty and focusing it leaves the body
  // active.
  f.page.SetBodyHtml("<i>x</i>");
  EXPECT_EQ(f.view.ElementBox(p), PageRect{});
  f.view.FocusElement(p);
  EXPECT_EQ(f.view.ActiveElement(), f.page.Body()->GetHandle());
}

TEST(HeadlessPageView, ProgramFocusRaisesTheActivationFamilyLikeTheUser) {
  Fixture f("<input id=a><input id=b>");
  f.view.FocusElement(f.h("a"));
  // Focusing the element that is already active raises nothing.
  f.view.FocusElement(f.h("a"));  // already active: nothing
  EXPECT_EQ(f.sink.events, (std::vector<std::string>{"beforeactivate:a", "beforedeactivate:body", "deactivate:body",
                                                      "activate:a"}));
  f.sink.events.clear();
  f.sink.answerBeforeActivate = false;
  f.view.FocusElement(f.h("b"));
  EXPECT_EQ(f.sink.events, std::vector<std::string>{"beforeactivate:b"});
  EXPECT_EQ(f.view.ActiveElement(), f.h("a"));
}

TEST(HeadlessPageView, ClickedLinksAreFollowedUnlessTheClickIsCancelled) {
  // Refuses every navigation and records each URL, marked " click" when a click caused it.
  struct LinkSink : RecordingSink {
    std::vector<std::string> urls;
    bool PageNavigate(const std::string& Url, bool UserClick) override {
      urls.push_back(Url + (UserClick ? " click" : ""));
      return false;
    }
  };
  HtmlPage page;
  LinkSink sink;
  sink.page = &page;
  HeadlessPageView view;
  view.SetSink(&sink);
  view.ShowPage(&page);
  // With the base href, "y.html" resolves under the base's directory and "/z.html" under its host
  // root, "#top" is passed as written, an anchor without href reports nothing, and a click on the
  // b inside an anchor follows that anchor.
  page.LoadHtml("<html><head><base href=\"http://127.0.0.1:10999/help/\"></head><body>"
                "<a id=abs href=\"https://example.org/\"><b id=in>x</b></a><a id=rel href=\"y.html\">y</a>"
                "<a id=root href=\"/z.html\">z</a><a id=frag href=\"#top\">t</a><a id=none>n</a></body></html>");
  for (const char* id : {"in", "rel", "root", "frag", "none"}) view.UserClick(page.ElementById(id)->GetHandle());
  sink.answerClick = false;
  // With the click refused, the absolute link is not reported at all.
  view.UserClick(page.ElementById("abs")->GetHandle());
  EXPECT_EQ(sink.urls, (std::vector<std::string>{"https://example.org/ click", "http://127.0.0.1:10999/help/y.html click",
                                                 "http://127.0.0.1:10999/z.html click", "#top click"}));
}

TEST(HeadlessPageView, AKeyPressCarriesTheCharactersUnicodeCodePoint) {
  struct KeySink : RecordingSink {
    std::vector<std::int32_t> codes;
    bool PageEvent(const ny::PageEvent& E) override {
      if (E.Type == "keypress") codes.push_back(E.KeyCode);
      return true;
    }
  };
  HtmlPage page;
  KeySink sink;
  sink.page = &page;
  HeadlessPageView view;
  view.SetSink(&sink);
  view.ShowPage(&page);
  page.SetBodyHtml("<input id=t>");
  view.FocusElement(page.ElementById("t")->GetHandle());
  view.UserTypeText("a\xE8");  // "a", then "č" in Windows-1250
  // KeyCode carries the code point, 0x10D, not the typed byte 0xE8.
  EXPECT_EQ(sink.codes, (std::vector<std::int32_t>{'a', 0x10D}));
}
