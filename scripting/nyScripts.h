// TNyScript: the one object through which every script of the package runs,
// and the script unit NyScript.
//
// A script holds its source, compiles it, loads the image into its own
// executor, binds host objects to its globals by name, runs the main block
// (to its end or for a time slice) and calls exported functions by name with
// Variant arguments. Engine errors become exceptions whose texts carry the
// script's name, row and column. TNyScript is the interface; TNySeScript
// (nySeScripts.h) drives the engine.
//
// Everything here belongs to the thread that made the script (the main
// thread in the program).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/nyCommonText.h"
#include "common/nyObjects.h"
#include "engine/seconv.h"
#include "platform/core/Streams.h"

namespace ny {

class TNyDocument;
class TStrings;

// A Variant as host code passes it to and from scripts.
using TNyVariant = TSeNativeVariant;

enum TNyScriptState : std::uint8_t {
  ssNoCode = 0,
  ssCompiled = 1,
  ssRunning = 2,
  ssPaused = 3,
  ssLoaded = 5,
};

// Kinds of the message sink.
enum : std::uint8_t { smkCompiler = 0, smkRuntimeError = 1, smkTrace = 2 };

class TNyScript;
using TNyScriptNotify = std::function<void(TNyScript* Sender)>;
// (Sender, Pos (column X, row Y), Kind, Text)
using TNyScriptMessageEvent = std::function<void(TNyScript* Sender, TTextPoint Pos, std::uint8_t Kind,
                                                 const std::string& Text)>;
// (Sender, ProcIndex, Row, Elapsed in days)
using TNyScriptProfileEvent = std::function<void(TNyScript* Sender, int ProcIndex, int Row, double Elapsed)>;
// (Sender, var Answer): 0 run, 1 step into, 2 step over.
using TNyScriptDebugEvent = std::function<void(TNyScript* Sender, std::uint8_t& Answer)>;
// (Sender, var Text): the host's context event.
using TNyScriptContextEvent = std::function<void(TNyScript* Sender, std::string& Text)>;

// One line of a script's message list: time stamp, blank, text; the place
// (0 when none) packed as column shl 16 or row.
struct TNyScriptMessage {
  std::string Text;
  std::uint32_t Pos = 0;
};

NY_DECLARE_EXCEPTION(EScriptError, Exception);

class TNyScript : public TNyObject {
  NY_OBJECT(TNyScript)
 public:
  explicit TNyScript(TComponent* AOwner);
  ~TNyScript() override;
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyDocument"; }

  // ---- the engine side (TNySeScript) ----
  virtual bool InCall() const = 0;
  bool InDebugger() const { return FInDebugger; }
  virtual const std::vector<std::string>& UsedUnits() const = 0;
  virtual bool IsCompiled() const = 0;
  virtual bool IsLoaded() const = 0;
  virtual void Compile(bool Compiled) = 0;
  virtual void Load(bool Loaded) = 0;
  virtual const std::string& GetSource() const = 0;
  virtual int CurrentSourcePos() = 0;
  virtual int CurrentProcIndex() = 0;
  int CurrentInfo() const { return 0; }
  virtual const std::string& GetDebugInfo() = 0;
  virtual const std::string& GetCode() = 0;
  virtual TNyScriptState GetState() const = 0;
  virtual TObject* GetGlobal(const std::string& Name) = 0;
  virtual void SetGlobal(const std::string& Name, TObject* Object) = 0;
  virtual void SetSource(const std::string& Text) = 0;
  virtual std::string GetLastExceptionMessage() const = 0;
  void Changed();

  // Debugging (the base does nothing).
  virtual bool IsBreakpoint(int Row) const { return false; }
  virtual void SetBreakpoint(int Row, bool On) {}
  virtual void GetLocalsText(TStrings& Lines) {}
  virtual void GetParamsText(TStrings& Lines) {}
  virtual void GetGlobalsText(TStrings& Lines) {}
  virtual void GetProcList(TStrings& Lines, bool WithRows) {}
  // The row of each procedure's first statement (0: none), in the order of
  // GetProcList.
  virtual std::vector<int> GetProcRows() { return {}; }
  virtual void GetCallStack(TStrings& Lines) {}
  virtual void GetWatches(TStrings& Lines, const TStrings& Names) {}

  void Recompile() { Compile(true); }
  // Loads the script; true when it was loaded before.
  bool Prepare();
  virtual void Reset() = 0;
  // Calls the exported function Name (step results: the procedure number,
  // -1 when not exported, -2 when not loaded). Result's type fixes the
  // result's type; a Null Result calls the function as a procedure.
  virtual int CallFunction(const std::string& Name, TNyVariant& Result, std::span<const TNyVariant> Params) = 0;
  void Run();
  void RunToEnd();
  // One time slice; true when the main block has finished.
  virtual bool RunFor(int Milliseconds) = 0;
  virtual void Stop() = 0;
  virtual void Resume() = 0;
  bool Prepare2() { return Prepare(); }
  bool Prepare3() { return Prepare(); }
  virtual void ClearBreakpoints() {}

  // ---- host side ----
  TNyVariant Execute(const std::string& Name, const TNyVariant& DefaultValue, std::span<const TNyVariant> Params);
  TNyVariant ExecuteSave(const std::string& Name, const TNyVariant& DefaultValue, std::span<const TNyVariant> Params);

