// The linker map: the map writer run on this test program, addresses named
// through it (checked against addr2line), malformed maps, the stack texts
// through the standard script unit and the error report.
#include <dlfcn.h>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/nyHooks.h"
#include "common/nyObjects.h"
#include "diagnostics/nyExeMaps.h"
#include "diagnostics/nyTraceFrames.h"
#include "documents/nyLfs.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "scripting/nyScripts.h"
#include "scripting/nySeScripts.h"
#include "scripting/nyStds.h"
#include "tests/diagnostics/DiagnosticsTestUtil.h"
#include "tests/documents/PackageFiles.h"
#include "tests/support/TestFiles.h"
#include "tools/nymap_lib.h"

using namespace ny;
namespace fs = std::filesystem;

namespace {

// This program's own map, made once.
const std::string& OwnMap() {
  static const std::string map = NyMapText(fs::read_symlink("/proc/self/exe").string());
  return map;
}

std::uintptr_t OwnBase() {
  Dl_info self{};
  dladdr(reinterpret_cast<void*>(&OwnMap), &self);
  return reinterpret_cast<std::uintptr_t>(self.dli_fbase);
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

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> out;
  std::istringstream in(Text);
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

bool IsNumber(const std::string& S) { return !S.empty() && S.find_first_not_of("0123456789") == std::string::npos; }

std::size_t Count(const std::string& Text, const std::string& What) {
  std::size_t n = 0;
  for (auto at = Text.find(What); at != std::string::npos; at = Text.find(What, at + 1)) ++n;
  return n;
}

// A chain of calls whose innermost throws: its frames are this file's own
// functions, in every build type. noipa keeps an optimising build from
// inlining, cloning or merging them, and from learning that they never
// return (a call at a function's end would then return into the next one).
template <int N>
[[gnu::noipa]] void Chain() {
  Chain<N - 1>();
  asm volatile("");
}
template <>
[[gnu::noipa]] void Chain<0>() {
  throw std::runtime_error("chain");
}
[[gnu::noipa]] void Plain1() {
  Chain<9>();
  asm volatile("");
}
[[gnu::noipa]] void Plain2() {
  Plain1();
  asm volatile("");
}
[[gnu::noipa]] void Plain3() {
  Chain<6>();
  asm volatile("");
  Plain2();
  asm volatile("");
}

// The watcher running (without a trace file) and this program's map.
struct ExeMaps : ::testing::Test {
  ExeMaps() {
    InitTraceFrames();
    InitExeMaps();
    SetExeMapReader([] { return OwnMap(); });
  }
  ~ExeMaps() override {
    SetExeMapReader(nullptr);
    DoneExeMaps();
    DoneTraceFrames();
  }
};

}  // namespace

TEST(NyMap, TheMapHasItsSectionsInOrderWithCrLfAndNamesTheBaseFirst) {
  const std::string& map = OwnMap();
  const char* headings[] = {"Detailed map of segments", "Publics by Name", "Publics by Value", "Line numbers for ",
                            "Bound resource files"};
  std::size_t at = 0;
  for (const char* h : headings) {
    const auto next = map.find(h, at);
    ASSERT_NE(next, std::string::npos) << h;
    at = next;
  }
  EXPECT_EQ(Count(map, "\n"), Count(map, "\r\n"));
  // The first place the base's name occurs is its own public line.
  const auto base = map.find("GetDeltaGlobalBase");
  const auto lineStart = map.rfind('\n', base) + 1;
  const std::string line = map.substr(lineStart, map.find('\r', base) - lineStart);
  EXPECT_EQ(line.substr(0, 6), " 0001:") << line;
  EXPECT_EQ(line.substr(line.find_first_not_of(' ', 14)), "GetDeltaGlobalBase") << line;
  EXPECT_GT(map.find("Publics by Name"), 0u);
  EXPECT_GT(base, map.find("Publics by Name"));
  // This file is a unit with its own line numbers.
  EXPECT_NE(map.find("M=ExeMapsTest ACBP="), std::string::npos);
  EXPECT_NE(map.find("Line numbers for ExeMapsTest(ExeMapsTest.cpp)"), std::string::npos);
  // The written file is the same text.
  const fs::path file = fs::temp_directory_path() / ("ny-exemap-" + std::to_string(getpid()) + ".map");
  NyMapWrite(fs::read_symlink("/proc/self/exe").string(), file.string());
  EXPECT_EQ(test::ReadFile(file), map);
  fs::remove(file);
  EXPECT_THROW(NyMapText("/nonexistent/program"), EFOpenError);
  EXPECT_THROW(NyMapText(file.parent_path().string() + "/.."), Exception);
}

TEST(NyMap, UnitsOfOneBaseNameAreNamedWithTheirFolder) {
  // A small C program of three units, two of them "x.c".
  const fs::path dir = fs::temp_directory_path() / ("ny-nymap-units-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  auto write = [](const fs::path& P, const std::string& Text) { std::ofstream(P) << Text; };
  write(dir / "a" / "x.c", "int fa(int v) {\n  return v + 1;\n}\n");
  write(dir / "b" / "x.c", "int fb(int v) {\n  int w = v * 2;\n  return w;\n}\n");
  write(dir / "main.c", "int fa(int);\nint fb(int);\nint main(void) {\n  return fa(1) + fb(2);\n}\n");
  const std::string program = (dir / "prog").string();
  RunProgram({"cc", "-g", "-O0", "-fno-pie", "-no-pie", "-o", program, (dir / "main.c").string(),
              (dir / "a" / "x.c").string(), (dir / "b" / "x.c").string()});
  ASSERT_TRUE(fs::exists(program)) << "cc failed";
  const std::string map = NyMapText(program);
  fs::remove_all(dir);
  for (const char* unit : {"M=a/x ACBP", "M=b/x ACBP", "M=main ACBP", "Line numbers for a/x(x.c) segment .text",
                           "Line numbers for b/x(x.c) segment .text", "Line numbers for main(main.c)",
                           "       fa\r\n", "       fb\r\n", "       main\r\n"})
    EXPECT_NE(map.find(unit), std::string::npos) << unit << "\n" << map;
  // Each unit's rows are its own file's lines, ascending: b/x has rows of
  // lines 1 to 4.
  const auto b = map.find("Line numbers for b/x(");
  const std::string rows = map.substr(b, map.find("\r\n\r\n", map.find("\r\n\r\n", b) + 4) - b);
  std::istringstream in(rows.substr(rows.find("\r\n\r\n") + 4));
  std::vector<int> lines;
  std::string number, address;
  std::uint64_t last = 0;
  while (in >> number >> address) {
    lines.push_back(std::stoi(number));
    const std::uint64_t a = std::stoull(address.substr(5), nullptr, 16);
    EXPECT_GE(a, last) << rows;
    last = a;
  }
  EXPECT_EQ(lines.front(), 1) << rows;
  EXPECT_EQ(lines.back(), 4) << rows;
  // The program was not made with this file's help: without
  // GetDeltaGlobalBase nothing in it is named, and nothing breaks.
  TExeMap m;
  m.SetMapText(map);
  EXPECT_FALSE(m.LoadExeMap(0x401000));
}

TEST_F(ExeMaps, LookUpsNameWhatAddr2lineNames) {
  // Return addresses of this file's functions, from recorded stacks.
  StartExceptWatcher();
  ClearExceptStacks();
  for (auto f : {&Plain3, &Plain2}) {
    try {
      f();
    } catch (const std::exception&) {
    }
  }
  std::vector<std::uint64_t> addresses;
  for (const auto& stack : ExceptStacks())
    for (std::size_t i = 0; i < stack.size() && i < 12; ++i)
      if (IsNumber(stack[i])) addresses.push_back(std::stoull(stack[i]));
  ASSERT_GE(addresses.size(), 20u);
  addresses.resize(20);

  std::vector<std::string> args = {"addr2line", "-f", "-C", "-e", fs::read_symlink("/proc/self/exe").string()};
  const std::uintptr_t base = OwnBase();
  for (std::uint64_t a : addresses) {
    std::ostringstream hex;
    hex << "0x" << std::hex << a - base;
    args.push_back(hex.str());
  }
  const std::vector<std::string> out = Lines(RunProgram(args));
  ASSERT_EQ(out.size(), 40u);
  TExeMap map;
  map.SetMapText(OwnMap());
  int ownLines = 0;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    ASSERT_TRUE(map.LoadExeMap(addresses[i])) << i;
    EXPECT_EQ(map.Target, addresses[i] - static_cast<std::uint64_t>(map.Delta));
    EXPECT_EQ(map.ProcName, out[2 * i]) << i;
    std::string place = out[2 * i + 1];
    place = place.substr(0, place.find(" ("));  // "(discriminator n)"
    const auto colon = place.rfind(':');
    if (fs::path(place.substr(0, colon)).filename() == "ExeMapsTest.cpp") {
      ++ownLines;
      EXPECT_EQ(map.UnitName, "ExeMapsTest") << i;
      EXPECT_EQ(std::to_string(map.LineNumber), place.substr(colon + 1)) << i << " " << place;
    }
  }
  EXPECT_GE(ownLines, 15);

  // The text of an address: its line counted from the routine's first line.
  ASSERT_TRUE(map.LoadExeMap(addresses[0]));
  EXPECT_EQ(map.ProcName, "void (anonymous namespace)::Chain<0>()");
  EXPECT_EQ(map.LineOffset, 1);
  EXPECT_EQ(map.AddressText(), "ExeMapsTest(" + std::to_string(map.LineNumber) + ") - " + map.ProcName + "(1)");
  // Outside the map's range: no match.
  EXPECT_FALSE(map.LoadExeMap(0));
  EXPECT_FALSE(map.LoadExeMap(UINT64_MAX));
}

// ---------------------------------------------------------------------------
// Maps made by hand

namespace {

// A map whose base routine sits at offset 1000; unit U1 holds 1100..1FFF,
// U2 from 2000.
std::string HandMap() {
  return "\r\n Start Length Name Class\r\n 0001:00001000 00002000H .text CODE\r\n\r\n"
         "Detailed map of segments\r\n\r\n"
         " 0001:00001000 00000100H C=CODE S=.text G=(none) M=U0 ACBP=A9\r\n"
         " 0001:00001100 00000F00H C=CODE S=.text G=(none) M=U1 ACBP=A9\r\n"
         " 0001:00002000 00001000H C=CODE S=.text G=(none) M= U2  ACBP=A9\r\n\r\n"
         "  Address Publics by Name\r\n\r\n 0001:00001000       GetDeltaGlobalBase\r\n\r\n"
         "  Address Publics by Value\r\n\r\n"
         " 0001:00001000       GetDeltaGlobalBase\r\n"
         " 0001:00001100       First\r\n"
         " 0001:00001200       Second\r\n"
         " 0001:00002000       Third\r\n\r\n"
         "Line numbers for U0(u0.cpp) segment .text\r\n\r\n     1 0001:00001000\r\n\r\n"
         "Line numbers for U1(u1.cpp) segment .text\r\n\r\n"
         "    10 0001:00001100    11 0001:00001110    12 0001:00001120    20 0001:00001200\r\n"
         "    21 0001:00001210    22 0001:00001300\r\n\r\n"
         "Line numbers for U2(u2.cpp) segment .text\r\n\r\n"
         "    50 0001:00002000    52 0001:00002010\r\n\r\n"
         "Bound resource files\r\n\r\n";
}

std::uint64_t At(std::uint32_t Offset) { return GetDeltaGlobalBase() - 0x1000 + Offset; }

std::string Replaced(std::string S, const std::string& From, const std::string& To) {
  const auto at = S.find(From);
  if (at != std::string::npos) S.replace(at, From.size(), To);
  return S;
}

// "ok: " + the text, "no match", or the error's message.
std::string LookUp(const std::string& Map, std::uint32_t Offset) {
  TExeMap m;
  m.SetMapText(Map);
  try {
    return m.LoadExeMap(At(Offset)) ? "ok: " + m.AddressText() : "no match";
  } catch (const Exception& e) {
    return e.Message;
  }
}

}  // namespace

TEST(ExeMap, AHandMadeMapNamesItsAddresses) {
  const std::string map = HandMap();
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0x1115, "ok: U1(11) - First(1)"},
      {0x1100, "ok: U1(10) - First(0)"},  // the routine's own first address
      {0x1250, "ok: U1(21) - Second(1)"},
      {0x1400, "ok: U1(22) - Second(2)"},  // past the unit's last row
      {0x2011, "ok: U2(52) - Third(2)"},   // the unit's last routine
      {0x1000, "ok: U0(1) - GetDeltaGlobalBase(0)"},
      {0x0FFF, "no match"},  // before the first segment
  };
  for (const auto& [offset, expected] : cases) EXPECT_EQ(LookUp(map, offset), expected) << std::hex << offset;
}

