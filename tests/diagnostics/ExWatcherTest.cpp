// The exception watcher as the program uses it: started by the trace file's
// opening, it records one title and stack per exception of the main thread.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/nyCommonTrace.h"
#include "diagnostics/nyExeMaps.h"
#include "diagnostics/nyScriptFrames.h"
#include "diagnostics/nyTraceFrames.h"
#include "engine/secompiler.h"
#include "engine/sedebug.h"
#include "engine/senative.h"
#include "tests/diagnostics/DiagnosticsTestUtil.h"

using namespace ny;
using ny::test::ReadFile;
namespace fs = std::filesystem;

namespace {

// Called through a volatile pointer, so the calls stay real calls.
[[gnu::noinline]] void ThrowX() { throw std::runtime_error("x"); }
[[gnu::noinline]] void CallsThrowX() {
  ThrowX();
  asm volatile("");
}
[[gnu::noinline]] void CallsCallsThrowX() {
  CallsThrowX();
  asm volatile("");
}

[[gnu::noinline]] int Deep(int N) {
  if (N <= 1) throw std::runtime_error("deep");
  int r = Deep(N - 1);
  asm volatile("" : "+r"(r));
  return r + 1;
}

bool IsNumber(const std::string& S) {
  return !S.empty() && S.find_first_not_of("0123456789") == std::string::npos;
}

// Runs a program with arguments (no shell) and answers its standard output.
std::string RunProgram(std::vector<std::string> Args) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> argv;
  for (auto& a : Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  if (rc == 0) waitpid(pid, nullptr, 0);
  return text;
}

// A trace folder; the watcher starts when the trace file opens in it.
struct ExWatcher : ::testing::Test {
  fs::path Dir;
  bool OwnDir = true;
  ExWatcher() {
    InitTraceFrames();
    InitExeMaps();
    // A death test's child uses its parent's folder.
    if (const char* parent = std::getenv("NY_EXWATCH_DIR")) {
      Dir = parent;
      OwnDir = false;
      return;
    }
    Dir = fs::temp_directory_path() / ("ny-exwatch-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  ~ExWatcher() override {
    DoneExeMaps();
    DoneTraceFrames();
    SetScriptFrameTextFunc(nullptr);
    if (OwnDir) fs::remove_all(Dir);
  }
  void OpenTraceFile() {
    SetTraceFileName(Dir.string());
    ASSERT_TRUE(TraceFileOpen());
    ASSERT_NE(ExceptWatcher(), nullptr);
  }
};

}  // namespace

TEST_F(ExWatcher, ANativeThrowIsRecordedWithItsPlace) {
  EXPECT_TRUE(DbgHelpAvailable());
  try {
    CallsCallsThrowX();  // before the trace file opens: nothing
  } catch (const std::exception&) {
  }
  EXPECT_EQ(ExceptWatcher(), nullptr);
  EXPECT_TRUE(ExceptTitles().empty());

  OpenTraceFile();
  try {
    CallsCallsThrowX();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "x");  // the exception itself goes on unchanged
  }
  ASSERT_EQ(ExceptTitles(), std::vector<std::string>{std::string(kNativeExceptionTitle) + "x"});
  auto stacks = ExceptStacks();
  ASSERT_EQ(stacks.size(), 1u);
  const std::vector<std::string>& lines = stacks[0];
  ASSERT_GE(lines.size(), 4u);

  // The first address lies in the throwing function; the next two in its
  // callers. Program frames are bare decimal numbers.
  Dl_info self{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&ThrowX), &self), 0);
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(IsNumber(lines[static_cast<std::size_t>(i)])) << lines[static_cast<std::size_t>(i)];
    const std::uint64_t address = std::stoull(lines[static_cast<std::size_t>(i)]);
    std::ostringstream hex;
    hex << "0x" << std::hex << address - reinterpret_cast<std::uint64_t>(self.dli_fbase);
    std::string out = RunProgram({"addr2line", "-f", "-C", "-e", program, hex.str()});
    names.push_back(out.substr(0, out.find('\n')));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"(anonymous namespace)::ThrowX()", "(anonymous namespace)::CallsThrowX()",
                                             "(anonymous namespace)::CallsCallsThrowX()"}));
  // Further out the C library starts the program: its frames name the
  // module's path and the symbol.
  bool libc = false;
  for (const auto& l : lines)
    if (l.find("libc.so") != std::string::npos && l.find(" - __libc_start") != std::string::npos) libc = true;
  EXPECT_TRUE(libc) << ::testing::PrintToString(lines);
  EXPECT_EQ(ExceptWatcher()->LastInformation().ExceptionAddress, std::stoull(lines[0]));

  ClearExceptStacks();
  EXPECT_TRUE(ExceptTitles().empty());
  EXPECT_TRUE(ExceptStacks().empty());
}

