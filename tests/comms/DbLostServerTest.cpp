// Database connections whose server goes away: a private Firebird server on
// 127.0.0.1 restarted under a polling writer, and one frozen with SIGSTOP.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comms/nyDbs.h"
#include "platform/db/FbClient.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/loop/HeadlessLoop.h"
#include "tests/comms/FbServer.h"
#include "tests/platform/db/FbTestEnv.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;

class DbLostServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FbTestDir();
    SetMainEventLoop(&Loop);
    SetTraceOutputHook([this](const std::string& Text, int) { Traces.push_back(Text); });
    std::string why;
    ASSERT_TRUE(Server.Start(why)) << why;
    Saved = FbGetTimeLimits();
    // Calls run at once unless a test sets the program's runner.
    FbSetCallRunner(nullptr);
  }
  void TearDown() override {
    FbSetCallRunner(nullptr);
    FbSetEnding(false);
    FbSetTimeLimits(Saved);
    ::kill(Server.Pid(), SIGCONT);
    Engine.DropAllConnections();
    SetTraceOutputHook({});
    SetMainEventLoop(nullptr);
  }
  TNyDbConnection* Connection() {
    return Engine.FindOrCreateConnection("", "Firebird", test::FbServer::kPassword, "", test::FbServer::kUser,
                                         Server.Database(), "");
  }
  // The ids in t, read through a connection of its own.
  std::vector<std::string> Ids() {
    FbAttachment other;
    other.Attach({Server.Database(), test::FbServer::kUser, test::FbServer::kPassword, ""});
    FbStatement s(other);
    s.Prepare("select id from t order by id");
    s.Execute();
    std::vector<std::string> ids;
    while (s.Fetch()) ids.push_back(s.Text(0));
    return ids;
  }
  // Thaws the frozen server half a second from now, whatever the main
  // thread does then.
  std::thread ThawSoon() {
    return std::thread([pid = Server.Pid()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ::kill(pid, SIGCONT);
    });
  }
  bool Traced(const std::string& Part) const {
    for (const auto& t : Traces)
      if (t.find(Part) != std::string::npos) return true;
    return false;
  }

  HeadlessLoop Loop;
  TNyDbEngine Engine;
  test::FbServer Server;
  FbTimeLimits Saved;
  std::vector<std::string> Traces;
};

TEST_F(DbLostServerTest, ARestartedServerIsNoticedAtTheNextStatementWhichOpensTheConnectionAgain) {
  TNyDbConnection* c = Connection();
  std::string why;
  // A writer polling every statement: the server restarts twice under it.
  for (int i = 1; i <= 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c->Execute("insert into t (id, s) values (" + std::to_string(i) + ", 'row')"), 1);
    if (i == 3 || i == 6) ASSERT_TRUE(Server.Restart(why)) << why;
  }
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_TRUE(Traced("lost: opening it again"));
}

TEST_F(DbLostServerTest, InsideABracketTheLossFailsTheStatementAndTheBracketsWorkIsGone) {
  TNyDbConnection* c = Connection();
  c->Execute("insert into t (id, s) values (1, 'before')");
  c->BeginUpdate();
  c->Execute("insert into t (id, s) values (2, 'in the bracket')");
  std::string why;
  ASSERT_TRUE(Server.Restart(why)) << why;
  const std::string lost = ErrorOf([&] { c->Execute("insert into t (id, s) values (3, 'in the bracket')"); });
  EXPECT_NE(lost, "");
  // Nothing more runs in the broken bracket, not even on a new connection;
  // its commit and its end say so.
  EXPECT_EQ(ErrorOf([&] { c->Execute("insert into t (id, s) values (4, 'in the bracket')"); }), kDbLostInBracket);
  EXPECT_EQ(ErrorOf([&] { c->Commit(); }), kDbLostInBracket);
  EXPECT_EQ(ErrorOf([&] { c->EndUpdate(); }), kDbLostInBracket);
  EXPECT_EQ(c->Execute("insert into t (id, s) values (5, 'after')"), 1);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "5"}));
}