TEST(ExeMap, MalformedMapsGiveTheirBadMapError) {
  const std::string good = HandMap();
  const std::string linesU1 = "Line numbers for U1(u1.cpp) segment .text\r\n\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {Replaced(good, "Detailed map of segments", "Detailed map"), "Bad map 1"},
      {Replaced(good, "Publics by Name", "Publics by Nom"), "Bad map 2"},
      {good.substr(0, good.find("Detailed map")) + "Detailed map of segments\r\n  Address Publics by Name" +
           good.substr(good.find("Publics by Name") + 15),
       "Bad map 3"},
      {Replaced(good, "Publics by Value", "Publics by Worth"), "Bad map 4"},
      {Replaced(Replaced(Replaced(good, "Line numbers for U0", "Lines for U0"), "Line numbers for U1", "Lines for U1"),
                "Line numbers for U2", "Lines for U2"),
       "Bad map 5"},
      {good.substr(0, good.find("  Address Publics by Value")) + "  Address Publics by Value\r\n" + linesU1 +
           "Bound resource files\r\n",
       "Bad map 6"},
      {Replaced(good, "Line numbers for U1(", "Line numbers for V1("), "Bad map 5"},
      {Replaced(good, "Bound resource files", "Bound files"), "Bad map 6"},
      {good.substr(0, good.find("Line numbers for U0")) + "Line numbers for U1(u1.cpp)\r\nBound resource files\r\n",
       "Bad map 7"},
  };
  for (const auto& [map, expected] : cases) EXPECT_EQ(LookUp(map, 0x1115), expected) << map;

  // Without the base's name, or with an unreadable offset, nothing matches.
  EXPECT_EQ(LookUp(Replaced(Replaced(good, "GetDeltaGlobalBase", "Base"), "GetDeltaGlobalBase", "Base"), 0x1115),
            "no match");
  EXPECT_EQ(LookUp(Replaced(good, "0001:00001000       GetDeltaGlobalBase", "0001:zz       GetDeltaGlobalBase"),
                   0x1115),
            "no match");

  // Every cut of a good map and every byte overwritten: some answer, never a
  // read outside the text (the sanitizer watches).
  for (std::size_t n = 0; n <= good.size(); n += 3) LookUp(good.substr(0, n), 0x1115);
  for (std::size_t i = 0; i < good.size(); i += 2) {
    std::string bad = good;
    bad[i] = (i & 2) ? ':' : '\n';
    LookUp(bad, 0x1250);
  }
}

