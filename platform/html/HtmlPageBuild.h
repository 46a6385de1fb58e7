// Building a page's body from a tree of markup that the program already holds
// (a transformation's result), without writing it out as text and parsing
// the text again.
//
// The builder is told the markup in document order: element starts with
// their attributes, texts, comments and element ends, as a writer would put
// them into text. It makes the nodes the HTML parser would make of that text
// read as the body's content. Where the parser would shape the markup in a
// way the builder does not follow (a block inside a paragraph, an "a" inside
// an "a", foster-parented table content, a nesting deeper than the page
// keeps, raw-text elements, forms (the parser puts text that ends a form
// after it), elements it does not know the rules of, characters the text
// cannot carry unchanged, ...) it gives up, and the caller writes the text
// and lets the parser read it. A table's rows without a section get the
// "tbody" the parser gives them.
//
// The page's body must be a "body" (not a frameset). Names are ASCII; texts,
// comments and values UTF-8, as they are to stand in the page (entities
// already resolved).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ny {

class HtmlNode;
class HtmlPage;

class HtmlBodyBuilder {
 public:
  explicit HtmlBodyBuilder(HtmlPage& Page);
  // Frees what was built and not taken.
  ~HtmlBodyBuilder();
  HtmlBodyBuilder(const HtmlBodyBuilder&) = delete;
  HtmlBodyBuilder& operator=(const HtmlBodyBuilder&) = delete;

  // Each answers false once the builder has given up; later calls then do
  // nothing.
  bool StartElement(std::string_view Name);
  // An attribute of the element just started (before its content).
  bool Attribute(std::string_view Name, std::string Value);
  // The end of the current element: EndTagWritten is false when the writer
  // leaves its end tag out (the parser then has to close it on its own).
  bool EndElement(bool EndTagWritten = true);
  bool Text(std::string_view Utf8);
  bool Comment(std::string_view Utf8);
  void GiveUp();
  bool Failed() const { return Failed_; }

  // The nodes for the body (unparented, the caller owns them); empty after a
  // give-up or when elements are still open.
  std::vector<HtmlNode*> Take();

 private:
  struct Open {
    HtmlNode* Node;
    bool Implied;  // made by the parser, not in the markup ("tbody")
    bool Void;
  };
  bool Fail();
  HtmlNode* Current() const;
  void Append(HtmlNode* Node);
  bool StartInTable(const std::string& Tag);
  bool StartInBody(const std::string& Tag);
  bool IsOpen(std::string_view Tag) const;
  bool ListItemClosesOther(std::string_view Tag) const;
  void Push(HtmlNode* Node, bool Implied, bool Void);

  HtmlPage& Page_;
  std::vector<HtmlNode*> Top_;
  std::vector<Open> Stack_;
  int Depth_ = 0;  // open elements of the markup (implied ones aside)
  bool StartTagOpen_ = false;
  bool Failed_ = false;
};

}  // namespace ny
