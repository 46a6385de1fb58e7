// The browser frame's body replacement against the parser alone: SetBodyHtml
// of a 1 MB form body with field editing on (so the frame switches it off
// and on around the replacement: two passes over the page's elements) in a
// headless frame, beside gumbo_parse of the same text (UTF-8, as the page
// model hands it to gumbo) with nothing built from it. Goal: at most 2x.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <cstdlib>
#include <string>

#include "common/nyCommonFiles.h"
#include "common/nyCommonWait.h"
#include "desktop/browser/nyHtmlExFrames.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtApplication.h"

using namespace ny;

namespace {

// About 1 MB of a form body as the style sheets write it, Windows-1250.
const std::string& MegabyteBody() {
  static const std::string text = [] {
    std::string czech(std::string("Příliš žluťoučký kůň úpěl ďábelské ódy"_cp));
    std::string s = "<table class=\"grid\">";
    for (int i = 0; s.size() < 1'000'000; ++i)
      s += "<tr nyRef=\"_1_" + std::to_string(i) + "\"><td class=\"label\">" + czech + "</td><td><span NYFIELD=\"f" +
           std::to_string(i) + "\" class=\"nyfield_p\">" + std::to_string(i * 7) + "</span></td><td><input NYFIELD=\"i" +
           std::to_string(i) + "\" value=\"" + std::to_string(i) + "\"></td></tr>\n";
    s += "</table>";
    return s;
  }();
  return text;
}

void BM_FrameSetBodyHtmlWithFieldEditing(benchmark::State& state) {
  const std::string& body = MegabyteBody();
  auto* frame = new TNyHtmlExFrame(nullptr);
  frame->SetupDefaultDocument();
  frame->SetFormFields(true);
  frame->SetBodyHtml(body);  // the heap's first growth is nobody's cost
  for (auto _ : state) {
    frame->SetBodyHtml(body);
    benchmark::DoNotOptimize(frame->Page().Body());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  TObject::Free(frame);
}
BENCHMARK(BM_FrameSetBodyHtmlWithFieldEditing)->Unit(benchmark::kMillisecond);

void BM_GumboParseAlone(benchmark::State& state) {
  const std::string utf8 = Cp1250ToUtf8(MegabyteBody());
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.data(), utf8.size());
    benchmark::DoNotOptimize(out->root);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}
BENCHMARK(BM_GumboParseAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  InitCommonWait();
  HeadlessLoop loop;
  SetMainEventLoop(&loop);
  nySetBasePath("http://127.0.0.1:10999");
  benchmark::RunSpecifiedBenchmarks();
  SetMainEventLoop(nullptr);
  DoneCommonWait();
  benchmark::Shutdown();
  return 0;
}
