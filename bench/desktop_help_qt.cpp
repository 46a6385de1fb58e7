// Showing a help topic already in the cache (the transform by the package's
// help.xsl straight into the page of a headless browser frame, as the help
// window does on every link) beside xsltproc transforming the same topic
// with the same sheet, in one run. Goal: at most 1.5x. The topic is about
// 200 KB; the "/help" volume is a folder served by the local server.
// BM_Xsltproc counts xsltproc's process start; BM_XsltprocOwnTiming is its
// own --timing of the work alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/nyCommonFiles.h"
#include "common/nyCommonWait.h"
#include "desktop/browser/nyHtmlExFrames.h"
#include "desktop/frames/nyForms.h"
#include "desktop/help/nyHelpView.h"
#include "documents/nyDocCache.h"
#include "documents/nyDocuments.h"
#include "documents/nyInternalWs.h"
#include "platform/html/HtmlPage.h"
#include "platform/html/HtmlPageBuild.h"
#include "platform/html/PageFields.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtApplication.h"

using namespace ny;

namespace {

const char* kSheet = R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="windows-1250"/>
<xsl:template match="/topic">
<div class="topic"><h1><xsl:value-of select="@title"/></h1>
<xsl:apply-templates select="sec"/></div>
</xsl:template>
<xsl:template match="sec">
<a name="{@name}"/><h2><xsl:value-of select="@title"/></h2>
<xsl:for-each select="p"><p><xsl:apply-templates/></p></xsl:for-each>
<ul><xsl:for-each select="see"><li><a href="{@href}"><xsl:value-of select="."/></a></li></xsl:for-each></ul>
</xsl:template>
<xsl:template match="b"><b><xsl:value-of select="."/></b></xsl:template>
</xsl:stylesheet>)";