  // Messages, newest first; at most MessageLimit.
  void AddMessage(const std::string& Text, int Pos);
  std::string GetMessagesText() const;
  const std::deque<TNyScriptMessage>& Messages() const { return FMessages; }
  void ClearMessages() { FMessages.clear(); }
  int MessageLimit = 128;

  std::string ContextCreate();
  void ContextSelect(const std::string& Name);
  void ContextDestroy();

  // Debugger link.
  void ConnectDebugger(bool Visible, bool Modal);
  TComponent* Debugger() const { return FDebugger; }
  void SetDebugger(TComponent* D);
  bool GetDebug() const;
  void SetDebug(bool Value);
  bool GetOwnDebug() const { return FDebug; }
  void SendMessage(TTextPoint Pos, std::uint8_t Kind, const std::string& Text);
  void SendProfile(int ProcIndex, int Row, double Elapsed);

  const std::string& GetScriptName() const { return ScriptName; }
  void SetScriptName(const std::string& S) { ScriptName = S; }
  bool GetProfiled() const { return Profiled; }
  void SetProfiled(bool P);

  // Where the source stands in a file, for the position lines of errors: a
  // script taken out of a document (its inline script) names that file and
  // the file's line beside its own row. Pieces: (first row of the piece in
  // the script, that row's line in the file), in order; empty: the script
  // is its own file.
  struct TSourceOrigin {
    std::string File;
    std::vector<std::pair<int, int>> Pieces;
  };
  void SetSourceOrigin(TSourceOrigin Origin) { FOrigin = std::move(Origin); }
  // The file's line of script row Row, 0 when unknown.
  int OriginLine(int Row) const;
  TComponent* GetTemporary() const { return Temporary; }

  TNyScriptNotify OnChange;
  TStream* StdIn = nullptr;   // not owned
  TStream* StdOut = nullptr;  // not owned
  TNyDocument* DocIn = nullptr;
  TNyDocument* DocOut = nullptr;
  TNyDocument* DocTmp = nullptr;
  // The current context's document, set by the host of the context event
  // (OnContext); not owned. The script function Context answers it.
  TNyDocument* ContextDocument = nullptr;
  TNyScriptContextEvent OnContext;
  TNyScriptMessageEvent OnMessage;
  TNyScriptProfileEvent OnProfile;
  TNyScriptDebugEvent OnDebug;
  bool Profiled = false;
  std::string ScriptName;

 protected:
  // Tells the executor that the debugging state changed.
  virtual void DebugStateChanged() {}
  void Notification(TComponent* AComponent, TOperation Operation) override;

  TComponent* Temporary = nullptr;  // owned through the component tree
  TSourceOrigin FOrigin;
  std::deque<TNyScriptMessage> FMessages;
  TComponent* FDebugger = nullptr;  // owned through the component tree
  bool FDebug = false;
  bool FInDebugger = false;
};

// The process-wide debug flag (switch G): every script runs as if debugged.
bool nyGetGlobalDebug();
void nySetGlobalDebug(bool Flag);

// The concrete script class (TNySeScript once its unit started).
const TNyClassInfo& nyScriptEngineClass();
void nySetScriptEngineClass(const TNyClassInfo* Class);
// A new script of the engine class (of Class when given): owned by Owner,
// or unowned with NyUnownedOwner.
TNyScript* nyNewScript(TComponent* Owner, const TNyClassInfo* Class = nullptr);

// Runs Source with Input and Output as the SYSTEM unit's streams; an error is
// raised again as its message + CRLF + the script's messages.
void nyRunScriptStreams(const std::string& Source, TStream* Input, TStream* Output);
void nyRunScriptString(const std::string& Source, const std::string& InputText, std::string& OutputText);

// Runs the script read from URL with DocIn = Params, DocOut = Data and
// answers what it wrote.
std::string CallScript(const std::string& URL, TNyDocument* Params, TNyDocument* Data);

// Where script text may come from: the package, override folders, local
// files, the local HTTP server, the data server and https: servers. Raises
// "Script source refused: " + URL for anything else (plain http: included).
void nyCheckScriptOrigin(const std::string& URL);
// The text of a script or an include at URL, after the origin check.
std::string nyLoadScriptText(const std::string& URL);

// ObjectRef: an object reference carried in a Variant: a 64-bit integer whose
// high word is $747A707B and whose low word is the object's handle.
inline constexpr std::uint32_t kObjectRefMarker = 0x747A707Bu;
TNyVariant ObjectRef(TObject* O);
bool nyIsObjectRef(const TNyVariant& V);
// The live object of an ObjectRef; nil for any other Variant and for a stale
// or forged handle.
TObject* ObjectFromRef(const TNyVariant& V);

// The "Temporary allowed..." family: the current script's objects.
TComponent* nyScriptTemporary();
TNyScript* nyThisScript();
TNyScript* nyThatScript();
// The calling script of the host call now running (set by CallFunction).
TNyScript*& nyThatScriptRef();

// The exception suffix " [$" + 8 hexadecimal digits + "]" while an exception
// is being handled, else empty. The digits identify the exception's kind.
std::string nyExceptionSuffix();

// Fills (and empties) the hooks through which the document unit's context
// functions reach the running script's documents and context event.
void InitScriptContextHooks();
void DoneScriptContextHooks();

// The "program model" cache (a process-wide compiled script).
void nyClearProgramModelCache();

}  // namespace ny
