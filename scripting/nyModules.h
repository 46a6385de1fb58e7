// Modules: the hosts of the package's scripts. A module owns one script, a
// parameter document, timers that call script handlers, and the contexts of
// asynchronous requests whose completions call script handlers in the idle
// pass. Modules form a tree through ownership and are listed process-wide in
// creation order; scripts reach each other by module id.
//
// Everything here belongs to the main thread except TNyCompletionState::Close
// (and TNyCompletion::Close, which uses it) and the worker of
// TNyCompletion::Run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/nyObjects.h"
#include "common/nyQtLinks.h"
#include "platform/loop/EventLoop.h"
#include "scripting/nyScripts.h"

namespace ny {

class TNyDocument;
class TNyModule;
class TNyContext;
class TNyCompletion;

// A timer of a module: calls the module's script handler on every tick.
class TNyTimer : public TComponent {
  NY_CLASS(TNyTimer)
 public:
  TNyTimer(TNyModule* Module, std::int64_t IntervalMs, std::string Handler);
  ~TNyTimer() override;
  const std::string& Handler() const { return Handler_; }
  std::int64_t Interval() const { return Interval_; }
  bool Enabled() const { return LoopTimer_ != 0; }
  void SetEnabled(bool On);

 private:
  TNyModule* Module_;
  std::int64_t Interval_;
  std::string Handler_;
  EventLoop* Loop_ = nullptr;
  EventLoop::TimerId LoopTimer_ = 0;
};

// What a completion shares with the thread that closes it. The completion
// marks it orphaned when it goes; a Close after that does nothing.
class TNyCompletionState {
 public:
  // Any thread. Stores the outcome and asks for an idle pass; false when the
  // completion is gone, already closed by a time-out, or already delivered.
  bool Close(const std::string& ResultValue, const std::string& ErrorValue, bool Binary);

 private:
  friend class TNyCompletion;
  // A field read or written under the lock (a worker thread may close the
  // completion meanwhile).
  template <class T>
  T Read(T TNyCompletionState::*Field) const {
    std::lock_guard<std::mutex> g(Lock_);
    return this->*Field;
  }
  template <class T>
  void Write(T TNyCompletionState::*Field, const T& V) {
    std::lock_guard<std::mutex> g(Lock_);
    this->*Field = V;
  }
  mutable std::mutex Lock_;
  bool Done_ = false;
  bool Binary_ = false;
  bool TimedOut_ = false;
  bool Delivered_ = false;
  bool Orphaned_ = false;
  std::string ResultValue_, ErrorValue_;
};

class TNyModule : public TNyObject {
  NY_OBJECT(TNyModule)
 public:
  explicit TNyModule(TComponent* AOwner);
  ~TNyModule() override;
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyDocument,NyScript,NyCompletion,NyContext"; }

  virtual TNyModule* GetParent() const;
  virtual std::string GetId() const { return Name(); }
  virtual void SetupFromDoc(TNyDocument* Doc);
  virtual void SetParams(TNyDocument* Doc);
  virtual void ClearScript() { SetScriptSource(""); }

  TNyScript* Script() const { return Script_; }
  TNyDocument* Params() const { return Params_; }
  bool GetDebug() const { return Debug_; }
  void SetDebug(bool Value);
  std::string GetScriptSource() const;
  // A new script of the engine class with the source Text; an empty Text
  // leaves the module without a script.
  void SetScriptSource(const std::string& Text);
  // The same with a script of Engine (nullptr: the engine class).
  void SetScriptSourceOfClass(const std::string& Text, const TNyClassInfo* Engine);
  int RunProcIndex() const { return RunProcIndex_; }
  int Count() const;
  // The n-th owned module for a number, else the owned module named Index.
  TNyModule* GetItems(const std::string& Index) const;
  const std::vector<TNyTimer*>& Timers() const { return Timers_; }
  const std::vector<TNyContext*>& Contexts() const { return Contexts_; }
  bool CallOnIdle() const { return CallOnIdle_; }

  void GetScriptMessages(TNyDocument* d);
  TNyCompletion* InitCompletion(const std::string& Id, const std::string& Handler, const std::string& ContextString,
                                std::uint32_t Timeout);
  bool CloseCompletion(const std::string& Id, bool Binary, const std::string& Result, const std::string& Error);
  TNyVariant Execute(const std::string& Name, const TNyVariant& DefaultValue, std::span<const TNyVariant> Params);
  TNyVariant ExecuteSafe(const std::string& Name, const TNyVariant& DefaultValue, std::span<const TNyVariant> Params);
  void ExecuteInChain(const std::string& Name, const TNyVariant& DefaultValue, TNyVariant& Result,
                      std::span<const TNyVariant> Params);
  TNyModule* RestartModule(const std::string& Id, const std::string& Path);
  void LoadFromFile(const std::string& Path);
  void LoadFromDoc(TNyDocument* d);
  void RunScript(bool Wait);
  void SetObjects(const std::string& Id, TNyObject* Value);
  // With a debugger attached to the script: restarts its profile
  // (ProfileRestartHook), and shows it modally (ConnectDebugger).
  void ProfileStart();
  void ProfileEnd();