// ---------------------------------------------------------------------------
// The stack texts

namespace {

__attribute__((noinline, no_sanitize("address", "undefined"))) void NullWrite(volatile int* P) { *P = 1; }

// Script functions that run a script from inside a script, and one that
// writes through a null pointer.
class TNyExeMapProbe : public TNyObject {
  NY_OBJECT(TNyExeMapProbe)
 public:
  explicit TNyExeMapProbe(TComponent* AOwner) : TNyObject(AOwner) {}
  static void Crash() { NullWrite(nullptr); }
  static std::string RunInner(const std::string& Source) {
    std::string out;
    nyRunScriptString(Source, "", out);
    return out;
  }
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&RunInner>(Class, "RunInner", "function RunInner(const S: String): String;");
    RegisterScriptFunction<&Crash>(Class, "Crash", "procedure Crash;");
  }
};
const TNyClassInfo& TNyExeMapProbe::StaticClassInfo() {
  static TNyClassInfo c("TNyExeMapProbe", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyExeMapProbe>,
                        &TNyExeMapProbe::RegisterDeclarations);
  return c;
}

struct ExeMapScripts : ExeMaps {
  ExeMapScripts() {
    nyStdsInit();
    RegisterNyClass(TNyExeMapProbe::StaticClassInfo());
    InitSeScripts();
  }
  ~ExeMapScripts() override { DoneSeScripts(); }
};

