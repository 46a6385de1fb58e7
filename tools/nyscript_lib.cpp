// The script runner: the script is a module's, compiled, loaded and run as
// the program runs its scripts; only the SYSTEM unit's input and output are
// the runner's.
#include "tools/nyscript_lib.h"

#include <memory>

#include "engine/secompiler.h"
#include "engine/secompverify.h"
#include "scripting/nyModules.h"
#include "scripting/nySeScripts.h"

namespace ny {

namespace {

// The SYSTEM unit of a run: WriteLn and Write to Out, ReadLn, ReadAll and
// EoF from In, Log to Err.
class THost : public TNySystemUnitHost {
 public:
  THost(const TNyScriptRun& Run, TNyScriptResult& Result) : Run_(Run), Result_(Result) {}

  void Out(std::string_view Text) {
    if (Run_.WriteOut)
      Run_.WriteOut(Text);
    else
      Result_.Out += Text;
  }
  void Err(std::string_view Text) {
    if (Run_.WriteErr)
      Run_.WriteErr(Text);
    else
      Result_.Err += Text;
  }

  bool WriteLn(const std::string& Text) override {
    Out(Text + "\n");
    return true;
  }
  bool Write(const std::string& Text) override {
    Out(Text);
    return true;
  }
  bool ReadLn(std::string& Line) override {
    bool brk = false;
    if (!NextLine(Line, brk)) {
      Line.clear();
      return true;
    }
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    return true;
  }
  bool ReadAll(std::string& Text) override {
    std::string line;
    bool brk = false;
    while (NextLine(line, brk)) Text += brk ? line + "\n" : line;
    return true;
  }
  bool EoF(bool& AtEnd) override {
    if (!HasPending_) HasPending_ = NextLine(Pending_, PendingBreak_);
    AtEnd = !HasPending_;
    return true;
  }
  void Log(const std::string& Text) override { Err(Text + "\n"); }

 private:
  // The next line of the input; false at its end.
  bool NextLine(std::string& Line, bool& Break) {
    if (HasPending_) {
      HasPending_ = false;
      Line = std::move(Pending_);
      Break = PendingBreak_;
      return true;
    }
    if (Run_.ReadLine) return Run_.ReadLine(Line, Break);
    std::string_view in = Run_.In;
    if (InPos_ >= in.size()) return false;
    std::size_t end = in.find('\n', InPos_);
    Break = end != std::string_view::npos;
    if (!Break) end = in.size();
    Line.assign(in.substr(InPos_, end - InPos_));
    InPos_ = Break ? end + 1 : end;
    return true;
  }

  const TNyScriptRun& Run_;
  TNyScriptResult& Result_;
  std::size_t InPos_ = 0;
  bool HasPending_ = false;  // a line read ahead by EoF
  std::string Pending_;
  bool PendingBreak_ = false;
};

// A program's text for a terminal: line ends as LF.
std::string Lines(const std::string& Text) {
  std::string r;
  for (std::size_t i = 0; i < Text.size(); ++i)
    if (Text[i] != '\r' || i + 1 >= Text.size() || Text[i + 1] != '\n') r += Text[i];
  return r;
}

}  // namespace

TNyScriptResult NyRunScript(const TNyScriptRun& Run) {
  TNyScriptResult r;
  THost host(Run, r);
  // As every script of the program, the script is a module's: Self is the
  // module, and its handlers are reachable through it while it runs.
  std::unique_ptr<TNyModule, void (*)(TNyModule*)> module(new TNyModule(NyUnownedOwner),
                                                          [](TNyModule* M) { TObject::Free(M); });
  module->SetScriptSourceOfClass(std::string(Run.Source), &TNySeScript::StaticClassInfo());
  auto* script = dynamic_cast<TNySeScript*>(module->Script());
  if (!script) {
    host.Err("[Error] " + Run.ModuleName + ": the script is empty\n");
    r.ExitCode = 1;
    return r;
  }
  // Its messages name the file it came from.
  if (!Run.ModuleName.empty()) script->ScriptName = Run.ModuleName;
  script->SystemUnitHost = &host;
  bool told = false;
  script->OnCompilerMessage = [&](TSePascalCompilerMessage& M) {
    M.ModuleName = Run.ModuleName;
    host.Err(M.FullText() + "\n");
    told = true;
  };
  try {
    script->Compile(true);
  } catch (const std::exception& e) {
    // A compile error was told with the messages; an include that could
    // not be read was not.
    if (!told) host.Err(Lines(ExceptionMessage(e)) + "\n");
    r.ExitCode = 1;
    return r;
  }
  r.Image = script->GetCode();
  if (Run.Dump) {
    host.Out(SeDisassemble(r.Image));
    return r;
  }
  try {
    module->RunScript(true);
  } catch (const std::exception& e) {
    host.Err("Runtime error: " + Lines(ExceptionMessage(e)) + "\n");
    r.ExitCode = 2;
    return r;
  }
  if (Run.WhileLoaded) Run.WhileLoaded();
  return r;
}

}  // namespace ny
