// The program itself, as a child, ends on a signal while its script waits
// for a database server that does not answer: in the wait window on a real
// X server and headless. A private Firebird server on 127.0.0.1 is frozen
// with SIGSTOP while the script waits either for the first row of a query
// (the row is locked by the test, so the wait is in the row's fetch) or
// for a new connection; or, headless, for a row of an embedded database
// file that another program (the Firebird command-line tool, sharing the
// file) holds. The ending cancels the call (and traces so): the script's
// handler gets its error and goes on, and the program ends with the
// signal's code long before the call's limit (120 s for a row, 15 s for a
// connect, whose thread the program's end does not wait for).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/Cp1250.h"
#include "tests/app/ProgramChild.h"
#include "tests/comms/FbServer.h"
#include "tests/comms/FbSharedFile.h"
#include "tests/platform/db/FbTestEnv.h"
#include "tests/support/TestFiles.h"

#ifdef NY_RAZORURE
namespace ny::test {
namespace {

// A desktop whose timer, once, opens a data set on Database with Sql and
// traces how that ended; its trace file goes into Traces.
std::string WaitingDesktop(const std::string& Database, const std::string& Sql, const std::string& Traces,
                           const std::string& User = FbServer::kUser, const std::string& Password = FbServer::kPassword) {
  return "<desktop><trace-file-path>" + Traces +
         "</trace-file-path><timers><timer id=\"db\"><interval>300</interval></timer></timers>"
         "<inlinescript><!--\n"
         "program Waits;\nuses NyStd, NyDataSet;\nvar Owner: TComponent; ds: TNyDataSet; Started: Boolean;\n"
         "function On_Form_Open: Boolean; export;\nbegin\n  Result := True;\nend;\n"
         "function On_db_Tick: Boolean; export;\nbegin\n  Result := True;\n"
         "  if not Started then begin\n"
         "    Started := True;\n"
         "    Owner := TComponent.Create(nil);\n    ds := TNyDataSet.Create(Owner);\n"
         "    ds.ConnectionMode := 'Firebird';\n    ds.Path := '" + Database + "';\n"
         "    ds.UserName := '" + User + "';\n    ds.Password := '" + Password + "';\n"
         "    ds.Sql := '" + Sql + "';\n"
         "    nyTrace('opening');\n"
         "    try\n      ds.Open;\n      nyTrace('opened');\n"
         "    except\n      nyTrace('open failed');\n    end;\n"
         "    nyTrace('the handler goes on');\n"
         "  end;\nend;\n"
         "begin end.\n--></inlinescript></desktop>\n";
}

TEST(DbEnding, ASignalEndsTheProgramWhileItsScriptWaitsForAFrozenDatabase) {
  ASSERT_EQ(::access(NY_RAZORURE, X_OK), 0) << NY_RAZORURE;
  FbTestDir();
  FbServer server;
  std::string why;
  ASSERT_TRUE(server.Start(why)) << why;
  {
    FbAttachment a;
    a.Attach({server.Database(), FbServer::kUser, FbServer::kPassword, ""});
    a.Execute("insert into t (id, s) values (1, 'row')");
    a.Commit();
  }
  struct Case {
    const char* Mode;  // "window" (on the X server) or "headless"
    const char* Waits;  // "row", "connect" or "file row" (of an embedded file)
    int Sig;
  };
  const Case cases[] = {
      {"window", "row", SIGHUP},
      {"window", "connect", SIGTERM},
      {"headless", "row", SIGTERM},
      {"headless", "connect", SIGHUP},
      {"headless", "file row", SIGTERM},
  };
  // The embedded file and the other program that holds its row 1 share the
  // engine's root and lock folder with the program.
  const std::vector<std::string> shared = {"FIREBIRD=" + FbSharedRoot(FbTestDir()),
                                           "FIREBIRD_LOCK=" + FbTestDir() + "/lock",
                                           "FIREBIRD_TMP=" + FbTestDir() + "/tmp"};
  const std::string file = FbTestDir() + "/shared.fdb";
  ASSERT_TRUE(FbMakeSharedFile(file, shared));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + ", waiting for a " + c.Waits + ", signal " + std::to_string(c.Sig));
    const bool embedded = std::string(c.Waits) == "file row";
    const bool row = std::string(c.Waits) == "row";
    const std::string database = embedded ? file : server.Database();
    TempFolder dir;
    std::filesystem::create_directories(dir.Path + "/traces");
    WriteRaw(dir.Path + "/desktop.xml",
             embedded ? WaitingDesktop(database, "select id from t where id = 1 with lock", dir.Path + "/traces",
                                       "SYSDBA", "")
                      : WaitingDesktop(database, "select id from t where id = 1 with lock", dir.Path + "/traces"));
    // The row the script reads is held by an update of the test's own, or
    // of the other program.
    FbAttachment holder;
    std::optional<FbRowHolder> other;
    if (embedded) {
      other.emplace(file, shared);
      ASSERT_TRUE(other->Hold(why)) << why;
    } else if (row) {
      holder.Attach({server.Database(), FbServer::kUser, FbServer::kPassword, ""});
      holder.Execute("update t set s = 'held' where id = 1");
    } else {
      ASSERT_EQ(::kill(server.Pid(), SIGSTOP), 0);
    }
    std::vector<std::string> env = {"FIREBIRD_LOCK=" + FbTestDir() + "/lock", "FIREBIRD_TMP=" + FbTestDir() + "/tmp"};
    if (embedded) env.push_back(shared[0]);
    std::vector<std::string> args = {NY_RAZORURE, "-Dfile:" + dir.Path + "/desktop.xml"};
    if (std::string(c.Mode) == "window") {
      env.push_back("QT_QPA_PLATFORM=xcb");
    } else {
      env.push_back("QT_QPA_PLATFORM=offscreen");
      env.push_back("DISPLAY");
      args.push_back("--headless");
    }
    // No leak check in the children: the browser engine and the X libraries
    // keep memory until exit, and a connect left running ends the program
    // without the exit handlers.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
    Program p(args, env);
    // The wait window's text, as the trace shows it on the console.
    const std::string waits = Cp1250ToUtf8(
        std::string(row || embedded ? "Dotaz do databáze "_cp : "Připojování k databázi "_cp) + database);
    ASSERT_TRUE(p.WaitFor(waits)) << p.Output;
    // Waiting for the row: now the server freezes as well.
    if (row) {
      ASSERT_EQ(::kill(server.Pid(), SIGSTOP), 0);
    }
    const auto signalled = std::chrono::steady_clock::now();
    p.Signal(c.Sig);
    const int status = p.WaitEnd(180);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    ASSERT_EQ(::kill(server.Pid(), SIGCONT), 0);
    std::cout << "  " << c.Mode << ", " << c.Waits << ": ended " << took.count() << " ms after the signal\n";
    ASSERT_NE(status, -1) << "still running after the signal\n" << p.Output;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                   << p.Output;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.Sig) << p.Output;
    // Long before the call's own limit ended it (the connect limit is 15 s
    // from a start before the window showed, the row's limit 120 s).
    EXPECT_LT(took, std::chrono::seconds(row || embedded ? 60 : 12));
    std::string trace;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path + "/traces")) trace += ReadRaw(e.path());
    const std::size_t ending = trace.find("Ending on ");
    ASSERT_NE(ending, std::string::npos) << trace;
    // The waiting call was cancelled for the ending (not ended by its
    // limit), the script's handler got its error and went on.
    const std::string cancelled = "Cancelled, the program is ending: " + Utf8ToCp1250(waits);
    EXPECT_NE(trace.find(cancelled, ending), std::string::npos) << trace.substr(ending);
    const std::size_t failed = trace.find("open failed", ending);
    ASSERT_NE(failed, std::string::npos) << trace.substr(ending);
    EXPECT_NE(trace.find("the handler goes on", failed), std::string::npos) << trace.substr(failed);
  }
}

}  // namespace
}  // namespace ny::test
#endif  // the program is built only with Qt
