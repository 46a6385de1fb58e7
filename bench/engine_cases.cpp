// The script cases of bench/run.sh on our engine: every bench/cases/*.pas
// case compiled once and its main block run per iteration, 10^6 host calls
// into an exported script function, and compiling plus loading a generated
// 10 000-line script. The host gives the scripts the engine's standard
// units (the System additions, and Classes for a case that names it),
// WriteLn (the check value becomes the benchmark's label), a native
// function NatAbs and a native class TBenchLamp (a TComponent) with a
// published property Level and a method Dimmed, whose one object the
// function BenchLamp gives.
//
//   bench_engine_cases [--cases=DIR] [--generate=DIR] [benchmark options]
// --cases: where the .pas cases are (default: the cases folder beside this
// source); --generate: writes the generated script as gen10k.pas and the
// same program in Lua as gen10k.lua into DIR and exits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/sebuiltins.h"
#include "engine/seclassrt.h"
#include "engine/secompiler.h"
#include "engine/secompverify.h"
#include "engine/seimport_std.h"
#include "engine/seimport_std_rt.h"
#include "engine/senative.h"
#include "engine/setypes.h"
#include "platform/core/Classes.h"

namespace ny {
namespace {

class TBenchLamp : public TComponent {
  NY_CLASS(TBenchLamp)
 public:
  using TComponent::TComponent;
  std::int32_t GetLevel() const { return Level; }
  void SetLevel(std::int32_t L) { Level = L; }
  std::int32_t Dimmed(std::int32_t By) { return (Level * 1000 - By) & 1023; }
  std::int32_t Level = 7;
};

}  // namespace

const ClassInfo& TBenchLamp::StaticClassInfo() {
  static ClassInfo ci("TBenchLamp", &TComponent::StaticClassInfo(),
                      [](TComponent* O) -> TObject* { return new TBenchLamp(O); });
  static bool once = [] {
    ci.AddProperty(MakeProperty("Level", "Integer", &TBenchLamp::GetLevel, &TBenchLamp::SetLevel));
    return true;
  }();
  (void)once;
  return ci;
}

namespace {

std::int32_t NatAbs(std::int32_t X) { return X < 0 ? -X : X; }

// The one lamp of the host, which the prop case reads.
TBenchLamp* BenchLamp() {
  static TBenchLamp* lamp = new TBenchLamp(nullptr);
  return lamp;
}

bool WriteLnHandler(TSeExec*, TSeProcRec* Proc, TSeList&, TSeList& Stack) {
  *reinterpret_cast<std::string*>(Proc->Ext1) = SeGetParamString(Stack, Stack.Count() - 1);
  return true;
}

// One compiled and loaded script with the benchmark host.
struct TCaseScript {
  TSePascalCompiler Compiler;
  TSeExec Exec;
  TSeRuntimeClassImporter Importer;
  TSeNativeClassRef Lamp;
  std::string Out;
  std::string Error;

  TCaseScript() {
    Lamp.Name = "TBenchLamp";
    Lamp.HasTypeInfo = true;
    Lamp.Published = {{"Level", TSePropKind::Integer, "Integer", true, true}};
    // The engine's standard units as the program's host has them: the
    // System additions (TObject, TPersistent, TComponent) for every script,
    // the Classes unit (string lists, streams, ...) when a case names it.
    Compiler.OnUses = [this](TSePascalCompiler& C, const std::string& Unit) {
      if (Unit != "SYSTEM") {
        if (!SeRegisterStandardImports(C, Unit)) {
          C.AddError("", ecUnknownIdentifier, Unit);
          return false;
        }
        SeRegisterStandardImportsRunTime(Importer, Unit);
        return true;
      }
      SeRegisterStandardImports(C, Unit);
      C.AddFunction("procedure WriteLn(s: string);");
      C.AddNativeFunction("function NatAbs(X: Integer): Integer;");
      TSeCompileTimeClass* lamp = C.AddClass(C.FindClass("TCOMPONENT"), &Lamp);
      lamp->AddPublishedProperties();
      lamp->AddMethod("function Dimmed(By: Integer): Integer;");
      C.AddNativeFunction("function BenchLamp: TBenchLamp;");
      return true;
    };
    SeRegisterBuiltins(&Exec);
    Exec.AddNativeHandler("WRITELN", WriteLnHandler, reinterpret_cast<std::uintptr_t>(&Out));
    SeRegisterNative<&NatAbs>(&Exec, "function NatAbs(X: Integer): Integer;");
    SeRegisterNative<&BenchLamp>(&Exec, "function BenchLamp: TBenchLamp;");
    SeRegisterStandardImportsRunTime(Importer, "SYSTEM");
    TSeRuntimeClass* lamp = Importer.AddClass(TBenchLamp::StaticClassInfo());
    lamp->AddMethod<&TBenchLamp::Dimmed>("function Dimmed(By: Integer): Integer;");
    SeRegisterClassCalls(&Exec, &Importer);
  }

