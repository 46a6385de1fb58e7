// The script adapter's cost over the bare executor: the script cases of
// bench/cases that need no host routines run through TNySeScript (nothing
// attached: no debugger, no profiling, no time slice) and through a plain
// TSeExec loaded with the same image; and a host call of an exported
// function with two Variant arguments and a result through
// TNyScript::CallFunction, against lua_pcall of the same function from C.
//
//   bench_scripting_adapter [--cases=DIR] [benchmark options]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/sebuiltins.h"
#include "engine/secompiler.h"
#include "engine/seimport_std.h"
#include "engine/seimport_std_rt.h"
#include "scripting/nySeScripts.h"

#ifdef NY_BENCH_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace ny {
namespace {

std::filesystem::path gCases = std::filesystem::path(__FILE__).parent_path() / "cases";

std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The cases' WriteLn writes nowhere.
bool WriteLnHandler(TSeExec*, TSeProcRec*, TSeList&, TSeList&) { return true; }

// The bare executor: the case compiled with the standard imports, its main
// block run per iteration.
void Bare(benchmark::State& State, const std::string& Case) {
  TSePascalCompiler c;
  c.OnUses = [](TSePascalCompiler& C, const std::string& Unit) {
    if (Unit == "SYSTEM") C.AddNativeFunction("procedure WriteLn(s: string);");
    return SeRegisterStandardImports(C, Unit);
  };
  std::string image;
  if (!c.Compile(ReadFile(gCases / (Case + ".pas"))) || !c.GetImage(image)) {
    State.SkipWithError("compile failed");
    return;
  }
  TSeExec x;
  SeRegisterBuiltins(&x);
  x.AddNativeHandler("WRITELN", WriteLnHandler);
  if (!x.LoadImage(image)) {
    State.SkipWithError("load failed");
    return;
  }
  x.ResetGlobalsAfterRun = true;
  for (auto _ : State)
    if (!x.Run() || x.ExceptionCode() != ErNoError) {
      State.SkipWithError("run failed");
      return;
    }
}

// The same case through the adapter.
void Adapter(benchmark::State& State, const std::string& Case) {
  std::unique_ptr<TNySeScript, void (*)(TNySeScript*)> s(static_cast<TNySeScript*>(nyNewScript(NyUnownedOwner)),
                                                         [](TNySeScript* S) { TObject::Free(S); });
  TMemoryStream out;
  s->StdOut = &out;
  s->SetSource(ReadFile(gCases / (Case + ".pas")));
  try {
    s->Prepare();
    s->Exec()->ResetGlobalsAfterRun = true;
    for (auto _ : State) {
      s->Resume();
      out.Clear();
    }
  } catch (const std::exception& e) {
    State.SkipWithError(ExceptionMessage(e).c_str());
  }
}

const char* const kCases[] = {"fib", "loop", "sort", "strcat"};

// Add(A, B) from the host through CallFunction, 10^5 calls per iteration.
void CallFunctionRoundTrip(benchmark::State& State) {
  std::unique_ptr<TNySeScript, void (*)(TNySeScript*)> s(static_cast<TNySeScript*>(nyNewScript(NyUnownedOwner)),
                                                         [](TNySeScript* S) { TObject::Free(S); });
  s->SetSource("function Add(A, B: Integer): Integer; export;\nbegin Result := A + B; end;\nbegin end.");
  s->RunToEnd();
  std::int64_t sum = 0;
  TNyVariant args[2] = {TNyVariant::OfInt(0), TNyVariant::OfInt(1)};
  for (auto _ : State) {
    for (std::int32_t i = 0; i < 100000; ++i) {
      args[0].Int = i;
      TNyVariant r = TNyVariant::OfInt(0);
      s->CallFunction("Add", r, args);
      sum += r.Int;
    }
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(CallFunctionRoundTrip)->Unit(benchmark::kMillisecond);

#ifdef NY_BENCH_LUA
void LuaPcallRoundTrip(benchmark::State& State) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_dostring(L, "function Add(a, b) return a + b end");
  std::int64_t sum = 0;
  for (auto _ : State) {
    for (std::int32_t i = 0; i < 100000; ++i) {
      lua_getglobal(L, "Add");
      lua_pushinteger(L, i);
      lua_pushinteger(L, 1);
      if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
        State.SkipWithError("lua_pcall failed");
        break;
      }
      sum += lua_tointeger(L, -1);
      lua_pop(L, 1);
    }
  }
  benchmark::DoNotOptimize(sum);
  lua_close(L);
}
BENCHMARK(LuaPcallRoundTrip)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace ny

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--cases=")) ny::gCases = std::string(a.substr(8));
    else rest.push_back(argv[i]);
  }
  ny::InitSeScripts();
  for (const char* c : ny::kCases) {
    benchmark::RegisterBenchmark((std::string("Bare/") + c).c_str(), ny::Bare, std::string(c))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Adapter/") + c).c_str(), ny::Adapter, std::string(c))
        ->Unit(benchmark::kMillisecond);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ny::DoneSeScripts();
  return 0;
}
