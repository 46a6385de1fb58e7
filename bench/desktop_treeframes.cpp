// The tree built from rules: a catalogue of 10 000 items in three levels
// (10 sections of 10 groups of 100 items, every two neighbouring items
// sharing a caption) built by TNyTreeModel, side by side with libxml2
// evaluating the same compiled expressions itself (xmlXPathCompiledEval:
// the node sets, the leaf test, captions and values, nothing else). Goal:
// the build at most 3 times the raw evaluation. Also the selection of the
// last item by Path and Value over the built tree (one look-up per name
// path, not per node).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>

#include "desktop/tree/nyTreeFrames.h"
#include "documents/nyDocuments.h"

using namespace ny;

namespace {

// The catalogue has 10 sections of 10 groups of 100 items, so 10 000 leaves. Both build benchmarks
// report iterations × kSections × kGroups × kItems items, so a change to any of the three counts
// also changes the reported rate.
constexpr int kSections = 10, kGroups = 10, kItems = 100;

// The text is built on the first call and kept for the whole process. Captions use c / 2, so items
// 0 and 1 both read "Položka 0" and items 98 and 99 "Položka 49". Only the code "a-b-c" tells
// items apart: the last item's code is "9-9-99".
const std::string& CatalogueText() {
  static const std::string text = [] {
    std::string s = "<cat>";
    for (int a = 0; a < kSections; ++a) {
      s += "<group name=\"Oddíl " + std::to_string(a) + "\">";
      for (int b = 0; b < kGroups; ++b) {
        s += "<group name=\"Skupina " + std::to_string(a) + "." + std::to_string(b) + "\">";
        for (int c = 0; c < kItems; ++c)
          s += "<item name=\"Položka " + std::to_string(c / 2) + "\" code=\"" + std::to_string(a) + "-" +
               std::to_string(b) + "-" + std::to_string(c) + "\"/>";
        s += "</group>";
      }
      s += "</group>";
    }
    return s + "</cat>";
  }();
  return text;
}

// These five expressions go both into the rules document and into the raw libxml2 compile, so both
// sides evaluate the same XPath. kChildren takes groups and items alike, and kIsNonterminal is
// true only for group nodes.
const char* const kRoot = "group";
const char* const kChildren = "group|item";
const char* const kIsNonterminal = "self::group";
const char* const kCaption = "@name";
const char* const kValue = "@code";

// This is the rules document that TNyTreeModel gets through SetParams. One caption expression
// serves both nonterminal and terminal captions.
const std::string& RulesText() {
  static const std::string text = std::string("<tree><caption>Katalog</caption><rules><root>") + kRoot +
                                  "</root><children>" + kChildren + "</children><is-nonterminal>" + kIsNonterminal +
                                  "</is-nonterminal><nonterminal-caption>" + kCaption +
                                  "</nonterminal-caption><terminal-caption>" + kCaption +
                                  "</terminal-caption><terminal-value>" + kValue + "</terminal-value></rules></tree>";
  return text;
}

// All four inputs are set inside one BeginUpdate/EndUpdate bracket. The benchmarks pass an empty
// Path and Value for a plain build.
void Build(TNyTreeModel& M, TNyDocument* Params, TNyDocument* Data, const std::string& Path,
           const std::string& Value) {
  M.BeginUpdate();
  M.SetParams(Params);
  M.SetData(Data);
  M.SetPath(Path);
  M.SetValue(Value);
  M.EndUpdate();
}

void BM_TreeBuild_Model(benchmark::State& state) {
  // Both documents are parsed outside the timed loop, so only the build is measured. A fresh model
  // is made each iteration, so nothing carries over between runs.
  TNyDocument data(NyUnownedOwner), params(NyUnownedOwner);
  data.SetXmlString(CatalogueText());
  params.SetXmlString(RulesText());
  for (auto _ : state) {
    TNyTreeModel m;
    Build(m, &params, &data, "", "");
    benchmark::DoNotOptimize(m.Items().size());
  }
  state.SetItemsProcessed(state.iterations() * kSections * kGroups * kItems);
}
BENCHMARK(BM_TreeBuild_Model)->Unit(benchmark::kMillisecond);

// Walks the nodes the rules describe, using one shared context whose current node is reset before
// each evaluation. Bytes adds up the caption and value lengths so the evaluations have a result to
// keep.
struct Raw {
  xmlXPathContextPtr Ctx;
  xmlXPathCompExprPtr Root, Children, IsNonterminal, Caption, Value;
  std::size_t Bytes = 0;
  // Evaluates E with N as the context node and casts the result to a string. For example, @code on
  // the last item gives "9-9-99", which adds 6 to Bytes. Both the result object and the cast
  // string are freed here.
  std::string Text(xmlNodePtr N, xmlXPathCompExprPtr E) {
    Ctx->node = N;
    xmlXPathObjectPtr r = xmlXPathCompiledEval(E, Ctx);
    xmlChar* s = xmlXPathCastToString(r);
    std::string out(reinterpret_cast<const char*>(s));
    xmlFree(s);
    xmlXPathFreeObject(r);
    return out;
  }
  // For each node that Set selects at Context, it tests IsNonterminal and adds the caption. It
  // then recurses with Children for a group, or adds the value for an item. A result with no
  // nodesetval counts as zero nodes.
  void Level(xmlNodePtr Context, xmlXPathCompExprPtr Set) {
    Ctx->node = Context;
    xmlXPathObjectPtr r = xmlXPathCompiledEval(Set, Ctx);
    const int n = r->nodesetval ? r->nodesetval->nodeNr : 0;
    for (int i = 0; i < n; ++i) {
      xmlNodePtr node = r->nodesetval->nodeTab[i];
      // The context node must be reset here because Text and the nested Level calls overwrite
      // Ctx->node.
      Ctx->node = node;
      xmlXPathObjectPtr b = xmlXPathCompiledEval(IsNonterminal, Ctx);
      const bool branch = xmlXPathCastToBoolean(b);
      xmlXPathFreeObject(b);
      Bytes += Text(node, Caption).size();
      if (branch) Level(node, Children);
      else Bytes += Text(node, Value).size();
    }
    // r is freed only after the loop, because nodeTab belongs to it.
    xmlXPathFreeObject(r);
  }
};

void BM_TreeBuild_RawXPath(benchmark::State& state) {
  const std::string& text = CatalogueText();
  // The document is parsed once, outside timing, as on the model side. XML_PARSE_NONET keeps the
  // parser from fetching anything over the network.
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", XML_PARSE_NONET);
  // The aggregate initialiser follows member order: Ctx, then Root, Children, IsNonterminal,
  // Caption and Value. Bytes keeps its default of 0.
  Raw raw{xmlXPathNewContext(doc),
          xmlXPathCompile(BAD_CAST kRoot),
          xmlXPathCompile(BAD_CAST kChildren),
          xmlXPathCompile(BAD_CAST kIsNonterminal),
          xmlXPathCompile(BAD_CAST kCaption),
          xmlXPathCompile(BAD_CAST kValue)};
  for (auto _ : state) {
    raw.Bytes = 0;
    // The walk starts at the document element, cat, where Root ("group") selects the 10 sections.
    raw.Level(xmlDocGetRootElement(doc), raw.Root);
    benchmark::DoNotOptimize(raw.Bytes);
  }
  state.SetItemsProcessed(state.iterations() * kSections * kGroups * kItems);
  // The compiled expressions and the context are freed before the document they point into.
  for (xmlXPathCompExprPtr e : {raw.Root, raw.Children, raw.IsNonterminal, raw.Caption, raw.Value})
    xmlXPathFreeCompExpr(e);
  xmlXPathFreeContext(raw.Ctx);
  xmlFreeDoc(doc);
}
BENCHMARK(BM_TreeBuild_RawXPath)->Unit(benchmark::kMillisecond);

// Selecting the last item of the built tree by its path and value.
void BM_TreeSelect_LastItem(benchmark::State& state) {
  TNyDocument data(NyUnownedOwner), params(NyUnownedOwner);
  data.SetXmlString(CatalogueText());
  params.SetXmlString(RulesText());
  TNyTreeModel m;
  Build(m, &params, &data, "", "");
  // Gives "9-9-99", the code of the last item in the last group of the last section.
  const std::string value = std::to_string(kSections - 1) + "-" + std::to_string(kGroups - 1) + "-" +
                            std::to_string(kItems - 1);
  for (auto _ : state) {
    // Path and value are set again on every iteration. The timed work is the look-up, and it is
    // checked by comparing the selected node's Value.
    m.SetPath("/cat/group/group/item");
    m.SetValue(value);
    if (!m.Selected() || m.Selected()->Value != value) state.SkipWithError("not selected");
  }
  // The rate is reported per node of the built tree, using the model's own count.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(m.AllNodes().size()));
}
BENCHMARK(BM_TreeSelect_LastItem)->Unit(benchmark::kMillisecond);

}  // namespace