TEST_F(ExWatcher, RethrowsAddOneEntryEachAndOtherThreadsNone) {
  OpenTraceFile();
  std::exception_ptr stored;
  try {
    try {
      ThrowX();
    } catch (...) {
      stored = std::current_exception();
      throw;
    }
  } catch (const std::exception&) {
  }
  try {
    std::rethrow_exception(stored);
  } catch (const std::exception&) {
  }
  std::thread([] {
    try {
      ThrowX();
    } catch (...) {
    }
  }).join();
  // "throw;" passes no object on; std::rethrow_exception raises the stored one.
  const std::string native = kNativeExceptionTitle;
  EXPECT_EQ(ExceptTitles(), (std::vector<std::string>{native + "x", native, native + "x"}));
  for (const auto& stack : ExceptStacks()) EXPECT_TRUE(IsNumber(stack.at(0))) << stack.at(0);
}

TEST_F(ExWatcher, StacksAndTheListHaveTheirLimits) {
  OpenTraceFile();
  try {
    Deep(150);
  } catch (const std::exception&) {
  }
  ASSERT_EQ(ExceptStacks().at(0).size(), static_cast<std::size_t>(kqxMaxFrames));
  ClearExceptStacks();
  for (int i = 0; i < 70; ++i) {
    try {
      throw std::runtime_error(std::to_string(i));
    } catch (const std::exception&) {
    }
  }
  auto titles = ExceptTitles();
  ASSERT_EQ(titles.size(), kMaxExceptStacks);
  EXPECT_EQ(titles.front(), std::string(kNativeExceptionTitle) + "6");
  EXPECT_EQ(titles.back(), std::string(kNativeExceptionTitle) + "69");
  EXPECT_EQ(ExceptStacks().size(), kMaxExceptStacks);
}

// Later walks take the outer frames they share with the last one from a
// memo: the stacks must come out as whole walks would give them.
TEST_F(ExWatcher, StacksOfDifferentDepthsShareTheirOuterFrames) {
  OpenTraceFile();
  for (int depth : {10, 20, 5, 5, 12}) {
    try {
      Deep(depth);
    } catch (const std::exception&) {
    }
  }
  auto stacks = ExceptStacks();
  ASSERT_EQ(stacks.size(), 5u);
  const std::vector<std::string> first = stacks[0];
  const int depths[] = {10, 20, 5, 5, 12};
  for (std::size_t i = 0; i < stacks.size(); ++i) {
    const std::vector<std::string>& s = stacks[i];
    ASSERT_EQ(static_cast<int>(s.size()) - depths[i], static_cast<int>(first.size()) - 10) << i;
    // The frames inside Deep are one return address repeated; the caller's
    // and everything beyond is the same for all.
    for (int k = 1; k + 1 < depths[i]; ++k) EXPECT_EQ(s[static_cast<std::size_t>(k)], s[1]) << i;
    EXPECT_TRUE(std::equal(first.begin() + 10, first.end(), s.begin() + depths[i])) << i;
  }
  try {
    Deep(150);
  } catch (const std::exception&) {
  }
  try {
    Deep(3);
  } catch (const std::exception&) {
  }
  stacks = ExceptStacks();
  EXPECT_EQ(stacks[5].size(), static_cast<std::size_t>(kqxMaxFrames));
  // Called from another place in this test: from the caller of the test on.
  ASSERT_EQ(stacks[6].size(), first.size() - 7);
  EXPECT_NE(stacks[6][3], first[10]);
  EXPECT_TRUE(std::equal(first.begin() + 11, first.end(), stacks[6].begin() + 4));
}

TEST(ExWatcherRecording, AThrowInsideTheRecordingNeverReplacesTheException) {
  TqxExceptWatcher w;
  ASSERT_TRUE(w.Active());
  int calls = 0;
  w.OnNativeException = [&](TObject*, const std::exception* E, const TqxExceptionInformation&, TqxStackTracer&) {
    ++calls;
    EXPECT_STREQ(E ? E->what() : "", "outer");
    throw std::logic_error("inside the recording");
  };
  std::string caught;
  try {
    throw std::runtime_error("outer");
  } catch (const std::exception& e) {
    caught = e.what();
  }
  EXPECT_EQ(caught, "outer");
  EXPECT_EQ(calls, 1);
  // A thrown value that is no std::exception comes without an object.
  w.OnNativeException = [&](TObject*, const std::exception* E, const TqxExceptionInformation& EI, TqxStackTracer&) {
    ++calls;
    EXPECT_EQ(E, nullptr);
    EXPECT_EQ(*EI.ExceptionType, typeid(int));
  };
  try {
    throw 7;
  } catch (int) {
  }
  EXPECT_EQ(calls, 2);
  w.SetActive(false);
  EXPECT_EQ(qxActiveWatcher(), nullptr);
}