const char* kInner =
    "program Inner;\n"
    "uses NyStd;\n"
    "function Frames: String;\n"
    "begin\n"
    "  Result := nyBugScriptStackFrame;\n"
    "end;\n"
    "begin\n"
    "  Write(Frames);\n"
    "end.";

[[gnu::noinline]] std::string NativeFrames() {
  std::string s = nyBugStackFrame();
  asm volatile("");
  return s;
}

}  // namespace

TEST_F(ExeMapScripts, TheScriptStackListsMachineFramesThenTheScripts) {
  std::string out;
  nyRunScriptString(std::string("program Outer;\nuses NyStd, NyExeMapProbe;\n"
                                "var S: String;\nprocedure Go;\nbegin\n  Write(RunInner(S));\nend;\n"
                                "begin\n  S := ReadAll;\n  Go;\nend."),
                    kInner, out);
  const std::vector<std::string> lines = Lines(out);
  ASSERT_GE(lines.size(), 3u) << out;
  if (std::getenv("NY_SHOW")) std::fputs(out.c_str(), stderr);
  // The machine frames from the stack text's own routine down to the
  // engine's loop (the engine's own frames left out), then each script,
  // innermost first.
  EXPECT_NE(lines[0].find("CurrentStack"), std::string::npos) << out;
  EXPECT_NE(lines[1].find(" - ny::nyBugScriptStackFrame[abi:cxx11]()("), std::string::npos) << out;
  EXPECT_EQ(lines[lines.size() - 2].substr(0, 14), "program Inner(") << out;
  EXPECT_NE(lines[lines.size() - 2].find("FRAMES [5])"), std::string::npos) << out;
  EXPECT_EQ(lines.back().substr(0, 14), "program Outer(") << out;
  EXPECT_NE(lines.back().find("GO [6])"), std::string::npos) << out;
  bool probe = false;
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("seexec"), std::string::npos) << out;
    EXPECT_NE(lines[i].find(") - "), std::string::npos) << out;
    if (lines[i].find("nyStds(") == 0) probe = true;
  }
  EXPECT_TRUE(probe) << out;
}