  // The context event of the module's scripts: "create" makes a new context
  // of this module (kept alive, under a name never used again), makes it
  // current and answers its name; "destroy" lets the current one go (the
  // idle pass frees it) and leaves none current; any other text makes the
  // context of that name current (an unknown name: none, traced). The
  // script's ContextDocument follows the current context and is cleared
  // when that context goes.
  void ContextEvent(TNyScript* Sender, std::string& Text);
  TNyContext* CurrentContext() const;

  // A timer's tick (main thread).
  void TimerFired(TNyTimer* Timer);
  // One module's share of the idle pass.
  void Idle();

 private:
  friend class TNyContext;
  void TakeOffDuty();
  TNyScript* Script_ = nullptr;  // owned through the component tree
  TNyDocument* Params_ = nullptr;
  bool Debug_ = false;
  std::vector<TNyTimer*> Timers_;      // owned
  std::vector<TNyContext*> Contexts_;  // owned through the component tree
  Handle CurrentContext_ = kNilHandle;
  // The scripts whose ContextDocument the context event set.
  std::vector<Handle> ContextUsers_;
  bool CallOnIdle_ = true;
  int IdleDepth_ = 0;
  int RunProcIndex_ = -1;
};

class TNyContext : public TNyObject {
  NY_OBJECT(TNyContext)
 public:
  // Raises "TNyContext out of TNyModule" for any other owner.
  explicit TNyContext(TComponent* AOwner);
  ~TNyContext() override;
  static void RegisterDeclarations(const TNyClassInfo& Class);
  // Its InitCompletion answers a TNyCompletion, which the unit alone would
  // not know.
  static std::string RequiredUnits() { return "NyCompletion"; }

  TNyDocument* Document() const { return Document_; }
  bool GetKeepAlive() const { return KeepAlive_; }
  void SetKeepAlive(bool V) { KeepAlive_ = V; }
  TNyModule* Module() const { return static_cast<TNyModule*>(Owner()); }
  TNyCompletion* InitCompletion(const std::string& Id, const std::string& Handler, const std::string& ContextString,
                                std::uint32_t Timeout);
  bool CloseCompletion(const std::string& Id, bool Binary, const std::string& Result, const std::string& Error);
  // Delivers what is due; true when the context may go.
  bool FireCompletions();

 private:
  TNyDocument* Document_ = nullptr;  // owned through the component tree
  bool KeepAlive_ = false;
};

class TNyCompletion : public TNyObject {
  NY_OBJECT(TNyCompletion)
 public:
  // Raises "TNyCompletion out of TNyContext" for any other owner.
  explicit TNyCompletion(TComponent* AOwner);
  ~TNyCompletion() override;
  static void RegisterDeclarations(const TNyClassInfo& Class);

  TNyContext* Context() const { return static_cast<TNyContext*>(Owner()); }
  TNyDocument* Document() const { return Context()->Document(); }
  const std::string& GetId() const { return Id_; }
  void SetId(const std::string& V) { Id_ = V; }
  const std::string& GetHandler() const { return Handler_; }
  void SetHandler(const std::string& V) { Handler_ = V; }
  std::string GetResultValue() const;
  void SetResultValue(const std::string& V);
  std::string GetErrorValue() const;
  void SetErrorValue(const std::string& V);
  bool GetDebug() const { return Debug_; }
  void SetDebug(bool V) { Debug_ = V; }
  bool GetDone() const;
  bool GetBinary() const;
  const std::string& GetContextString() const { return ContextString_; }
  void SetContextString(const std::string& V) { ContextString_ = V; }
  std::int32_t GetStart() const { return Start_; }
  // Milliseconds left (negative when passed), 0 without a deadline.
  std::int32_t GetTimeout() const;
  // Not done again; a deadline Value ms from now (0: none).
  void SetTimeout(std::int32_t Value);

  // Any thread.
  void Close(const std::string& ResultValue, const std::string& ErrorValue, bool Binary = false);
  // Runs o's native AsyncMethod on a worker thread; a script procedure is
  // refused here, on the calling thread.
  void Run(TNyObject* o);
  // What a worker keeps to close the completion later.
  std::shared_ptr<TNyCompletionState> State() const { return State_; }

  // In the idle pass: delivers when done or timed out, then frees itself.
  // Answers whether the completion was freed.
  bool Fire();

 private:
  std::shared_ptr<TNyCompletionState> State_;
  std::int64_t Deadline_ = 0;  // on the program's clock; 0 = none
  std::string Id_, Handler_, ContextString_;
  std::int32_t Start_ = 0;
  bool Debug_ = false;
};

// The modules in creation order (main thread).
const std::vector<TNyModule*>& nyModuleList();
// "self" (any case): the module of the running script; else the first module
// whose id equals Id without regard to case; nullptr when none.
TNyModule* Module(const std::string& Id);
// The modules' idle pass. Not re-entrant: asked again while it runs (a
// handler waiting in a nested loop), it runs one more pass afterwards.
void ProcessModulesIdle();
// Asks the main event loop for an idle pass; any thread.
void nyPostModulesIdle();


// Unit start-up: registers TNyModule, TNyContext and TNyCompletion.
void InitModules();
// Unit finalisation: frees every module still alive.
void DoneModules();

}  // namespace ny
