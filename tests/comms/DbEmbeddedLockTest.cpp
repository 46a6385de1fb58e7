// The embedded engine's file database whose row another program holds: the
// test's process and a second one (the Firebird command-line tool) share the
// file through the engine's shared mode (its own root folder, with one lock
// folder for both). A statement that waits for the held row waits like a
// server's call: off the main thread, in the wait window, ended by its
// limit, "Storno" or the program's ending, and its message names the file,
// not a server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comms/nyDbs.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "platform/db/FbClient.h"
#include "platform/loop/HeadlessLoop.h"
#include "tests/comms/FbServer.h"
#include "tests/platform/db/FbTestEnv.h"
#include "tests/support/ErrorOf.h"

extern char** environ;

namespace ny {
namespace {

using test::ErrorOf;

// The engine's root folder for both processes: the installed files, and a
// configuration that opens database files shared.
std::string SharedRoot() {
  namespace fs = std::filesystem;
  const std::string root = test::FbTestDir() + "/root";
  if (fs::exists(root + "/firebird.conf")) return root;
  fs::create_directories(root + "/intl");
  for (const auto& e : fs::directory_iterator(test::FbServer::kInstalled)) {
    const std::string name = e.path().filename();
    if (name == "firebird.conf" || name == "intl") continue;
    fs::create_symlink(e.path(), root + "/" + name);
  }
  // The character sets are found only through a real folder of the root.
  for (const auto& e : fs::directory_iterator(std::string(test::FbServer::kInstalled) + "/intl"))
    fs::copy_file(fs::canonical(e.path()), root + "/intl/" + e.path().filename().string());
  std::ofstream(root + "/firebird.conf") << "ServerMode = SuperClassic\n";
  return root;
}

// The other program: the command-line tool on the same file, which updates
// row 1 and keeps its transaction open until Release (its input ends: it
// rolls back and quits).
class RowHolder {
 public:
  bool Hold(const std::string& Database, std::string& Why) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return Fail(Why, "no pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> args = {test::FbServer::kIsql, "-q", "-user", "SYSDBA", Database};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&Pid_, test::FbServer::kIsql, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    In_ = in[1];
    Out_ = out[0];
    if (rc != 0) return Fail(Why, "cannot start the command-line tool");
    const std::string script = "update t set s = 'held' where id = 1;\nselect 'HELD' || 'NOW' from rdb$database;\n";
    if (::write(In_, script.data(), script.size()) != static_cast<ssize_t>(script.size()))
      return Fail(Why, "cannot talk to the command-line tool");
    // Until it says that it holds the row (or it ends).
    std::string said;
    char b[512];
    while (said.find("HELDNOW") == std::string::npos) {
      const ssize_t n = ::read(Out_, b, sizeof b);
      if (n <= 0) return Fail(Why, "the command-line tool ended: " + said);
      said.append(b, static_cast<std::size_t>(n));
    }
    return true;
  }
  void Release() {
    if (In_ >= 0) ::close(In_);
    In_ = -1;
    if (Pid_ > 0) {
      int status = 0;
      ::waitpid(Pid_, &status, 0);
      Pid_ = -1;
    }
    if (Out_ >= 0) ::close(Out_);
    Out_ = -1;
  }
  ~RowHolder() { Release(); }

 private:
  static bool Fail(std::string& Why, const std::string& Text) {
    Why = Text;
    return false;
  }
  pid_t Pid_ = -1;
  int In_ = -1, Out_ = -1;
};

class DbEmbeddedLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FbTestDir();
    // The engine reads its root when the client library loads.
    if (FbAttachCount() != 0) GTEST_SKIP() << "the client library was loaded before: run this test on its own";
    ::setenv("FIREBIRD", SharedRoot().c_str(), 1);
    Database = test::FbTestDatabase("held");
    {
      FbAttachment a;
      a.Create({Database, "SYSDBA", "", ""});
    }
    FbAttachment a;
    a.Attach({Database, "SYSDBA", "", ""});
    a.Execute("create table t (id integer, s varchar(200))");
    a.Commit();
    a.Execute("insert into t (id, s) values (1, 'row')");
    a.Commit();
    SetMainEventLoop(&Loop);
    Saved = FbGetTimeLimits();
    FbSetCallRunner(&nyDbRunCall);
  }
  void TearDown() override {
    FbSetCallRunner(nullptr);
    FbSetEnding(false);
    FbSetTimeLimits(Saved);
    Hooks().ModalWaitHook = nullptr;
    DbEngine().DropAllConnections();
    SetMainEventLoop(nullptr);
  }
  std::vector<std::string> Ids() {
    FbAttachment other;
    other.Attach({Database, "SYSDBA", "", ""});
    FbStatement s(other);
    s.Prepare("select id from t order by id");
    s.Execute();
    std::vector<std::string> ids;
    while (s.Fetch()) ids.push_back(s.Text(0));
    return ids;
  }

