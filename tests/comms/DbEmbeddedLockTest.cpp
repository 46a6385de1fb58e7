// The embedded engine's file database whose row another program holds: the
// test's process and a second one (the Firebird command-line tool) share the
// file through the engine's shared mode (its own root folder, with one lock
// folder for both). A statement that waits for the held row waits like a
// server's call: off the main thread, in the wait window, ended by its
// limit, "Storno" or the program's ending, and its message names the file,
// not a server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "comms/nyDbs.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "platform/db/FbClient.h"
#include "platform/loop/HeadlessLoop.h"
#include "tests/comms/FbSharedFile.h"
#include "tests/platform/db/FbTestEnv.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;

class DbEmbeddedLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FbTestDir();
    // The engine reads its root when the client library loads.
    if (FbAttachCount() != 0) GTEST_SKIP() << "the client library was loaded before: run this test on its own";
    ::setenv("FIREBIRD", test::FbSharedRoot(test::FbTestDir()).c_str(), 1);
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
  test::FbRowHolder holder(Database, {});
  std::string why;
  ASSERT_TRUE(holder.Hold(why)) << why;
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