// Each call on a frozen server ends within its own limit (plus a margin for
// the cut link to come back): a statement within the call limit and without
// opening the connection again, a new connection within the connect limit,
// and a data set that takes up an idle open connection within the connect
// limit too.
TEST_F(DbLostServerTest, AFrozenServerFailsEachCallWithinItsLimit) {
  TNyDbConnection* c = Connection();
  c->Execute("insert into t (id, s) values (1, 'before')");
  // A data set's connection, left open and idle.
  TNyDataSet ds(NyUnownedOwner);
  ds.SetPath(Server.Database());
  ds.SetUserName(test::FbServer::kUser);
  ds.SetPassword(test::FbServer::kPassword);
  ds.SetConnectionMode("Firebird");
  ds.SetSql("select id from t");
  ds.Open();
  ds.SetConnected(false);
  // Short limits while the server is frozen only (a first attach to a fresh
  // server may take seconds of its own), and different, so that each call
  // shows which one it kept.
  constexpr int kConnect = 2, kCall = 5;
  FbSetTimeLimits({kConnect, kCall});
  const auto margin = std::chrono::milliseconds(2500);
  ASSERT_EQ(::kill(Server.Pid(), SIGSTOP), 0);
  auto timed = [](auto F, std::string& Error) {
    const auto started = std::chrono::steady_clock::now();
    Error = ErrorOf(F);
    return std::chrono::steady_clock::now() - started;
  };
  std::string error;
  std::uint64_t attaches = FbAttachCount();
  auto took = timed([&] { c->Execute("insert into t (id, s) values (2, 'frozen')"); }, error);
  EXPECT_EQ(error.rfind("The database server did not answer the statement within 5 s", 0), 0u) << error;
  EXPECT_GE(took, std::chrono::seconds(kCall) - std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(kCall) + margin);
  EXPECT_EQ(FbAttachCount(), attaches) << "a timed-out call opened the connection again";
  // Opening a new connection to the frozen server: the connect limit.
  TNyDbConnection* other =
      Engine.FindOrCreateConnection("frozen", "Firebird", test::FbServer::kPassword, "", test::FbServer::kUser,
                                    Server.Database(), "");
  attaches = FbAttachCount();
  took = timed([&] { error = other->TryConnect(); if (!error.empty()) throw Exception(error); }, error);
  EXPECT_NE(error.find("The database server did not answer within 2 s"), std::string::npos) << error;
  EXPECT_LT(took, std::chrono::seconds(kConnect) + margin);
  EXPECT_EQ(FbAttachCount(), attaches + 1);
  // A data set taking up the idle open connection: the connect limit too.
  attaches = FbAttachCount();
  took = timed([&] { ds.Open(); }, error);
  EXPECT_NE(error.find("The database server did not answer the check of the open connection within 2 s"),
            std::string::npos)
      << error;
  EXPECT_LT(took, std::chrono::seconds(kConnect) + margin);
  EXPECT_EQ(FbAttachCount(), attaches);
  ASSERT_EQ(::kill(Server.Pid(), SIGCONT), 0);
  FbSetTimeLimits(Saved);
  // Thawed, the next statement opens the connection again and runs.
  EXPECT_EQ(c->Execute("insert into t (id, s) values (3, 'after')"), 1);
  EXPECT_EQ(other->TryConnect(), "");
  ds.SetConnected(false);
  EXPECT_EQ(ErrorOf([&] { ds.Open(); }), "");
  ds.SetConnected(false);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "3"}));
}

