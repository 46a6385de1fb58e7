// The SQL client on the embedded engine: each test makes its own database
// file in the program's private folder.
#include "platform/db/FbClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/text/Cp1250.h"
#include "tests/platform/db/FbTestEnv.h"

NY_FB_LEAK_SUPPRESSIONS
NY_FB_EMBEDDED_LEAK_OPTIONS

namespace ny {
namespace {

class FbClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Params.Database = test::FbTestDatabase(info->name());
    Params.User = "SYSDBA";
    FbAttachment maker;
    maker.Create(Params);
    maker.Execute("create table t (id integer, s varchar(200))");
    maker.Commit();
  }

  std::string Count(FbAttachment& A) {
    FbStatement s(A);
    s.Prepare("select count(*) from t");
    s.Execute();
    EXPECT_TRUE(s.Fetch());
    return s.Text(0);
  }

  FbConnectParams Params;
};

TEST_F(FbClientTest, CzechTextCrossesBetweenAttachmentsByteForByte) {
  const std::string text(
      "Příliš žluťoučký kůň úpěl ďábelské ódy – ŘŠČŽÝÁÍÉÚŮ „uvozovky“ §°"_cp);
  FbAttachment writer;
  writer.Attach(Params);
  EXPECT_EQ(writer.Execute("insert into t (id, s) values (1, '" + text + "')"), 1);
  writer.Commit();
  EXPECT_TRUE(writer.InTransaction()) << "commit keeps the transaction (retaining)";

  FbAttachment reader;
  reader.Attach(Params);
  FbStatement sel(reader);
  sel.Prepare("select s from t where id = 1");
  sel.Execute();
  ASSERT_TRUE(sel.Fetch());
  EXPECT_EQ(sel.Text(0), text);
  EXPECT_EQ(sel.ColumnName(0), "S");
  EXPECT_FALSE(sel.Fetch());
}

TEST_F(FbClientTest, UncommittedWorkStaysInvisibleAndRollbackUndoesIt) {
  FbAttachment a, b;
  a.Attach(Params);
  b.Attach(Params);
  a.Execute("insert into t (id) values (1)");
  EXPECT_EQ(Count(b), "0");
  a.Rollback();
  EXPECT_FALSE(a.InTransaction());
  a.Execute("insert into t (id) values (2)");
  a.Commit();
  // Read committed: b sees the other attachment's commit at once.
  EXPECT_EQ(Count(b), "1");
}

TEST_F(FbClientTest, ValuesReadAsText) {
  struct Case {
    const char* Expression;
    const char* Text;
  } cases[] = {
      {"cast(-12.5 as numeric(9,2))", "-12.50"},
      {"cast(0.05 as numeric(4,2))", "0.05"},
      {"cast(-0.05 as numeric(4,2))", "-0.05"},
      {"cast(3.5 as double precision)", "3.5"},
      {"cast(42 as integer)", "42"},
      {"cast('2024-02-29 13:05:09' as timestamp)", "2024-02-29 13:05:09"},
      {"cast('ab' as char(4))", "ab  "},
      {"cast(null as integer)", ""},
  };
  FbAttachment a;
  a.Attach(Params);
  for (const Case& c : cases) {
    FbStatement s(a);
    s.Prepare(std::string("select ") + c.Expression + " from rdb$database");
    s.Execute();
    ASSERT_TRUE(s.Fetch()) << c.Expression;
    EXPECT_EQ(s.Text(0), c.Text) << c.Expression;
    EXPECT_EQ(s.IsNull(0), std::string(c.Text).empty()) << c.Expression;
  }
}

TEST_F(FbClientTest, ErrorsCarryEveryLineOfTheStatus) {
  FbAttachment a;
  a.Attach(Params);
  try {
    a.Execute("select * from no_such_table");
    FAIL() << "no error";
  } catch (const EFbError& e) {
    EXPECT_NE(e.Message.find("Dynamic SQL Error\r\n"), std::string::npos) << e.Message;
    EXPECT_NE(e.Message.find("Table unknown\r\n"), std::string::npos) << e.Message;
    EXPECT_NE(e.Message.find("NO_SUCH_TABLE"), std::string::npos) << e.Message;
    EXPECT_FALSE(e.LoginRefused());
  }
  FbAttachment missing;
  FbConnectParams p = Params;
  p.Database = test::FbTestDatabase("never_made");
  EXPECT_THROW(missing.Attach(p), EFbError);
  EXPECT_FALSE(missing.Attached());
}

TEST_F(FbClientTest, StatementsOfADetachedAttachmentRaiseCleanly) {
  auto a = std::make_unique<FbAttachment>();
  a->Attach(Params);
  a->Execute("insert into t (id, s) values (1, 'x')");
  FbStatement open(*a);
  open.Prepare("select id, s from t");
  open.Execute();
  ASSERT_TRUE(open.Fetch());
  a->Detach();
  EXPECT_FALSE(open.Usable());
  EXPECT_THROW(open.Fetch(), EFbError);
  EXPECT_THROW(open.Text(0), EFbError);
  EXPECT_THROW(open.Execute(), EFbError);
  // The attachment going first leaves the statement harmless too.
  a->Attach(Params);
  auto later = std::make_unique<FbStatement>(*a);
  later->Prepare("select id from t");
  a.reset();
  EXPECT_THROW(later->Execute(), EFbError);
  later.reset();
}

}  // namespace
}  // namespace ny
