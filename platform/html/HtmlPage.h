// The HTML page model: our own DOM of a browser page, parsed with gumbo. A
// browser only displays it (IPageView); the program reads and changes the
// page here and nowhere else.
//
// Text crosses this interface as Windows-1250 bytes. Inside, the page keeps
// the characters as the parser gave them (UTF-8), so a character outside the
// code page survives: it reads as '?' in text and is written as a numeric
// character reference in HTML and XML output.
//
// Elements are numbered in source order (pre-order, the html element 0): the
// element index. Nodes are owned by their parent; every node that crosses
// into scripts or a view is named by its handle, which dies with the node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Handles.h"

namespace ny {

class HtmlPage;

enum class HtmlNodeKind : std::uint8_t { Document, Element, Text, Comment };

// One change of the page, in the order the page made them, for the view that
// shows it. Target names the node by handle; Name and Value are UTF-8.
struct PagePatch {
  enum Kind : std::uint8_t {
    SetAttribute,     // Name := Value
    RemoveAttribute,  // Name
    SetProperty,      // a property kept apart from attributes ("value", "checked")
    ReplaceChildren,  // the node's children were replaced; read them from the page
    NewDocument,      // the whole page was replaced
  };
  std::uint64_t Serial = 0;
  Kind What = SetAttribute;
  Handle Target = kNilHandle;
  std::string Name;
  std::string Value;
};

struct HtmlAttr {
  std::string Name;   // lower case as the parser gives it (UTF-8)
  std::string Value;  // UTF-8
};

class HtmlNode {
 public:
  HtmlNode(const HtmlNode&) = delete;
  HtmlNode& operator=(const HtmlNode&) = delete;

  HtmlNodeKind Kind() const { return Kind_; }
  bool IsElement() const { return Kind_ == HtmlNodeKind::Element; }
  HtmlPage* Page() const { return Page_; }
  HtmlNode* Parent() const { return Parent_; }
  // The parent when it is an element.
  HtmlNode* ParentElement() const;
  const std::vector<HtmlNode*>& Children() const { return Children_; }
  // The node's handle, made at the first request; freed with the node.
  Handle GetHandle();

  // Element: the tag name in lower case (UTF-8); '' for other nodes.
  const std::string& Tag() const { return Tag_; }
  // The DOM node name: tag upper-cased, "#text", "#comment", "#document".
  std::string NodeName() const;
  // Tag compared without regard to case (Windows-1250).
  bool IsTag(std::string_view TagCp1250) const;
  // Text and comment data (UTF-8).
  const std::string& Data() const { return Data_; }

  // Attributes: names matched without regard to case. Values Windows-1250.
  const std::vector<HtmlAttr>& Attributes() const { return Attrs_; }
  bool HasAttribute(std::string_view Name) const;
  // The value, or Default when the attribute is missing.
  std::string GetAttribute(std::string_view Name, std::string_view Default = {}) const;
  void SetAttribute(std::string_view Name, std::string_view Value);
  void RemoveAttribute(std::string_view Name);

  // Properties a browser keeps apart from attributes.
  // INPUT/TEXTAREA/SELECT/BUTTON/OPTION value; other elements ''.
  std::string GetValue() const;
  // The control's value was set (by the user or the program) since the
  // markup gave it.
  bool ValueDirty() const { return ValueDirty_; }
  void SetValue(std::string_view Value);
  // INPUT checked (check boxes and radio buttons); starts from the attribute.
  bool GetChecked() const;
  void SetChecked(bool Value);
  // The check state was set since the markup gave it.
  bool CheckedDirty() const { return Checked_ >= 0; }
  // className and contentEditable reflect the attributes "class" and
  // "contenteditable".
  std::string GetClassName() const { return GetAttribute("class"); }
  void SetClassName(std::string_view Value) { SetAttribute("class", Value); }
  std::string GetContentEditable() const;
  void SetContentEditable(std::string_view Value);
  // One property of the inline style, without disturbing the others; ''
  // removes it. Names as in CSS ("background-color").
  std::string GetStyle(std::string_view Property) const;
  void SetStyle(std::string_view Property, std::string_view Value);
  // Elements are complete once they are in the model.
  std::string ReadyState() const { return "complete"; }

  // Rendered text with CR LF line breaks (Windows-1250, '?' for characters
  // outside it). Writing replaces the children by the text, a line break
  // becoming a BR.
  std::string GetInnerText() const;
  void SetInnerText(std::string_view Text);
  // The children as HTML (Windows-1250, numeric references outside it).
  // Writing parses the text as a fragment in the element's context, as a
  // browser does.
  std::string GetInnerHtml() const;
  void SetInnerHtml(std::string_view Html);
  std::string GetOuterHtml() const;

