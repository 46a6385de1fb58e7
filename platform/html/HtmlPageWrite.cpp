// Text out of the page model: innerText, innerHTML and the page as XML. All
// walks use a stack of their own, so no depth of the tree can overflow ours.
#include <cstdint>

#include "platform/text/Cp1250.h"
#include "platform/text/Markup.h"
#include "platform/html/HtmlPage.h"
#include "platform/html/HtmlPageText.h"

namespace ny {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsBlockTag(std::string_view T) {
  return HtmlTagIn(T, {"address", "article", "aside", "blockquote", "body", "caption", "center", "dd", "details",
                    "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form",
                    "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "html", "legend", "li",
                    "listing", "main", "menu", "nav", "ol", "p", "pre", "section", "summary", "table",
                    "tbody", "tfoot", "thead", "tr", "ul", "xmp"});
}

bool IsHiddenTag(std::string_view T) {
  return HtmlTagIn(T, {"head", "script", "style", "template", "title", "noscript", "select", "datalist"});
}

bool KeepsBlanks(std::string_view T) { return HtmlTagIn(T, {"pre", "textarea", "listing", "plaintext", "xmp"}); }

// Visits a subtree in document order, calling Enter for each node and Leave
// after an element's children; Enter answers false to skip the children.
template <class EnterFn, class LeaveFn>
void WalkTree(const HtmlNode* Root, bool IncludeRoot, EnterFn Enter, LeaveFn Leave) {
  struct Item {
    const HtmlNode* node;
    std::size_t next;
  };
  std::vector<Item> stack;
  if (IncludeRoot) {
    if (!Enter(Root)) return;
  }
  stack.push_back({Root, 0});
  while (!stack.empty()) {
    // top is not used after the push below, which may reallocate the vector.
    Item& top = stack.back();
    if (top.next < top.node->Children().size()) {
      const HtmlNode* child = top.node->Children()[top.next++];
      if (Enter(child) && !child->Children().empty())
        stack.push_back({child, 0});
      else if (child->IsElement())
        Leave(child);
      continue;
    }
    const HtmlNode* done = top.node;
    stack.pop_back();
    if (!stack.empty() || IncludeRoot) Leave(done);
  }
}

// ------------------------------------------------------------ innerText

class InnerTextWriter {
 public:
  // Outside kept blanks, a run of blanks becomes one space, written only before the next visible
  // character and never after a line break or tab, e.g. "  a \n b " -> "a b". With Keep, carriage
  // returns are dropped, line feeds become line breaks, and spaces and tabs pass as they are.
  void Text(std::string_view S, bool Keep) {
    for (char c : S) {
      if (!Keep && IsBlank(c)) {
        Blank_ = true;
        continue;
      }
      if (Keep && (c == '\n' || c == '\r')) {
        if (c == '\r') continue;
        Flush();
        Out_ += '\n';
        continue;
      }
      Flush();
      if (Blank_ && !Out_.empty() && Out_.back() != '\n' && Out_.back() != '\t') Out_ += ' ';
      Blank_ = false;
      Out_ += c;
    }
  }
  // A br always writes a line break, even at the very start.
  void HardBreak() {
    Flush();
    Blank_ = false;
    Out_ += '\n';
  }
  void Tab() {
    Flush();
    Blank_ = false;
    Out_ += '\t';
  }
  // Requests merge to their largest count and are not written until the next character. None are
  // kept at the start, so the output has no leading or trailing empty lines.
  void Break(int Count) {
    Blank_ = false;
    if (!Out_.empty() && Count > Pending_) Pending_ = Count;
  }
  // Line feeds come out as CRLF.
  std::string Result() {
    std::string out;
    out.reserve(Out_.size());
    for (char c : Out_) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }

