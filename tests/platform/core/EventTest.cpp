/*
 * Tests Event wrappers, which hold nothing, a C++ callable, a method bound to a component, or a
 * script procedure named by an executor handle and a procedure number. Script calls go through the
 * process-wide ScriptEventHost. TryCall reports why a call could not be made as an
 * EventCallStatus. Calling the event directly throws EInvalidOperation in those cases, except an
 * unassigned event, which just returns a default value.
 */
#include "platform/core/Event.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace ny;

namespace {

class TButton : public TComponent {
  NY_CLASS(TButton)
 public:
  using TComponent::TComponent;
  int Clicks = 0;
  // Adds to the running total and returns it, so repeated calls show the same object being used.
  int Click(int By) { return Clicks += By; }
};

const ClassInfo& TButton::StaticClassInfo() {
  static const ClassInfo info("TButton", &TComponent::StaticClassInfo());
  return info;
}

// Stands in for the script engine: records each call and answers like a
// script procedure that appends "!" to its var argument and returns 7.
struct FakeHost : ScriptEventHost {
  // One entry per host call: the executor handle and the procedure number.
  std::vector<std::pair<Handle, std::int32_t>> Calls;
  // For each call, which arguments came by reference.
  std::vector<std::vector<bool>> ByRef;
  bool CallScriptProc(Handle Executor, std::int32_t ProcNo, std::span<const EventArg> Args,
                      const EventArg* Result) override {
    Calls.emplace_back(Executor, ProcNo);
    std::vector<bool> refs;
    for (const EventArg& a : Args) {
      refs.push_back(a.ByRef);
      // Only by-reference string arguments are changed, recognised through their typeid.
      if (a.ByRef && *a.Type == typeid(std::string)) *static_cast<std::string*>(a.Address) += "!";
    }
    ByRef.push_back(refs);
    // The result is written only when the caller gave an int slot.
    if (Result && *Result->Type == typeid(int)) *static_cast<int*>(Result->Address) = 7;
    return ProcNo != 99;  // 99: the executor no longer has it
  }
};

struct HostGuard {
  FakeHost Host;
  // Installs the fake as the process host for the test and clears it on exit, so later tests start
  // with no host.
  HostGuard() { SetScriptEventHost(&Host); }
  ~HostGuard() { SetScriptEventHost(nullptr); }
};

// Only its address is used, as the kind tag of executor handles.
int kExecutorKind;

}  // namespace

TEST(Event, CppCallablesAndUnassignedEvents) {
  Event<int(int)> none;
  EXPECT_FALSE(none);
  // An unassigned event returns a value-initialised result, 0 here.
  EXPECT_EQ(none(3), 0);  // nothing to call
  int r = -1;
  EXPECT_EQ(none.TryCall(&r, 3), EventCallStatus::Unassigned);

  Event<int(int)> twice = [](int x) { return 2 * x; };
  EXPECT_TRUE(twice);
  EXPECT_FALSE(twice.IsScript());
  EXPECT_EQ(twice(21), 42);
}

TEST(Event, BoundMethodIsRefusedOnceItsObjectIsFreed) {
  auto* b = new TButton(nullptr);
  auto onClick = Event<int(int)>::Bind(b, &TButton::Click);
  EXPECT_EQ(onClick(2), 2);
  // Clicks accumulate on the same button: 2, then 2 + 3 = 5.
  EXPECT_EQ(onClick(3), 5);
  TObject::Free(b);
  int r = 0;
  // After the component is freed, TryCall reports TargetGone and calls nothing.
  EXPECT_EQ(onClick.TryCall(&r, 1), EventCallStatus::TargetGone);
  try {
    onClick(1);
    FAIL() << "call after free accepted";
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(e.Message, "Event handler's object no longer exists");
  }
}

TEST(Event, ScriptProcedureRunsThroughTheHostWithVarArguments) {
  HostGuard g;
  int executor = 0;
  Handle exec = HandleAlloc(&executor, &kExecutorKind);
  auto onKey = Event<int(TObject*, std::string&, const std::string&)>::Script({exec, 12});
  EXPECT_TRUE(onKey.IsScript());
  std::string key = "a";
  std::string fixed = "b";
  EXPECT_EQ(onKey(nullptr, key, fixed), 7);
  EXPECT_EQ(key, "a!");
  EXPECT_EQ(fixed, "b");
  ASSERT_EQ(g.Host.Calls.size(), 1u);
  EXPECT_EQ(g.Host.Calls[0], std::make_pair(exec, std::int32_t{12}));
  // Only the non-const reference parameter is passed by reference, so key gets "!" and fixed does
  // not.
  EXPECT_EQ(g.Host.ByRef[0], (std::vector<bool>{false, true, false}));

  // a procedure the executor no longer holds
  auto gone = Event<void()>::Script({exec, 99});
  EXPECT_EQ(gone.TryCall(nullptr), EventCallStatus::TargetGone);
  // procedure 0 is the nil method
  EXPECT_FALSE(Event<void()>::Script({exec, 0}));
  // The executor handle must be released by the test that allocated it.
  HandleRelease(exec);
}

TEST(Event, ScriptProcedureIsRefusedWhenItsExecutorIsGoneOrOnAnotherThread) {
  HostGuard g;
  int executor = 0;
  Handle exec = HandleAlloc(&executor, &kExecutorKind);
  auto ev = Event<void(int)>::Script({exec, 5});

  EventCallStatus fromThread = EventCallStatus::Called;
  std::thread([&] { fromThread = ev.TryCall(nullptr, 1); }).join();
  // A call from another thread is refused before reaching the host, as the empty call list shows.
  EXPECT_EQ(fromThread, EventCallStatus::WrongThread);
  EXPECT_TRUE(g.Host.Calls.empty());

  HandleRelease(exec);
  // Once the executor's handle is released, the event reports TargetGone, a direct call throws,
  // and the host is still never called.
  EXPECT_EQ(ev.TryCall(nullptr, 1), EventCallStatus::TargetGone);
  EXPECT_THROW(ev(1), EInvalidOperation);
  EXPECT_TRUE(g.Host.Calls.empty());
}

TEST(Event, ScriptProcedureWithoutAnEngineIsRefused) {
  int executor = 0;
  Handle exec = HandleAlloc(&executor, &kExecutorKind);
  auto ev = Event<void()>::Script({exec, 5});
  // With no host installed, a script event cannot run and reports NoHost.
  EXPECT_EQ(ev.TryCall(nullptr), EventCallStatus::NoHost);
  HandleRelease(exec);
}
