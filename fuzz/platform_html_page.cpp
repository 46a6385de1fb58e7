// Any bytes given to the page model parse as a page and as a body fragment;
// the page written as XML is always XML (libxml2 reads it), and innerHTML
// read back parses again. Nothing crashes, hangs or recurses out of stack.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/html/HtmlPage.h"

namespace {

void MustBeXml(const std::string& Xml) {
  xmlDocPtr doc = xmlReadMemory(Xml.data(), static_cast<int>(Xml.size()), "page.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) std::abort();
  xmlFreeDoc(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string text(reinterpret_cast<const char*>(Data), Size);
  ny::HtmlPage page;
  page.LoadHtml(text);
  MustBeXml(ny::DomToXml(page));
  page.Body()->GetInnerText();
  std::string body = page.GetBodyHtml();
  ny::HtmlPage again;
  again.SetBodyHtml(body);
  MustBeXml(ny::DomToXml(again));
  const int count = page.ElementCount();
  for (int i = 0; i < count; ++i)
    if (ny::HtmlNode* e = page.ElementAt(i)) e->SetInnerHtml(text.substr(0, 64));
  MustBeXml(ny::DomToXml(page));
  return 0;
}
