// The script API reference writer: nyDumpReference over every unit the
// program registers (collection, XML and HTML written) side by side with
// the whole command "xsltproc api.xsl api.xml" on its own output, and the
// collector's filing alone for growing numbers of declarations (it must stay
// linear). bench/dumpreference.sh prints the ratio; the goal is at most 2.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/nyUnits.h"
#include "common/nyCommonSwitches.h"
#include "diagnostics/nyDumpObjects.h"

extern char** environ;

namespace ny {
namespace {

// The units started once, and a folder holding the program's sheet and
// articles as api.xsl and api-articles.xml.
const std::string& Folder() {
  static const std::string folder = [] {
    nyKeepStartingFolder();
    InitUnits();
    std::string tmpl = (std::filesystem::temp_directory_path() / "nybench-dump-XXXXXX").string();
    const std::string dir = ::mkdtemp(tmpl.data());
    for (const auto& [from, to] : {std::pair{"nyDumpObjects.xsl", "api.xsl"},
                                   std::pair{"nyDumpObjects-articles.xml", "api-articles.xml"}})
      std::filesystem::copy_file(std::string(NY_SOURCE_DIR) + "/diagnostics/" + from, dir + "/" + to,
                                 std::filesystem::copy_options::overwrite_existing);
    return dir;
  }();
  return folder;
}

void BM_DumpReference(benchmark::State& State) {
  const std::string path = Folder() + "/api";
  for (auto _ : State)
    if (!nyDumpReference(path)) State.SkipWithError("the reference was not written");
}
BENCHMARK(BM_DumpReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// xsltproc started on the reference written above, its result to a file.
void BM_Xsltproc(benchmark::State& State) {
  const std::string dir = Folder();
  if (!nyDumpReference(dir + "/api")) State.SkipWithError("the reference was not written");
  std::string out = dir + "/xsltproc.html", xsl = dir + "/api.xsl", xml = dir + "/api.xml";
  std::string prog = "xsltproc", o = "-o";
  char* argv[] = {prog.data(), o.data(), out.data(), xsl.data(), xml.data(), nullptr};
  for (auto _ : State) {
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xsltproc", nullptr, nullptr, argv, environ) != 0) {
      State.SkipWithError("xsltproc did not start");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) State.SkipWithError("xsltproc failed");
  }
}
BENCHMARK(BM_Xsltproc)->Unit(benchmark::kMillisecond)->UseRealTime();

// Filing N declarations: N / 20 units of 20 functions, each reported twice
// (the compile and the load pass).
void BM_Filing(benchmark::State& State) {
  const int n = static_cast<int>(State.range(0));
  for (auto _ : State) {
    std::unique_ptr<TObjectDump, void (*)(TObjectDump*)> dump(new TObjectDump(nullptr),
                                                              [](TObjectDump* d) { TObject::Free(d); });
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < n; ++i) {
        const std::string name = "F" + std::to_string(i);
        dump->Collect("NyUnit" + std::to_string(i / 20), "", "function", name, "function " + name + ": Integer;", "");
      }
  }
  State.SetComplexityN(n);
}
// Per declaration the time is flat but for one step where the index and the
// tree outgrow the processor's caches (between 16000 and 64000 here).
BENCHMARK(BM_Filing)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->Arg(256000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace ny