  bool Compile(std::string_view Source, std::string& Image) {
    if (Compiler.Compile(Source) && Compiler.GetImage(Image)) return true;
    Error = Compiler.MessageCount() ? Compiler.GetMessage(0)->FullText() : "compile failed";
    return false;
  }
  bool Load(std::string_view Source) {
    std::string image;
    if (!Compile(Source, image)) return false;
    if (!Exec.LoadImage(image)) {
      Error = "load: " + SeErrorCodeText(Exec.ExceptionCode(), Exec.ExceptionString());
      return false;
    }
    return true;
  }
  bool Run() {
    if (Exec.Run() && Exec.ExceptionCode() == ErNoError) return true;
    Error = "run: " + SeErrorCodeText(Exec.ExceptionCode(), Exec.ExceptionString());
    return false;
  }
};

std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A script case: compiled once, its main block run per iteration.
void RunCase(benchmark::State& State, const std::string& Source) {
  TCaseScript s;
  if (!s.Load(Source)) {
    State.SkipWithError(s.Error.c_str());
    return;
  }
  s.Exec.ResetGlobalsAfterRun = true;
  for (auto _ : State) {
    if (!s.Run()) {
      State.SkipWithError(s.Error.c_str());
      return;
    }
  }
  State.SetLabel(s.Out);
}

// 10^6 calls of the exported function Add(A, B) from the host.
void HostCalls(benchmark::State& State, const std::string& Source) {
  TCaseScript s;
  if (!s.Load(Source)) {
    State.SkipWithError(s.Error.c_str());
    return;
  }
  const std::int32_t add = s.Exec.FindExportedProc("ADD");
  if (add < 0) {
    State.SkipWithError("no exported function ADD");
    return;
  }
  TSeVariantMemoryManager& mm = s.Exec.MemoryManager();
  TSeTypeRec* s32 = s.Exec.FindBaseType(btS32);
  TSeValueRec* b = SeCreateValue(mm, s32);
  TSeValueRec* a = SeCreateValue(mm, s32);
  TSeValueRec* res = SeCreateValue(mm, s32);
  TSeList args;
  args.Add(b);  // the last argument first, then the result
  args.Add(a);
  args.Add(res);
  std::int64_t sum = 0;
  for (auto _ : State) {
    sum = 0;
    for (std::int32_t i = 1; i <= 1000000; ++i) {
      a->S32 = i;
      b->S32 = 1;
      if (!s.Exec.CallProcByNumber(&args, static_cast<std::uint32_t>(add))) {
        State.SkipWithError("call failed");
        break;
      }
      sum = (sum + res->S32) & 1048575;
    }
  }
  State.SetLabel(std::to_string(sum));
  SeDisposeValue(res);
  SeDisposeValue(a);
  SeDisposeValue(b);
}

// Compiling the generated script and loading its image.
void CompileAndLoad(benchmark::State& State, const std::string& Source) {
  std::size_t size = 0;
  for (auto _ : State) {
    TCaseScript s;
    std::string image;
    if (!s.Compile(Source, image)) {
      State.SkipWithError(s.Error.c_str());
      return;
    }
    if (!s.Exec.LoadImage(image)) {
      State.SkipWithError("load failed");
      return;
    }
    size = image.size();
  }
  State.SetLabel(std::to_string(size));
}

// The generated program: 500 functions of 20 lines each and a main block of
// two lines, in Pascal and the same in Lua, line for line.
void Generate(std::ostream& pas, std::ostream& lua) {
  for (int f = 0; f < 500; ++f) {
    pas << "function F" << f << "(a, b: Integer): Integer;\n"
        << "var x, y, z: Integer;\n"
        << "begin z := 0;\n";
    lua << "function F" << f << "(a, b)\n"
        << "  local x, y, z\n"
        << "  z = 0\n";
    for (int k = 0; k < 5; ++k) {
      pas << "  x := a + b * " << k + 2 << " - " << f << ";\n"
          << "  if x > " << k * 7 << " then y := x - a else y := x + b;\n"
          << "  z := z + (x + y) * (a - " << k << ") div 3;\n";
      lua << "  x = a + b * " << k + 2 << " - " << f << "\n"
          << "  if x > " << k * 7 << " then y = x - a else y = x + b end\n"
          << "  z = z + (x + y) * (a - " << k << ") // 3\n";
    }
    pas << "  Result := x + y + z;\n"
        << "end;\n";
    lua << "  return x + y + z\n"
        << "end\n";
  }
  pas << "begin\n"
      << "end.\n";
  lua << "do\n"
      << "end\n";
}

}  // namespace
}  // namespace ny

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path cases = fs::path(__FILE__).parent_path() / "cases";
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--cases=")) {
      cases = std::string(a.substr(8));
    } else if (a.starts_with("--disassemble=")) {  // prints a case's code, for looking at what runs
      ny::TCaseScript script;
      std::string image;
      if (!script.Compile(ny::ReadFile(cases / (std::string(a.substr(14)) + ".pas")), image)) {
        std::cerr << script.Error << "\n";
        return 1;
      }
      std::cout << ny::SeDisassemble(image);
      return 0;
    } else if (a.starts_with("--generate=")) {
      const fs::path dir = std::string(a.substr(11));
      std::ofstream pas(dir / "gen10k.pas"), lua(dir / "gen10k.lua");
      ny::Generate(pas, lua);
      return pas && lua ? 0 : 1;
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cases))
    if (e.path().extension() == ".pas") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string source = ny::ReadFile(cases / (n + ".pas"));
    auto run = n == "hostcall" ? ny::HostCalls : ny::RunCase;
    benchmark::RegisterBenchmark(n.c_str(), [run, source](benchmark::State& S) { run(S, source); })
        ->Unit(benchmark::kMillisecond);
  }
  {
    std::ostringstream pas, lua;
    ny::Generate(pas, lua);
    benchmark::RegisterBenchmark("compile", [source = pas.str()](benchmark::State& S) {
      ny::CompileAndLoad(S, source);
    })->Unit(benchmark::kMillisecond);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
