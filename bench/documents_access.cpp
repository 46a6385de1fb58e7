// TNyDocument against the same work done with libxml2 directly: parsing and
// attaching a 1 MB Windows-1250 document, and reading and writing by simple
// path and by XPath on a 10 000-element document.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <string>

#include "bench/documents_texts.h"
#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"

using namespace ny;

namespace {

// About 1 MB of Windows-1250 XML with Czech text.
const std::string& MegabyteText() {
  // The text is built once on first call and shared by both parse benchmarks, so its construction
  // is never timed.
  static const std::string text = [] {
    std::string s = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<r>\n";
    std::string czech(std::string("Příliš žluťoučký kůň úpěl ďábelské ódy"_cp));
    // Items are appended until the text reaches 1 000 000 bytes, so it ends a little above that,
    // by at most one item plus the closing tag.
    for (int i = 0; s.size() < 1'000'000; ++i)
      s += "  <item id=\"" + std::to_string(i) + "\"><name>" + czech + "</name><n>" + std::to_string(i) +
           "</n></item>\n";
    s += "</r>\n";
    return s;
  }();
  return text;
}

using bench::TenThousandText;

// XML_PARSE_NONET keeps libxml2 from fetching anything over the network; the encoding comes from
// the document's own declaration, and a failed parse gives a null document.
xmlDocPtr RawParse(const std::string& s) {
  return xmlReadMemory(s.data(), static_cast<int>(s.size()), nullptr, nullptr, XML_PARSE_NONET);
}

// Only element children count, so whitespace text between tags is skipped; the first match by name
// is returned, or nullptr when there is none.
xmlNodePtr RawChild(xmlNodePtr n, const char* name) {
  for (xmlNodePtr c = n->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST name)) return c;
  return nullptr;
}

std::string RawContent(xmlNodePtr n) {
  // xmlNodeGetContent returns a newly allocated copy of the node's text, which is why it is copied
  // into the std::string and then released with xmlFree.
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = reinterpret_cast<const char*>(c);
  xmlFree(c);
  return s;
}

// ---- parse and attach ----------------------------------------------------------

