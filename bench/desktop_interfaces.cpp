// The idle update of one view's actions (TActionList::UpdateActions, each
// action's UpdateAccess) against libxml2 evaluating the same XPath
// expressions itself: 200 actions, every other one with a requires rule and
// the rest with a test rule on the view's document, 20 of them also with a
// match rule tried against 50 context elements. Goal: at most 1.5 times the
// raw evaluation.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/views/nyInterfaces.h"
#include "documents/nyDocuments.h"

using namespace ny;

namespace {

// 200 actions, of which the first 20 also carry a match rule, tried against 50 item elements.
constexpr int kActions = 200;
constexpr int kMatching = 20;
constexpr int kElements = 50;

// Built once and shared by both benchmarks. Item i holds v = i % 7, so v = 0 occurs 8 times and
// each other value 7 times.
const std::string& DataText() {
  static const std::string text = [] {
    std::string s = "<data>";
    for (int i = 0; i < kElements; ++i)
      s += "<item n=\"" + std::to_string(i) + "\"><v>" + std::to_string(i % 7) + "</v></item>";
    return s + "<other/></data>";
  }();
  return text;
}

// The test expression of action i.
std::string TestExpr(int i) { return "count(item[v = " + std::to_string(i % 7) + "]) > 3"; }

// Even actions get a requires rule: i % 4 == 0 requires viewer, which is granted, and i % 4 == 2
// requires !admin. Odd actions get a test rule, for example count(item[v = 3]) > 3, which is 7 >
// 3.
std::string InterfaceText() {
  std::string s = "<interface><access>viewer</access><access>stt_bed</access><actions>";
  for (int i = 0; i < kActions; ++i) {
    s += "<action id=\"a" + std::to_string(i) + "\"><access>";
    if (i % 2 == 0) s += i % 4 == 0 ? "<requires>viewer</requires>" : "<requires>!admin</requires>";
    else s += "<test>" + TestExpr(i) + "</test>";
    s += "</access>";
    if (i < kMatching) s += "<match>item[v='" + std::to_string(i % 7) + "']</match>";
    s += "</action>";
  }
  return s + "</actions></interface>";
}

// A window that shows the data document.
class Window : public TComponent, public INyGadget {
 public:
  // Gives the view the data document to evaluate against; every other member returns empty or does
  // nothing.
  explicit Window(TNyDocument* Doc) : TComponent(nullptr), Doc_(Doc) {}
  std::string GetDocumentPath() override { return {}; }
  TNyDocument* GetDocument() override { return Doc_; }
  std::string GetParam() override { return {}; }
  std::string GetCaption() override { return {}; }
  void SetParam(const std::string&) override {}
  TNyInterface* GetView() override { return nullptr; }

 private:
  TNyDocument* Doc_;
};

void BM_IdleUpdate_View(benchmark::State& state) {
  TNyDocument data(NyUnownedOwner);
  data.SetXmlString(DataText());
  Window window(&data);
  TActionList list(nullptr);
  auto* view = new TNyInterface(&window);
  view->SetActionList(&list);
  TNyDocument def(NyUnownedOwner);
  def.SetXmlString(InterfaceText());
  def.DocAccessRoot();
  view->LoadAccess(&def);
  view->LoadActions(&def);
  // Registers each of the 50 items, in document order, as a context element of type item for the
  // match rules.
  data.DocAccessPath("/data/item");
  for (int i = 0; i < kElements; ++i) {
    view->AddContextElement("item", data.XBookmark(), &data);
    data.Next();
  }
  data.DocRelease();
  // Only the update of all actions is timed; the setup above runs once.
  for (auto _ : state) list.UpdateActions();
  state.SetItemsProcessed(state.iterations() * kActions);
}
BENCHMARK(BM_IdleUpdate_View)->Unit(benchmark::kMicrosecond);

void BM_IdleUpdate_RawXPath(benchmark::State& state) {
  const std::string& text = DataText();
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  std::vector<std::string> tests, matches;
  for (int i = 0; i < kActions; ++i) tests.push_back(TestExpr(i));
  // The context node is the item itself, so the match is written on the self axis.
  for (int i = 0; i < kMatching; ++i) matches.push_back("self::item[v='" + std::to_string(i % 7) + "']");
  std::vector<xmlNodePtr> items;
  // Keeps only the item elements, which leaves out text nodes and the trailing <other/>.
  for (xmlNodePtr n = xmlDocGetRootElement(doc)->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST "item")) items.push_back(n);
  std::vector<std::string> access = {"viewer", "stt_bed"};
  for (auto _ : state) {
    int enabled = 0;
    for (int i = 0; i < kActions; ++i) {
      bool on;
      // Requires rules need no XPath: with access viewer and stt_bed, i % 4 == 0 checks that
      // viewer is present and i % 4 == 2 checks that admin is absent.
      if (i % 2 == 0) {
        bool has = false;
        const char* name = i % 4 == 0 ? "viewer" : "admin";
        for (const auto& a : access) has = has || a == name;
        on = i % 4 == 0 ? has : !has;
      } else {
        // Test expressions are relative, so they are evaluated with the data root element as
        // context.
        ctx->node = xmlDocGetRootElement(doc);
        xmlXPathObjectPtr r = xmlXPathEval(BAD_CAST tests[i].c_str(), ctx);
        on = xmlXPathCastToBoolean(r);
        xmlXPathFreeObject(r);
      }
      // Only enabled actions among the first 20 try their match, and each such action evaluates
      // all 50 items without stopping at the first hit.
      if (on && i < kMatching) {
        on = false;
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
          ctx->node = *it;
          xmlXPathObjectPtr r = xmlXPathEval(BAD_CAST matches[i].c_str(), ctx);
          on = on || xmlXPathCastToBoolean(r);
          xmlXPathFreeObject(r);
        }
      }
      enabled += on;
    }
    // Keeps the compiler from discarding the evaluations, since their results are otherwise never
    // used.
    benchmark::DoNotOptimize(enabled);
  }
  state.SetItemsProcessed(state.iterations() * kActions);
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
}
BENCHMARK(BM_IdleUpdate_RawXPath)->Unit(benchmark::kMicrosecond);

}  // namespace
