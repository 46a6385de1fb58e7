// The database engine and its connections on the embedded engine; time moves
// on a manual clock through a headless main loop.
#include "comms/nyDbs.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/nyCommonTrace.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/loop/HeadlessLoop.h"
#include "scripting/nyScripts.h"
#include "scripting/nySeScripts.h"
#include "tests/platform/db/FbTestEnv.h"

NY_FB_LEAK_SUPPRESSIONS
NY_FB_EMBEDDED_LEAK_OPTIONS

namespace ny {
namespace {

// Each test gets its own database file, named after the test and holding table t. The engine's
// timer runs on a manual clock inside a headless loop, so connections expire only when a test
// calls Pass.
class DbsTest : public ::testing::Test {
 protected:
  DbsTest() {
    // The loop becomes the main event loop before the engine's timer is attached to it.
    SetMainEventLoop(&Loop);
    Engine.AttachTimer(Loop);
  }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Path = test::FbTestDatabase(info->name());
    FbAttachment maker;
    // The table is committed here through a separate attachment, so every engine connection the
    // test opens later already sees it.
    maker.Create({Path, "SYSDBA", "", ""});
    maker.Execute("create table t (id integer, s varchar(200))");
    maker.Commit();
  }

  // Lets Ms of the manual clock pass through the main loop (its timers run).
  void Pass(std::int64_t Ms) {
    // The deadline is counted on the manual clock, not on real time. The processPending call
    // afterwards also handles work that the last timer posted before the test checks its results.
    const std::int64_t until = Clock.now() + Ms;
    Loop.runModal([&] { return Clock.now() >= until; });
    Loop.processPending();
  }

  std::string Count() {
    // This is a separate attachment, so it sees only committed rows. That makes it the probe for
    // what an engine connection has really committed. The result is returned as text, such as "0".
    FbAttachment other;
    other.Attach({Path, "SYSDBA", "", ""});
    FbStatement s(other);
    s.Prepare("select count(*) from t");
    s.Execute();
    EXPECT_TRUE(s.Fetch());
    return s.Text(0);
  }

  TNyDbConnection* Unnamed(const std::string& Password = "") {
    // An empty name asks for an unnamed Firebird connection for SYSDBA on this test's database. A
    // later call with matching arguments returns the same connection.
    return Engine.FindOrCreateConnection("", "Firebird", Password, "", "SYSDBA", Path, "");
  }