TEST_F(ExeMapScripts, TheNativeStackThroughAScriptNamesThisTest) {
  std::string out;
  nyRunScriptString("program N;\nuses NyStd;\nbegin\n  Write(nyBugStackFrame);\nend.", "", out);
  const std::vector<std::string> lines = Lines(out);
  ASSERT_GE(lines.size(), 3u) << out;
  // Outermost first: the C library, this test's body, ..., the script's
  // interpreter frame with its script text, ..., the stack text itself.
  EXPECT_NE(out.find("ExeMapsTest("), std::string::npos) << out;
  EXPECT_NE(out.find("TheNativeStackThroughAScriptNamesThisTest_Test::TestBody()("), std::string::npos) << out;
  EXPECT_NE(out.find(" @program N("), std::string::npos) << out;
  EXPECT_NE(lines.back().find("CurrentStack"), std::string::npos) << out;
  EXPECT_LT(out.find("TestBody"), out.find(" @program N("));
}

TEST_F(ExeMaps, TheNativeStackNamesThisFileOutermostFirstAndKeepsTheRecords) {
  StartExceptWatcher();
  ClearExceptStacks();
  try {
    throw std::runtime_error("kept");
  } catch (const std::exception&) {
  }
  const std::string text = NativeFrames();
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 3u) << text;
  EXPECT_NE(lines.back().find("CurrentStack"), std::string::npos) << text;
  EXPECT_NE(lines[lines.size() - 2].find(" - ny::nyBugStackFrame[abi:cxx11]()("), std::string::npos) << text;
  EXPECT_EQ(lines[lines.size() - 3].rfind("ExeMapsTest(", 0), 0u) << text;
  EXPECT_NE(lines[lines.size() - 3].find(" - (anonymous namespace)::NativeFrames()("), std::string::npos)
      << text;
  // The program starts in the C library: its frame is its path.
  EXPECT_NE(text.find("libc.so"), std::string::npos) << text;
  // The exception recorded before is still there for the next report.
  EXPECT_EQ(ExceptTitles(), std::vector<std::string>{std::string(kNativeExceptionTitle) + "kept"});
}