 private:
  // Trailing spaces go, then line feeds are added only up to Pending_. E.g. "a\n" with 2 pending
  // gets one more, so "</p><p>" leaves a single empty line.
  void Flush() {
    if (Pending_ == 0) return;
    while (!Out_.empty() && Out_.back() == ' ') Out_.pop_back();
    int have = 0;
    for (auto it = Out_.rbegin(); it != Out_.rend() && *it == '\n'; ++it) ++have;
    for (; have < Pending_; ++have) Out_ += '\n';
    Pending_ = 0;
  }
  std::string Out_;
  int Pending_ = 0;
  bool Blank_ = false;
};

// ------------------------------------------------------------ innerHTML

// HTML's own serialisation: the markup escaper's HTML sets, and a no-break
// space by its name.
void AppendEscaped(std::string& Out, std::string_view S, bool Attribute) {
  const MarkupSet set = Attribute ? MarkupSet::HtmlAttribute : MarkupSet::Text;
  // Each UTF-8 no-break space (C2 A0) becomes "&nbsp;"; the stretches between them go through the
  // markup escaper.
  for (std::size_t at; (at = S.find("\xC2\xA0")) != std::string_view::npos; S.remove_prefix(at + 2)) {
    AppendMarkupEscaped(Out, S.substr(0, at), set);
    Out += "&nbsp;";
  }
  AppendMarkupEscaped(Out, S, set);
}

// Every attribute is written with double quotes, also an empty value.
void AppendStartTag(std::string& Out, const HtmlNode* E) {
  Out += '<';
  Out += E->Tag();
  for (const HtmlAttr& a : E->Attributes()) {
    Out += ' ';
    Out += a.Name;
    Out += "=\"";
    AppendEscaped(Out, a.Value, true);
    Out += '"';
  }
  Out += '>';
}

std::string SerializeHtml(const HtmlNode* Root, bool IncludeRoot) {
  std::string out;
  WalkTree(
      Root, IncludeRoot,
      [&](const HtmlNode* n) {
        switch (n->Kind()) {
          case HtmlNodeKind::Text: {
            const HtmlNode* p = n->Parent();
            // Content of raw-text elements goes out unescaped, as the parser reads it back
            // unchanged.
            if (p && p->IsElement() && HtmlIsRawTextTag(p->Tag()))
              out += n->Data();
            else
              AppendEscaped(out, n->Data(), false);
            return false;
          }
          case HtmlNodeKind::Comment:
            out += "<!--" + n->Data() + "-->";
            return false;
          case HtmlNodeKind::Element:
            AppendStartTag(out, n);
            // Void elements get no content and, through Leave, no end tag.
            return !HtmlIsVoidTag(n->Tag());
          case HtmlNodeKind::Document:
            return true;
        }
        return false;
      },
      [&](const HtmlNode* n) {
        if (n->IsElement() && !HtmlIsVoidTag(n->Tag())) out += "</" + n->Tag() + ">";
      });
  return Utf8ToCp1250Xml(out);
}

}  // namespace

std::string HtmlNode::GetInnerHtml() const { return SerializeHtml(this, false); }

std::string HtmlNode::GetOuterHtml() const { return SerializeHtml(this, true); }

std::string HtmlNode::GetInnerText() const {
  // A text node returns its data only converted, without blank folding.
  if (Kind_ == HtmlNodeKind::Text) return HtmlFromPageText(Data_);
  InnerTextWriter w;
  int keep = 0;  // depth inside elements that keep their blanks
  // Blanks are kept from the start if this node or any ancestor keeps them.
  for (const HtmlNode* a = this; a; a = a->Parent())
    if (a->IsElement() && KeepsBlanks(a->Tag())) keep = 1;
  WalkTree(
      this, false,
      [&](const HtmlNode* n) {
        if (n->Kind() == HtmlNodeKind::Text) {
          w.Text(n->Data(), keep > 0);
          return false;
        }
        if (!n->IsElement()) return false;
        const std::string& t = n->Tag();
        if (IsHiddenTag(t)) return false;
        if (t == "br") {
          w.HardBreak();
          return false;
        }
        // Only a cell that follows another cell in its row gets a tab first, e.g. "<td>a<td>b" ->
        // "a\tb".
        if (t == "td" || t == "th") {
          const HtmlNode* p = n->Parent();
          for (const HtmlNode* s : p->Children()) {
            if (s == n) break;
            if (s->IsElement() && (s->Tag() == "td" || s->Tag() == "th")) {
              w.Tab();
              break;
            }
          }
        }
        // Applied both on entering and leaving: a p asks for two line breaks (an empty line),
        // other blocks for one.
        if (IsBlockTag(t)) w.Break(t == "p" ? 2 : 1);
        if (KeepsBlanks(t)) ++keep;
        return true;
      },
      [&](const HtmlNode* n) {
        const std::string& t = n->Tag();
        // Hidden elements and br also reach Leave after their content was skipped; returning here
        // keeps them out of the blank counter and the breaks.
        if (IsHiddenTag(t) || t == "br") return;
        if (KeepsBlanks(t)) --keep;
        if (IsBlockTag(t)) w.Break(t == "p" ? 2 : 1);
      });
  return HtmlFromPageText(w.Result());
}