std::string BigTopic() {
  std::string s = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<topic title=\"Objedn\xE1vky\">\n";
  for (int i = 0; s.size() < 200'000; ++i)
    s += "<sec name=\"s" + std::to_string(i) + "\" title=\"Odd\xEDl " + std::to_string(i) +
         "\"><p>P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2 <b>\xFAp\xECl</b> \xEF\xE1belsk\xE9 \xF3" "dy.</p>"
         "<p>Druh\xFD odstavec s <b>tu\xE8n\xFDm</b> textem a \xE8\xEDslem " + std::to_string(i * 7) + ".</p>"
         "<see href=\"orders.xml#s" + std::to_string(i) + "\">Viz t\xE9\x9E</see></sec>\n";
  return s + "</topic>\n";
}

std::string gDir;

void Write(const std::string& Path, const std::string& Text) {
  std::ofstream f(Path, std::ios::binary);
  f << Text;
}

void BM_ShowCachedTopic(benchmark::State& State) {
  nyShowHelp("big#s500");  // the window, the cache and the sheet's first use
  for (auto _ : State) {
    nyShowHelp("big#s500");
    benchmark::DoNotOptimize(HelpViewForm());
  }
}
BENCHMARK(BM_ShowCachedTopic)->Unit(benchmark::kMillisecond);

// The parts of one show, for finding where the time goes: the topic read
// and transformed into the page's nodes, and those nodes made the page's
// body and scrolled to. BM_PartPageWriteAsText is the body written the way
// of a result that has to be read as text (what the nodes save).
void BM_PartLoadAndTransform(benchmark::State& State) {
  const std::string topic = nyResolveUrl("/help/big.xml", "");
  const std::string sheet = nyResolveUrl("/help/help.xsl", "");
  HtmlPage page;
  for (auto _ : State) {
    TNyDocument doc(NyUnownedOwner);
    doc.LoadFromURL(topic, true);
    HtmlBodyBuilder body(page);
    std::string text;
    if (!doc.TransformByFileToBody(sheet, body, text)) State.SkipWithError("the topic went as text");
  }
}
BENCHMARK(BM_PartLoadAndTransform)->Unit(benchmark::kMillisecond);

TNyHtmlExFrame* HelpFrame() {
  // The window that the first show makes, also when a part runs alone.
  if (!HelpViewForm()) nyShowHelp("big#s500");
  return HelpViewForm()->Frame();
}

void BM_PartPageWrite(benchmark::State& State) {
  TNyDocument doc(NyUnownedOwner);
  doc.LoadFromURL(nyResolveUrl("/help/big.xml", ""), true);
  const std::string sheet = nyResolveUrl("/help/help.xsl", "");
  TNyHtmlExFrame* frame = HelpFrame();
  for (auto _ : State) {
    State.PauseTiming();
    HtmlBodyBuilder body(frame->Page());
    std::string text;
    doc.TransformByFileToBody(sheet, body, text);
    State.ResumeTiming();
    frame->Fields().SetBodyNodes(body.Take());
    frame->ScrollToAnchor("s500");
  }
}
BENCHMARK(BM_PartPageWrite)->Unit(benchmark::kMillisecond);

void BM_PartPageWriteAsText(benchmark::State& State) {
  TNyDocument doc(NyUnownedOwner);
  doc.LoadFromURL(nyResolveUrl("/help/big.xml", ""), true);
  const std::string html = Utf16ToCp1250(doc.TransformByFile(nyResolveUrl("/help/help.xsl", ""), ""));
  TNyHtmlExFrame* frame = HelpFrame();
  for (auto _ : State) {
    frame->SetBodyHtml(html);
    frame->ScrollToAnchor("s500");
  }
}
BENCHMARK(BM_PartPageWriteAsText)->Unit(benchmark::kMillisecond);

void BM_Xsltproc(benchmark::State& State) {
  const std::string cmd = "xsltproc '" + gDir + "/help/help.xsl' '" + gDir + "/help/big.xml' > /dev/null";
  for (auto _ : State) {
    if (std::system(cmd.c_str()) != 0) State.SkipWithError("xsltproc failed");
  }
}
BENCHMARK(BM_Xsltproc)->Unit(benchmark::kMillisecond);

// xsltproc's own figure without its process start (which on a loaded machine
// is several times the work): the sum of what its --timing reports for
// parsing the sheet and the topic, applying the sheet and saving the result
// (whole milliseconds each). Take the best of the repetitions.
void BM_XsltprocOwnTiming(benchmark::State& State) {
  const std::string timing = gDir + "/timing.txt";
  const std::string cmd = "xsltproc --timing '" + gDir + "/help/help.xsl' '" + gDir + "/help/big.xml' > /dev/null 2> '" +
                          timing + "'";
  for (auto _ : State) {
    if (std::system(cmd.c_str()) != 0) {
      State.SkipWithError("xsltproc failed");
      break;
    }
    std::ifstream in(timing);
    double ms = 0;
    int parts = 0;
    for (std::string line; std::getline(in, line);) {
      const std::size_t took = line.rfind(" took ");
      if (took == std::string::npos) continue;
      ms += std::atof(line.c_str() + took + 6);
      ++parts;
    }
    if (parts != 4) {
      State.SkipWithError("xsltproc --timing gave no four parts");
      break;
    }
    State.SetIterationTime(ms / 1000);
  }
}
BENCHMARK(BM_XsltprocOwnTiming)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  char tmpl[] = "/tmp/nyhelp-bench-XXXXXX";
  gDir = ::mkdtemp(tmpl);
  std::filesystem::create_directories(gDir + "/help");
  Write(gDir + "/help/help.xsl", kSheet);
  Write(gDir + "/help/big.xml", BigTopic());
  InitCommonWait();
  HeadlessLoop loop;
  SetMainEventLoop(&loop);
  InitForms();
  InitDocuments();
  InitDocCache();
  if (StartInternalWs(48000, 48200) <= 0) return 1;
  {
    TNyDocument volumes(NyUnownedOwner);
    volumes.SetXmlString("<desktop><volumes><volume><alias>/help</alias><path>file:" + gDir +
                         "/help</path></volume></volumes></desktop>");
    LoadVolumes(&volumes);
  }
  InitHelpView();
  benchmark::RunSpecifiedBenchmarks();
  DoneHelpView();
  StopInternalWs();
  DoneDocCache();
  DoneDocuments();
  DoneForms();
  SetMainEventLoop(nullptr);
  DoneCommonWait();
  std::filesystem::remove_all(gDir);
  benchmark::Shutdown();
  return 0;
}
