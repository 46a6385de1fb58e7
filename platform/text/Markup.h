// The one markup escaper: text turned into character data or an attribute
// value of XML or HTML by replacing the characters that would end or change
// it with references. Works byte by byte, so it serves Windows-1250 and UTF-8
// text alike.
#pragma once

#include <string>
#include <string_view>

namespace ny {

// Which characters become references ('&' always: it starts one). Each set is
// the one its callers need, and each caller's output stays as it was:
enum class MarkupSet {
  // & < > : character data, where a quote may stand as it is. The page
  // model's innerHTML and page XML (element text), the browser view's page
  // text.
  Text,
  // & " : a double-quoted HTML attribute value, where < and > may stand as
  // they are. The page model's innerHTML and the browser view's page
  // (attribute values).
  HtmlAttribute,
  // & < > " : a double-quoted XML attribute value or character data. The
  // page model's page XML (attribute values), the browser frame's saved page
  // (its title).
  Attribute,
  // & < > " and TAB LF CR as &#9; &#10; &#13; : a double-quoted XML
  // attribute value whose white space must come back unchanged through the
  // reader's attribute normalisation. The contributions text.
  AttributeKeepingSpace,
  // & < > " ' (as &#39;) : text that may land in character data or in an
  // attribute quoted either way, of HTML or XML. The reader's jobs, the
  // local server's pages and parameters, the data server's range lists, the
  // reference's style-sheet link, the chart's image tag, the form page text.
  Any,
  // & < > " ' (as &apos;) : the same for XML only, in XML's own names. The
  // tunnel's request path.
  AnyXml,
};

void AppendMarkupEscaped(std::string& Out, std::string_view S, MarkupSet Set);
std::string MarkupEscape(std::string_view S, MarkupSet Set = MarkupSet::Any);

}  // namespace ny