 private:
  friend class HtmlPage;
  friend class HtmlTreeBuilder;
  friend class HtmlBodyBuilder;
  friend std::size_t HtmlFreeTree(HtmlNode* Root);
  HtmlNode(HtmlPage* Page, HtmlNodeKind Kind) : Page_(Page), Kind_(Kind) {}
  ~HtmlNode();
  const HtmlAttr* FindAttr(std::string_view NameUtf8) const;
  HtmlAttr* FindAttr(std::string_view NameUtf8);
  void SetAttributeUtf8(std::string_view NameUtf8, std::string ValueUtf8);
  void ReplaceChildren(std::vector<HtmlNode*> NewChildren);

  HtmlPage* Page_;
  HtmlNode* Parent_ = nullptr;
  std::vector<HtmlNode*> Children_;
  HtmlNodeKind Kind_;
  std::int8_t Checked_ = -1;  // -1: from the attribute
  bool ValueDirty_ = false;
  Handle Handle_ = kNilHandle;
  std::int32_t Index_ = -1;  // element index, valid in the index generation below
  std::uint32_t IndexGeneration_ = 0;
  std::string Tag_;
  std::string Data_;  // text and comment data; the value property of a control
  std::vector<HtmlAttr> Attrs_;
};

class HtmlPage {
 public:
  // Nesting deeper than this is not built: a start tag that would open a
  // deeper element closes the innermost one first, so deep markup (pasted
  // clipboard HTML) becomes siblings instead of overflowing a stack. Kept
  // below the XML reader's own depth limit (256), so that the page written
  // as XML always reads back as a document.
  static constexpr int MaxDepth = 240;

  HtmlPage();
  ~HtmlPage();
  HtmlPage(const HtmlPage&) = delete;
  HtmlPage& operator=(const HtmlPage&) = delete;

  // Replaces the page by the Windows-1250 HTML document.
  void LoadHtml(std::string_view Html);
  // The same from UTF-8 text.
  void LoadHtmlUtf8(std::string_view Html);

  HtmlNode* Document() const { return Document_; }
  HtmlNode* DocumentElement() const;
  HtmlNode* Head() const;
  HtmlNode* Body() const;

  // Element index: the elements in source order.
  std::int32_t ElementCount();
  HtmlNode* ElementAt(std::int32_t Index);
  std::int32_t IndexOf(const HtmlNode* Element);
  // The first element whose id is Id (with case), nullptr when none.
  HtmlNode* ElementById(std::string_view Id);
  // The node behind a handle when it belongs to this page.
  HtmlNode* NodeOf(Handle H) const;

  // The page's own readiness ("loading", "interactive", "complete").
  const std::string& ReadyState() const { return ReadyState_; }
  void SetReadyState(std::string Value) { ReadyState_ = std::move(Value); }

  // The body's innerHTML, read and written. Prepare, when given, sees each
  // new element (in document order) before the body takes them; what it
  // changes sends no patch, as the view reads the new children whole.
  std::string GetBodyHtml() const;
  void SetBodyHtml(std::string_view Html, const std::function<void(HtmlNode*)>& Prepare = {});
  // The same with the new content already made (HtmlBodyBuilder::Take);
  // the body takes the nodes (freed when there is no body).
  void SetBodyNodes(std::vector<HtmlNode*> Nodes, const std::function<void(HtmlNode*)>& Prepare = {});

  // Changes in order, for the view.
  std::function<void(const PagePatch&)> OnPatch;

 private:
  friend class HtmlNode;
  friend class HtmlTreeBuilder;
  void Changed(PagePatch::Kind What, HtmlNode* Target, std::string Name = {}, std::string Value = {});
  void StructureChanged() { IndexValid_ = false; }
  void RebuildIndex();

  HtmlNode* Document_ = nullptr;
  std::vector<HtmlNode*> Elements_;
  bool IndexValid_ = false;
  std::uint32_t IndexGeneration_ = 0;
  std::uint64_t PatchSerial_ = 0;
  std::string ReadyState_ = "complete";
};

// Frees a node and everything below it without recursion; answers how many
// elements went.
std::size_t HtmlFreeTree(HtmlNode* Root);

// The page as XML text (windows-1250): elements by their DOM node names, each
// child on its own line indented by two blanks a level, text trimmed and
// escaped, comments without indent, a childless element as "<X/>".
std::string DomToXml(const HtmlPage& Page);
// Parses the Windows-1250 HTML text into a page of its own (nothing is
// loaded or requested) and answers DomToXml of it.
std::string HtmlToXml(std::string_view Html);

// Rewrites UTF-8 HTML so that no element nests deeper than MaxDepth (see
// HtmlPage::MaxDepth); answers false and leaves Out alone when the text
// needs no change.
bool HtmlCapNesting(std::string_view Html, int MaxDepth, std::string& Out);

}  // namespace ny