  HeadlessLoop Loop;
  std::string Database;
  FbTimeLimits Saved;
};

// Inside a bracket, a data set inserts row 2 and then updates the held row 1:
// the update waits in the wait window (with "Storno"), and ends by its limit,
// by "Storno" or by the program's ending, far from the 60 s that the other
// program holds it; the message names the file, not a server; the bracket is
// lost (its Commit and EndUpdate say so) and row 2 is not in the file.
TEST_F(DbEmbeddedLockTest, AStatementOnARowHeldByAnotherProgramWaitsInTheWindowAndEndsLikeAServersCall) {
  RowHolder holder;
  std::string why;
  ASSERT_TRUE(holder.Hold(Database, why)) << why;
  struct Row {
    const char* Name;
    bool Storno, Ending;
    std::string Error;  // the start of the update's error
    std::string Lost;   // what Commit and EndUpdate raise
  };
  const std::string limit =
      "The statement on the database file did not end within 3 s: another program may hold what it needs locked";
  const std::vector<Row> rows = {
      {"its limit", false, false, limit, limit + kDbBracketRolledBack},
      {"Storno", true, false, kFbCancelledText, kFbCancelledText + std::string(kDbBracketRolledBack)},
      {"the program's ending", false, true, kFbEndingText, kFbEndingText + std::string(kDbBracketRolledBack)},
  };
  int id = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    FbSetTimeLimits(row.Ending || row.Storno ? FbTimeLimits{60, 60} : FbTimeLimits{10, 3});
    std::vector<std::string> shown;
    std::vector<bool> canCancel;
    Hooks().ModalWaitHook = [&](const std::string& Text, bool Abortable, int, const TNyWaitPoll& Poll) {
      shown.push_back(Text);
      canCancel.push_back(Abortable);
      if (row.Ending) Loop.post([] { nyDbEnding(); });
      for (;;) {
        bool done = false, restart = false, result = false;
        Poll(row.Storno, done, restart, result);
        if (done) return result;
        Loop.waitForPost(10);
        Loop.processPending();
      }
    };
    TNyDataSet ds(NyUnownedOwner);
    ds.SetConnectionMode("Firebird");
    ds.SetPath(Database);
    ds.SetUserName("SYSDBA");
    ds.SetSql("insert into t (id, s) values (" + std::to_string(++id) + ", 'in the bracket')");
    ds.BeginUpdate();
    ASSERT_EQ(ErrorOf([&] { ds.Execute(); }), "");
    ds.SetSql("update t set s = 'mine' where id = 1");
    const auto started = std::chrono::steady_clock::now();
    const std::string error = ErrorOf([&] { ds.Execute(); });
    const auto took = std::chrono::steady_clock::now() - started;
    Hooks().ModalWaitHook = nullptr;
    EXPECT_EQ(error.rfind(row.Error, 0), 0u) << error;
    EXPECT_EQ(error.find("server"), std::string::npos) << error;
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(shown, std::vector<std::string>{nyDbWaitText(FbWait::Statement, Database)});
    EXPECT_EQ(canCancel, std::vector<bool>{true});
    EXPECT_EQ(ErrorOf([&] { ds.Commit(); }), row.Lost);
    EXPECT_EQ(ErrorOf([&] { ds.EndUpdate(); }), row.Lost);
    FbSetEnding(false);
    ds.SetConnected(false);
    DbEngine().DropAllConnections();
  }
  holder.Release();
  EXPECT_EQ(Ids(), std::vector<std::string>{"1"}) << "a lost bracket's row is in the file";
  // Let go by the other program, the row takes the update.
  FbSetTimeLimits(Saved);
  TNyDataSet ds(NyUnownedOwner);
  ds.SetConnectionMode("Firebird");
  ds.SetPath(Database);
  ds.SetUserName("SYSDBA");
  ds.SetSql("update t set s = 'mine' where id = 1");
  EXPECT_EQ(ds.Execute(), 1);
}

}  // namespace
}  // namespace ny
