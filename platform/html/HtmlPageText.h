// Inside the HTML page model: text conversion between the program's
// Windows-1250 and the page's UTF-8, name comparison, and the parser entry
// points the model uses. Not for use outside platform/html/HtmlPage*.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;

namespace ny {

class HtmlNode;
class HtmlPage;
enum class HtmlNodeKind : std::uint8_t;

// Makes the page's nodes (a friend of HtmlNode).
class HtmlTreeBuilder {
 public:
  explicit HtmlTreeBuilder(HtmlPage* Page) : Page_(Page) {}
  HtmlNode* NewNode(HtmlNodeKind Kind);
  HtmlNode* NewElement(std::string Tag);
  HtmlNode* NewText(std::string Data);
  // Copies the children of a gumbo node under Parent, or into Out when
  // Parent is null.
  void CopyChildren(const GumboInternalNode* G, HtmlNode* Parent, std::vector<HtmlNode*>* Out);

 private:
  HtmlPage* Page_;
};

// Windows-1250 -> page text (UTF-8) and back ('?' outside the code page).
std::string HtmlToPageText(std::string_view Cp1250);
std::string HtmlFromPageText(std::string_view Utf8);
// Names (tags, attributes) compared without regard to case.
bool HtmlSameName(std::string_view A, std::string_view B);

// A whole document (UTF-8) as a new document node of Page.
HtmlNode* HtmlParseDocument(HtmlPage* Page, std::string_view Html);
// A fragment parsed in the context of an element with tag ContextTag (lower
// case; an unknown tag parses as the body would). The new nodes, unparented.
std::vector<HtmlNode*> HtmlParseFragment(HtmlPage* Page, std::string_view ContextTag, std::string_view Html);

// Elements without content and end tag; elements whose content is raw text.
bool HtmlIsVoidTag(std::string_view Tag);
bool HtmlIsRawTextTag(std::string_view Tag);
// Whether Tag is one of Tags.
inline bool HtmlTagIn(std::string_view Tag, std::initializer_list<std::string_view> Tags) {
  return std::find(Tags.begin(), Tags.end(), Tag) != Tags.end();
}

}  // namespace ny