// ---------------------------------------------------------------------------
// Script frames

namespace {

[[gnu::noinline]] void Boom() { throw std::runtime_error("boom"); }

TSeDebugExec* gInner = nullptr;
bool RunInner() { return gInner->Run(); }

std::map<TSeExec*, std::string> gScriptNames;
std::string NamedFrameText(TSeExec& Exec) {
  auto* x = dynamic_cast<TSeCustomDebugExec*>(&Exec);
  return x ? ScriptFrameSymbol(gScriptNames[&Exec], x->CallStackLines(true)) : std::string();
}

struct LoadedScript {
  TSePascalCompiler Compiler;
  TSeDebugExec Exec;
  std::string Error;
  bool Load(std::string_view Source) {
    Compiler.OnUses = [](TSePascalCompiler& C, const std::string& Unit) {
      if (Unit != "SYSTEM") return true;
      C.AddNativeFunction("procedure Boom;");
      C.AddNativeFunction("function RunInner: Boolean;");
      return true;
    };
    SeRegisterNative<&Boom>(&Exec, "procedure Boom;");
    SeRegisterNative<&RunInner>(&Exec, "function RunInner: Boolean;");
    if (!Compiler.Compile(Source)) {
      Error = Compiler.MessageCount() ? Compiler.GetMessage(0)->FullText() : "compile failed";
      return false;
    }
    std::string image, debug;
    Compiler.GetImage(image);
    Compiler.GetDebugInfo(debug);
    if (!Exec.LoadImage(image)) return false;
    Exec.LoadDebugInfo(debug);
    return true;
  }
};

}  // namespace

TEST_F(ExWatcher, ScriptFramesNameTheScriptAndItsCallStack) {
  LoadedScript outer, inner;
  ASSERT_TRUE(inner.Load("procedure Fire;\n"
                         "begin\n"
                         "  Boom;\n"
                         "end;\n"
                         "begin\n"
                         "  Fire;\n"
                         "end.\n"))
      << inner.Error;
  ASSERT_TRUE(outer.Load("procedure Go;\n"
                         "var B: Boolean;\n"
                         "begin\n"
                         "  B := RunInner;\n"
                         "end;\n"
                         "procedure Start;\n"
                         "begin\n"
                         "  Go;\n"
                         "end;\n"
                         "begin\n"
                         "  Start;\n"
                         "end.\n"))
      << outer.Error;
  gInner = &inner.Exec;
  gScriptNames = {{&inner.Exec, "inner"}, {&outer.Exec, "outer"}};
  SetScriptFrameTextFunc(NamedFrameText);
  OpenTraceFile();
  outer.Exec.Run();  // the native error ends the inner script; the outer goes on
  gInner = nullptr;

  ASSERT_EQ(ExceptTitles(), std::vector<std::string>{std::string(kNativeExceptionTitle) + "boom"});
  std::vector<std::string> scripts;
  const auto stacks = ExceptStacks();
  for (const auto& line : stacks.at(0)) {
    const auto at = line.find(" @");
    if (at == std::string::npos) continue;
    EXPECT_TRUE(IsNumber(line.substr(0, at))) << line;
    scripts.push_back(line.substr(at + 2));
  }
  // Innermost first; each script lists its procedures outermost first.
  const std::string main = inner.Exec.ProcNames().GetItem(static_cast<int>(inner.Exec.MainProc));
  const std::string outerMain = outer.Exec.ProcNames().GetItem(static_cast<int>(outer.Exec.MainProc));
  const std::string mainPart = main.empty() ? "" : main + " [6],";
  const std::string outerMainPart = outerMain.empty() ? "" : outerMain + " [11],";
  EXPECT_EQ(scripts, (std::vector<std::string>{"inner(" + mainPart + "FIRE [3])",
                                               "outer(" + outerMainPart + "START [8],GO [4])"}));
}

TEST(ScriptFrameText, WithoutDebugInformationTheFrameStaysUnnamed) {
  TSeExec plain;
  EXPECT_EQ(ScriptFrameText(plain), "");
  TSeDebugExec empty;
  EXPECT_EQ(ScriptFrameText(empty), "");
  EXPECT_EQ(ScriptFrameSymbol("s", {"A [1]", "B [2]"}), "s(A [1],B [2])");
  EXPECT_EQ(ScriptFrameSymbol("s", {}), "s()");
}