void HtmlNode::SetInnerText(std::string_view Text) {
  if (!IsElement() || HtmlIsVoidTag(Tag_)) return;
  std::string text = HtmlToPageText(Text);
  std::vector<HtmlNode*> kids;
  HtmlTreeBuilder builder(Page_);
  std::size_t start = 0;
  // Each CR, LF or CRLF becomes a br element, with text nodes for the non-empty runs between them.
  // E.g. "a\r\n\nb" -> text, br, br, text.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    bool end = i == text.size();
    if (!end && text[i] != '\r' && text[i] != '\n') continue;
    if (i > start) {
      kids.push_back(builder.NewText(text.substr(start, i - start)));
    }
    if (end) break;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    kids.push_back(builder.NewElement("br"));
    start = i + 1;
  }
  ReplaceChildren(std::move(kids));
}

// ------------------------------------------------------------------ XML

namespace {

bool IsXmlNameChar(char c, bool First) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return true;
  return !First && ((c >= '0' && c <= '9') || c == '-' || c == '.');
}

bool IsXmlName(std::string_view S) {
  if (S.empty()) return false;
  for (std::size_t i = 0; i < S.size(); ++i)
    if (!IsXmlNameChar(S[i], i == 0)) return false;
  return true;
}

// The element name as an XML name: characters outside one become "_".
std::string XmlElementName(const HtmlNode* E) {
  std::string name = E->NodeName();
  if (name.empty()) return name;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (!IsXmlNameChar(name[i], i == 0)) name[i] = '_';
  return name;
}

// Code points XML 1.0 does not allow in a document.
bool IsXmlForbidden(char32_t C) {
  return (C < 0x20 && C != '\t' && C != '\n' && C != '\r') || C == 0xFFFE || C == 0xFFFF ||
         (C >= 0xD800 && C <= 0xDFFF);
}

// The bytes Windows-1250 leaves undefined: a windows-1250 XML reader may
// refuse them, so they are written as references.
bool IsUndefinedInCodePage(char32_t C) { return C == 0x81 || C == 0x83 || C == 0x88 || C == 0x90 || C == 0x98; }

// Escaped, trimmed value (UTF-8) with the characters XML forbids dropped.
std::string XmlValue(std::string_view S, bool Attribute) {
  std::string out;
  out.reserve(S.size());
  std::size_t i = 0;
  while (i < S.size()) {
    std::size_t at = i;
    char32_t c = utf8Next(S, i);
    if (IsXmlForbidden(c)) continue;
    // Written as decimal references, e.g. 0x81 -> "&#129;".
    if (IsUndefinedInCodePage(c))
      out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
    else
      AppendMarkupEscaped(out, S.substr(at, i - at), Attribute ? MarkupSet::Attribute : MarkupSet::Text);
  }
  // Trimming runs after escaping, so every byte up to space goes from both ends, and blanks inside
  // stay.
  std::string_view v = out;
  while (!v.empty() && static_cast<unsigned char>(v.front()) <= ' ') v.remove_prefix(1);
  while (!v.empty() && static_cast<unsigned char>(v.back()) <= ' ') v.remove_suffix(1);
  return std::string(v);
}

// Comment text that keeps a comment well-formed: no "--", no final "-".
std::string XmlComment(std::string_view S) {
  std::string out;
  std::size_t i = 0;
  while (i < S.size()) {
    std::size_t at = i;
    char32_t c = utf8Next(S, i);
    if (IsXmlForbidden(c)) continue;
    // References are not read inside comments, so characters that cannot be written become "?".
    if (IsUndefinedInCodePage(c) || c == 0xFFFD) {
      out += '?';
      continue;
    }
    // A space breaks every "--", e.g. "a--b" -> "a- -b"; a final "-" also gets a space after it.
    if (c == '-' && !out.empty() && out.back() == '-') out += ' ';
    out.append(S.substr(at, i - at));
  }
  if (!out.empty() && out.back() == '-') out += ' ';
  return out;
}

