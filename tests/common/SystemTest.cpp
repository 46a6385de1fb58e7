// The common unit's system services, with small stub programs first on PATH
// standing in for the desktop's helpers (xdg-open, xdg-email, xdg-mime,
// systemctl) and the refresh agent: each stub records its arguments and
// exits with a chosen code.
#include "common/nyCommonSystem.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../support/TestFiles.h"
#include "CommonTestUtil.h"
#include "common/nyCommonSwitches.h"
#include "common/nyHooks.h"
#include "common/nyRefreshes.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileSystem.h"
#include "platform/sys/SysLauncher.h"
#include "platform/ui/UiFakes.h"

// Declared so the restart test can copy the whole process environment into the child's
// environment.
extern char** environ;

namespace ny {
namespace {

using Args = std::vector<std::string>;

// Arguments recorded by a stub, one per NUL-terminated entry.
Args ReadArgs(const std::string& File) {
  // The stubs end each argument with a NUL, so any text after the last NUL is dropped. An empty
  // argument shows up as an empty entry.
  const std::string text = test::ReadRaw(File);
  Args out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\0') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// Polls every 10 ms, up to Ms/10 times, for a file that exists and is not empty. With the default
// of 20000 that is up to 2000 checks, about 20 seconds. Programs started by the code under test
// run on their own, so their output has to be waited for.
bool WaitForFile(const std::string& File, int Ms = 20000) {
  for (int i = 0; i < Ms / 10; ++i) {
    if (std::filesystem::exists(File) && std::filesystem::file_size(File) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A folder of stubs put first on PATH (with only the system folders after
// it), and the configuration and data folders of the test.
class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dir is a new temporary folder for each test, so stubs and recorded files do not carry over
    // between tests.
    Stubs = Dir / "bin";
    std::filesystem::create_directories(Stubs);
    // The stubs' folder comes first, so the code under test finds these helpers before the
    // system's own.
    Env.Set("PATH", Stubs + ":/usr/bin:/bin");
    // The XDG folders point inside Dir, so the settings, desktop entries and mime data that the
    // code reads or writes stay in the test folder.
    Env.Set("XDG_CONFIG_HOME", Dir / "config");
    Env.Set("XDG_DATA_HOME", Dir / "data");
    Env.Set("XDG_DATA_DIRS", Dir / "sys");
  }
  // A stub that writes its arguments to <name>.args and its folder to
  // <name>.cwd, prints Output and exits with Code.
  std::string Stub(const std::string& Name, int Code, const std::string& Output = {}) {
    const std::string path = Stubs + "/" + Name;
    // Every path is put in single quotes inside the script, so Dir and Output must contain no
    // single quote. The loop's output is redirected to .args, so that file exists even when there
    // are no arguments; it is empty then. The .cwd file is written only after .args is complete.
    test::WriteRaw(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + Dir / Name +
                             ".args'\npwd > '" + Dir / Name + ".cwd'\nprintf '%s' '" + Output + "'\nexit " +
                             std::to_string(Code) + "\n");
    ::chmod(path.c_str(), 0700);
    // Removing the old record means Called and Recorded see only calls made after this stub was
    // written.
    std::filesystem::remove(Dir / (Name + ".args"));
    return path;
  }
  Args Recorded(const std::string& Name) { return ReadArgs(Dir / (Name + ".args")); }
  // True once the stub has run at all, even if it got no arguments.
  bool Called(const std::string& Name) { return std::filesystem::exists(Dir / (Name + ".args")); }

  test::TempFolder Dir{"nysystem"};
  std::string Stubs;
  nytest::EnvGuard Env;
};

TEST_F(SystemTest, ExecuteFileResults) {
  const struct {
    const char* Verb;
    int StubCode;  // -1: no xdg-open at all
    int Expected;
  } cases[] = {
      {"open", 0, 33}, {"", 0, 33}, {"OPEN", 0, 33}, {"open", 2, 2}, {"open", 4, 31}, {"open", 1, 31},
      {"print", 0, 31}, {"edit", 0, 31}, {"open", -1, 31},
  };
  for (const auto& c : cases) {
    // Each case starts with no xdg-open stub, then writes one with the case's exit code unless the
    // case needs the helper absent.
    std::filesystem::remove(Stubs + "/xdg-open");
    // without a stub, PATH holds only the stubs' folder: the system's own
    // helper must not run
    Env.Set("PATH", c.StubCode >= 0 ? Stubs + ":/usr/bin:/bin" : Stubs);
    if (c.StubCode >= 0) Stub("xdg-open", c.StubCode);
    else std::filesystem::remove(Dir / "xdg-open.args");
    // The table shows: an empty verb, or 'open' in either case, with a helper that exits 0 gives
    // 33; helper exit code 2 gives 2; other exit codes, other verbs and a missing helper give 31.
    EXPECT_EQ(nyExecuteFile("doc.pdf", c.Verb, 1), c.Expected) << c.Verb << " " << c.StubCode;
    // The helper may run only when it exists and the verb is empty or one of the two spellings of
    // 'open'.
    const bool opened = c.StubCode >= 0 && (std::string(c.Verb).empty() || std::string(c.Verb) == "open" ||
                                            std::string(c.Verb) == "OPEN");
    EXPECT_EQ(Called("xdg-open"), opened) << c.Verb;
    if (opened) {
      EXPECT_EQ(Recorded("xdg-open"), Args{"doc.pdf"});
    }
  }
  Env.Set("PATH", Stubs + ":/usr/bin:/bin");
  Stub("xdg-open", 0);
  // A name beginning with '-' is passed to the helper as './-x'.
  EXPECT_EQ(nyExecuteFile("-x", "open", 1), 33);
  EXPECT_EQ(Recorded("xdg-open"), Args{"./-x"});
  // a Czech name reaches the helper as UTF-8
  EXPECT_EQ(nyExecuteFile(Utf8ToCp1250("žluťoučký.txt"), "open", 1), 33);
  EXPECT_EQ(Recorded("xdg-open"), Args{"žluťoučký.txt"});
}

TEST_F(SystemTest, ExecuteFile2StartsAnExecutableInItsFolderOrOpensADocument) {
  const std::string tool = Stub("nytool", 0);
  const std::string wd = Dir / "work";
  std::filesystem::create_directories(wd);
  // The parameter text is split as a shell would split it, so the quoted 'b c' arrives as one
  // argument.
  EXPECT_EQ(nyExecuteFile2(tool, "-a \"b c\"", wd, 1), 33);
  // The tool runs without being waited for. First wait for its .cwd file, then poll for up to
  // about 2 seconds until both arguments can be read.
  ASSERT_TRUE(WaitForFile(Dir / "nytool.cwd"));
  for (int i = 0; i < 200 && Recorded("nytool").size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Recorded("nytool"), (Args{"-a", "b c"}));
  // pwd prints the resolved folder, so the expected text is the canonical path plus the newline
  // pwd adds.
  EXPECT_EQ(test::ReadRaw(Dir / "nytool.cwd"), std::filesystem::canonical(wd).string() + "\n");

  Stub("xdg-open", 0);
  test::WriteRaw(wd + "/doc.txt", "text");
  // A file that is not executable is opened through xdg-open from the working folder. The verb
  // plays no part here: "ignored" still gives 33.
  EXPECT_EQ(nyExecuteFile2("doc.txt", "ignored", wd, 1), 33);
  EXPECT_EQ(Recorded("xdg-open"), Args{"doc.txt"});
  EXPECT_EQ(test::ReadRaw(Dir / "xdg-open.cwd"), std::filesystem::canonical(wd).string() + "\n");
  // A missing file gives 2, whether it is named relatively or absolutely.
  EXPECT_EQ(nyExecuteFile2("missing.txt", "", wd, 1), 2);
  EXPECT_EQ(nyExecuteFile2(Dir / "nothing/here", "", wd, 1), 2);
}

TEST_F(SystemTest, ExecCmdAndWaitCmd) {
  int pid = -1;
  // 0 means the command started, and pid receives the child's process id.
  EXPECT_EQ(nyExecCmd("sleep 30", pid), 0);
  ASSERT_GT(pid, 0);
  int code = 0;
  // While the process runs, nyWaitCmd returns true and sets the code to 259.
  EXPECT_TRUE(nyWaitCmd(pid, code));
  EXPECT_EQ(code, 259);
  ::kill(pid, SIGTERM);
  // Polls for up to about 10 seconds until the killed process is seen as ended.
  for (int i = 0; i < 1000 && nyWaitCmd(pid, code); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(nyWaitCmd(pid, code));
  // A process ended by a signal reports 128 plus the signal number; for SIGTERM (15) that is 143.
  EXPECT_EQ(code, 128 + SIGTERM);

  EXPECT_EQ(nyExecCmd("sh -c \"exit 5\"", pid), 0);
  for (int i = 0; i < 1000 && nyWaitCmd(pid, code); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(nyWaitCmd(pid, code));
  EXPECT_EQ(code, 5);

  code = 9;
  // Pid 0 is not a process, so the answer is false and the code is cleared to 0.
  EXPECT_FALSE(nyWaitCmd(0, code));
  EXPECT_EQ(code, 0);
  code = 9;
  // Processes this program did not start: running (the test's parent, a
  // child started without it), then ended (waiting for its parent, then
  // gone).
  EXPECT_TRUE(nyWaitCmd(static_cast<int>(::getppid()), code));
  EXPECT_EQ(code, 259);
  // This child is forked directly, not through nyExecCmd, so the code under test did not start it.
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  // In the child, sleep replaces the process image; if exec fails, _exit leaves with 127 without
  // running the parent's exit handlers.
  if (other == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  code = 9;
  EXPECT_TRUE(nyWaitCmd(other, code));
  EXPECT_EQ(code, 259);
  ::kill(other, SIGKILL);
  siginfo_t ended{};
  // WNOWAIT reports the exit but leaves the child unreaped, so nyWaitCmd sees a zombie.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(other), &ended, WEXITED | WNOWAIT), 0);  // a zombie now
  code = 9;
  EXPECT_FALSE(nyWaitCmd(other, code));
  EXPECT_EQ(code, 0);
  // Reaping the child removes the process completely, and nyWaitCmd must answer the same way.
  ASSERT_EQ(::waitpid(other, nullptr, 0), other);
  code = 9;
  EXPECT_FALSE(nyWaitCmd(other, code));
  EXPECT_EQ(code, 0);

  pid = 7;
  // A program that cannot be found gives ENOENT and resets pid to 0; an empty command line gives
  // ENOENT as well.
  EXPECT_EQ(nyExecCmd("/nonexistent/program arg", pid), ENOENT);
  EXPECT_EQ(pid, 0);
  EXPECT_EQ(nyExecCmd("", pid), ENOENT);
}

TEST_F(SystemTest, ExecHeldUntilResumed) {
  const std::string out = Dir / "held";
  // Passing true holds the process until nyExecResume is called; the handle returned must be
  // non-zero.
  const std::uint32_t h = nyExec("", "sh -c \"echo ran > '" + out + "'\"", true);
  ASSERT_NE(h, 0u);
  // After 200 ms the held command must still not have written its file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(nyExecResume(h));
  EXPECT_TRUE(WaitForFile(out));
  // Resuming handle 0, or a handle that nyExec did not return, fails.
  EXPECT_FALSE(nyExecResume(0));
  EXPECT_FALSE(nyExecResume(h + 1000));
  // A program that cannot start gives handle 0, even without the hold.
  EXPECT_EQ(nyExec("", "/nonexistent/x", false), 0u);
}

// The refresh agent's stub and a start file; HaltHook records the exit.
class UpgradeTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    // The halt is routed into HaltCode, so nyUpgrade's exit code can be checked without ending the
    // test run.
    Hooks().HaltHook = [this](int Code) { HaltCode = Code; };
    test::WriteRaw(Dir / "x", "old program");
    test::WriteRaw(Dir / "new", "new program");
    ::chmod((Dir / "new").c_str(), 0600);
    // -Sx makes Dir/x the start file, which the upgrade backs up and passes on. The switch text
    // '-Sx -Ty' becomes the agent's third argument.
    nyParseCommandLine({Dir / "prog", "-Sx", "-Ty"}, Dir.Path);
  }
  void TearDown() override {
    Hooks().HaltHook = nullptr;
    // Parses a plain command line again, so later tests do not see this start file.
    nyParseCommandLine({"prog"}, "/");
  }
  int HaltCode = 0;
};

TEST_F(UpgradeTest, AgentGetsNewFileStartFileAndTheArgumentsThenExit747) {
  const std::string agent = Stub("agent", 0);
  // The start file is copied to the backup, the agent is started with three arguments, and the
  // halt hook receives 747.
  nyUpgrade(Dir / "new", Dir / "backup", agent);
  EXPECT_EQ(HaltCode, 747);
  EXPECT_EQ(test::ReadRaw(Dir / "backup"), "old program");
  ASSERT_TRUE(WaitForFile(Dir / "agent.cwd"));
  // The agent runs on its own, so poll for up to about 2 seconds until all three arguments are
  // recorded.
  for (int i = 0; i < 200 && Recorded("agent").size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Recorded("agent"), (Args{Dir / "new", Dir / "x", "-Sx -Ty"}));
}

TEST_F(UpgradeTest, FailuresRaiseNamingTheirCauseAndTheProgramGoesOn) {
  const std::string agent = Stub("agent", 0);
  // a backup into a folder that cannot be made (a file stands in its place)
  try {
    // Dir/x is a file, so there is no folder that Dir/x/backup could go in.
    nyUpgrade(Dir / "new", Dir / "x/backup", agent);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Cannot backup exefile");
  }
  // an agent that others may change, a missing one, one that cannot run, a
  // new file that is missing or that others may change: refused before
  // anything runs, each naming the file and why
  const std::string none = Dir / "bin/none", missing = Dir / "new-missing", broken = Stubs + "/broken";
  // A script whose interpreter does not exist, so starting it fails with the 'No such file or
  // directory' message.
  test::WriteRaw(broken, "#!/nonexistent/interpreter\n");
  ::chmod(broken.c_str(), 0700);
  const struct {
    std::string Agent, NewFile;
    unsigned AgentMode, NewMode;
    std::string Cause;
  } cases[] = {
      {agent, Dir / "new", 0777, 0600, "The refreshing agent " + agent + " may be changed by other users"},
      {agent, Dir / "new", 0720, 0600, "The refreshing agent " + agent + " may be changed by other users"},
      {none, Dir / "new", 0700, 0600, "The refreshing agent " + none + " does not exist"},
      {agent, Dir / "new", 0600, 0600, "The refreshing agent " + agent + " is not executable"},
      {broken, Dir / "new", 0700, 0600, "The refreshing agent " + broken + " did not start: No such file or directory"},
      {agent, Dir / "new", 0700, 0666, "The new program file " + Dir / "new" + " may be changed by other users"},
      {agent, missing, 0700, 0600, "The new program file " + missing + " does not exist"},
  };
  // Each case sets both files' modes before the call. Modes with group or other write bits (0777,
  // 0720, 0666) are refused, and so is an agent without the execute bit (0600).
  for (const auto& c : cases) {
    ::chmod(agent.c_str(), c.AgentMode);
    ::chmod((Dir / "new").c_str(), c.NewMode);
    try {
      nyUpgrade(c.NewFile, Dir / "backup", c.Agent);
      ADD_FAILURE() << "no exception for " << c.Cause;
    } catch (const Exception& e) {
      // Every refusal has the same first line, then CR LF, then the cause.
      EXPECT_EQ(e.Message, "Cannot start refreshing agent:\r\n" + c.Cause);
    }
  }
  // A short pause, so that an agent started by any of these calls would have had time to write its
  // record.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(Called("agent"));
  EXPECT_EQ(HaltCode, 0);
}

TEST(RefreshAgent, EmptyArgumentTextLeavesNoTrailingArgumentText) {
  test::TempFolder dir("nyagent");
  nytest::EnvGuard env;
  const std::string agent = dir / "agent";
  // This agent writes to a temporary file and then renames it, so 'args' appears only when
  // complete and WaitForFile cannot read it half written.
  test::WriteRaw(agent, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + dir / "args.tmp" +
                            "'\nmv '" + dir / "args.tmp" + "' '" + dir / "args" + "'\n");
  ::chmod(agent.c_str(), 0700);
  test::WriteRaw(dir / "new file", "n");
  int halted = 0;
  Hooks().HaltHook = [&](int Code) { halted = Code; };
  // Argument text that is just a pair of double quotes arrives as one empty argument; paths
  // containing blanks stay single arguments.
  StartRefreshAgent(dir / "new file", "/opt/my prog/x", "\"\"", agent);
  Hooks().HaltHook = nullptr;
  EXPECT_EQ(halted, 747);
  ASSERT_TRUE(WaitForFile(dir / "args"));
  EXPECT_EQ(ReadArgs(dir / "args"), (Args{dir / "new file", "/opt/my prog/x", ""}));
}

TEST_F(SystemTest, MailThroughTheMailClient) {
  const struct {
    int Code;
    const char* Outcome;  // "true", "false" or the error text
  } cases[] = {
      {0, "true"},
      {3, "false"},
      {2, "Error sending mail (ATTACHMENT_NOT_FOUND)"},
      {5, "Error sending mail (ACCESS_DENIED)"},
      {1, "Error sending mail (FAILURE)"},
      {4, "Error sending mail (FAILURE)"},
  };
  // The stub's exit code decides the outcome: 0 gives true, 3 gives false, 2 and 5 raise their own
  // named errors, and the other codes tested raise the FAILURE error.
  for (const auto& c : cases) {
    Stub("xdg-email", c.Code);
    std::string outcome;
    try {
      outcome = nyMail("Subj", "Body", "text/plain", "me@x", "you@y", "", "") ? "true" : "false";
    } catch (const Exception& e) {
      outcome = e.Message;
    }
    EXPECT_EQ(outcome, c.Outcome) << c.Code;
  }
  Stub("xdg-email", 0);
  // Empty addresses add no options, '--utf8' comes first, and the subject is passed on converted
  // to UTF-8. With display name 'A', the attachment goes on under its own path.
  EXPECT_TRUE(nyMail(Utf8ToCp1250("Předmět"), "Text", "", "", "", Dir / "a.pdf", "A"));
  EXPECT_EQ(Recorded("xdg-email"), (Args{"--utf8", "--subject", "Předmět", "--body", "Text", "--attach", Dir / "a.pdf"}));
  // A display name of its own: a copy of that name in a private folder.
  std::ofstream(Dir / "attach.tmp") << "<p>page</p>";
  EXPECT_TRUE(nyMail("S", "T", "", "", "", Dir / "attach.tmp", "sub\\page.html"));
  // The copy is the last argument, and its file name is the part of the display name after the
  // backslash.
  const std::string copy = Recorded("xdg-email").back();
  EXPECT_EQ(std::filesystem::path(copy).filename(), "page.html");
  EXPECT_NE(std::filesystem::path(copy).parent_path(), std::filesystem::path(Dir.Path));
  // The private folder's permission bits must be exactly owner read, write and execute.
  EXPECT_EQ(std::filesystem::status(std::filesystem::path(copy).parent_path()).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::ifstream in(copy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<p>page</p>");
  // The test removes the copy's folder itself.
  std::filesystem::remove_all(std::filesystem::path(copy).parent_path());
  // A recipient that begins with '-' is passed as a mailto: address.
  EXPECT_TRUE(nyMail("S", "T", "", "", "-x@y", "", ""));
  EXPECT_EQ(Recorded("xdg-email").back(), "mailto:-x@y");
  std::filesystem::remove(Stubs + "/xdg-email");
  Env.Set("PATH", Stubs);  // the system's own helper must not run
  // With no helper available, sending gives false rather than raising.
  EXPECT_FALSE(nyMail("S", "T", "", "", "a@b", "", ""));
}

TEST_F(SystemTest, MakeCallAndPowerSave) {
  Stub("xdg-open", 0);
  // Digits, blanks, '+', brackets, '-', '*' and '#' are accepted, and the number goes to xdg-open
  // as a tel: link.
  EXPECT_TRUE(nyMakeCall("+420 (123) 456-789*#"));
  EXPECT_EQ(Recorded("xdg-open"), Args{"tel:+420 (123) 456-789*#"});
  // Texts like these (empty, or containing ';', '&', a path or a newline) are refused before the
  // helper runs.
  for (const char* bad : {"", "123;rm -rf", "123&x=1", "../x", "12\n34"}) {
    std::filesystem::remove(Dir / "xdg-open.args");
    EXPECT_FALSE(nyMakeCall(bad)) << bad;
    EXPECT_FALSE(Called("xdg-open")) << bad;
  }
  // A helper that fails makes the call fail.
  Stub("xdg-open", 4);
  EXPECT_FALSE(nyMakeCall("123"));

  Stub("systemctl", 0);
  // (true, false) asks for suspend; (false, true) asks for hibernate with --ignore-inhibitors.
  EXPECT_TRUE(nyPowerSave(true, false));
  EXPECT_EQ(Recorded("systemctl"), Args{"suspend"});
  EXPECT_TRUE(nyPowerSave(false, true));
  EXPECT_EQ(Recorded("systemctl"), (Args{"hibernate", "--ignore-inhibitors"}));
  Stub("systemctl", 1);
  EXPECT_FALSE(nyPowerSave(true, true));
}

TEST_F(SystemTest, Associations) {
  // Both weighted entries match *.nyt, and the lookup must pick the weight-80 type; the line
  // beginning with '#' is skipped.
  test::WriteRaw(Dir / "sys/mime/globs2", "# comment\n50:application/x-nyweak:*.nyt\n80:application/x-nytest:*.nyt\n"
                                          "50:text/plain:*.txt\n");
  // Extensions match without regard to case, with or without the leading dot.
  EXPECT_EQ(nyMimeTypeOfExtension(".NYT"), "application/x-nytest");
  EXPECT_EQ(nyMimeTypeOfExtension("txt"), "text/plain");
  EXPECT_EQ(nyMimeTypeOfExtension(".none"), "");

  // xdg-mime answers with the default desktop file. The Exec line is taken from the main [Desktop
  // Entry] group, not from the action group.
  Stub("xdg-mime", 0, "nytest.desktop\n");
  test::WriteRaw(Dir / "data/applications/nytest.desktop",
                 "[Desktop Entry]\nName=T\nExec=nyviewer --open %f\n[Desktop Action x]\nExec=other\n");
  std::string cls = "?", cmd = "?";
  nyGetAssociate(".nyt", cls, cmd);
  EXPECT_EQ(cls, "nytest.desktop");
  EXPECT_EQ(cmd, "nyviewer --open %f");
  EXPECT_EQ(Recorded("xdg-mime"), (Args{"query", "default", "application/x-nytest"}));
  // An unknown extension clears both outputs.
  nyGetAssociate(".none", cls, cmd);
  EXPECT_EQ(cls, "");
  EXPECT_EQ(cmd, "");

  Stub("xdg-mime", 0);
  // The '/' in the class name becomes '_' in the desktop file name, the quoted '%1' becomes the
  // bare %f field code, and NoDisplay keeps the entry out of menus.
  nySetAssociate(".nyt", "My/App", "\"/opt/my app/run\" -x \"%1\"");
  EXPECT_EQ(Recorded("xdg-mime"), (Args{"default", "My_App.desktop", "application/x-nytest"}));
  EXPECT_EQ(test::ReadRaw(Dir / "data/applications/My_App.desktop"),
            "[Desktop Entry]\nType=Application\nName=My/App\nExec=\"/opt/my app/run\" -x %f\n"
            "MimeType=application/x-nytest;\nNoDisplay=true\n");
  std::filesystem::remove(Dir / "xdg-mime.args");
  // An extension with no known mime type writes no desktop file and runs no helper.
  nySetAssociate(".none", "Other", "x");
  EXPECT_FALSE(Called("xdg-mime"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "data/applications/Other.desktop"));
}

TEST(DesktopExecLine, EscapesByTheDesktopEntryRules) {
  const struct {
    const char* Command;
    const char* Exec;
  } cases[] = {
      {"prog %1", "prog %f"},
      {"\"/a b/prog\" \"%1\"", "\"/a b/prog\" %f"},
      {"prog a$b", "prog \"a\\\\$b\""},           // quoted, \$ inside, then \ doubled
      {"prog 50%", "prog 50%%"},
      {"prog \"a;rm x\"", "prog \"a;rm x\""},
      {"prog \"say \\\"hi\\\"\"", "prog \"say \\\\\"hi\\\\\"\""},
      {"prog `id`", "prog \"\\\\`id\\\\`\""},
      {"prog \"\"", "prog \"\""},
  };
  // The cases show: %1 becomes %f, a literal % is doubled, and an argument with $, ` or an inner
  // quote is put in quotes with that character escaped by a backslash, which is then doubled
  // again. Arguments that are already quoted keep their quotes.
  for (const auto& c : cases) EXPECT_EQ(nyDesktopExecLine(c.Command), c.Exec) << c.Command;
}

TEST_F(SystemTest, LoginAndConnectionNamesRoundTripInAnOwnerOnlyFile) {
  std::string s = "?";
  // Before anything has been written, the login name reads as empty.
  nyReadLruLN(s);
  EXPECT_EQ(s, "");
  nyWriteLruLN(Utf8ToCp1250("jan.novák"));
  nyWriteLruCN("server:3050");
  nyReadLruLN(s);
  EXPECT_EQ(s, Utf8ToCp1250("jan.novák"));
  nyReadLruCN(s);
  EXPECT_EQ(s, "server:3050");
  const std::string file = nyProgramSettingsFile();
  // The settings file lies under XDG_CONFIG_HOME, in a fixed subfolder, and is named after the
  // test program.
  EXPECT_EQ(file, Dir / "config/Corvane/common_tests.ini");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the settings file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(test::ReadRaw(file).find("LRULN=jan.novák"), std::string::npos);  // UTF-8 in the file
}

TEST(SystemHooks, EmptyHooksSayWhatIsMissingAndKeysAreUp) {
  const struct {
    const char* Text;
    std::function<void()> Call;
  } cases[] = {
      {"Method nyClipboardGetText not implemented/linked", [] { nyClipboardGetText(); }},
      {"Method nyClipboardSetText not implemented/linked", [] { nyClipboardSetText("x"); }},
      {"Method nyClipboardClear not implemented/linked", [] { nyClipboardClear(); }},
      {"Method nyClipboardGetTextW not implemented/linked", [] { nyClipboardGetTextW(); }},
      {"Method nyClipboardSetTextW not implemented/linked", [] { nyClipboardSetTextW(u"x"); }},
      {"Method nyActiveOwner not implemented/linked", [] { nyActiveOwner(); }},
      {"Method SendSimpleMail not implemented/linked", [] { nySendMail("h", "s", "b", "f", "r", "c"); }},
  };
  // Each empty hook raises an Exception naming what is missing. For nySendMail the name is
  // SendSimpleMail, the hook that call uses.
  for (const auto& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << "no exception: " << c.Text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, c.Text);
    }
  }
  // Outside any ScopedUiServices, every key and mouse button tested reads as not pressed.
  EXPECT_FALSE(nyKeyEscape());
  EXPECT_FALSE(nyKeyShift());
  EXPECT_FALSE(nyKeyAlt());
  EXPECT_FALSE(nyKeyControl());
  EXPECT_FALSE(nyButtonLeft());
  EXPECT_FALSE(nyButtonRight());
}

TEST(SystemHooks, SendMailHandsItsArgumentsOnByPosition) {
  std::vector<std::string> got;
  // nySendMail takes the body third and the recipients fifth, but the hook receives recipients,
  // from, content type and body, so the arguments are reordered on the way.
  Hooks().SendSimpleMailHook = [&](const std::string& Host, const std::string& Subject, const std::string& Recipients,
                                   const std::string& From, const std::string& ContentType, const std::string& Body) {
    got = {Host, Subject, Recipients, From, ContentType, Body};
  };
  EXPECT_TRUE(nySendMail("smtp.local", "Subject", "Body", "me@x", "you@y", "text/html"));
  Hooks().SendSimpleMailHook = nullptr;
  EXPECT_EQ(got, (std::vector<std::string>{"smtp.local", "Subject", "you@y", "me@x", "text/html", "Body"}));
}

TEST(SystemHooks, ClipboardWideTextsAndInputStateThroughTheDesktop) {
  std::string clip;
  std::u16string wide;
  Hooks().ClipboardGetTextHook = [&] { return clip; };
  Hooks().ClipboardSetTextHook = [&](const std::string& S) { clip = S; };
  Hooks().ClipboardSetTextWHook = [&](const std::u16string& S) { wide = S; };
  nyClipboardSetText(Utf8ToCp1250("čau"));
  // Only the narrow get hook is set, so nyClipboardGetTextW reads the narrow text and returns it
  // converted to UTF-16.
  EXPECT_EQ(nyClipboardGetTextW(), u"čau");
  // The wide setter passes an empty text on unchanged.
  nyClipboardSetTextW(u"");
  EXPECT_EQ(wide, u"");
  nyClipboardSetTextW(u"ŘÍ€");
  EXPECT_EQ(wide, u"ŘÍ€");
  Hooks().ClipboardGetTextHook = nullptr;
  Hooks().ClipboardSetTextHook = nullptr;
  Hooks().ClipboardSetTextWHook = nullptr;

  FakeInputState input;
  FakeScreen screen;
  input.press(InputKey::Shift);
  input.press(InputKey::RightButton);
  screen.Bounds = {0, 0, 1920, 1080};
  UiServices services;
  services.Input = &input;
  services.Screen = &screen;
  // Puts the fake input and screen in place for the rest of this test.
  ScopedUiServices scoped(services);
  EXPECT_TRUE(nyKeyShift());
  EXPECT_TRUE(nyButtonRight());
  EXPECT_FALSE(nyKeyAlt());
  EXPECT_FALSE(nyButtonLeft());
  int w = 0, h = 0;
  nyGetScreenSize(w, h);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
}

TEST(SystemFacts, NamesSleepAndSounds) {
  EXPECT_FALSE(nyComputerName().empty());
  // The computer name comes back already in lower case.
  EXPECT_EQ(nyComputerName(), AnsiLowerCase(nyComputerName()));
  EXPECT_FALSE(nyUserName().empty());
  EXPECT_GE(nyMemorySize(), 0);

  ManualClock clock(1000);
  {
    ScopedClock scoped(clock);
    nySleep(60000);  // the manual clock moves; the test does not wait
    // A negative time does not move the clock, so afterwards it reads 1000 + 60000 = 61000.
    nySleep(-5);
  }
  EXPECT_EQ(clock.now(), 61000);

  struct Player : ISoundPlayer {
    std::vector<std::string> Played;
    void PlayEvent(const std::string& E) override { Played.push_back("event:" + E); }
    void PlayFile(const std::string& P) override { Played.push_back("file:" + P); }
  } player;
  // Sounds go to this player until it is set back to null.
  SetSoundPlayer(&player);
  nyPlaySound("SystemAsterisk");
  nyPlaySound("systemexclamation");
  nyPlaySound("SystemHand");
  // The expected list shows: the three system names map to dialog events without regard to case,
  // 'Unknown' gives the bell, 'message-new-instant' passes through as an event, a path plays as a
  // file, and the empty name plays nothing.
  nyPlaySound("Unknown");
  nyPlaySound("message-new-instant");
  nyPlaySound("/usr/share/sounds/x.wav");
  nyPlaySound("");
  SetSoundPlayer(nullptr);
  EXPECT_EQ(player.Played, (std::vector<std::string>{"event:dialog-information", "event:dialog-warning",
                                                     "event:dialog-error", "event:bell", "event:message-new-instant",
                                                     "file:/usr/share/sounds/x.wav"}));
}

// Restart: the first instance (this test program, started by the test
// below with NY_RESTART_LOG set) logs its arguments, restarts itself and
// finishes; the second logs its arguments and whether the first is gone.
std::string ProcState(pid_t Pid) {
  // The third field of /proc/<pid>/stat is the process state letter; an unreadable file counts as
  // the process being gone.
  std::ifstream f("/proc/" + std::to_string(Pid) + "/stat");
  std::string pid, comm, state;
  if (!(f >> pid >> comm >> state)) return "gone";
  return state;
}

TEST(RestartChild, Run) {
  const char* log = getenv("NY_RESTART_LOG");
  // Skipped in a normal run; only the spawned copy has NY_RESTART_LOG set.
  if (!log) GTEST_SKIP() << "run by RestartApp.NewInstanceGetsTheArgumentsAfterTheOldOneEnded";
  nyParseCommandLine(FsProcessArguments(), FsCurrentDir());
  const std::string marker = std::string(log) + ".restarted";
  std::ofstream out(log, std::ios::app);
  // Only the second instance finds the marker, because the first writes it before restarting.
  if (std::filesystem::exists(marker)) {
    std::ifstream first(marker);
    pid_t old = 0;
    first >> old;
    const std::string state = ProcState(old);
    out << "second " << ArgumentList()->Get(1) << "|" << ArgumentList()->Get(2) << "|" << nySwitchValue('D') << "|"
        << (state == "gone" || state == "Z" ? "old gone" : "old alive " + state) << "\n";
    return;
  }
  // The first instance stores its pid so the second instance can check whether it has ended.
  std::ofstream(marker) << ::getpid();
  // After asking for the restart, the first instance must see termination requested; it then
  // waits, logs and shuts down.
  ASSERT_TRUE(nyRestartApp());
  EXPECT_TRUE(nyAppTerminateRequested());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  out << "first done\n";
  out.flush();
  nyCommonDone();
}

TEST(RestartApp, NewInstanceGetsTheArgumentsAfterTheOldOneEnded) {
  test::TempFolder dir("nyrestart");
  const std::string log = dir / "log";
  // The child runs only RestartChild.Run. '-Dfile:x.xml', 'a b' and '"q"' must reach the second
  // instance unchanged.
  std::vector<std::string> args{FsSelfExe(), "--gtest_filter=RestartChild.Run", "-Dfile:x.xml", "a b", "\"q\""};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env{"NY_RESTART_LOG=" + log};
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 15) != "NY_RESTART_LOG=") env.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The first instance must exit with code 0. The second runs on its own, so the log is polled for
  // up to about 30 seconds until its line appears.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string text;
  for (int i = 0; i < 3000 && text.find("second") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = test::ReadRaw(log);
  }
  // The line order shows the first instance had finished before the second one checked on it.
  EXPECT_EQ(text, "first done\nsecond a b|\"q\"|file:x.xml|old gone\n");
}

}  // namespace
}  // namespace ny
