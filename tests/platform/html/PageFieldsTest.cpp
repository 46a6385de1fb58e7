/*
 * Tests PageFields, which works on an HtmlPage through a HeadlessPageView. It finds form fields by
 * their NYFIELD or NYREF attributes, reads and writes their values, switches field-editing mode,
 * moves and selects between fields, toggles handle and select markers, and scrolls using the
 * view's layout. The fixture shows the page in the view before setting the body, so the view's
 * patch list covers every change. Callbacks such as OnRunAction, DoFieldSelect and CursorPos are
 * set by each test.
 */
#include "platform/html/PageFields.h"

#include <gtest/gtest.h>

#include "platform/html/PageViewHeadless.h"
#include "platform/core/StringLists.h"

using namespace ny;

namespace {

// A page with its view and field operations.
struct Fixture {
  HtmlPage page;
  HeadlessPageView view;
  // Members initialize in declaration order, so page and view exist before fields takes a
  // reference to the page and a pointer to the view.
  PageFields fields{page, &view};
  explicit Fixture(const std::string& body) {
    view.ShowPage(&page);
    page.SetBodyHtml(body);
  }
  HtmlNode* byId(std::string_view Id) { return page.ElementById(Id); }
  int indexOf(std::string_view Id) { return page.IndexOf(byId(Id)); }
};

}  // namespace

// The list is split on ";" and the tag must equal one entry as a whole name, in any case. "T"
// matches neither TD nor TR, and an empty tag matches nothing.
TEST(PageFields, TagInListTakesWholeNames) {
  struct {
    const char* tag;
    const char* list;
    bool in;
  } cases[] = {
      {"td", "SPAN;DIV;A;TR;TD;INPUT;SELECT;BUTTON;TEXTAREA", true},
      {"T", "SPAN;DIV;A;TR;TD;INPUT;SELECT;BUTTON;TEXTAREA", false},
      {"SPAN", "SPAN;DIV", true},
      {"textarea", "INPUT;SELECT;BUTTON;TEXTAREA", true},
      {"complete", "complete;interactive", true},
      {"inter", "complete;interactive", false},
      {"", "A;B", false},
  };
  for (auto& c : cases) EXPECT_EQ(TagInList(c.tag, c.list), c.in) << c.tag << " in " << c.list;
}

// The nearest NYSTOP, on the element or an ancestor, decides. 1 and ano make it editable, 0, no
// and ne do not, and an unlisted value (maybe) counts as editable. Spans need FormFields on and a
// NYFIELD, an input stays editable with FormFields off, and a p with NYFIELD is not a field tag.
TEST(PageFields, EditabilityTheNearestNystopDecides) {
  Fixture f(
      "<span id=s1 NYFIELD=a NYSTOP=1>x</span>"
      "<span id=s2 NYFIELD=a NYSTOP=0>x</span>"
      "<div NYSTOP=no><span id=s3 NYFIELD=a>x</span><span id=s4 NYFIELD=a NYSTOP=ano>x</span></div>"
      "<div NYSTOP=1><span id=s5 NYFIELD=a NYSTOP=ne>x</span><span id=s6 NYFIELD=a NYSTOP=maybe>x</span></div>"
      "<input id=i1><span id=s7>no field</span><p id=p1 NYFIELD=a>not a field tag</p>");
  struct {
    const char* id;
    bool editing, editable;
  } cases[] = {
      {"s1", true, true},  {"s2", true, false}, {"s3", true, false}, {"s4", true, true},
      {"s5", true, false}, {"s6", true, true},  {"i1", true, true},  {"i1", false, true},
      {"s1", false, false}, {"s7", true, false}, {"p1", true, false},
  };
  for (auto& c : cases) {
    f.fields.FormFields = c.editing;
    EXPECT_EQ(f.fields.IsEditableElement(f.byId(c.id)), c.editable) << c.id << " editing " << c.editing;
  }
  EXPECT_FALSE(f.fields.IsEditableElement(nullptr));
}