// Closing a connection to a frozen server waits for nothing: its rollback
// and detach go on a thread of their own, within the connect limit, so the
// sweep, a script's close or the engine's drop never hold the main thread
// (the connect limit here is 10 s). Thawed, the connection opens again.
TEST_F(DbLostServerTest, ClosingConnectionsToAFrozenServerHoldsNothing) {
  TNyDbConnection* named =
      Engine.FindOrCreateConnection("named", "Firebird", test::FbServer::kPassword, "", test::FbServer::kUser,
                                    Server.Database(), "");
  TNyDbConnection* unnamed = Connection();
  FbSetTimeLimits({10, 20});
  struct Row {
    const char* Name;
    std::function<void()> Close;
  };
  const Row rows[] = {
      {"closing one", [&] { named->SetConnected(false); }},
      {"the sweep of an expired one",
       [&] {
         unnamed->SetExpirationMs(0);
         Engine.Sweep();
       }},
      {"dropping them all", [&] { Engine.DropAllConnections(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(named->TryConnect(), "");
    unnamed = Connection();
    EXPECT_EQ(unnamed->TryConnect(), "");
    ASSERT_EQ(::kill(Server.Pid(), SIGSTOP), 0);
    const auto started = std::chrono::steady_clock::now();
    row.Close();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(::kill(Server.Pid(), SIGCONT), 0);
    EXPECT_LT(took, std::chrono::seconds(5));
  }
  EXPECT_EQ(Connection()->Execute("insert into t (id, s) values (1, 'after')"), 1);
}

// The modal wait window of the tests: runs Handler once, then polls on its
// timer and runs the loop (with a task of its own, counted) and an idle pass
// of the deferred free list between polls.
class WaitWindow {
 public:
  WaitWindow(HeadlessLoop& Loop, std::function<void()> Handler) : Loop_(Loop), Handler_(std::move(Handler)) {
    Hooks().ModalWaitHook = [this](const std::string& Text, bool Abortable, int, const TNyWaitPoll& Poll) {
      Shown.push_back(Text);
      CanCancel.push_back(Abortable);
      // As the real window, which says so in the desktop's status panel too.
      nyAnimate(Text, 0);
      if (Handler_) Handler_();
      for (;;) {
        bool done = false, restart = false, result = false;
        // "Storno" sets the window's flag, which every later poll is given.
        Poll(Abortable && Storno, done, restart, result);
        if (done) return result;
        Loop_.waitForPost(10);
        Loop_.post([this] { ++Tasks; });
        Loop_.processPending();
        nyFreeDeferred();
      }
    };
  }
  ~WaitWindow() { Hooks().ModalWaitHook = nullptr; }
  std::vector<std::string> Shown;  // the text of every showing
  std::vector<bool> CanCancel;     // whether its "Storno" was enabled
  bool Storno = false;             // the user presses "Storno" (when enabled)
  int Tasks = 0;                   // the window's loop tasks that ran

 private:
  HeadlessLoop& Loop_;
  std::function<void()> Handler_;
};

// A call that waits on a frozen server shows the modal wait window after a
// second, saying what it waits for, and the program's loop goes on meanwhile
// (the window repaints); a quick call shows nothing.
TEST_F(DbLostServerTest, ACallThatWaitsShowsTheWaitWindowAndTheLoopGoesOn) {
  FbSetCallRunner(&nyDbRunCall);
  std::vector<std::chrono::steady_clock::duration> after;  // when each showing came
  std::vector<std::string> nested;  // what the window's other handlers got
  std::function<void()> inWindow;
  std::chrono::steady_clock::time_point started;
  WaitWindow window(Loop, [&] {
    after.push_back(std::chrono::steady_clock::now() - started);
    if (inWindow) inWindow();
  });
  // An unnamed connection that nobody locks: the engine's sweep, which runs
  // in the window, would free it, but not while its call waits.
  TNyDbConnection* c = Connection();
  const Handle ch = c->GetHandle();
  {
    // A quick call: the program's clock stands still, however long the
    // machine takes to attach and insert.
    ManualClock quick;
    ScopedClock use(quick);
    c->Execute("insert into t (id, s) values (1, 'before')");
  }
  EXPECT_TRUE(window.Shown.empty()) << "a quick call shows no window";
  FbSetTimeLimits({2, 3});
  ASSERT_EQ(::kill(Server.Pid(), SIGSTOP), 0);
  // A handler that runs in the window and reaches for the waiting
  // connection is refused, and the connection stays as it is.
  inWindow = [&] {
    nested.push_back(ErrorOf([&] { c->Execute("insert into t (id, s) values (9, 'nested')"); }));
    nested.push_back(ErrorOf([&] { c->SetConnected(false); }));
  };
  started = std::chrono::steady_clock::now();
  const std::string error = ErrorOf([&] { c->Execute("insert into t (id, s) values (2, 'frozen')"); });
  EXPECT_EQ(error.rfind("The database server did not answer the statement within 3 s", 0), 0u) << error;
  ASSERT_EQ(window.Shown.size(), 1u);
  EXPECT_EQ(window.Shown[0], nyDbWaitText(FbWait::Statement, Server.Database()));
  // Not before a second, and while the call still waited (the handlers
  // above found the connection busy).
  EXPECT_GE(after[0], std::chrono::milliseconds(900));
  EXPECT_EQ(window.CanCancel, std::vector<bool>{true}) << "the window's Storno is enabled";
  EXPECT_GT(window.Tasks, 20) << "the loop stood still during the call";
  EXPECT_EQ(ObjectFromHandle<TNyDbConnection>(ch), c) << "freed while its call waited";
  EXPECT_EQ(nested, (std::vector<std::string>{"The database connection is busy with another call",
                                              "The database connection is busy with another call"}));
  inWindow = nullptr;
  // A new connection waits in the window too, with its own text.
  TNyDbConnection* other =
      Engine.FindOrCreateConnection("frozen", "Firebird", test::FbServer::kPassword, "", test::FbServer::kUser,
                                    Server.Database(), "");
  started = std::chrono::steady_clock::now();
  EXPECT_NE(other->TryConnect(), "");
  ASSERT_EQ(window.Shown.size(), 2u);
  EXPECT_EQ(window.Shown[1], nyDbWaitText(FbWait::Connect, Server.Database()));
  ASSERT_EQ(::kill(Server.Pid(), SIGCONT), 0);
  FbSetTimeLimits(Saved);
  EXPECT_EQ(Connection()->Execute("insert into t (id, s) values (3, 'after')"), 1);
  EXPECT_EQ(window.Shown.size(), 2u);
}

// Data sets of the test's server, which the program's engine connects.
class DbLostServerDataSets : public DbLostServerTest {
 protected:
  void TearDown() override {
    FbSetCallRunner(nullptr);
    DbEngine().DropAllConnections();
    DbLostServerTest::TearDown();
  }
  void Aim(TNyDataSet& Ds, const std::string& Sql) {
    Ds.SetPath(Server.Database());
    Ds.SetUserName(test::FbServer::kUser);
    Ds.SetPassword(test::FbServer::kPassword);
    Ds.SetConnectionMode("Firebird");
    Ds.SetSql(Sql);
  }
};

// With one data set open on a server that then freezes, a new data set on
// the same connection opens within the connect limit (2 s here), not the
// call limit (5 s): without the runner, with the runner and no window (a
// headless program) and in the wait window; once the server thaws both go
// on.
TEST_F(DbLostServerDataSets, ANewDataSetBesideAnOpenOneOnAFrozenServerFailsWithinTheConnectLimit) {
  enum class Way { Direct, Headless, Window };
  int id = 0;
  for (const Way way : {Way::Direct, Way::Headless, Way::Window}) {
    SCOPED_TRACE(static_cast<int>(way));
    FbSetTimeLimits(Saved);
    FbSetCallRunner(way == Way::Direct ? FbCallRunner() : FbCallRunner(&nyDbRunCall));
    TNyDataSet open(NyUnownedOwner), fresh(NyUnownedOwner);
    Aim(open, "select id from t order by id");
    Aim(fresh, "select id from t order by id");
    ASSERT_EQ(Connection()->Execute("insert into t (id, s) values (" + std::to_string(++id) + ", 'row')"), 1);
    open.Open();
    ASSERT_FALSE(open.EoF());
    std::optional<WaitWindow> window;
    if (way == Way::Window) window.emplace(Loop, nullptr);
    FbSetTimeLimits({2, 5});
    ASSERT_EQ(::kill(Server.Pid(), SIGSTOP), 0);
    const std::string error = ErrorOf([&] { fresh.Open(); });
    ASSERT_EQ(::kill(Server.Pid(), SIGCONT), 0);
    // The connection was open: its check failed, no connect.
    EXPECT_EQ(error, std::string("Chyba při přípravě SQL dotazu"_cp) +
                         "\r\nThe database server did not answer the check of the open connection within 2 s");
    if (window) {
      EXPECT_EQ(window->Shown, std::vector<std::string>{nyDbWaitText(FbWait::Check, Server.Database())});
      window.reset();
    }
    FbSetTimeLimits(Saved);
    // The cut link is opened again for both.
    fresh.SetConnected(false);
    open.SetConnected(false);
    EXPECT_EQ(ErrorOf([&] { fresh.Open(); }), "");
    EXPECT_EQ(ErrorOf([&] { open.Open(); }), "");
    EXPECT_EQ(fresh.GetRecordCount(), id);
  }
}

// "Storno" in the wait window ends the wait at once: the call is cancelled
// and the script gets a clear error, whether a new data set waits for the
// connection that another one holds open, or a statement waits; the limits
// are far away. Thawed, the connection is opened again and works.
TEST_F(DbLostServerDataSets, StornoInTheWaitWindowCancelsTheCall) {
  FbSetCallRunner(&nyDbRunCall);
  TNyDataSet open(NyUnownedOwner), fresh(NyUnownedOwner);
  Aim(open, "select id from t order by id");
  Aim(fresh, "insert into t (id, s) values (:id, 'row')");
  int id = 0;
  struct Row {
    const char* Name;
    std::function<void()> Ready, Call;  // before the server freezes; while it is frozen
    std::string Text;                    // what the window says
    std::string Error;                   // the whole error the script gets
  };
  const std::string cancelled = kFbCancelledText;
  const std::vector<Row> rows = {
      {"a new data set beside the open one",
       [&] {
         fresh.SetConnected(false);
         open.SetConnected(false);
         open.Open();
       },
       [&] { fresh.Open(); }, nyDbWaitText(FbWait::Check, Server.Database()),
       std::string("Chyba při přípravě SQL dotazu"_cp) + "\r\n" + cancelled},
      {"a statement",
       [&] {
         fresh.SetConnected(false);
         fresh.SetParams("id", std::to_string(++id));
       },
       [&] { fresh.Execute(); }, nyDbWaitText(FbWait::Statement, Server.Database()), cancelled},
      {"a new connection (its attach is left to end by itself)", [] {},
       [&] {
         TNyDbConnection* c = DbEngine().FindOrCreateConnection("frozen", "Firebird", test::FbServer::kPassword, "",
                                                                test::FbServer::kUser, Server.Database(), "");
         const std::string error = c->TryConnect();
         if (!error.empty()) throw Exception(error);
       },
       nyDbWaitText(FbWait::Connect, Server.Database()), cancelled},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    row.Ready();
    WaitWindow window(Loop, nullptr);
    window.Storno = true;
    FbSetTimeLimits({30, 60});
    ASSERT_EQ(::kill(Server.Pid(), SIGSTOP), 0);
    const std::string error = ErrorOf(row.Call);
    ASSERT_EQ(::kill(Server.Pid(), SIGCONT), 0);
    FbSetTimeLimits(Saved);
    EXPECT_EQ(error, row.Error);
    EXPECT_EQ(window.Shown, std::vector<std::string>{row.Text});
    EXPECT_EQ(window.CanCancel, std::vector<bool>{true});
  }
  fresh.SetConnected(false);
  fresh.SetParams("id", std::to_string(++id));
  EXPECT_EQ(ErrorOf([&] { fresh.Execute(); }), "");
  open.SetConnected(false);
  EXPECT_EQ(open.GetRecordCount(), 1) << "the cancelled insert is not there";
}

// A handler in the wait window (a script's event) frees the data set whose
// statement waits on the frozen server, or the connection under it, or
// both: nothing goes under the call, which ends with its own result (the
// server thaws in the window) or its own error (it does not, and the call's
// limit ends it); what was freed goes at the next idle pass after it, and
// closing the data set meanwhile is refused.
TEST_F(DbLostServerTest, FreeingTheDataSetOrConnectionWhoseCallWaitsFreesThemOnceTheCallHasReturned) {
  InitCommonWait();
  struct Done {
    ~Done() {
      FbSetCallRunner(nullptr);
      DbEngine().DropAllConnections();
      DoneCommonWait();
    }
  } done;
  FbSetCallRunner(&nyDbRunCall);
  struct Row {
    const char* Name;
    bool FreeDataSet, FreeConnection, Thaw;
  };
  int id = 10;
  for (const Row& row : {Row{"the data set, thawed", true, false, true},
                         Row{"the connection, thawed", false, true, true},
                         Row{"both, thawed", true, true, true}, Row{"the data set, frozen", true, false, false},
                         Row{"the connection, frozen", false, true, false}}) {
    SCOPED_TRACE(row.Name);
    FbSetTimeLimits(Saved);
    // The script's form owns the data set.
    auto* form = new TComponent(nullptr);
    auto* ds = new TNyDataSet(form);
    ds->SetConnectionMode("Firebird");
    ds->SetPath(Server.Database());
    ds->SetUserName(test::FbServer::kUser);
    ds->SetPassword(test::FbServer::kPassword);
    ds->SetSql("insert into t (id, s) values (:id, 'row')");
    ds->SetParams("id", std::to_string(++id));
    // Prepared and in a transaction: the next run waits in its execute.
    ASSERT_EQ(ds->Execute(), 1);
    TNyDbConnection* c = DbEngine().FindOrCreateConnection("", "Firebird", test::FbServer::kPassword, "",
                                                            test::FbServer::kUser, Server.Database(), "");
    ASSERT_TRUE(c && !c->Busy());
    const Handle dh = ds->GetHandle(), chh = c->GetHandle();
    std::vector<std::string> nested;
    std::thread thaw;
    WaitWindow window(Loop, [&] {
      if (row.Thaw) thaw = ThawSoon();
      nested.push_back(ErrorOf([&] { ds->Close(); }));
      if (row.FreeDataSet) TObject::Free(ds);
      if (row.FreeConnection) TObject::Free(c);
    });
    ds->SetParams("id", std::to_string(++id));
    FbSetTimeLimits({2, 3});
    ASSERT_EQ(::kill(Server.Pid(), SIGSTOP), 0);
    std::int32_t rows = -1;
    const std::string error = ErrorOf([&] { rows = ds->Execute(); });
    if (thaw.joinable()) thaw.join();
    ASSERT_EQ(::kill(Server.Pid(), SIGCONT), 0);
    if (row.Thaw) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(rows, 1);
    } else {
      EXPECT_EQ(error.rfind("The database server did not answer the statement within 3 s", 0), 0u) << error;
    }
    EXPECT_EQ(window.Shown.size(), 1u);
    EXPECT_EQ(nested, std::vector<std::string>{"The database connection is busy with another call"});
    // Both are still there after the call; the idle passes free what was freed.
    EXPECT_EQ(ObjectFromHandle<TNyDataSet>(dh), ds);
    EXPECT_EQ(ObjectFromHandle<TNyDbConnection>(chh), c);
    EXPECT_EQ(DeferredFreeList()->Count(), int(row.FreeDataSet) + int(row.FreeConnection));
    EXPECT_EQ(form->ComponentCount(), row.FreeDataSet ? 0 : 1);
    if (row.FreeConnection) {
      // A freed connection is found no more: the data set's next run takes
      // a new one.
      EXPECT_NE(DbEngine().FindOrCreateConnection("", "Firebird", test::FbServer::kPassword, "",
                                                  test::FbServer::kUser, Server.Database(), ""),
                c);
    }
    for (int i = 0; i < 3; ++i) nyFreeDeferred();
    EXPECT_EQ(ObjectFromHandle<TNyDataSet>(dh) != nullptr, !row.FreeDataSet);
    EXPECT_EQ(ObjectFromHandle<TNyDbConnection>(chh) != nullptr, !row.FreeConnection);
    // What was not freed works on.
    FbSetTimeLimits(Saved);
    if (!row.FreeDataSet) {
      ds->SetParams("id", std::to_string(++id));
      EXPECT_EQ(ds->Execute(), 1);
    } else if (!row.FreeConnection) {
      EXPECT_EQ(c->Execute("insert into t (id, s) values (" + std::to_string(++id) + ", 'row')"), 1);
    }
    TObject::Free(form);
    DbEngine().DropAllConnections();
  }
}

// An attachment detached while its call waits in the window detaches once
// the call has returned: a call cut by its limit raises its own error, one
// that the server answered in time raises that its connection was closed
// (its statement went with the detach); the attachment opens again.
TEST_F(DbLostServerTest, DetachingAnAttachmentWhoseCallWaitsDetachesAfterTheCall) {
  struct Done {
    ~Done() { FbSetCallRunner(nullptr); }
  } done;
  FbSetCallRunner(&nyDbRunCall);
  const FbConnectParams params{Server.Database(), test::FbServer::kUser, test::FbServer::kPassword, ""};
  struct Row {
    const char* Name;
    bool Thaw;  // the server answers half a second into the window
    const char* Error;
  };
  int id = 0;
  for (const Row& row : {Row{"frozen", false, "The database server did not answer the transaction within 3 s"},
                         Row{"thawed", true, "The database connection was closed while its call waited"}}) {
    SCOPED_TRACE(row.Name);
    FbSetTimeLimits(Saved);
    FbAttachment a;
    a.Attach(params);
    FbStatement s(a);
    bool busyInWindow = false;
    std::thread thaw;
    WaitWindow window(Loop, [&] {
      if (row.Thaw) thaw = ThawSoon();
      busyInWindow = a.Busy();
      a.Detach();
      EXPECT_EQ(ErrorOf([&] { a.Attach(params); }), "The database connection is busy with another call");
    });
    FbSetTimeLimits({2, 3});
    ASSERT_EQ(::kill(Server.Pid(), SIGSTOP), 0);
    // The prepare reads what the server answered into the statement's
    // columns, which the detach takes away.
    const std::string error = ErrorOf([&] { s.Prepare("select id, s from t"); });
    if (thaw.joinable()) thaw.join();
    ASSERT_EQ(::kill(Server.Pid(), SIGCONT), 0);
    EXPECT_EQ(error.rfind(row.Error, 0), 0u) << error;
    EXPECT_TRUE(busyInWindow);
    EXPECT_FALSE(a.Busy());
    EXPECT_FALSE(a.Attached());
    EXPECT_FALSE(s.Usable());
    FbSetTimeLimits(Saved);
    a.Attach(params);
    EXPECT_EQ(a.Execute("insert into t (id, s) values (" + std::to_string(++id) + ", 'again')"), 1);
    a.Commit();
  }
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));
}
// Every call that waits for the server runs where the wait window reaches
// it, not only a statement's prepare and execute: a data set's first row
// (locked by another attachment, the server frozen once the window shows),
// the next row of a long result, and a large object read or written. Each
// shows the window with what it waits for, and "Storno" ends it at once,
// far from its limits; thawed, the server serves them again.
TEST_F(DbLostServerDataSets, RowsAndLargeObjectsWaitInTheWindowAndStornoEndsThem) {
  FbSetCallRunner(&nyDbRunCall);
  const FbConnectParams params{Server.Database(), test::FbServer::kUser, test::FbServer::kPassword, ""};
  {
    FbAttachment setup;
    setup.Attach(params);
    setup.Execute("insert into b (id, m) values (1, 'a text in a large object')");
    for (int i = 1; i <= 300; ++i) setup.Execute("insert into t (id, s) values (" + std::to_string(i) + ", 'row')");
    setup.Commit();
  }
  // Row 1 of t updated and not committed: reading it with a lock waits.
  FbAttachment holder;
  holder.Attach(params);
  holder.Execute("update t set s = 'held' where id = 1");
  FbAttachment a;
  FbStatement rows(a), blob(a), param(a);
  TNyDataSet locked(NyUnownedOwner);
  Aim(locked, "select id from t where id = 1 with lock");
  const std::string cancelled = kFbCancelledText;
  struct Row {
    const char* Name;
    std::function<void()> Ready, Call;  // before the server freezes; the call that waits
    bool FreezeInWindow;                 // the call waits on the lock; the server freezes in the window
    std::string Error;                   // the whole error
  };
  const std::vector<Row> table = {
      {"a data set's first row", [] {}, [&] { locked.Open(); }, true,
       std::string("Chyba při přípravě SQL dotazu"_cp) + "\r\n" + cancelled},
      {"the next row past those the client holds",
       [&] {
         a.Attach(params);
         // 90 000 rows: far more than the client takes at a time.
         rows.Prepare("select x.id, x.s from t x, t y");
         rows.Execute();
         for (int i = 0; i < 10; ++i) ASSERT_TRUE(rows.Fetch());
       },
       [&] {
         while (rows.Fetch()) {
         }
       },
       false, cancelled},
      {"a large object read",
       [&] {
         a.Attach(params);
         blob.Prepare("select m from b");
         blob.Execute();
         ASSERT_TRUE(blob.Fetch());
       },
       [&] { blob.Text(0); }, false, cancelled},
      {"a large object written",
       [&] {
         a.Attach(params);
         param.Prepare("insert into b (id, m) values (2, ?)");
       },
       [&] { param.SetParamBlob(0, std::string(100000, 'x'), true); }, false, cancelled},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.Name);
    row.Ready();
    WaitWindow window(Loop, [&] {
      if (row.FreezeInWindow) ::kill(Server.Pid(), SIGSTOP);
    });
    window.Storno = true;
    FbSetTimeLimits({10, 20});
    if (!row.FreezeInWindow) {
      ASSERT_EQ(::kill(Server.Pid(), SIGSTOP), 0);
    }
    const std::string error = ErrorOf(row.Call);
    ASSERT_EQ(::kill(Server.Pid(), SIGCONT), 0);
    FbSetTimeLimits(Saved);
    EXPECT_EQ(error, row.Error);
    EXPECT_EQ(window.Shown, std::vector<std::string>{nyDbWaitText(FbWait::Statement, Server.Database())});
  }
  holder.Rollback();
  // The cut links are opened again and serve the rows.
  locked.SetConnected(false);
  EXPECT_EQ(ErrorOf([&] { locked.Open(); }), "");
  EXPECT_FALSE(locked.EoF());
  a.Attach(params);
  FbStatement again(a);
  again.Prepare("select m from b");
  again.Execute();
  ASSERT_TRUE(again.Fetch());
  EXPECT_EQ(again.Text(0), "a text in a large object");
}