// ---------------------------------------------------------------------------
// Faults

namespace {
__attribute__((noinline, no_sanitize("address", "undefined"))) void NullWrite(volatile int* P) { *P = 1; }
// Runs over the stack: every call keeps a page of its own.
__attribute__((noinline, no_sanitize("address", "undefined"))) int Overflow(int N) {
  volatile char page[4096];
  page[0] = static_cast<char>(N);
  if (N < 0) return 0;
  return Overflow(N + 1) + page[N % 4096];
}

// The sanitizer leaves SIGSEGV to the program's own handler in a death
// test's child (which runs the test program afresh and reads its options
// anew) while this lives.
struct SegvToTheProgram {
  std::string Saved;
  bool Had;
  SegvToTheProgram() {
    const char* old = std::getenv("ASAN_OPTIONS");
    Had = old != nullptr;
    Saved = old ? old : "";
    setenv("ASAN_OPTIONS", (Saved.empty() ? std::string("handle_segv=0") : Saved + ":handle_segv=0").c_str(), 1);
  }
  ~SegvToTheProgram() {
    if (Had) setenv("ASAN_OPTIONS", Saved.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
  }
};
}  // namespace

// Without a trace file (only the unit's start ran, as in the program before
// the desktop document names one) a fault still ends the process with its
// signal and its addresses on standard error; a stack overflow says so.
TEST_F(ExWatcher, WithoutATraceFileAFaultIsToldOnStandardError) {
  ASSERT_FALSE(TraceFileOpen());
  SegvToTheProgram segv;
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(NullWrite(nullptr), ::testing::KilledBySignal(SIGSEGV),
              "System exception: signal 11 \\(SIGSEGV\\)\n[0-9]+\n");
  EXPECT_EXIT(Overflow(0), ::testing::KilledBySignal(SIGSEGV),
              "System exception: signal 11 \\(SIGSEGV\\), stack overflow\n[0-9]+\n");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(ExWatcher, AFaultLeavesItsStackInTheTraceFileAndKillsTheProcess) {
  // The child runs the test program afresh (not a fork of this process), so
  // that the sanitizer reads its options anew and leaves SIGSEGV to the
  // watcher; it finds the folder through the environment.
  const char* old = std::getenv("ASAN_OPTIONS");
  const std::string saved = old ? old : "";
  setenv("ASAN_OPTIONS", (saved.empty() ? std::string("handle_segv=0") : saved + ":handle_segv=0").c_str(), 1);
  setenv("NY_EXWATCH_DIR", Dir.c_str(), 1);
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetTraceFileName(Dir.string());
        // The child's load address, for reading its addresses afterwards.
        Dl_info self{};
        dladdr(reinterpret_cast<void*>(&NullWrite), &self);
        nyTrace("base " + std::to_string(reinterpret_cast<std::uintptr_t>(self.dli_fbase)));
        FlushTraceFile();
        volatile int* null = nullptr;
        NullWrite(null);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  GTEST_FLAG_SET(death_test_style, style);
  unsetenv("NY_EXWATCH_DIR");
  if (old) setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else unsetenv("ASAN_OPTIONS");

  // The child made its own trace file in the same folder.
  std::string text;
  for (const auto& e : fs::directory_iterator(Dir)) text += e.path().string() + ":\n" + ReadFile(e.path());
  const auto at = text.find(std::string(kSystemExceptionTitle) + "\r\n");
  ASSERT_NE(at, std::string::npos) << text;
  std::istringstream rest(text.substr(at + std::strlen(kSystemExceptionTitle) + 2));
  std::string first;
  std::getline(rest, first);
  if (!first.empty() && first.back() == '\r') first.pop_back();
  ASSERT_TRUE(IsNumber(first)) << text;
  // The first address is the faulting instruction itself, inside NullWrite.
  const auto b = text.find(" base ");
  ASSERT_NE(b, std::string::npos) << text;
  const std::uint64_t base = std::stoull(text.substr(b + 6));
  std::ostringstream hex;
  hex << "0x" << std::hex << std::stoull(first) - base;
  const std::string out = RunProgram({"addr2line", "-f", "-C", "-e", fs::read_symlink("/proc/self/exe").string(), hex.str()});
  EXPECT_EQ(out.substr(0, out.find('\n')), "(anonymous namespace)::NullWrite(int volatile*)") << text;
}
