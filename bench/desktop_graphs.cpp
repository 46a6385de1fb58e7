// Building a chart from a graph definition (TNyGraph::LoadFromDoc) against
// the least libxml2 itself does for the same points: three series over a
// data document of 10 000 nodes, the path and the x and y expressions each
// compiled once and evaluated per node with xmlXPathCompiledEval.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <string>

#include "desktop/charts/nyGraphs.h"
#include "documents/nyDocuments.h"

using namespace ny;

namespace {

// Both constants also set the reported item count: each iteration counts 10 000 × 3 = 30 000
// points.
constexpr int kNodes = 10'000;
constexpr int kSeries = 3;

// Built once through a function-local static, so both benchmarks parse the same text. Node i gets
// t="i" and v="(i % 97).5", so node 100 has v="3.5".
const std::string& DataText() {
  static const std::string text = [] {
    std::string s = "<data>";
    for (int i = 0; i < kNodes; ++i)
      s += "<m t=\"" + std::to_string(i) + "\" v=\"" + std::to_string(i % 97) + ".5\"/>";
    return s + "</data>";
  }();
  return text;
}

// The three series are identical lines over /data/m with x from @t and y from @v, so the graph
// repeats the same work three times, as the raw loop does.
const std::string& DefinitionText() {
  static const std::string text = [] {
    std::string s = "<graph>";
    for (int i = 0; i < kSeries; ++i) s += "<serie><type>line</type><path>/data/m</path><x>@t</x><y>@v</y></serie>";
    return s + "</graph>";
  }();
  return text;
}

// Both documents are parsed before the timed loop. Each pass clears the graph, releases what the
// definition holds and moves it back to /graph, so every LoadFromDoc starts from the same state.
void BM_LoadFromDoc_Graph(benchmark::State& state) {
  TNyDocument data(NyUnownedOwner), def(NyUnownedOwner);
  data.SetXmlString(DataText());
  def.SetXmlString(DefinitionText());
  TNyGraph g(NyUnownedOwner);
  for (auto _ : state) {
    g.Clear();
    def.DocReleaseAll();
    def.DocAccessPath("/graph");
    g.LoadFromDoc(&def, &data);
    // Reading the last series' point count keeps the load from being dropped as unused work.
    benchmark::DoNotOptimize(g.Chart().Series(kSeries - 1).Points.size());
  }
  state.SetItemsProcessed(state.iterations() * kNodes * kSeries);
}
BENCHMARK(BM_LoadFromDoc_Graph)->Unit(benchmark::kMillisecond);

// The data document is read once with network access off. One context is shared by every
// evaluation, and its node is reset before each one.
void BM_LoadFromDoc_RawXPath(benchmark::State& state) {
  const std::string& text = DataText();
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  std::vector<double> xs, ys;
  for (auto _ : state) {
    for (int s = 0; s < kSeries; ++s) {
      // Compiled again for each series, which matches the graph compiling each series' expressions
      // once.
      xmlXPathCompExprPtr path = xmlXPathCompile(BAD_CAST "/data/m");
      xmlXPathCompExprPtr x = xmlXPathCompile(BAD_CAST "string(@t)");
      xmlXPathCompExprPtr y = xmlXPathCompile(BAD_CAST "string(@v)");
      ctx->node = xmlDocGetRootElement(doc);
      xmlXPathObjectPtr set = xmlXPathCompiledEval(path, ctx);
      xs.clear();
      ys.clear();
      // nodesetval may be null when the path matches nothing; the guard then ends the loop at
      // once.
      for (int i = 0; set->nodesetval && i < set->nodesetval->nodeNr; ++i) {
        ctx->node = set->nodesetval->nodeTab[i];
        // Each result is cast to a number and freed right away, so memory stays flat over the 10
        // 000 nodes.
        for (auto [expr, out] : {std::pair{x, &xs}, std::pair{y, &ys}}) {
          xmlXPathObjectPtr r = xmlXPathCompiledEval(expr, ctx);
          out->push_back(xmlXPathCastToNumber(r));
          xmlXPathFreeObject(r);
        }
      }
      xmlXPathFreeObject(set);
      for (auto* e : {path, x, y}) xmlXPathFreeCompExpr(e);
    }
    // ys holds only the last series; this keeps its values observable.
    benchmark::DoNotOptimize(ys.data());
  }
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
  state.SetItemsProcessed(state.iterations() * kNodes * kSeries);
}
BENCHMARK(BM_LoadFromDoc_RawXPath)->Unit(benchmark::kMillisecond);

}  // namespace

