// Any text given to the script compiler either compiles into an image that
// loads and passes the stack-height verifier, or gives messages; it never
// crashes or hangs. The image is not run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "engine/sebuiltins.h"
#include "engine/seclassrt.h"
#include "engine/seimport_std.h"
#include "engine/seimport_std_rt.h"
#include "engine/secompiler.h"
#include "engine/secompverify.h"
#include "engine/seexec.h"

namespace {

const char* const kHostDecls[] = {
    "procedure WriteLn(s: string);", "procedure Write(s: string);", "function EoF: Boolean;",
    "function ReadLn: string;",      "function ReadAll: string;",   "procedure Log(const S: String);",
};
const char* const kHostNames[] = {"WRITELN", "WRITE", "EOF", "READLN", "READALL", "LOG"};

bool Nothing(ny::TSeExec*, ny::TSeProcRec*, ny::TSeList&, ny::TSeList&) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  // The host of the script runner: its routines and the standard units.
  ny::TSeRuntimeClassImporter importer;
  ny::TSePascalCompiler c;
  c.OnUses = [&importer](ny::TSePascalCompiler& Comp, const std::string& Unit) {
    if (Unit == "SYSTEM")
      for (const char* d : kHostDecls) Comp.AddFunction(d);
    if (!ny::SeRegisterStandardImports(Comp, Unit)) {
      Comp.AddError("", ny::ecUnknownIdentifier, Unit);
      return false;
    }
    ny::SeRegisterStandardImportsRunTime(importer, Unit);
    return true;
  };
  std::string source(reinterpret_cast<const char*>(Data), Size);
  std::string image;
  if (!c.Compile(source) || !c.GetImage(image)) {
    if (c.MessageCount() == 0) {
      std::fprintf(stderr, "compilation failed without a message\n");
      std::abort();
    }
    return 0;
  }
  std::string why;
  if (!ny::SeVerifyImage(image, why)) {
    std::fprintf(stderr, "image fails the verifier: %s\n%s", why.c_str(), ny::SeDisassemble(image).c_str());
    std::abort();
  }
  ny::TSeExec exec;
  ny::SeRegisterBuiltins(&exec);
  for (const char* n : kHostNames) exec.AddNativeHandler(n, Nothing);
  ny::SeRegisterClassCalls(&exec, &importer);
  if (!exec.LoadImage(image)) {
    std::fprintf(stderr, "image does not load: %d %s\n", exec.ExceptionCode(), exec.ExceptionString().c_str());
    std::abort();
  }
  return 0;
}