// Turning field editing on gives span fields class nyfield_a and contentEditable. Inputs get
// contentEditable without a class. A foreign class (x) is kept, while an old nyfield_ class is
// replaced. Turning it off sets nyfield_p and removes contentEditable.
TEST(PageFields, FieldEditingModeWritesClassesAndContentEditable) {
  Fixture f("<span id=a NYFIELD=a>1</span><input id=b NYFIELD=b><span id=c NYFIELD=c class=x>3</span>"
            "<td id=d>no nyfield</td><div id=e NYFIELD=e class=nyfield_old>5</div>");
  f.fields.SetFormFields(true);
  EXPECT_EQ(f.byId("a")->GetClassName(), "nyfield_a");
  EXPECT_EQ(f.byId("a")->GetAttribute("contentEditable"), "true");
  EXPECT_EQ(f.byId("b")->GetClassName(), "");
  EXPECT_EQ(f.byId("b")->GetAttribute("contentEditable"), "true");
  EXPECT_EQ(f.byId("c")->GetClassName(), "x");
  EXPECT_EQ(f.byId("e")->GetClassName(), "nyfield_a");
  f.fields.SetFormFields(false);
  EXPECT_EQ(f.byId("a")->GetClassName(), "nyfield_p");
  EXPECT_FALSE(f.byId("a")->HasAttribute("contenteditable"));
  EXPECT_EQ(f.byId("c")->GetClassName(), "x");

  // Replacing the body keeps the mode on the new elements, which the view
  // gets with the body as one change, not one change per field.
  f.fields.SetFormFields(true);
  // Patch count before SetBodyHtml. The new body and the field marks applied to it must arrive as
  // exactly one more patch.
  const std::size_t before = f.view.Patches().size();
  f.fields.SetBodyHtml("<span id=n NYFIELD=n>new</span><div><input id=m NYFIELD=m></div><span id=o>o</span>");
  EXPECT_TRUE(f.fields.FormFields);
  EXPECT_EQ(f.byId("n")->GetClassName(), "nyfield_a");
  EXPECT_EQ(f.byId("n")->GetAttribute("contenteditable"), "true");
  EXPECT_EQ(f.byId("m")->GetAttribute("contenteditable"), "true");
  EXPECT_EQ(f.byId("m")->GetClassName(), "");
  EXPECT_FALSE(f.byId("o")->HasAttribute("contenteditable"));
  ASSERT_EQ(f.view.Patches().size(), before + 1);
  EXPECT_EQ(f.view.Patches().back().What, PagePatch::ReplaceChildren);
  EXPECT_EQ(f.view.Patches().back().Target, f.page.Body()->GetHandle());
  // Changed after that, a field sends its change again.
  f.fields.SetFormFields(false);
  EXPECT_EQ(f.byId("n")->GetClassName(), "nyfield_p");
  EXPECT_GT(f.view.Patches().size(), before + 1);

  // Read-only mode is written as the body's contenteditable, "false" when read-only and "true"
  // otherwise.
  f.fields.SetReadOnly(false);
  EXPECT_EQ(f.page.Body()->GetAttribute("contenteditable"), "true");
  f.fields.SetReadOnly(true);
  EXPECT_EQ(f.page.Body()->GetAttribute("contenteditable"), "false");
}

