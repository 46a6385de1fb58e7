// The text editor frame against a bare QPlainTextEdit, side by side in one
// run, offscreen: a 20 MB plain report opened as ".txt" (at most 1.5 x the
// bare setPlainText) and a 2 MB XML document coloured by the XML
// highlighter (at most 3 x; the whole document is highlighted inside the
// measurement: SetText colours every line before it returns).
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextLayout>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "desktop/text/nySynEditFrames.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtApplication.h"

namespace {

std::string Report(std::size_t Bytes) {
  std::string s = "Chyba: Soubor nelze otev\xF8\xEDt\r\n";
  for (int i = 0; s.size() < Bytes; ++i)
    s += "  trace " + std::to_string(i) + ": TNyModule.Execute at address $0040A1F3, \xB9koda \xE8\xE1stky\r\n";
  return s;
}

std::string XmlText(std::size_t Bytes) {
  std::string s = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<faktury>\r\n";
  for (int i = 0; s.size() < Bytes; ++i)
    s += "  <faktura cislo=\"" + std::to_string(i) +
         "\" mena=\"CZK\"><!-- polo\x9Eka --><castka>1250.50</castka><text>P\xF8\xEDjem &amp; v\xFDdej</text></faktura>\r\n";
  return s + "</faktury>\r\n";
}

const std::string& BigReport() {
  static const std::string s = Report(20u << 20);
  return s;
}
const std::string& Xml() {
  static const std::string s = XmlText(2u << 20);
  return s;
}

void BM_FrameTxt20MB(benchmark::State& State) {
  for (auto _ : State) {
    ny::TNySynEditFrame f(nullptr);
    f.SetExtension("txt");
    f.SetText(BigReport());
    benchmark::DoNotOptimize(f.Editor()->document()->blockCount());
  }
}
BENCHMARK(BM_FrameTxt20MB)->Unit(benchmark::kMillisecond);

void BM_BareTxt20MB(benchmark::State& State) {
  for (auto _ : State) {
    QPlainTextEdit e;
    e.setPlainText(ny::ToQt(BigReport()));
    benchmark::DoNotOptimize(e.document()->blockCount());
  }
}
BENCHMARK(BM_BareTxt20MB)->Unit(benchmark::kMillisecond);

void BM_FrameXml2MBHighlighted(benchmark::State& State) {
  for (auto _ : State) {
    ny::TNySynEditFrame f(nullptr);
    f.SetExtension("xml");
    f.SetText(Xml());
    // SetText colours every line before it returns: the last element line
    // has its formats already.
    const QTextBlock last = f.Editor()->document()->lastBlock().previous();
    if (!last.isValid() || last.layout()->formats().isEmpty()) State.SkipWithError("not highlighted");
    benchmark::DoNotOptimize(f.Editor()->document()->blockCount());
  }
}
BENCHMARK(BM_FrameXml2MBHighlighted)->Unit(benchmark::kMillisecond);

void BM_BareXml2MB(benchmark::State& State) {
  for (auto _ : State) {
    QPlainTextEdit e;
    e.setPlainText(ny::ToQt(Xml()));
    benchmark::DoNotOptimize(e.document()->blockCount());
  }
}
BENCHMARK(BM_BareXml2MB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
