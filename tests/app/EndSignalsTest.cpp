// The program itself, started as a child, ends on SIGTERM, SIGINT and SIGHUP
// through its loop, also after its script attached an embedded database
// (whose client library puts handlers of its own in place at attach): the
// status tells the signal, the trace file holds the ending, and the
// database was detached on the way out. With a window (offscreen) and
// headless.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"

#ifdef NY_RAZORURE
namespace ny::test {
namespace {

// The program started with Args and the environment changed by Env
// ("NAME=value" sets, "NAME" removes); its standard output and error are
// read as one text.
class Program {
 public:
  Program(const std::vector<std::string>& Args, const std::vector<std::string>& Env) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const std::string& change : Env) replaced |= change.substr(0, change.find('=')) == name;
      if (!replaced) env.push_back(entry);
    }
    for (const std::string& change : Env)
      if (change.find('=') != std::string::npos) env.push_back(change);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> args = Args;
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&Pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) Pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Out_ = out[0];
  }
  ~Program() {
    if (Pid_ > 0) {
      ::kill(Pid_, SIGKILL);
      int status;
      ::waitpid(Pid_, &status, 0);
    }
    if (Out_ >= 0) ::close(Out_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Reads until Text was printed or the program closed its output (or five
  // minutes passed: a bound that no start comes near, even on a machine
  // under heavy load); true when printed.
  bool WaitFor(const std::string& Text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (Output.find(Text) == std::string::npos) {
      if (!ReadSome(until)) return false;
    }
    return true;
  }

  void Signal(int Sig) { ::kill(Pid_, Sig); }

  // Waits for the program to end (reading what it prints meanwhile) at most
  // Seconds; its wait status, or -1 when it still runs (it is then killed).
  int WaitEnd(int Seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (ReadSome(until)) {
    }
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(Pid_, &status, WNOHANG);
      if (r == Pid_) {
        Pid_ = -1;
        return status;
      }
      if (std::chrono::steady_clock::now() >= until) return -1;
      ::usleep(20000);
    }
  }

  std::string Output;

 private:
  // False at the end of the output or when the time is up.
  bool ReadSome(std::chrono::steady_clock::time_point Until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || Out_ < 0) return false;
    pollfd p{Out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(Out_, buf, sizeof buf);
    if (n <= 0) return false;
    Output.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t Pid_ = -1;
  int Out_ = -1;
};

// A desktop document whose script attaches the database at Path when it
// opens and says so; its trace file goes into Traces.
std::string DatabaseDesktop(const std::string& Path, const std::string& Traces) {
  return "<desktop><trace-file-path>" + Traces +
         "</trace-file-path><inlinescript><!--\n"
         "program Db;\nuses NyStd, NyDataSet;\nvar Owner: TComponent; ds: TNyDataSet;\n"
         "function On_Form_Open: Boolean; export;\nbegin\n"
         "  Owner := TComponent.Create(nil);\n  ds := TNyDataSet.Create(Owner);\n"
         "  ds.Path := '" + Path + "';\n  ds.UserName := 'SYSDBA';\n"
         "  ds.Sql := 'select rdb$relation_id from rdb$database';\n"
         "  nyTrace('records: ' + IntToStr(ds.RecordCount));\n  Result := True;\nend;\n"
         "begin end.\n--></inlinescript></desktop>\n";
}

class EndSignals : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access(NY_RAZORURE, X_OK), 0) << NY_RAZORURE;
    std::filesystem::create_directories(Dir.Path + "/lock");
    std::filesystem::create_directories(Dir.Path + "/tmp");
    std::filesystem::create_directories(Dir.Path + "/traces");
    // The embedded engine's lock and temporary files stay in the test's
    // folder, for the tool that makes the database and for the program.
    Env = {"FIREBIRD_LOCK=" + Dir.Path + "/lock", "FIREBIRD_TMP=" + Dir.Path + "/tmp", "ISC_USER",
           "ISC_PASSWORD"};
    Database = Dir.Path + "/end.fdb";
    WriteRaw(Dir.Path + "/make.sql",
             "create database '" + Database + "' default character set WIN1250;\n");
    Program isql({"/usr/bin/isql-fb", "-q", "-sql_dialect", "1", "-user", "SYSDBA", "-i", Dir.Path + "/make.sql"},
                 Env);
    const int status = isql.WaitEnd(120);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << isql.Output;
    ASSERT_TRUE(std::filesystem::exists(Database)) << isql.Output;
    WriteRaw(Dir.Path + "/desktop.xml", DatabaseDesktop(Database, Dir.Path + "/traces"));
  }

  // The one trace file the run wrote.
  std::string TraceText() {
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path + "/traces")) text += ReadRaw(e.path());
    return text;
  }

  TempFolder Dir;
  std::vector<std::string> Env;
  std::string Database;
};

