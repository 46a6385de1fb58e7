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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/ProgramChild.h"
#include "tests/support/TestFiles.h"

#ifdef NY_RAZORURE
namespace ny::test {
namespace {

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

// The program's settings file that is no regular file (a FIFO that nobody
// writes, a link to /dev/zero, a folder) is refused at once with its
// reason: a login object reads its last names from it without waiting and
// the program goes on; a signal then ends it as always.
TEST(EndSignalsHeadless, ASettingsFileThatIsNoRegularFileIsRefusedAndTheProgramGoesOn) {
  ASSERT_EQ(::access(NY_RAZORURE, X_OK), 0) << NY_RAZORURE;
  struct Case {
    const char* Name;
    void (*Make)(const std::string& Path);
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& Path) { ASSERT_EQ(::mkfifo(Path.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const std::string& Path) { std::filesystem::create_symlink("/dev/zero", Path); }},
      {"a folder", [](const std::string& Path) { std::filesystem::create_directories(Path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder dir;
    // The program's settings: <config>/Corvane/<program name>.ini.
    const std::string settings = dir.Path + "/config/Corvane/razorure.ini";
    std::filesystem::create_directories(dir.Path + "/config/Corvane");
    c.Make(settings);
    WriteRaw(dir.Path + "/desktop.xml",
             "<desktop><inlinescript><!--\n"
             "program S;\nuses NyStd, NyAffinity;\nvar Owner: TComponent; A: TNyAffinity;\n"
             "function On_Form_Open: Boolean; export;\nbegin\n"
             "  Owner := TComponent.Create(nil);\n  A := TNyAffinity.Create(Owner);\n"
             "  nyTrace('login made');\n  Result := True;\nend;\n"
             "begin end.\n--></inlinescript></desktop>\n");
    const char* asan = std::getenv("ASAN_OPTIONS");
    Program p({NY_RAZORURE, "-Dfile:" + dir.Path + "/desktop.xml", "--headless"},
              {"XDG_CONFIG_HOME=" + dir.Path + "/config",
               std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"});
    // A minute: far more than a start takes; a read that waits never ends.
    ASSERT_TRUE(p.WaitFor("login made", 60)) << p.Output;
    EXPECT_NE(p.Output.find("Cannot read LRULN: Cannot read file " + settings + ": it is not a regular file"),
              std::string::npos)
        << p.Output;
    p.Signal(SIGTERM);
    const int status = p.WaitEnd(120);
    ASSERT_NE(status, -1) << "still running after the signal\n" << p.Output;
    ASSERT_TRUE(WIFEXITED(status)) << p.Output;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << p.Output;
  }
}

}  // namespace
}  // namespace ny::test
#endif  // the program is built only with Qt
