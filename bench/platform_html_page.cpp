// The HTML page model against libxml2's HTML parser and writer on the same
// 1 MB page (htmlReadMemory + xmlDocDumpMemory, what `xmllint --html
// --xmlout` does), and filling fields by name in page order: 5 000 fields
// against 20 000 should cost about four times as much (one pass each).
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <string>

#include "platform/text/Cp1250.h"
#include "platform/html/HtmlPage.h"
#include "platform/html/PageFields.h"

using namespace ny;

namespace {

// About 1 MB of a form page as the style sheets write it, Windows-1250.
const std::string& MegabytePage() {
  static const std::string text = [] {
    std::string czech(std::string("Příliš žluťoučký kůň úpěl ďábelské ódy"_cp));
    std::string s = "<html><head><title>Formulář</title></head><body><table class=\"grid\">";
    for (int i = 0; s.size() < 1'000'000; ++i)
      s += "<tr nyRef=\"_1_" + std::to_string(i) + "\"><td class=\"label\">" + czech + "</td><td><span NYFIELD=\"f" +
           std::to_string(i) + "\" class=\"nyfield_p\">" + std::to_string(i * 7) + "</span></td><td><input NYFIELD=\"i" +
           std::to_string(i) + "\" value=\"" + std::to_string(i) + "\"></td></tr>\n";
    s += "</table></body></html>";
    return s;
  }();
  return text;
}

void BM_PageParseAndDomToXml(benchmark::State& state) {
  const std::string& html = MegabytePage();
  {
    // The first run pays for the heap's first growth; neither side counts it.
    HtmlPage warm;
    warm.LoadHtml(html);
    DomToXml(warm);
  }
  for (auto _ : state) {
    HtmlPage page;
    page.LoadHtml(html);
    std::string xml = DomToXml(page);
    benchmark::DoNotOptimize(xml.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_PageParseAndDomToXml)->Unit(benchmark::kMillisecond);

// The two halves apart: gumbo with the copy into our model, and the writer.
void BM_PageParse(benchmark::State& state) {
  const std::string& html = MegabytePage();
  for (auto _ : state) {
    HtmlPage page;
    page.LoadHtml(html);
    benchmark::DoNotOptimize(page.Document());
  }
}
BENCHMARK(BM_PageParse)->Unit(benchmark::kMillisecond);

void BM_PageDomToXml(benchmark::State& state) {
  HtmlPage page;
  page.LoadHtml(MegabytePage());
  for (auto _ : state) {
    std::string xml = DomToXml(page);
    benchmark::DoNotOptimize(xml.data());
  }
}
BENCHMARK(BM_PageDomToXml)->Unit(benchmark::kMillisecond);

void BM_LibXml2HtmlReadAndDump(benchmark::State& state) {
  const std::string& html = MegabytePage();
  for (auto _ : state) {
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "windows-1250",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &out, &size);
    benchmark::DoNotOptimize(out);
    xmlFree(out);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_LibXml2HtmlReadAndDump)->Unit(benchmark::kMillisecond);

// Writing a body into the page as the help window and the forms do
// (PageFields::SetBodyHtml, the page's fields switched on): a help topic of
// about 200 KB as its style sheet writes it.
void BM_SetBodyHtmlHelpTopic(benchmark::State& state) {
  std::string html = "<div class=\"topic\"><h1>Objedn\xE1vky</h1>";
  for (int i = 0; html.size() < 200'000; ++i)
    html += "<a name=\"s" + std::to_string(i) + "\"></a><h2>Odd\xEDl " + std::to_string(i) +
            "</h2><p>P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2 <b>\xFAp\xECl</b> \xEF\xE1belsk\xE9 \xF3dy.</p>"
            "<p>Druh\xFD odstavec s <b>tu\xE8n\xFDm</b> textem a \xE8\xEDslem " + std::to_string(i * 7) +
            ".</p><ul><li><a href=\"orders.xml#s" + std::to_string(i) + "\">Viz t\xE9\x9E</a></li></ul>\n";
  html += "</div>";
  HtmlPage page;
  PageFields fields(page);
  fields.SetFormFields(true);
  for (auto _ : state) fields.SetBodyHtml(html);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_SetBodyHtmlHelpTopic)->Unit(benchmark::kMillisecond);

// A form page of N fields, a table row each.
std::string FormPage(int N) {
  std::string html = "<table>";
  for (int i = 0; i < N; ++i)
    html += "<tr><td>label</td><td><span NYFIELD=\"f" + std::to_string(i) + "\">x</span></td></tr>";
  return html + "</table>";
}

// The same with an N-field form page (fields on, a view receiving the
// page's changes, as a form view has).
void BM_SetBodyHtmlForm(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string html = FormPage(n);
  HtmlPage page;
  std::size_t patches = 0;
  page.OnPatch = [&](const PagePatch&) { ++patches; };
  PageFields fields(page);
  fields.SetFormFields(true);
  for (auto _ : state) fields.SetBodyHtml(html);
  state.counters["patches"] = static_cast<double>(patches) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SetBodyHtmlForm)->Arg(20000)->Unit(benchmark::kMillisecond);

// Sets every field of an N-field page by name, in page order.
void BM_FillFieldsByName(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string html = FormPage(n);
  HtmlPage page;
  PageFields fields(page);
  fields.SetBodyHtml(html);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("f" + std::to_string(i));
  int round = 0;
  for (auto _ : state) {
    std::string value = std::to_string(round++);
    for (const std::string& name : names) fields.SetFieldValue(name, value);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_FillFieldsByName)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