// Uses the same byte test as XmlValue's trimming, so blank-only text does not keep an element from
// being self-closed.
bool HasTextForXml(const HtmlNode* N) {
  for (char c : N->Data())
    if (static_cast<unsigned char>(c) > ' ') return true;
  return false;
}

// Whether the node writes anything in XML.
bool WritesXml(const HtmlNode* N) { return N->Kind() != HtmlNodeKind::Text || HasTextForXml(N); }

}  // namespace

// Writes one item per line, with CRLF ends and two spaces of indent per level. Each stack item
// records the indent of its children and the name for its end tag. Elements without any child that
// writes something are self-closed, and nothing is written for the document node itself.
std::string DomToXml(const HtmlPage& Page) {
  static constexpr std::string_view kEol = "\r\n";
  std::string out = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n";
  struct Item {
    const HtmlNode* node;
    std::size_t next;
    std::size_t level;  // the level of the children
    std::string name;   // the element's end tag name
  };
  std::vector<Item> stack;
  stack.push_back({Page.Document(), 0, 0, {}});
  while (!stack.empty()) {
    Item& top = stack.back();
    // Every child has been written. The document at the bottom is not an element, so it gets no
    // end tag.
    if (top.next == top.node->Children().size()) {
      if (top.node->IsElement()) {
        out.append(2 * (top.level - 1), ' ');
        out += "</" + top.name + ">";
        out += kEol;
      }
      stack.pop_back();
      continue;
    }
    const HtmlNode* n = top.node->Children()[top.next++];
    std::size_t level = top.level;
    switch (n->Kind()) {
      case HtmlNodeKind::Text: {
        std::string text = XmlValue(n->Data(), false);
        if (text.empty()) break;  // blanks between elements carry nothing
        out.append(2 * level, ' ');
        out += text;
        out += kEol;
        break;
      }
      case HtmlNodeKind::Comment:
        out += "<!--" + XmlComment(n->Data()) + "-->";
        out += kEol;
        break;
      case HtmlNodeKind::Document:
        break;
      case HtmlNodeKind::Element: {
        std::string name = XmlElementName(n);
        // Such an element is dropped with its whole subtree, since it is never pushed.
        if (name.empty()) break;
        out.append(2 * level, ' ');
        out += '<';
        out += name;
        // A text field's current value (typed by the user, set by the
        // program) is its value attribute here, as the browser's own
        // attributes show it.
        const std::string type = n->Tag() == "input" ? n->GetAttribute("type") : std::string();
        // For a text-like input the user has changed, the node's data holds its current value, and
        // it replaces the value attribute.
        const bool current = n->Tag() == "input" && n->ValueDirty() && type != "checkbox" && type != "radio";
        bool wroteValue = false;
        for (const HtmlAttr& a : n->Attributes()) {
          // Attributes whose names are not XML names are left out.
          if (!IsXmlName(a.Name)) continue;
          const bool isValue = current && a.Name == "value";
          wroteValue = wroteValue || isValue;
          out += ' ';
          out += a.Name;
          out += "=\"";
          out += XmlValue(isValue ? n->Data() : a.Value, true);
          out += '"';
        }
        // Without a value attribute the current value is added as one.
        if (current && !wroteValue) {
          out += " value=\"";
          out += XmlValue(n->Data(), true);
          out += '"';
        }
        bool children = false;
        for (const HtmlNode* c : n->Children()) children = children || WritesXml(c);
        if (!children) {
          out += "/>";
          out += kEol;
          break;
        }
        out += '>';
        out += kEol;
        stack.push_back({n, 0, level + 1, std::move(name)});
        break;
      }
    }
  }
  return Utf8ToCp1250Xml(out);
}

std::string HtmlToXml(std::string_view Html) {
  // The text is loaded into a page of its own and written out from there.
  HtmlPage page;
  page.LoadHtml(Html);
  return DomToXml(page);
}

}  // namespace ny