// The program's ending (a signal's, or the loop told to end) reaches every
// database call that waits in the window: a statement, a new connection
// (left to end by itself) and a call that a handler makes while another
// waits each raise at once that the program is ending, far from their
// limits; from then on a call waits no longer than the ending's bound.
TEST_F(DbLostServerDataSets, TheProgramsEndingEndsTheCallsThatWaitAndBoundsTheLaterOnes) {
  FbSetCallRunner(&nyDbRunCall);
  const std::string ending = kFbEndingText;
  TNyDataSet first(NyUnownedOwner), second(NyUnownedOwner);
  Aim(first, "insert into t (id, s) values (1, 'row')");
  second.SetConnection("second");
  Aim(second, "insert into t (id, s) values (2, 'row')");
  struct Row {
    const char* Name;
    std::function<void()> Ending;  // posted to the loop once the call waits in the window
    std::function<void()> Call;    // on the frozen server
    bool Nested;                   // a handler's call on the other connection waits too
    std::string Error;
  };
  auto newConnection = [&] {
    TNyDbConnection* c = DbEngine().FindOrCreateConnection("fresh", "Firebird", test::FbServer::kPassword, "",
                                                            test::FbServer::kUser, Server.Database(), "");
    const std::string error = c->TryConnect();
    if (!error.empty()) throw Exception(error);
  };
  const std::vector<Row> rows = {
      {"a statement, a signal's ending", [] { nyDbEnding(); }, [&] { first.Execute(); }, false, ending},
      {"a statement, the loop told to end", [&] { Loop.quit(0); }, [&] { first.Execute(); }, false, ending},
      {"a new connection, a signal's ending", [] { nyDbEnding(); }, newConnection, false, ending},
      {"a statement and a handler's statement", [] { nyDbEnding(); }, [&] { first.Execute(); }, true, ending},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    FbSetEnding(false);
    FbSetTimeLimits(Saved);
    // Both connections open and prepared.
    first.SetConnected(false);
    second.SetConnected(false);
    EXPECT_EQ(ErrorOf([&] { first.Execute(); }), "");
    EXPECT_EQ(ErrorOf([&] { second.Execute(); }), "");
    std::string nested = "none";
    WaitWindow window(Loop, [&] {
      Loop.post(row.Ending);
      if (row.Nested) nested = ErrorOf([&] { second.Execute(); });
    });
    FbSetTimeLimits({20, 40});
    ASSERT_EQ(::kill(Server.Pid(), SIGSTOP), 0);
    const auto started = std::chrono::steady_clock::now();
    const std::string error = ErrorOf(row.Call);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error, row.Error);
    EXPECT_EQ(nested, row.Nested ? ending : "none");
    // Not ended by a limit: the connect limit alone is 20 s.
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_EQ(window.Shown.size(), 1u) << "a call nested in the window shows no second window";
    // A later call on the frozen server gives up within the ending's bound
    // (run at once: its limit alone ends it).
    FbSetCallRunner(nullptr);
    const std::string later = ErrorOf([&] {
      TNyDbConnection* c = DbEngine().FindOrCreateConnection("later", "Firebird", test::FbServer::kPassword, "",
                                                              test::FbServer::kUser, Server.Database(), "");
      const std::string e = c->TryConnect();
      if (!e.empty()) throw Exception(e);
    });
    EXPECT_NE(later.find("The database server did not answer within " + std::to_string(kFbEndingSeconds) + " s"),
              std::string::npos)
        << later;
    FbSetCallRunner(&nyDbRunCall);
    ASSERT_EQ(::kill(Server.Pid(), SIGCONT), 0);
    if (Loop.quitRequested()) Loop.run();  // the quit is taken
    DbEngine().DropAllConnections();
  }
}