  ManualClock Clock;
  ScopedClock Scoped{Clock};
  HeadlessLoop Loop{&Clock};
  TNyDbEngine Engine;
  std::string Path;
};

TEST_F(DbsTest, TextWrittenThroughOneConnectionReadsBackThroughAnother) {
  const std::string text("Žluťoučký kůň – „Ďábelské ódy“"_cp);
  TNyDbConnection* writer = Unnamed();
  TNyDbConnection* reader = Engine.FindOrCreateConnection("reader", "Firebird", "", "", "SYSDBA", Path, "");
  ASSERT_NE(writer, reader);
  EXPECT_EQ(writer->Execute("insert into t (id, s) values (1, '" + text + "')"), 1);
  // Lock opens the connection, which SqlConnection needs. Each Lock is paired with an Unlock that
  // passes the same number of seconds.
  reader->Lock(30);
  FbStatement s(reader->SqlConnection());
  s.Prepare("select s from t");
  s.Execute();
  ASSERT_TRUE(s.Fetch());
  EXPECT_EQ(s.Text(0), text);
  reader->Unlock(30);
}

TEST_F(DbsTest, UnnamedUsersShareOneConnectionFreedOneSweepAfterTheirTimeout) {
  TNyDbConnection* a = Unnamed();
  ASSERT_NE(a, nullptr);
  // Path, user, role and mode compare without case.
  EXPECT_EQ(Engine.FindOrCreateConnection("", "FIREBIRD", "", "", "sysdba", Path, ""), a);
  a->Lock(30);
  // The second Lock brings the lock count to 2, so two Unlock calls are needed to bring it back to
  // 0.
  a->Lock(10);
  EXPECT_TRUE(a->GetConnected());
  Pass(5000);
  a->Unlock(10);
  a->Unlock(10);
  EXPECT_EQ(a->LockCount(), 0);
  // The later expiration counts: 30 s after the first lock.
  Pass(24000);
  ASSERT_EQ(Engine.Connections().size(), 1u);
  EXPECT_TRUE(a->GetConnected());
  // On the manual clock: both locks are taken at 0 s with 30 s and 10 s. At 29 s the connection is
  // still listed and connected. At 31 s the 30 s deadline has passed and one sweep frees it.
  Pass(2000);
  EXPECT_TRUE(Engine.Connections().empty());
}

TEST_F(DbsTest, ANamedConnectionIsClosedNotFreedAndServesOtherPaths) {
  TNyDocument doc(NyUnownedOwner);
  doc.SetXmlString(std::string("<connections><connection><id>main</id><path>") + Path +
                   std::string("</path><user>SYSDBA</user><caption> Hlavní </caption></connection></connections>"_cp));
  Engine.LoadConnections(&doc);
  ASSERT_EQ(Engine.Connections().size(), 1u);
  TNyDbConnection* named = Engine.Connections()[0];
  // The caption's surrounding spaces from the XML are trimmed.
  EXPECT_EQ(named->GetCaption(), std::string("Hlavní"_cp));
  // A lookup by name ignores case and ignores the other arguments, such as user and path.
  EXPECT_EQ(Engine.FindOrCreateConnection("MAIN", "", "", "", "someone", "/elsewhere.fdb", ""), named);
  named->Lock(1);
  named->Unlock(1);
  // After a 1 s lock and 3 s of manual time, the named connection is disconnected but stays in the
  // engine's list.
  Pass(3000);
  ASSERT_EQ(Engine.Connections().size(), 1u);
  EXPECT_FALSE(named->GetConnected());
  EXPECT_EQ(nyDbConnectionCheck("main"), "unknown connection") << "the engine of the program is another one";
}

TEST_F(DbsTest, PasswordsArePartOfTheMatchAndNeverShown) {
  TNyDbConnection* right = Unnamed("right");
  EXPECT_EQ(Unnamed("right"), right);
  EXPECT_NE(Unnamed("wrong"), right);
  // Nothing at all to connect with: no connection.
  EXPECT_EQ(Engine.FindOrCreateConnection("", "", "", "", "", Path, ""), nullptr);
  // Password can be set through the published-property path, but it can neither be read nor listed
  // there.
  EXPECT_THROW(GetPublishedProp(*right, "Password"), EPropertyError);
  for (const PropInfo* p : right->ClassType().VisibleProperties()) EXPECT_NE(p->Name, "Password");
  SetPublishedProp(*right, "Password", std::string("changed"));
  EXPECT_EQ(right->Password(), "changed");
}

TEST_F(DbsTest, DropAllConnectionsFreesTheUnlockedAndClosesTheHeldOnesUnderTheirUsers) {
  TNyDbConnection* idle = Unnamed();
  TNyDbConnection* held = Engine.FindOrCreateConnection("held", "", "", "", "SYSDBA", Path, "");
  idle->Lock(30);
  idle->Unlock(30);
  held->Lock(30);
  held->Execute("insert into t (id) values (1)");
  FbStatement open(held->SqlConnection());
  open.Prepare("select id from t");
  open.Execute();
  ASSERT_TRUE(open.Fetch());

  // The idle connection has a lock count of 0 and is freed. The held one stays in the list, but
  // its name is cleared and it is disconnected.
  Engine.DropAllConnections();
  ASSERT_EQ(Engine.Connections().size(), 1u);
  EXPECT_EQ(Engine.Connections()[0], held);
  EXPECT_EQ(held->GetConnectionName(), "");
  EXPECT_FALSE(held->GetConnected());
  // The user that still holds it sees a closed connection, cleanly.
  EXPECT_THROW(open.Fetch(), EFbError);
  EXPECT_THROW(open.Text(0), EFbError);
  held->Unlock(30);
  // Once it is unlocked, the now unnamed connection is freed by the sweep after its 30 s timeout.
  Pass(31000);
  EXPECT_TRUE(Engine.Connections().empty());
}

TEST_F(DbsTest, ConnectionModes) {
  struct Case {
    const char* Mode;
    const char* Error;
  } cases[] = {
      {"firebird", ""},
      {"FIREBIRD", ""},
      {"Interbase", ""},
      {"", ""},
      {"Oracle", "Unknown connection mode \"Oracle\""},
  };
  for (const Case& c : cases) {
    // Modes compare without case, so the "FIREBIRD" case gets back the connection that the
    // "firebird" case already opened.
    TNyDbConnection* conn = Engine.FindOrCreateConnection("", c.Mode, "", "", "SYSDBA", Path, "");
    ASSERT_NE(conn, nullptr) << c.Mode;
    // TryConnect reports a failure as its returned text instead of raising it.
    EXPECT_EQ(conn->TryConnect(), c.Error) << c.Mode;
    EXPECT_EQ(conn->GetConnected(), std::string(c.Error).empty()) << c.Mode;
  }
}

TEST_F(DbsTest, UnbalancedCallsLeaveTheCountersAlone) {
  TNyDbConnection* c = Unnamed();
  try {
    c->Unlock(30);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Unbalanced lock/unlock");
  }
  try {
    c->EndUpdate();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Unbalanced Begin/EndUpdate");
  }
  // The refused calls leave both counters at 0, not negative.
  EXPECT_EQ(c->LockCount(), 0);
  EXPECT_EQ(c->UpdateCount(), 0);
}

TEST_F(DbsTest, EndUpdateRollsBackWhatWasNotCommitted) {
  std::vector<std::string> trace;
  SetTraceOutputHook([&](const std::string& t, int) { trace.push_back(t); });
  TNyDbConnection* c = Engine.FindOrCreateConnection("work", "", "secret-pw", "", "SYSDBA", Path, "");
  c->BeginUpdate();
  // BeginUpdate nests: only the outer EndUpdate ends the bracket, and it rolls back the
  // uncommitted insert.
  c->BeginUpdate();
  c->Execute("insert into t (id) values (1)");
  c->EndUpdate();
  EXPECT_EQ(Count(), "0") << "nothing committed inside BeginUpdate";
  c->EndUpdate();
  EXPECT_FALSE(c->SqlConnection().InTransaction());
  EXPECT_EQ(Count(), "0");
  // Outside the bracket every statement is committed, with its trace line.
  c->Execute("insert into t (id) values (2)");
  EXPECT_EQ(Count(), "1");
  SetTraceOutputHook(nullptr);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "Connection work commit");
  // No trace line, including the commit line, contains the connection's password.
  for (const std::string& line : trace) EXPECT_EQ(line.find("secret-pw"), std::string::npos);
}

