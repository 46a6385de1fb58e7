// The trace window's flush, offscreen: 5,000 buffered lines flushed into a
// trace window already holding its 4,999-line limit, side by side with the
// same lines appended one by one to a bare QPlainTextEdit with the same
// maximumBlockCount (also full). Formatting the lines into the buffer is
// outside the timing. The goal is at most 1.5 times the bare widget's time.
#include <QApplication>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "diagnostics/nyTraceFrames.h"
#include "diagnostics/nyTraceWindows.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtApplication.h"

namespace {

constexpr int kLimit = 4999;
constexpr int kLines = 5000;

std::string Text(int I) { return "Loading view " + std::to_string(I) + " of the desktop, module nyViews"; }

void BM_TraceWindowFlush(benchmark::State& State) {
  ny::InitTraceFrames();
  ny::FlushTraceFile();  // no trace file
  auto* frame = new ny::TTraceFrame(nullptr);
  frame->SetLimit(kLimit);
  frame->Widget()->resize(600, 400);
  frame->Widget()->show();
  for (int i = 0; i < kLimit; ++i) ny::nyTrace(Text(i));
  ny::FlushTraceFile();
  for (auto _ : State) {
    State.PauseTiming();
    for (int i = 0; i < kLines; ++i) ny::nyTrace(Text(i));
    State.ResumeTiming();
    ny::FlushTraceFile();
    QApplication::processEvents();
  }
  ny::TObject::Free(frame);
  ny::DoneTraceFrames();
  State.SetItemsProcessed(State.iterations() * kLines);
}
BENCHMARK(BM_TraceWindowFlush)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainTextEditAppend(benchmark::State& State) {
  // The same lines as the trace log formats them.
  const ny::LocalDateTime now = ny::CurrentClock().localNow();
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) lines.push_back(ny::FormatTraceLine(now, 0, 0, Text(i)));
  auto* edit = new QPlainTextEdit;
  edit->setReadOnly(true);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit->setMaximumBlockCount(kLimit);
  edit->resize(600, 400);
  edit->show();
  for (int i = 0; i < kLimit; ++i) edit->appendPlainText(QString::fromStdString(lines[static_cast<std::size_t>(i)]));
  for (auto _ : State) {
    for (const std::string& l : lines) edit->appendPlainText(QString::fromStdString(ny::Cp1250ToUtf8(l)));
    QApplication::processEvents();
  }
  delete edit;
  State.SetItemsProcessed(State.iterations() * kLines);
}
BENCHMARK(BM_PlainTextEditAppend)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  ny::InitCommonWait();
  benchmark::RunSpecifiedBenchmarks();
  ny::DoneCommonWait();
  benchmark::Shutdown();
  return 0;
}