// A bracket whose call was cut short on the frozen server (by the call's
// limit, or by "Storno" in the wait window) is lost: the failing call names
// what it waited for (a data set taking up the open connection checks it:
// no connect), the script's Commit and EndUpdate raise that its work was
// rolled back instead of answering success, the row inserted in the bracket
// is not in the database, and the status panel no longer says that the
// program waits once the call has ended. The next bracket works.
TEST_F(DbLostServerDataSets, ABracketWhoseCallWasCutShortIsLostAndCommitAndEndUpdateSaySo) {
  FbSetCallRunner(&nyDbRunCall);
  std::vector<std::string> status;
  Hooks().DesktopProgressHook = [&](const std::string& Text, int) { status.push_back(Text); };
  struct Done {
    ~Done() { Hooks().DesktopProgressHook = nullptr; }
  } done;
  const std::string checkText = nyDbWaitText(FbWait::Check, Server.Database());
  const std::string statementText = nyDbWaitText(FbWait::Statement, Server.Database());
  struct Row {
    const char* Name;
    bool Storno;
    bool DataSet;       // the second insert through a data set whose Sql changed (it takes the connection up again)
    std::string Text;   // what the window says
    std::string Error;  // the second insert's whole error
  };
  const std::vector<Row> rows = {
      {"a data set, the check's limit", false, true, checkText,
       "The database server did not answer the check of the open connection within 2 s"},
      {"a data set, Storno", true, true, checkText, kFbCancelledText},
      {"a statement, its limit", false, false, statementText,
       "The database server did not answer the statement within 3 s"},
      {"a statement, Storno", true, false, statementText, kFbCancelledText},
  };
  int id = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    FbSetTimeLimits(Saved);
    TNyDataSet ds(NyUnownedOwner);
    Aim(ds, "insert into t (id, s) values (" + std::to_string(++id) + ", 'in the bracket')");
    const std::string inBracket = std::to_string(id);
    ds.BeginUpdate();
    ASSERT_EQ(ErrorOf([&] { ds.Execute(); }), "");
    TNyDbConnection* c = DbEngine().FindOrCreateConnection("", "Firebird", test::FbServer::kPassword, "",
                                                            test::FbServer::kUser, Server.Database(), "");
    WaitWindow window(Loop, nullptr);
    window.Storno = row.Storno;
    status.clear();
    FbSetTimeLimits(row.Storno ? FbTimeLimits{30, 60} : FbTimeLimits{2, 3});
    ASSERT_EQ(::kill(Server.Pid(), SIGSTOP), 0);
    const std::string next = "insert into t (id, s) values (" + std::to_string(++id) + ", 'in the bracket')";
    const std::string error = ErrorOf([&] {
      if (row.DataSet) {
        ds.SetSql(next);
        ds.Execute();
      } else {
        c->Execute(next);
      }
    });
    ASSERT_EQ(::kill(Server.Pid(), SIGCONT), 0);
    FbSetTimeLimits(Saved);
    EXPECT_EQ(error.rfind(row.Error, 0), 0u) << error;
    EXPECT_EQ(error.find("connect "), std::string::npos) << error;
    EXPECT_EQ(window.Shown, std::vector<std::string>{row.Text});
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back(), "") << "the status panel still says " << status.back();
    const std::string lost = row.Error + kDbBracketRolledBack;
    EXPECT_EQ(ErrorOf([&] { ds.Commit(); }), lost);
    EXPECT_EQ(ErrorOf([&] { ds.SetSql("insert into t (id, s) values (99, 'after the loss')"); ds.Execute(); }), lost);
    EXPECT_EQ(ErrorOf([&] { ds.EndUpdate(); }), lost);
    EXPECT_EQ(c->UpdateCount(), 0);
    for (const std::string& i : Ids()) EXPECT_NE(i, inBracket) << "the lost bracket's row is in the database";
    // The next bracket works and commits.
    ds.SetSql("insert into t (id, s) values (" + std::to_string(++id) + ", 'next bracket')");
    ds.BeginUpdate();
    EXPECT_EQ(ErrorOf([&] { ds.Execute(); }), "");
    EXPECT_EQ(ErrorOf([&] { ds.Commit(); }), "");
    EXPECT_EQ(ErrorOf([&] { ds.EndUpdate(); }), "");
    const std::vector<std::string> ids = Ids();
    EXPECT_NE(std::find(ids.begin(), ids.end(), std::to_string(id)), ids.end());
    DbEngine().DropAllConnections();
  }
}