TEST_F(ExeMapScripts, WithoutTheBaseInTheMapTheScriptStackListsNumbers) {
  SetExeMapReader([] { return Replaced(Replaced(OwnMap(), "GetDeltaGlobalBase", "X"), "GetDeltaGlobalBase", "X"); });
  std::string out;
  nyRunScriptString("program P;\nuses NyStd;\nbegin\n  Write(nyBugScriptStackFrame);\nend.", "", out);
  const std::vector<std::string> lines = Lines(out);
  ASSERT_GE(lines.size(), 3u) << out;
  EXPECT_EQ(lines.back().rfind("program P(", 0), 0u) << out;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_TRUE(lines[i].size() > 2 && lines[i].front() == '<' && lines[i].back() == '>' &&
                IsNumber(lines[i].substr(1, lines[i].size() - 2)))
        << out;
  // No map at all: the error reaches the script.
  SetExeMapReader([]() -> std::string { throw Exception("Module self.exe!raZorure.map not found"); });
  EXPECT_THROW(nyRunScriptString("program Q;\nuses NyStd;\nbegin\n  Write(nyBugStackFrame);\nend.", "", out),
               std::exception);
}

TEST_F(ExeMaps, WithoutARunningLocalServerTheMapComesFromThePackage) {
  // As a headless program reads it: the map travels in the package, and the
  // local server, which the desktop starts, does not run.
  test::TempFolder dir, temp;
  test::WriteRaw(dir / "start.exe", test::StartFile(test::FileEntry("raZorure.map", "THE-MAP")));
  SetPackageTempFolder(temp.Path);
  SetPackageStartFile(dir / "start.exe");
  ResetPackage();
  SetExeMapReader(nullptr);
  EXPECT_EQ(ReadExeMap(), "THE-MAP");
  ResetPackage();
  SetPackageStartFile("");
  SetPackageTempFolder("");
}

TEST_F(ExeMaps, WithoutTheHooksTheStdRoutinesAreNotLinked) {
  EXPECT_TRUE(static_cast<bool>(Hooks().BugStackFrameHook));
  EXPECT_TRUE(static_cast<bool>(Hooks().BugScriptStackFrameHook));
  DoneExeMaps();
  EXPECT_FALSE(static_cast<bool>(Hooks().BugStackFrameHook));
  EXPECT_FALSE(static_cast<bool>(Hooks().BugScriptStackFrameHook));
  InitExeMaps();
}

// ---------------------------------------------------------------------------
// The error report

namespace {

const TErrorReportInfo kInfo{"Proj", "Mod", "Desc", "1.2", "(c)", "Firm", "user"};

[[gnu::noinline]] void ThrowNamed(const char* Name) { throw std::runtime_error(Name); }

struct Base1 : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct Other1 : std::exception {};
struct Other2 : std::exception {};

}  // namespace

TEST_F(ExeMaps, AReportWithoutMapOrWatcherIsLaidOutInFull) {
  // An empty text is no map either.
  SetExeMapReader([] { return std::string(); });
  EXPECT_THROW(ReadExeMap(), Exception);
  const double t = EncodeDate(2024, 3, 7) + EncodeTime(9, 5, 4, 321);
  EXPECT_EQ(ErrorReportText(0x1234, 16, "  first\r\nsecond \r\n", t, kInfo),
            "ERROR REPORT 07.03.2024, 09:05:04.321\r\n"
            "Proj Mod Desc 1.2 (c)\r\nFirm user\r\n"
            "=====Error message===================================\r\n"
            "first\r\nsecond\r\n"
            "==========\r\n"
            "no debug info\r\n"
            "=====Trace file content==========================\r\n"
            "\r\n"
            "=====EoF=============================================\r\n");
}

