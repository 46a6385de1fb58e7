// Database connections whose server goes away: a private Firebird server on
// 127.0.0.1 restarted under a polling writer, and one frozen with SIGSTOP.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "comms/nyDbs.h"
#include "common/nyCommonTrace.h"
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
  }
  void TearDown() override {
    FbSetTimeLimits(Saved);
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
  // Nothing more runs in the broken bracket, not even on a new connection.
  EXPECT_EQ(ErrorOf([&] { c->Execute("insert into t (id, s) values (4, 'in the bracket')"); }), kDbLostInBracket);
  c->EndUpdate();
  EXPECT_EQ(c->Execute("insert into t (id, s) values (5, 'after')"), 1);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "5"}));
}

TEST_F(DbLostServerTest, AFrozenServerFailsEachCallWithinItsLimit) {
  TNyDbConnection* c = Connection();
  c->Execute("insert into t (id, s) values (1, 'before')");
  // Short limits while the server is frozen only: a first attach to a fresh
  // server may take seconds of its own.
  FbSetTimeLimits({2, 2});
  ASSERT_EQ(::kill(Server.Pid(), SIGSTOP), 0);
  const std::string noAnswer = "The database server did not answer within 2 s";
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { c->Execute("insert into t (id, s) values (2, 'frozen')"); }).rfind(noAnswer, 0), 0u);
  // Generous: the limit is 2 s, an unbounded call would never end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  // Opening a new connection to the frozen server fails the same way.
  TNyDbConnection* other =
      Engine.FindOrCreateConnection("frozen", "Firebird", test::FbServer::kPassword, "", test::FbServer::kUser,
                                    Server.Database(), "");
  started = std::chrono::steady_clock::now();
  EXPECT_NE(other->TryConnect().find(noAnswer), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  ASSERT_EQ(::kill(Server.Pid(), SIGCONT), 0);
  FbSetTimeLimits(Saved);
  // Thawed, the next statement opens the connection again and runs.
  EXPECT_EQ(c->Execute("insert into t (id, s) values (3, 'after')"), 1);
  EXPECT_EQ(other->TryConnect(), "");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "3"}));
}

}  // namespace
}  // namespace ny