// A commit that went to the frozen server and got no answer (its limit,
// "Storno" in the wait window, or the program's ending, as a signal ends it)
// is not said to be cancelled: the server may have committed it, and so it
// says, at the commit and at EndUpdate.
TEST_F(DbLostServerDataSets, ACommitWithoutAnAnswerSaysTheServerMayHaveCommittedIt) {
  FbSetCallRunner(&nyDbRunCall);
  struct Row {
    const char* Name;
    bool Storno, Ending;
    std::string Error;
  };
  const std::string may = kFbMayHaveCommitted;
  const std::vector<Row> rows = {
      {"its limit", false, false, "The database server did not answer the commit within 3 s: " + may},
      {"Storno", true, false, "The wait for the commit's answer was given up by the user: " + may},
      {"the program's ending", false, true, "The wait for the commit's answer ended with the program: " + may},
  };
  int id = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    FbSetTimeLimits(Saved);
    TNyDataSet ds(NyUnownedOwner);
    Aim(ds, "insert into t (id, s) values (" + std::to_string(++id) + ", 'row')");
    ds.BeginUpdate();
    ASSERT_EQ(ErrorOf([&] { ds.Execute(); }), "");
    WaitWindow window(Loop, [&] {
      if (row.Ending) Loop.post([] { nyDbEnding(); });
    });
    window.Storno = row.Storno;
    FbSetTimeLimits(row.Storno || row.Ending ? FbTimeLimits{30, 60} : FbTimeLimits{2, 3});
    ASSERT_EQ(::kill(Server.Pid(), SIGSTOP), 0);
    const std::string error = ErrorOf([&] { ds.Commit(); });
    ASSERT_EQ(::kill(Server.Pid(), SIGCONT), 0);
    FbSetEnding(false);
    FbSetTimeLimits(Saved);
    EXPECT_EQ(error, row.Error);
    EXPECT_EQ(window.Shown, std::vector<std::string>{nyDbWaitText(FbWait::Commit, Server.Database())});
    EXPECT_EQ(ErrorOf([&] { ds.EndUpdate(); }), row.Error);
    DbEngine().DropAllConnections();
  }
}