// A script error's position (and its file's line) has a section of its own
// before the machine's position; messages without one add nothing.
TEST_F(ExeMaps, AReportNamesTheScriptPositionsOfItsMessages) {
  SetExeMapReader([] { return std::string(); });
  const std::string section = std::string(10, '=') + "Script position" + std::string(46, '=');
  struct Case {
    std::string Messages, Expected;
  };
  const std::vector<Case> cases = {
      {"Chyba\r\nprogram Desktop(473/20) /desktop.xml(594):\r\nUnknown identifier 'X'\r\n"
       "Error running proc On_Open:\r\nprogram Desktop(473/20) /desktop.xml(594):\r\nUnknown identifier 'X'",
       "==========\r\n" + section + "\r\nprogram Desktop(473/20) /desktop.xml(594):\r\nno debug info"},
      {"program Calc(3/1):\r\nDivision by zero",
       "==========\r\n" + section + "\r\nprogram Calc(3/1):\r\nno debug info"},
      {"Cannot open file (a.xml):", "==========\r\nno debug info"},
      {"plain", "==========\r\nno debug info"},
      {"(3/1):\r\nprogram Calc(3/x):\r\nprogram Calc(3/1) (5):", "==========\r\nno debug info"},
      // A very long message line is read like any other.
      {std::string(200000, '(') + "\r\nprogram Calc(3/1) " + std::string(200000, 'x') + "(7):",
       "==========\r\n" + section + "\r\nprogram Calc(3/1) " + std::string(200000, 'x') + "(7):\r\nno debug info"},
  };
  for (const Case& c : cases) {
    const std::string report = ErrorReportText(0, 16, c.Messages, 0, kInfo);
    EXPECT_NE(report.find(c.Expected), std::string::npos) << report;
  }
}

TEST_F(ExeMaps, AReportShowsThePositionAndEveryRecordedStackInOrder) {
  StartExceptWatcher();
  ClearExceptStacks();
  for (const char* name : {"one", "two", "three"}) {
    try {
      ThrowNamed(name);
    } catch (const std::exception&) {
    }
  }
  std::vector<std::string> progress;
  Hooks().WindowProgressHook = [&](const std::string& Text, int Percent) {
    progress.push_back(Text + " " + std::to_string(Percent));
  };
  const std::uint64_t address = ExceptWatcher()->LastInformation().ExceptionAddress;
  const std::string report = ErrorReportText(address, 2, "boom", 0, kInfo);
  Hooks().WindowProgressHook = nullptr;

  const std::string head = std::string(10, '=') + "Stack frame" + std::string(23, '=');
  EXPECT_EQ(Count(report, head), 3u) << report;
  const auto one = report.find(head + "\r\n" + kNativeExceptionTitle + "one");
  const auto two = report.find(head + "\r\n" + kNativeExceptionTitle + "two");
  const auto three = report.find(head + "\r\n" + kNativeExceptionTitle + "three");
  ASSERT_NE(one, std::string::npos) << report;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  // The position names the throwing routine, its address in hexadecimal
  // with all its digits.
  std::ostringstream hex;
  hex << std::uppercase << std::hex << address;
  const std::string position = std::string(10, '=') + "Position" + std::string(53, '=') + "\r\n" + hex.str() +
                               "=ExeMapsTest(";
  EXPECT_NE(report.find(position), std::string::npos) << report;
  EXPECT_NE(report.find(" - (anonymous namespace)::ThrowNamed(char const*)("), std::string::npos) << report;
  // At most MaxFrame + 1 frames per stack.
  const std::string section = report.substr(one, two - one);
  EXPECT_EQ(Lines(section).size(), 2u + 3u) << section;
  // Progress: each exception's own frame count after "/".
  ASSERT_EQ(progress.size(), 9u);
  EXPECT_EQ(progress[0], "Error Report Frame #1/3 0");
  EXPECT_EQ(progress[4], "Error Report Frame #2/3 42");
  EXPECT_EQ(progress[8], "Error Report Frame #3/3 85");
}

