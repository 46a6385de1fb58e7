// The body builder: the HTML parser's tree construction for body content,
// followed only as far as markup goes in by plain insertion; every rule that
// would move, close, reopen or drop something makes the builder give up.
#include "platform/html/HtmlPageBuild.h"

#include <gumbo.h>

#include <algorithm>
#include <initializer_list>

#include "platform/html/HtmlPage.h"
#include "platform/html/HtmlPageText.h"
#include "platform/text/Cp1250.h"

namespace ny {

namespace {

// Inline elements that go in as they are (the parser's "any other" rule).
bool IsPlainInline(std::string_view T) {
  return HtmlTagIn(T, {"span", "abbr", "acronym", "bdo", "cite", "dfn", "kbd", "label", "q", "samp", "sub", "sup", "var",
                "ins", "del", "mark"});
}

// Formatting elements: plain insertion as long as they nest properly.
bool IsFormatting(std::string_view T) {
  return HtmlTagIn(T, {"b", "big", "code", "em", "font", "i", "s", "small", "strike", "strong", "tt", "u"});
}

// Blocks whose start tag closes an open paragraph.
bool IsBlock(std::string_view T) {
  return HtmlTagIn(T, {"address", "article", "aside", "blockquote", "center", "div", "dl", "fieldset", "figcaption", "figure",
                "footer", "header", "nav", "ol", "section", "ul", "p"});
}

bool IsHeading(std::string_view T) { return HtmlTagIn(T, {"h1", "h2", "h3", "h4", "h5", "h6"}); }

// Elements certain to be "special" to the parser, where the search for an
// open list item stops (address, div and p are passed over).
bool StopsItemSearch(std::string_view T) {
  return IsHeading(T) ||
         HtmlTagIn(T, {"ul",       "ol",     "dl",     "li",         "dd",      "dt",      "table",    "td",
                "th",       "tr",     "tbody",  "thead",      "tfoot",   "caption", "colgroup", "blockquote",
                "fieldset", "button", "pre",    "section",    "article", "aside",   "nav",      "header",
                "footer",   "center", "figure", "figcaption", "hr",      "br",      "img",      "input"});
}

bool IsTableSection(std::string_view T) { return HtmlTagIn(T, {"tbody", "thead", "tfoot"}); }

// The parser's in-table modes (by the current element).
bool IsTableContext(std::string_view T) { return T == "table" || T == "tr" || IsTableSection(T); }

bool IsAsciiAlpha(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsAsciiDigit(char C) { return C >= '0' && C <= '9'; }

// A name the parser reads back as the same name, lower-cased.
bool LowerName(std::string_view Name, std::string& Out) {
  if (Name.empty() || !IsAsciiAlpha(Name[0])) return false;
  Out.assign(Name);
  for (char& c : Out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    else if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '-' && c != '_' && c != '.')
      return false;
  }
  return true;
}

bool IsParserBlank(char C) { return C == ' ' || C == '\t' || C == '\n'; }

bool AllBlank(std::string_view S) { return std::all_of(S.begin(), S.end(), IsParserBlank); }

// Characters that come back from the parser as they went in: no carriage
// return (the parser makes it a line feed), no other control, no C1
// control (a reference to one reads as another character), no
// non-character.
bool Carries(std::string_view Utf8) {
  for (std::size_t i = 0; i < Utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(Utf8[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return false;
      ++i;
      continue;
    }
    const std::size_t at = i;
    const char32_t c = utf8Next(Utf8, i);
    if (c == 0xFFFD && i - at != 3) return false;  // not UTF-8
    if ((c >= 0x80 && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE || c == 0xFEFF ||
        c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return false;
  }
  return true;
}

}  // namespace

HtmlBodyBuilder::HtmlBodyBuilder(HtmlPage& Page) : Page_(Page) {
  // A frameset's content is parsed by other rules.
  const HtmlNode* body = Page.Body();
  Failed_ = !body || body->Tag() != "body";
}

HtmlBodyBuilder::~HtmlBodyBuilder() {
  for (HtmlNode* n : Top_) HtmlFreeTree(n);
}

bool HtmlBodyBuilder::Fail() {
  Failed_ = true;
  return false;
}

void HtmlBodyBuilder::GiveUp() { Failed_ = true; }

HtmlNode* HtmlBodyBuilder::Current() const { return Stack_.empty() ? nullptr : Stack_.back().Node; }

void HtmlBodyBuilder::Append(HtmlNode* Node) {
  if (HtmlNode* parent = Current()) {
    Node->Parent_ = parent;
    parent->Children_.push_back(Node);
  } else {
    Top_.push_back(Node);
  }
}

void HtmlBodyBuilder::Push(HtmlNode* Node, bool Implied, bool Void) {
  Append(Node);
  Stack_.push_back({Node, Implied, Void});
  if (!Implied) ++Depth_;
}

bool HtmlBodyBuilder::IsOpen(std::string_view Tag) const {
  for (const Open& o : Stack_)
    if (o.Node->Tag_ == Tag) return true;
  return false;
}

// Whether a new list item (li, or dd/dt) would close one still open.
bool HtmlBodyBuilder::ListItemClosesOther(std::string_view Tag) const {
  const bool definition = Tag != "li";
  for (auto it = Stack_.rbegin(); it != Stack_.rend(); ++it) {
    const std::string& t = it->Node->Tag_;
    if (definition ? (t == "dd" || t == "dt") : t == "li") return true;
    if (StopsItemSearch(t)) return false;
  }
  return false;
}

bool HtmlBodyBuilder::StartInTable(const std::string& Tag) {
  // A section the parser made for rows ends before anything but a row.
  if (Tag != "tr" && !Stack_.empty() && Stack_.back().Implied) Stack_.pop_back();
  const std::string& current = Current()->Tag_;
  HtmlTreeBuilder make(&Page_);
  if (current == "table" && (Tag == "caption" || Tag == "colgroup" || IsTableSection(Tag))) {
    Push(make.NewElement(Tag), false, false);
  } else if (Tag == "tr" && (current == "table" || IsTableSection(current))) {
    if (current == "table") Push(make.NewElement("tbody"), true, false);
    Push(make.NewElement(Tag), false, false);
  } else if ((Tag == "td" || Tag == "th") && current == "tr") {
    Push(make.NewElement(Tag), false, false);
  } else {
    return Fail();  // foster parenting, implied rows and cells, a new table
  }
  return true;
}

bool HtmlBodyBuilder::StartInBody(const std::string& Tag) {
  HtmlNode* current = Current();
  const bool paragraphOpen = IsOpen("p");
  bool isVoid = false;
  if (IsPlainInline(Tag)) {
  } else if (IsFormatting(Tag)) {
    int same = 0;
    for (const Open& o : Stack_) same += o.Node->Tag_ == Tag;
    if (same >= 2) return Fail();
  } else if (Tag == "a") {
    if (IsOpen("a")) return Fail();
  } else if (IsBlock(Tag) || Tag == "pre" || Tag == "table") {
    if (paragraphOpen) return Fail();
  } else if (IsHeading(Tag)) {
    if (paragraphOpen || (current && IsHeading(current->Tag_))) return Fail();
  } else if (Tag == "li" || Tag == "dd" || Tag == "dt") {
    if (paragraphOpen || ListItemClosesOther(Tag)) return Fail();
  } else if (Tag == "button") {
    if (IsOpen("button")) return Fail();
  } else if (Tag == "hr") {
    if (paragraphOpen) return Fail();
    isVoid = true;
  } else if (Tag == "br" || Tag == "img" || Tag == "wbr" || Tag == "input") {
    isVoid = true;
  } else if (gumbo_tagn_enum(Tag.data(), static_cast<unsigned>(Tag.size())) != GUMBO_TAG_UNKNOWN) {
    // A tag the parser has rules for that are not followed here.
    return Fail();
  }
  HtmlTreeBuilder make(&Page_);
  Push(make.NewElement(Tag), false, isVoid);
  return true;
}

bool HtmlBodyBuilder::StartElement(std::string_view Name) {
  if (Failed_) return false;
  std::string tag;
  if (!LowerName(Name, tag)) return Fail();
  if (!Stack_.empty() && Stack_.back().Void) return Fail();
  if (!HtmlIsVoidTag(tag) && Depth_ >= HtmlPage::MaxDepth - 1) return Fail();
  // A pre's first line feed is dropped by the parser; only text can begin
  // with one (checked there).
  HtmlNode* current = Current();
  if (current && IsTableContext(current->Tag_)) {
    if (!StartInTable(tag)) return false;
  } else if (current && current->Tag_ == "colgroup") {
    if (tag != "col") return Fail();
    HtmlTreeBuilder make(&Page_);
    Push(make.NewElement(tag), false, true);
  } else if (tag == "caption" || tag == "colgroup" || tag == "col" || tag == "tr" || tag == "td" || tag == "th" ||
             IsTableSection(tag)) {
    return Fail();  // table parts outside their table are dropped
  } else if (!StartInBody(tag)) {
    return false;
  }
  StartTagOpen_ = true;
  return true;
}

bool HtmlBodyBuilder::Attribute(std::string_view Name, std::string Value) {
  if (Failed_) return false;
  std::string name;
  if (!StartTagOpen_ || !LowerName(Name, name) || !Carries(Value)) return Fail();
  HtmlNode* e = Current();
  for (const HtmlAttr& a : e->Attrs_)
    if (a.Name == name) return Fail();  // the parser keeps the first only
  e->Attrs_.push_back({std::move(name), std::move(Value)});
  return true;
}

bool HtmlBodyBuilder::EndElement(bool EndTagWritten) {
  if (Failed_) return false;
  StartTagOpen_ = false;
  if (!Stack_.empty() && Stack_.back().Implied) Stack_.pop_back();
  if (Stack_.empty()) return Fail();
  const Open top = Stack_.back();
  if (!EndTagWritten && !top.Void) return Fail();
  Stack_.pop_back();
  --Depth_;
  return true;
}

bool HtmlBodyBuilder::Text(std::string_view Utf8) {
  if (Failed_) return false;
  StartTagOpen_ = false;
  if (Utf8.empty()) return true;
  if (!Carries(Utf8)) return Fail();
  HtmlNode* current = Current();
  if (current) {
    if (!Stack_.empty() && Stack_.back().Void) return Fail();
    const std::string& t = current->Tag_;
    if ((IsTableContext(t) || t == "colgroup") && !AllBlank(Utf8)) return Fail();
    if (t == "pre" && current->Children_.empty() && Utf8[0] == '\n') return Fail();
  }
  const std::vector<HtmlNode*>& siblings = current ? current->Children_ : Top_;
  if (!siblings.empty() && siblings.back()->Kind_ == HtmlNodeKind::Text) {
    siblings.back()->Data_.append(Utf8);
    return true;
  }
  HtmlTreeBuilder make(&Page_);
  Append(make.NewText(std::string(Utf8)));
  return true;
}

bool HtmlBodyBuilder::Comment(std::string_view Utf8) {
  if (Failed_) return false;
  StartTagOpen_ = false;
  // Text the comment syntax cannot hold as it is.
  if (!Carries(Utf8) || Utf8.find("--") != std::string_view::npos || Utf8.starts_with(">") || Utf8.starts_with("->") ||
      Utf8.ends_with("-") || Utf8.find("<!-") != std::string_view::npos)
    return Fail();
  if (!Stack_.empty() && Stack_.back().Void) return Fail();
  HtmlTreeBuilder make(&Page_);
  HtmlNode* n = make.NewNode(HtmlNodeKind::Comment);
  n->Data_ = std::string(Utf8);
  Append(n);
  return true;
}

std::vector<HtmlNode*> HtmlBodyBuilder::Take() {
  if (Failed_ || !Stack_.empty()) return {};
  std::vector<HtmlNode*> out;
  out.swap(Top_);
  return out;
}

}  // namespace ny
