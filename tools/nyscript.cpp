// nyscript FILE [--dump] [--trace] [--events MS]: compiles a script and runs
// its main block as the program runs a module's script. Compile messages go
// to standard error (exit status 1); an unhandled run-time error prints the
// program's text of it, position first (exit status 2).
// Texts are converted between the terminal's UTF-8 and the scripts'
// Windows-1250. With --trace the trace lines go to standard error; with
// --events a main event loop runs the script, and after its main block the
// loop goes on for MS milliseconds with the script still loaded, so that
// timers, completions and the messaging object's events reach the scripts'
// handlers. Each idle pass of the loop is the program's (trace flush,
// deferred frees, packets, modules).
// Without --trace nothing is traced, and no trace line is kept.
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <cstdlib>

#include "app/nyMainBlock.h"
#include "app/nyUnits.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonTrace.h"
#include "diagnostics/nyDumpObjects.h"
#include "platform/core/Clock.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/text/Cp1250.h"
#include "tools/nyscript_lib.h"

namespace {

bool IsUtf8(std::string_view S) {
  std::size_t i = 0;
  while (i < S.size()) {
    auto c = static_cast<unsigned char>(S[i]);
    int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (n < 0 || (n > 0 && i + static_cast<std::size_t>(n) >= S.size())) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(S[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) return false;
    i += static_cast<std::size_t>(n) + 1;
  }
  return true;
}

// A source file in UTF-8 is converted; anything else is taken as Windows-1250.
std::string ToCp1250(const std::string& S) { return IsUtf8(S) ? ny::Utf8ToCp1250(S) : S; }

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  bool dump = false, trace = false;
  long events = -1;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--dump")
      dump = true;
    else if (a == "--trace")
      trace = true;
    else if (a == "--events" && i + 1 < argc)
      events = std::strtol(argv[++i], nullptr, 10);
    else if (file.empty())
      file = a;
    else
      file.clear(), i = argc;
  }
  if (file.empty()) {
    std::cerr << "usage: nyscript FILE [--dump] [--trace] [--events MS]\n";
    return 64;
  }
  std::ifstream f(file, std::ios::binary);
  if (!f) {
    std::cerr << "nyscript: cannot read " << file << "\n";
    return 66;
  }
  std::string source((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::string module = file;
  if (auto slash = module.find_last_of('/'); slash != std::string::npos) module.erase(0, slash + 1);
  if (auto dot = module.find_last_of('.'); dot != std::string::npos) module.erase(dot);
  source = ToCp1250(source);
  ny::TNyScriptRun run;
  run.Source = source;
  run.ModuleName = ny::Utf8ToCp1250(module);
  run.Dump = dump;
  // Lines are read as the script asks for them, and what it writes appears
  // at once, so interactive scripts work.
  run.ReadLine = [](std::string& Line, bool& HadBreak) {
    if (!std::getline(std::cin, Line)) return false;
    HadBreak = !std::cin.eof();
    Line = ToCp1250(Line);
    return true;
  };
  run.WriteOut = [](std::string_view Text) { std::cout << ny::Cp1250ToUtf8(Text) << std::flush; };
  run.WriteErr = [](std::string_view Text) { std::cerr << ny::Cp1250ToUtf8(Text) << std::flush; };
  // The program's units register their script units, which scripts run here
  // can use at once. Relative paths in the scripts stay the caller's.
  ny::nyKeepStartingFolder();
  // A main loop without a display: data-server connections, messages and
  // waits run on it while the script runs (and, with --events, after it).
  ny::HeadlessLoop loop;
  ny::SetMainEventLoop(&loop);
  ny::InitUnits();
  // As in the program: every idle pass flushes the trace and frees what
  // waits to be freed.
  loop.setIdleHook(ny::nyIdlePass);
  if (trace) {
    ny::SetTraceOutputHook([](const std::string& Text, int) { std::cerr << ny::Cp1250ToUtf8(Text) << std::endl; });
  } else {
    // What is not traced is not kept: without a trace file or window the
    // trace log would hold every line until its first flush, which a wait
    // in the main block never reaches.
    ny::SetTraceOutputHook({});
    // A reference that could not be written says why all the same.
    ny::SetDumpReferenceErrorOutput([](const std::string& Text) { std::cerr << ny::Cp1250ToUtf8(Text) << std::endl; });
  }
  if (events >= 0)
    run.WhileLoaded = [&loop, events] {
      // A tick wakes the loop, so that it sees its time is up. The script
      // stays loaded meanwhile: its module's timers and completions reach
      // its handlers.
      const std::int64_t until = ny::NowMs() + events;
      loop.addTimer(50, [] {});
      loop.runModal([until] { return ny::NowMs() >= until; });
    };
  const int code = ny::NyRunScript(run).ExitCode;
  loop.setIdleHook({});
  ny::DoneUnits();
  ny::SetDumpReferenceErrorOutput({});
  ny::SetMainEventLoop(nullptr);
  return code;
}