// A data set whose row fetch was given up in the wait window (the server
// froze in the middle of a long result) is closed: reading on raises, and
// no row comes twice, until the script opens it again, which reads from
// the first row.
TEST_F(DbLostServerDataSets, AFetchGivenUpClosesTheDataSetUntilTheScriptOpensItAgain) {
  FbSetCallRunner(&nyDbRunCall);
  {
    FbAttachment setup;
    setup.Attach({Server.Database(), test::FbServer::kUser, test::FbServer::kPassword, ""});
    for (int i = 1; i <= 300; ++i) setup.Execute("insert into t (id, s) values (" + std::to_string(i) + ", 'row')");
    setup.Commit();
  }
  TNyDataSet ds(NyUnownedOwner);
  // 90 000 rows, far more than the client takes at a time.
  Aim(ds, "select x.id * 1000 + y.id as n from t x, t y");
  int read = 0;
  while (!ds.EoF() && read < 100) {
    ++read;
    ds.Next();
  }
  ASSERT_EQ(read, 100);
  WaitWindow window(Loop, nullptr);
  window.Storno = true;
  FbSetTimeLimits({30, 60});
  ASSERT_EQ(::kill(Server.Pid(), SIGSTOP), 0);
  const std::string error = ErrorOf([&] {
    while (!ds.EoF()) {
      ++read;
      ds.Next();
    }
  });
  ASSERT_EQ(::kill(Server.Pid(), SIGCONT), 0);
  FbSetTimeLimits(Saved);
  EXPECT_EQ(error, kFbCancelledText);
  EXPECT_EQ(window.Shown, std::vector<std::string>{nyDbWaitText(FbWait::Fetch, Server.Database())});
  EXPECT_LT(read, 90000);
  const std::string closed = std::string("Reading the data set's rows failed (") + kFbCancelledText +
                             "): it is closed until the script opens it again";
  EXPECT_EQ(ErrorOf([&] { ds.EoF(); }), closed);
  EXPECT_EQ(ErrorOf([&] { ds.Next(); }), closed);
  EXPECT_EQ(ErrorOf([&] { ds.Values("n"); }), closed);
  EXPECT_EQ(ErrorOf([&] { ds.MoveBy(1); }), closed);
  EXPECT_EQ(ErrorOf([&] { ds.GetRecordCount(); }), closed);
  // Opened again by the script: from the first row, every row once.
  ds.Open();
  EXPECT_EQ(ds.GetRecordCount(), 90000);
}

}  // namespace
}  // namespace ny