TEST_F(EndSignals, EndTheProgramThroughItsLoopAfterTheDatabaseWasAttached) {
  struct Case {
    const char* Mode;  // how the program runs: a window offscreen, or headless
    int Sig;
    const char* Name;
  };
  const Case cases[] = {
      {"window", SIGTERM, "SIGTERM"}, {"window", SIGINT, "SIGINT"}, {"window", SIGHUP, "SIGHUP"},
      {"headless", SIGTERM, "SIGTERM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + " " + c.Name);
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path + "/traces")) std::filesystem::remove(e.path());
    std::vector<std::string> env = Env;
    std::vector<std::string> args{NY_RAZORURE, "-Dfile:" + Dir.Path + "/desktop.xml"};
    if (std::string(c.Mode) == "window") {
      env.push_back("QT_QPA_PLATFORM=offscreen");
    } else {
      args.push_back("--headless");
    }
    // No leak check in these children: the browser engine of the window
    // keeps memory until exit (as in the demo's window run), and headless the
    // leak checker's thread walk at exit met the database engine's threads
    // still ending and died of a fault of its own on a loaded machine. The
    // ending is what this test is about; the headless leak check is the
    // demo's and the database tests'.
    {
      const char* asan = std::getenv("ASAN_OPTIONS");
      env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
    }
    Program p(args, env);
    ASSERT_TRUE(p.WaitFor("records: 1")) << p.Output;
    p.Signal(c.Sig);
    // Ended by the program itself (not by the signal's default action),
    // with the status a shell gives a program the signal ended.
    const int status = p.WaitEnd(120);
    ASSERT_NE(status, -1) << "still running after the signal\n" << p.Output;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                   << p.Output;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.Sig) << p.Output;
    const std::string trace = TraceText();
    const std::size_t ending = trace.find(std::string("Ending on ") + c.Name);
    EXPECT_NE(ending, std::string::npos) << trace;
    EXPECT_NE(trace.find("Database " + Database + " detached", ending), std::string::npos) << trace;
  }
}

// Headless, a signal that comes while the start-up waits in the loop (the
// desktop's "On_Form_Open" waits for a server that takes the request and
// never answers) ends the program as well, with the signal's code: not as a
// start-up that ended the program by itself (code 0).
TEST(EndSignalsHeadless, ASignalDuringTheStartUpsWaitEndsWithTheSignalsCode) {
  ASSERT_EQ(::access(NY_RAZORURE, X_OK), 0) << NY_RAZORURE;
  TempFolder dir;
  std::filesystem::create_directories(dir.Path + "/traces");
  // The server: takes the connection and the request, answers nothing.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t size = sizeof a;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  WriteRaw(dir.Path + "/desktop.xml",
           "<desktop><trace-file-path>" + dir.Path + "/traces</trace-file-path><inlinescript><!--\n"
           "program W;\nuses NyStd, NyKurimo;\n"
           "function On_Form_Open: Boolean; export;\nvar V, E: String;\nbegin\n"
           "  V := 'hello';\n  nyTrace('waiting for the server');\n"
           "  E := nyTcpRequestStr('C', '127.0.0.1', '" + port + "', 30000, V);\n"
           "  nyTrace('request ended: ' + E);\n  Result := True;\nend;\n"
           "begin end.\n--></inlinescript></desktop>\n");
  const char* asan = std::getenv("ASAN_OPTIONS");
  Program p({NY_RAZORURE, "-Dfile:" + dir.Path + "/desktop.xml", "--headless"},
            {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"});
  ASSERT_TRUE(p.WaitFor("waiting for the server")) << p.Output;
  // The request came in: the start-up waits for its answer.
  pollfd incoming{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&incoming, 1, 300000), 1) << p.Output;
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  pollfd request{peer, POLLIN, 0};
  ASSERT_EQ(::poll(&request, 1, 300000), 1) << p.Output;
  p.Signal(SIGTERM);
  const int status = p.WaitEnd(120);
  ::close(peer);
  ::close(listener);
  ASSERT_NE(status, -1) << "still running after the signal\n" << p.Output;
  ASSERT_TRUE(WIFEXITED(status)) << p.Output;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << p.Output;
}

}  // namespace
}  // namespace ny::test
#endif  // the program is built only with Qt