void BM_ParseMegabyte_Document(benchmark::State& state) {
  const std::string& text = MegabyteText();
  TNyDocument d(NyUnownedOwner);
  for (auto _ : state) {
    // Each round replaces the whole document with a fresh parse, and XCount is read afterwards so
    // that the work cannot be optimised away.
    d.SetXmlString(text);
    benchmark::DoNotOptimize(d.XCount());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ParseMegabyte_Document)->Unit(benchmark::kMillisecond);

void BM_ParseMegabyte_Raw(benchmark::State& state) {
  const std::string& text = MegabyteText();
  TNyDocument warm(NyUnownedOwner);  // the same codec registered
  for (auto _ : state) {
    xmlDocPtr doc = RawParse(text);
    benchmark::DoNotOptimize(xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ParseMegabyte_Raw)->Unit(benchmark::kMillisecond);

// ---- simple paths: every item's name read / written through the cursor ----------

void BM_SimpleRead_Document(benchmark::State& state) {
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString(TenThousandText());
  for (auto _ : state) {
    std::size_t total = 0;
    // Each round opens the path and walks every matched item with First and Next, then calls
    // DocRelease, so every round starts from the same state.
    d.DocAccessPath("item");
    for (bool ok = d.First(); ok; ok = d.Next()) total += d.Values("name").size();
    d.DocRelease();
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_SimpleRead_Document)->Unit(benchmark::kMicrosecond);

void BM_SimpleRead_Raw(benchmark::State& state) {
  xmlDocPtr doc = RawParse(TenThousandText());
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  for (auto _ : state) {
    std::size_t total = 0;
    // The context node is reset to the root element each round, so that the relative path "item"
    // selects the root's item children, as the cursor does.
    ctx->node = xmlDocGetRootElement(doc);
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST "item", ctx);
    // The byte lengths of the names are summed, matching the total kept by the document's version
    // of this read.
    for (int i = 0; i < r->nodesetval->nodeNr; ++i) total += RawContent(RawChild(r->nodesetval->nodeTab[i], "name")).size();
    xmlXPathFreeObject(r);
    benchmark::DoNotOptimize(total);
  }
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
}
BENCHMARK(BM_SimpleRead_Raw)->Unit(benchmark::kMicrosecond);

void BM_SimpleWrite_Document(benchmark::State& state) {
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString(TenThousandText());
  int round = 0;
  for (auto _ : state) {
    // The value changes every round, for example round 3 writes "w3", so that no write leaves the
    // text unchanged.
    std::string v = std::to_string(++round);
    v.insert(0, 1, 'w');
    d.DocAccessPath("item");
    for (bool ok = d.First(); ok; ok = d.Next()) d.SetValues("v", v);
    d.DocRelease();
  }
}
BENCHMARK(BM_SimpleWrite_Document)->Unit(benchmark::kMicrosecond);

void BM_SimpleWrite_Raw(benchmark::State& state) {
  xmlDocPtr doc = RawParse(TenThousandText());
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  int round = 0;
  for (auto _ : state) {
    std::string v = std::to_string(++round);
    v.insert(0, 1, 'w');
    ctx->node = xmlDocGetRootElement(doc);
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST "item", ctx);
    for (int i = 0; i < r->nodesetval->nodeNr; ++i) {
      xmlNodePtr e = RawChild(r->nodesetval->nodeTab[i], "v");
      // When the element holds exactly one text node, only that node's text is replaced.
      // Otherwise, xmlNodeSetContent on the element replaces all of its children with the new
      // text.
      if (e->children && e->children == e->last && e->children->type == XML_TEXT_NODE)
        xmlNodeSetContent(e->children, BAD_CAST v.c_str());
      else
        xmlNodeSetContent(e, BAD_CAST v.c_str());
    }
    xmlXPathFreeObject(r);
  }
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
}
BENCHMARK(BM_SimpleWrite_Raw)->Unit(benchmark::kMicrosecond);

// ---- XPath: one item picked by its id, read and written ---------------------------

const char* const kXPath = "item[id='1234']/name";

void BM_XPathRead_Document(benchmark::State& state) {
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString(TenThousandText());
  // The XPath is evaluated anew in each round, from the selection through to the read of the name.
  for (auto _ : state) benchmark::DoNotOptimize(d.Values(kXPath));
}
BENCHMARK(BM_XPathRead_Document)->Unit(benchmark::kMicrosecond);

void BM_XPathRead_Raw(benchmark::State& state) {
  xmlDocPtr doc = RawParse(TenThousandText());
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  for (auto _ : state) {
    ctx->node = xmlDocGetRootElement(doc);
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST kXPath, ctx);
    // The first node in the set is the matched name element, and its text is read in the same way
    // as in the simple-path benchmarks.
    benchmark::DoNotOptimize(RawContent(r->nodesetval->nodeTab[0]));
    xmlXPathFreeObject(r);
  }
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
}
BENCHMARK(BM_XPathRead_Raw)->Unit(benchmark::kMicrosecond);

void BM_XPathWrite_Document(benchmark::State& state) {
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString(TenThousandText());
  int round = 0;
  for (auto _ : state) {
    std::string v = std::to_string(++round);
    v.insert(0, 1, 'x');
    d.SetValues(kXPath, v);
  }
}
BENCHMARK(BM_XPathWrite_Document)->Unit(benchmark::kMicrosecond);

void BM_XPathWrite_Raw(benchmark::State& state) {
  xmlDocPtr doc = RawParse(TenThousandText());
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  int round = 0;
  for (auto _ : state) {
    std::string v = std::to_string(++round);
    v.insert(0, 1, 'x');
    ctx->node = xmlDocGetRootElement(doc);
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST kXPath, ctx);
    xmlNodePtr e = r->nodesetval->nodeTab[0];
    // Here the first child of the name element is overwritten directly, without the one-text-node
    // check made in the simple-path write.
    xmlNodeSetContent(e->children, BAD_CAST v.c_str());
    xmlXPathFreeObject(r);
  }
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
}
BENCHMARK(BM_XPathWrite_Raw)->Unit(benchmark::kMicrosecond);

}  // namespace