// Checkboxes read "1" or "0", and "ano" and "Y" check them while "x" unchecks them. An img without
// src reads "default", and writing "ok" points src at /builtinimg/ok.gif. An img with a src reads
// its file name without folder and last extension ("x.y"). Spans and textareas keep CRLF, and a
// textarea reads its typed value rather than its original text.
TEST(PageFields, ElementValuesReadAndWritten) {
  Fixture f("<input id=cb type=CheckBox checked NYFIELD=cb><input id=t NYFIELD=t value=v>"
            "<select id=s NYFIELD=s><option>a<option>b</select><button id=b value=bv>B</button>"
            "<img id=i NYFIELD=i><img id=j src='C:\\img\\x.y.gif'><span id=sp NYFIELD=sp>text</span>"
            "<textarea id=m NYFIELD=m>old</textarea><textarea id=n NYFIELD=n>old</textarea>");
  // What the user typed into a memo is its value.
  f.byId("n")->SetValue("typed");
  struct {
    const char* id;
    const char* before;
    const char* write;
    const char* after;
  } cases[] = {
      {"cb", "1", "ano", "1"}, {"cb", "1", "x", "0"},     {"cb", "0", "Y", "1"},
      {"t", "v", "new", "new"}, {"s", "a", "b", "b"},      {"b", "bv", "w", "w"},
      {"i", "default", "ok", "ok"}, {"j", "x.y", "z", "z"}, {"sp", "text", "a\r\nb", "a\r\nb"},
      {"m", "old", "a\r\nb", "a\r\nb"}, {"n", "typed", "new", "new"},
  };
  for (auto& c : cases) {
    HtmlNode* e = f.byId(c.id);
    EXPECT_EQ(PageFields::GetElementValue(e), c.before) << c.id;
    PageFields::SetElementValue(e, c.write);
    EXPECT_EQ(PageFields::GetElementValue(e), c.after) << c.id;
  }
  EXPECT_EQ(f.byId("i")->GetAttribute("src"), "/builtinimg/ok.gif");
  EXPECT_EQ(PageFields::GetElementValue(nullptr), "");
}

// NYFIELD names are matched first, in any case, then NYREF. An id alone never matches, and neither
// does a p carrying NYFIELD. Empty and control-character names find nothing.
TEST(PageFields, FindFieldElementByNameOrRef) {
  Fixture f("<span id=x1 NYFIELD=name>1</span><span id=x2 NYREF=Name NYFIELD=other>2</span>"
            "<span id=name>3</span><span id=x4 NYREF=Ref>4</span><p NYFIELD=p>5</p>");
  struct {
    const char* name;
    const char* found;  // id, '' for none
  } cases[] = {
      {"NAME", "x1"}, {"other", "x2"}, {"Ref", ""}, {"p", ""}, {"", ""}, {"\x1B", ""}, {"missing", ""},
  };
  for (auto& c : cases) {
    HtmlNode* e = f.fields.FindFieldElement(c.name);
    EXPECT_EQ(e ? e->GetAttribute("id") : "", c.found) << c.name;
  }
  // With the first element gone, "Name" finds the element whose NYREF it is.
  f.byId("x1")->RemoveAttribute("NYFIELD");
  // Emptying the cache makes the lookup scan afresh after the attribute change.
  f.fields.FieldKeyCache.clear();
  HtmlNode* e = f.fields.FindFieldElement("name");
  EXPECT_EQ(e ? e->GetAttribute("id") : "", "x2");
  // An element that has only the id "name" is not found.
  f.byId("x2")->RemoveAttribute("NYREF");
  EXPECT_EQ(f.fields.FindFieldElement("name"), nullptr);
}