TEST_F(ExeMaps, AnExceptionPassingTwoNonMatchingHandlersIsOneEntry) {
  StartExceptWatcher();
  ClearExceptStacks();
  Base1* thrown = nullptr;
  try {
    try {
      try {
        throw Base1("passes");
      } catch (const Other1&) {
      }
    } catch (const Other2&) {
    }
  } catch (const Base1& e) {
    thrown = const_cast<Base1*>(&e);
    EXPECT_EQ(ExceptAddressOf(&e), ExceptWatcher()->LastInformation().ExceptionAddress);
    EXPECT_EQ(ExceptAddressOf(static_cast<const std::exception*>(&e)), ExceptAddressOf(&e));
  }
  EXPECT_NE(thrown, nullptr);
  EXPECT_EQ(ExceptTitles().size(), 1u);
  const std::string report = ErrorReportText(0, 16, "x", 0, kInfo);
  EXPECT_EQ(Count(report, "Stack frame"), 1u);
  EXPECT_EQ(ExceptAddressOf(nullptr), 0u);
  int other = 0;
  EXPECT_EQ(ExceptAddressOf(&other), 0u);
}

TEST_F(ExeMaps, WithoutTheBaseTheReportHasThePositionHeadingOnly) {
  SetExeMapReader([] { return Replaced(Replaced(OwnMap(), "GetDeltaGlobalBase", "X"), "GetDeltaGlobalBase", "X"); });
  StartExceptWatcher();
  ClearExceptStacks();
  try {
    ThrowNamed("lost");
  } catch (const std::exception&) {
  }
  const std::string report =
      ErrorReportText(ExceptWatcher()->LastInformation().ExceptionAddress, 16, "x", 0, kInfo);
  const std::string position = std::string(10, '=') + "Position" + std::string(53, '=') + "\r\n";
  ASSERT_NE(report.find(position), std::string::npos) << report;
  const std::string after = report.substr(report.find(position) + position.size());
  EXPECT_EQ(after.rfind("\r\n" + std::string(10, '=') + "Stack frame", 0), 0u) << report;
  // Frames of other modules are still written, up to the path's first blank.
  EXPECT_NE(report.find("\r\n/"), std::string::npos) << report;
  EXPECT_EQ(report.find(" - ExeMapsTest"), std::string::npos);
}

TEST_F(ExeMapScripts, AFaultInsideAScriptLeavesTheScriptFrameInTheTraceFile) {
  // The child runs the test program afresh, so that the sanitizer leaves
  // SIGSEGV to the watcher; it makes its trace file in this folder.
  // (The child runs this test from its start too: it takes the parent's folder.)
  const char* parentDir = std::getenv("NY_EXEMAP_DIR");
  const fs::path dir =
      parentDir ? fs::path(parentDir) : fs::temp_directory_path() / ("ny-exemap-fault-" + std::to_string(getpid()));
  if (!parentDir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  const char* old = std::getenv("ASAN_OPTIONS");
  const std::string saved = old ? old : "";
  setenv("ASAN_OPTIONS", (saved.empty() ? std::string("handle_segv=0") : saved + ":handle_segv=0").c_str(), 1);
  setenv("NY_EXEMAP_DIR", dir.c_str(), 1);
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetTraceFileName(std::getenv("NY_EXEMAP_DIR"));
        std::string out;
        nyRunScriptString("program Faulty;\nuses NyExeMapProbe;\nprocedure Go;\nbegin\n  Crash;\nend;\n"
                          "begin\n  Go;\nend.",
                          "", out);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  GTEST_FLAG_SET(death_test_style, style);
  unsetenv("NY_EXEMAP_DIR");
  if (old) setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else unsetenv("ASAN_OPTIONS");

  std::string text;
  for (const auto& e : fs::directory_iterator(dir)) text += e.path().string() + ":\n" + test::ReadFile(e.path());
  fs::remove_all(dir);
  const auto title = text.find(std::string(kSystemExceptionTitle) + "\r\n");
  ASSERT_NE(title, std::string::npos) << text;
  // One frame line, the script interpreter's, carries the script's text.
  std::vector<std::string> scripts;
  for (const std::string& line : Lines(text.substr(title)))
    if (const auto at = line.find(" @"); at != std::string::npos) {
      EXPECT_TRUE(IsNumber(line.substr(0, at))) << line;
      scripts.push_back(line.substr(at + 2));
    }
  EXPECT_EQ(scripts, std::vector<std::string>{"program Faulty(GO [5])"}) << text;
}