TEST_F(DbsTest, AFailedOpenForALockingCallerNamesTheConnection) {
  TNyDbConnection* c =
      Engine.FindOrCreateConnection("archive", "", "", "", "SYSDBA", test::FbTestDatabase("missing"), "");
  try {
    c->Lock(30);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message.rfind("Cannot connect archive: - ", 0), 0u) << e.Message;
    EXPECT_NE(e.Message.find("missing.fdb"), std::string::npos) << e.Message;
  }
  // The lock was counted before the open failed, so the caller still owes one Unlock.
  EXPECT_EQ(c->LockCount(), 1) << "the caller's close unlocks";
  EXPECT_FALSE(c->GetConnected());
}

TEST_F(DbsTest, OtherThreadsAreRefused) {
  std::string error;
  std::thread([&] {
    try {
      Unnamed();
    } catch (const Exception& e) {
      error = e.Message;
    }
  }).join();
  EXPECT_EQ(error, "The database engine is used on the main thread only");
  // The refused call adds no connection.
  EXPECT_TRUE(Engine.Connections().empty());
}

TEST_F(DbsTest, ScriptsReachTheEngineThroughItsUnit) {
  RegisterNyClasses({&TNyDocument::StaticClassInfo()});
  // The engine is set up before the script runtime and taken down after it.
  InitDbs();
  InitSeScripts();
  std::string out;
  nyRunScriptString(
      "program Check;\r\nuses NyDbConnection;\r\nbegin WriteLn(nyDbConnectionCheck('none')); end.", "", out);
  EXPECT_EQ(out, "unknown connection\r\n");
  DoneSeScripts();
  DoneDbs();
}

TEST(DbBde, CallsTheLibraryBesideTheProgramWithinItsBuffers) {
  nySetDbBdeLibraryPath(NY_BDE_LIBRARY);
  const std::string longPath(300, 'p');
  // The fake library answers "length:Bias:Count:Request", so "C:/data" gives 7.
  EXPECT_EQ(nyDbBde("C:/data", 5, -1), "7:5:-1:C:/data");
  // A 300-character request reaches the library cut to 255 characters.
  EXPECT_EQ(nyDbBde(longPath, 0, 0).substr(0, 10), "255:0:0:pp");
  // The "full" request fills all 256 bytes with no terminator, and exactly those 256 bytes come
  // back.
  EXPECT_EQ(nyDbBde("full answer", 0, 0), std::string(256, 'x'));
  struct Case {
    const char* Library;
    const char* Error;
  } failures[] = {
      {"/no/such/nyBdeLib.so", "Cannot load library nyBdeLib.so"},
      {"nyBdeLib.so", "Cannot load library nyBdeLib.so"},  // never searched for by name
      {FBCLIENT_LIBRARY_FOR_TESTS, "Cannot load procedure nyBdeSql"},
  };
  for (const Case& c : failures) {
    nySetDbBdeLibraryPath(c.Library);
    try {
      nyDbBde("x", 0, 0);
      ADD_FAILURE() << c.Library;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, c.Error) << c.Library;
    }
  }
  // This clears the path left by the last failing case.
  nySetDbBdeLibraryPath("");
}

}  // namespace
}  // namespace ny