// Found names are cached in upper case, names starting with "_" are not cached, and LastFieldIndex
// records the last hit. An out-of-range cached index (1000) only starts the scan elsewhere, and a
// new body empties the cache.
TEST(PageFields, FieldKeyCacheOnlyChoosesWhereTheScanStarts) {
  Fixture f("<span NYFIELD=a>1</span><span NYFIELD=_hidden>2</span><span NYFIELD=b>3</span>");
  EXPECT_NE(f.fields.FindFieldElement("b"), nullptr);
  EXPECT_TRUE(f.fields.FieldKeyCache.count("A"));
  EXPECT_TRUE(f.fields.FieldKeyCache.count("B"));
  EXPECT_FALSE(f.fields.FieldKeyCache.count("_HIDDEN"));
  int b = f.fields.FieldKeyCache["B"];
  EXPECT_EQ(f.fields.LastFieldIndex, b);
  // A stale entry costs a longer scan, not a wrong answer.
  f.fields.FieldKeyCache["A"] = 1000;
  HtmlNode* a = f.fields.FindFieldElement("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetInnerText(), "1");
  f.fields.SetBodyHtml("<i>x</i>");
  EXPECT_TRUE(f.fields.FieldKeyCache.empty());
}

// AssignTo writes one name=value line per field. The two spellings of a share the first line's
// place, but the later element supplies name and value ("A=2"). A NYREF or an id stands in for a
// missing NYFIELD, and an unchecked checkbox is 0. Assign sets "c" from "ano" to "1".
TEST(PageFields, ValuesAsAList) {
  Fixture f("<span NYFIELD=a>1</span><input NYREF=_1_2 value=r><span id=k>k</span><span NYFIELD=A>2</span>"
            "<input type=checkbox NYFIELD=c>");
  TStringList list;
  f.fields.AssignTo(&list);
  EXPECT_EQ(list.GetTextStr(), "A=2\r\n_1_2=r\r\nk=k\r\nc=0\r\n");
  TStringList in;
  in.SetTextStr("a=x\r\nnoname\r\nc=ano\r\n=v\r\n");
  f.fields.Assign(&in);
  EXPECT_EQ(f.fields.GetFieldValue("a"), "x");
  EXPECT_EQ(f.fields.GetFieldValue("c"), "1");
}

// The search starts at bias mod the element count and makes one wrapping pass. "*" accepts any
// value, and values match in any case ("t" finds T). A bias of -1 still finds element 4.
TEST(PageFields, FindAttributeStartsAtBiasAndMakesOnePass) {
  Fixture f("<b>1</b><i title=T>2</i>");  // html head body b i: 5 elements
  ASSERT_EQ(f.page.ElementCount(), 5);
  struct {
    const char* name;
    const char* value;
    int bias;
    int found;
  } cases[] = {
      {"title", "*", 7, 4}, {"title", "t", 0, 4}, {"title", "x", 3, -1}, {"lang", "*", 7, -1}, {"title", "*", -1, 4},
  };
  for (auto& c : cases) EXPECT_EQ(f.fields.FindAttribute(c.name, c.value, c.bias), c.found) << c.name << c.bias;
  // Bias 7 mod 5 starts at element 2 and wraps once: element 4 comes before 0.
  f.page.ElementAt(0)->SetAttribute("title", "root");
  EXPECT_EQ(f.fields.FindAttribute("title", "*", 7), 4);
  EXPECT_EQ(f.fields.FindAttribute("title", "root", 7), 0);
}

// An empty value keeps the attribute with empty text, while NoValueMarker removes it, and "."
// addresses the element's text. AttributeChain joins non-blank values from the element up through
// its ancestors with ";", skipping p's blank one. Out-of-range indexes read "" and ignore writes.
TEST(PageFields, ElementAttributesByIndex) {
  Fixture f("<div NYACCESS=outer><p NYACCESS=' '><span id=s NYACCESS=inner>t</span></p></div>");
  int s = f.indexOf("s");
  f.fields.SetElementAttr(s, "title", "");
  EXPECT_TRUE(f.byId("s")->HasAttribute("title"));
  EXPECT_EQ(f.byId("s")->GetAttribute("title", "none"), "");
  f.fields.SetElementAttr(s, "title", NoValueMarker);
  EXPECT_FALSE(f.byId("s")->HasAttribute("title"));
  f.fields.SetElementAttr(s, ".", "new text");
  EXPECT_EQ(f.fields.GetElementAttr(s, "."), "new text");
  EXPECT_EQ(f.fields.AttributeChain(s, "NYACCESS"), "inner;outer");
  EXPECT_EQ(f.fields.ParentIndex(s), s - 1);
  EXPECT_EQ(f.fields.ParentIndex(0), -1);
  EXPECT_EQ(f.fields.GetElementAttr(999, "id"), "");
  f.fields.SetElementAttr(999, "id", "x");  // nothing happens
  EXPECT_EQ(f.fields.GetBodyIndex(), 2);
  EXPECT_EQ(f.page.IndexOf(f.fields.FindElementByTag("SPAN")), s);
  EXPECT_EQ(f.fields.FindElementByTag(NoValueMarker), nullptr);
}

// Moving follows document order over editable fields only. The NYSTOP=0 span is skipped. self
// returns the starting field itself, the last field has no next and the first has no prior (""),
// and an empty start begins at the first or last field.
TEST(PageFields, MovingBetweenFieldsNeverWraps) {
  Fixture f("<span NYFIELD=a>1</span><span>gap</span><input NYFIELD=b NYREF=r1>"
            "<span NYFIELD=c NYSTOP=0>3</span><textarea NYFIELD=d NYREF=r2></textarea>");
  f.fields.FormFields = true;
  struct {
    const char* from;
    bool self;
    const char* next;
  } next[] = {{"a", false, "b"}, {"a", true, "a"}, {"b", false, "d"}, {"d", false, ""}, {"", false, "a"}};
  for (auto& c : next) EXPECT_EQ(f.fields.NextSelectableOf(c.from, c.self), c.next) << c.from;
  EXPECT_EQ(f.fields.PriorSelectableOf(""), "d");
  EXPECT_EQ(f.fields.PriorSelectableOf("d"), "b");
  EXPECT_EQ(f.fields.PriorSelectableOf("a"), "");
  EXPECT_EQ(f.fields.NextSelectableOfRef("r1", false), "r2");
  EXPECT_EQ(f.fields.NextSelectableOfRef("r1", true), "r1");
  EXPECT_EQ(f.fields.NextSelectableOfRef("r2", false), "");
}

TEST(PageFields, SelectingAFieldFocusesItAndRunsItsAction) {
  Fixture f("<span NYFIELD=f0 class=nyfield_a>zero</span><span NYFIELD=f1>one</span>");
  f.fields.SetFormFields(true);
  std::vector<std::string> actions;
  int noField = 0;
  f.fields.OnRunAction = [&](const std::string& a) { actions.push_back(a); };
  f.fields.DoFieldSelect = [&] { ++noField; };
  // The text after "!" goes to OnRunAction and the part before it names the field. An unknown name
  // calls DoFieldSelect instead and leaves no active field.
  f.fields.SelectField("f1!Save");
  EXPECT_EQ(f.fields.GetActiveFieldName(), "f1");
  EXPECT_EQ(actions, std::vector<std::string>{"Save"});
  EXPECT_EQ(noField, 0);
  EXPECT_TRUE(f.view.HasFocus());
  EXPECT_EQ(f.view.SelectionType(), "Text");  // a "nyfield_a" field gets its content selected
  EXPECT_EQ(f.fields.GetSelectedText(), "one");
  f.fields.SelectField("nothing");
  EXPECT_EQ(f.fields.GetActiveFieldName(), "");
  EXPECT_EQ(noField, 1);
}

// The handle toggles its sibling blocks, matching the class name in any case. Each nyhidden block
// becomes nyvisible and counts as an expand, and each nyvisible block becomes nyhidden and counts
// as a collapse, here 2 and 1. ToggleSelect swaps the checked and notchecked attributes, and with
// no event source it returns true.
TEST(PageFields, TogglesOfHandlesAndSelects) {
  Fixture f("<div><span id=h class=nyhandle>+</span><div id=a class=nyhidden>a</div><div id=b class=NYHIDDEN>b</div>"
            "<div id=c class=nyvisible>c</div></div><span id=s class=nyselect checked=true>s</span>");
  int expanded = 0, collapsed = 0;
  f.fields.OnHandleExpand = [&] { ++expanded; };
  f.fields.OnHandleCollapse = [&] { ++collapsed; };
  f.fields.EventSource = f.byId("h")->GetHandle();
  EXPECT_TRUE(f.fields.ToggleHandle());
  EXPECT_EQ(expanded, 2);
  EXPECT_EQ(collapsed, 1);
  EXPECT_EQ(f.byId("a")->GetClassName(), "nyvisible");
  EXPECT_EQ(f.byId("b")->GetClassName(), "nyvisible");
  EXPECT_EQ(f.byId("c")->GetClassName(), "nyhidden");

  f.fields.EventSource = f.byId("s")->GetHandle();
  f.fields.ToggleSelect();
  EXPECT_FALSE(f.byId("s")->HasAttribute("checked"));
  EXPECT_EQ(f.byId("s")->GetAttribute("notchecked"), "true");
  f.fields.ToggleSelect();
  EXPECT_EQ(f.byId("s")->GetAttribute("checked"), "true");
  EXPECT_FALSE(f.byId("s")->HasAttribute("notchecked"));
  f.fields.EventSource = kNilHandle;
  EXPECT_TRUE(f.fields.ToggleSelect());
}

TEST(PageFields, ScrollingAndGeometryFollowTheLayout) {
  std::string body;
  for (int k = 0; k < 60; ++k) body += "<p id=p" + std::to_string(k) + ">line " + std::to_string(k) + "</p>";
  body += "<a name=End id=end>end</a>";
  Fixture f(body);
  HeadlessPageView& v = f.view;
  // html > body > p: two levels in, one line each.
  PageRect r = f.fields.ElementRect(f.indexOf("p3"));
  EXPECT_EQ(r, (PageRect{100 + 16, 50 + 60, 100 + 800 - 16, 50 + 80}));
  EXPECT_EQ(f.fields.ElementIndexAt({400, 65}), f.indexOf("p3"));
  EXPECT_EQ(f.fields.ElementIndexAt({2, 65}), 0);  // the html element's margin
  EXPECT_EQ(f.fields.ElementIndexAt({-1, 65}), -1);

  f.fields.ScrollToElement(f.indexOf("p30"));
  // Scrolling to p30 leaves it 14 pixels below the viewport's top: Y = 30 × 20 − 14 = 586.
  EXPECT_EQ(f.fields.GetScrollPos(), (PagePoint{0, 30 * 20 - 14}));
  EXPECT_EQ(f.fields.ElementRect(f.indexOf("p30")).Top, 50 + 14);
  EXPECT_EQ(f.fields.ElementIndexAt({400, 20}), f.indexOf("p30"));

  f.fields.SelectedFieldId = "waiting";
  // The value list " ; end" is split on ";" and trimmed, and "end" matches name=End in any case. A
  // match clears the pending SelectedFieldId and scrolls only as far as the content allows.
  EXPECT_TRUE(f.fields.ScrollToAttribute("A", "name", " ; end", 0));
  EXPECT_EQ(f.fields.SelectedFieldId, NoValueMarker);
  EXPECT_EQ(f.fields.GetScrollPos().Y, v.ContentHeight() - 600);  // as far as it goes
  EXPECT_EQ(f.fields.GetSelectedText(), "e");
  EXPECT_FALSE(f.fields.ScrollToAttribute("a", "name", "nowhere", 0));

  f.fields.ScrollToElement(0);
  EXPECT_EQ(f.fields.GetScrollPos(), (PagePoint{0, 0}));
  // Scrolling p20 into view with the second argument true puts its top at the viewport's top, 20 ×
  // 20 = 400.
  f.fields.ScrollElementIntoView(f.indexOf("p20"), true);
  EXPECT_EQ(f.fields.GetScrollPos().Y, 20 * 20);
  f.fields.CursorPos = [] { return std::optional<PagePoint>({400, 5}); };
  EXPECT_EQ(f.fields.MouseElementIndex(), f.indexOf("p20"));
  // With no cursor position, MouseElementIndex gives -1.
  f.fields.CursorPos = [] { return std::optional<PagePoint>(); };
  EXPECT_EQ(f.fields.MouseElementIndex(), -1);
}

// GetEventRef reads the NYREF of the event source when one is set, and otherwise that of the
// focused element. The attribute name matches in any case.
TEST(PageFields, EventRefComesFromTheEventElseTheActiveField) {
  Fixture f("<input id=a NYREF=_1><span id=b nyRef=_2>x</span>");
  f.view.FocusElement(f.byId("a")->GetHandle());
  EXPECT_EQ(f.fields.GetEventRef(), "_1");
  f.fields.EventSource = f.byId("b")->GetHandle();
  EXPECT_EQ(f.fields.GetEventRef(), "_2");
}
