// The SQL client on the embedded engine: each test makes its own database
// file in the program's private folder.
#include "platform/db/FbClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text/Cp1250.h"
#include "tests/platform/db/FbTestEnv.h"

// The two macros expand to the leak checker's default suppressions and options, defined as extern
// "C" functions, so only one test file per test program may expand them.
NY_FB_LEAK_SUPPRESSIONS
NY_FB_EMBEDDED_LEAK_OPTIONS

namespace ny {
namespace {

// Each test gets its own database file, named after the test, in the private folder. SetUp creates
// the file with table t and commits before the test body opens its own attachments.
class FbClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // FbTestDatabase goes through FbTestDir, which on first use makes the folder and sets
    // FIREBIRD_LOCK and FIREBIRD_TMP, so that happens before the first client call below.
    Params.Database = test::FbTestDatabase(info->name());
    Params.User = "SYSDBA";
    // The maker attachment is local and ends with SetUp. The Commit makes table t visible to the
    // attachments each test opens afterwards.
    FbAttachment maker;
    maker.Create(Params);
    maker.Execute("create table t (id integer, s varchar(200))");
    maker.Commit();
  }

  // Returns count(*) of t as seen by attachment A, as text ("0", "1"). EXPECT is used rather than
  // ASSERT because gtest's ASSERT macros only work in functions returning void.
  std::string Count(FbAttachment& A) {
    FbStatement s(A);
    s.Prepare("select count(*) from t");
    s.Execute();
    EXPECT_TRUE(s.Fetch());
    return s.Text(0);
  }

  FbConnectParams Params;
};

// Writer and reader are separate attachments, so the row reaches the reader only through the
// commit. The commit keeps the transaction open (retaining), and the reader must get back the same
// bytes that were inserted.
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
  // The column is declared unquoted as s, so its name comes back in upper case.
  EXPECT_EQ(sel.ColumnName(0), "S");
  EXPECT_FALSE(sel.Fetch());
}

// a's insert stays uncommitted, so b counts 0. Rollback ends a's transaction and discards row 1.
// The next Execute runs in a new transaction, and after its commit b counts only row 2.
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

// Each expression is selected from rdb$database, which has one row, so each Fetch must return
// exactly one row. NUMERIC text keeps every scale digit ("-12.50"), and -0.05 keeps its sign with
// a zero before the point. CHAR(4) is padded with blanks, and NULL reads as empty text.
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
    // Only the NULL case expects empty text, so IsNull must be true for that case and false for
    // all the others.
    EXPECT_EQ(s.IsNull(0), std::string(c.Text).empty()) << c.Expression;
  }
}

// The exception message joins every line of the status, each ending in "\r\n". The unquoted table
// name appears in upper case, and a missing table is not a refused login.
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
  // A database file that was never created must make Attach throw and leave the attachment
  // unattached.
  FbAttachment missing;
  FbConnectParams p = Params;
  p.Database = test::FbTestDatabase("never_made");
  EXPECT_THROW(missing.Attach(p), EFbError);
  EXPECT_FALSE(missing.Attached());
}

// After its attachment detaches, a statement that was prepared and fetching reports itself
// unusable, and Fetch, Text and Execute all throw EFbError. The second half destroys the
// attachment object before the statement, then runs and destroys the statement.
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


TEST(FbNamedParams, NamesBecomeMarkersOutsideLiteralsAndComments) {
  struct Case {
    const char* Sql;
    const char* Out;
    std::vector<std::string> Names;
  } cases[] = {
      {"select * from t where id = :id and s = :S", "select * from t where id = ? and s = ?", {"id", "S"}},
      {"update t set s = :v where id = :id or p = :id", "update t set s = ? where id = ? or p = ?", {"v", "id", "id"}},
      {"select ':x', \":y\" from t where a = :a", "select ':x', \":y\" from t where a = ?", {"a"}},
      {"select 'it''s :x' from t where a=:a_1$", "select 'it''s :x' from t where a=?", {"a_1$"}},
      {"select a -- :no\n, :yes /* :no */ from t", "select a -- :no\n, ? /* :no */ from t", {"yes"}},
      {"select a from t where b = ? and c = :c", "select a from t where b = ? and c = ?", {"", "c"}},
      {"select 'unclosed :x", "select 'unclosed :x", {}},
      {"select a:: from t where x = : y and z = :1", "select a:: from t where x = : y and z = :1", {}},
      {"/* open :x", "/* open :x", {}},
      {":", ":", {}},
  };
  for (const Case& c : cases) {
    const FbNamedSql parsed = FbParseNamedParams(c.Sql);
    EXPECT_EQ(parsed.Sql, c.Out) << c.Sql;
    EXPECT_EQ(parsed.Names, c.Names) << c.Sql;
  }
}

// The table mixes every parameter kind this client maps. In dialect 1 a DATE carries a time and
// NUMERIC(15,2) is a double. BLOB sub_type 1 maps to Memo and sub_type 0 to Blob.
TEST_F(FbClientTest, ParametersOfEveryKindRoundTrip) {
  FbAttachment a;
  a.Attach(Params);
  a.Execute(
      "create table p (id integer, s varchar(200), d date, n numeric(9,2), f double precision, "
      "big numeric(15,2), m blob sub_type 1, b blob sub_type 0)");
  a.Commit();
  const std::string czech("Žluťoučký kůň"_cp);
  std::string memo;
  // The memo grows line by line until it passes 100 KiB (102400 bytes), so it is far larger than
  // one blob segment.
  for (int i = 0; memo.size() < 100 * 1024; ++i) memo += czech + std::to_string(i) + "\r\n";
  std::string bytes;
  // i % 256 cycles through every byte value, including 0, over 70000 bytes. The blob round trip
  // therefore needs length-counted data, not NUL-terminated data.
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i % 256);
  ASSERT_NE(bytes.find('\0'), std::string::npos);

  FbStatement ins(a);
  ins.Prepare("insert into p (id, s, d, n, f, big, m, b) values (?, ?, ?, ?, ?, ?, ?, ?)");
  ASSERT_EQ(ins.ParamCount(), 8);
  EXPECT_EQ(ins.ParamType(0), FbType::Integer);
  EXPECT_EQ(ins.ParamType(1), FbType::Text);
  EXPECT_EQ(ins.ParamType(2), FbType::DateTime) << "a DATE of dialect 1 holds the time too";
  EXPECT_EQ(ins.ParamType(5), FbType::Float) << "NUMERIC above 9 digits is a double in dialect 1";
  EXPECT_EQ(ins.ParamType(6), FbType::Memo);
  EXPECT_EQ(ins.ParamType(7), FbType::Blob);
  ins.SetParamText(0, "1");
  ins.SetParamText(1, czech);
  ins.SetParamDateTime(2, FbEncodeDateTime(2024, 1, 31, 23, 59, 59));
  ins.SetParamText(3, "-12.5");
  ins.SetParamText(4, "3.5");
  ins.SetParamText(5, "1234567890.25");
  ins.SetParamBlob(6, memo, true);
  ins.SetParamBlob(7, bytes, false);
  ins.Execute();
  EXPECT_EQ(ins.RowsAffected(), 1);
  // The values stay set: only the changed ones differ in the second row.
  ins.SetParamText(0, "2");
  // Row 2 keeps id from SetParamText and sets columns 1 to 7 to NULL.
  for (int i = 1; i < 8; ++i) ins.SetParamNull(i);
  ins.Execute();
  a.Commit();

  FbStatement sel(a);
  sel.Prepare("select id, s, d, n, f, big, m, b from p order by id");
  EXPECT_EQ(sel.ColumnType(2), FbType::DateTime);
  // NUMERIC(9,2) is reported as an Integer with scale 2, which is why its text is "-12.50" rather
  // than a float.
  EXPECT_EQ(sel.ColumnType(3), FbType::Integer);
  EXPECT_EQ(sel.ColumnScale(3), 2);
  EXPECT_EQ(sel.ColumnType(5), FbType::Float);
  sel.Execute();
  // Reset takes the column layout from sel. Append then copies the current row of each Fetch into
  // rows.
  FbRows rows;
  rows.Reset(sel);
  while (sel.Fetch()) rows.Append(sel);
  ASSERT_EQ(rows.Count(), 2u);
  const char* texts[] = {"1", nullptr, "2024-01-31 23:59:59", "-12.50", "3.5", "1234567890.25"};
  for (int c = 0; c < 6; ++c)
    if (texts[c]) EXPECT_EQ(FbValueText(rows.Value(0, c)), texts[c]) << c;
  EXPECT_EQ(rows.Value(0, 1).Bytes, czech);
  // The second argument replaces the decimal separator: -12.50 becomes "-12,50".
  EXPECT_EQ(FbValueText(rows.Value(0, 3), ','), "-12,50");
  EXPECT_EQ(rows.Value(0, 6).Bytes, memo);
  EXPECT_EQ(rows.Value(0, 7).Bytes, bytes);
  EXPECT_EQ(rows.Value(1, 0).Int, 2);
  for (int c = 1; c < 8; ++c) EXPECT_TRUE(rows.Value(1, c).Null) << c;
  // The stored rows must account for at least both blobs' bytes.
  EXPECT_GE(rows.MemoryBytes(), memo.size() + bytes.size());
}

TEST_F(FbClientTest, NamedParametersBindEveryPlaceOfTheirName) {
  FbAttachment a;
  a.Attach(Params);
  a.Execute("insert into t (id, s) values (1, 'a')");
  a.Execute("insert into t (id, s) values (2, ':x')");
  // The ':x' inside the literal stays text, so only the two :x outside it become parameters.
  const FbNamedSql q = FbParseNamedParams("select id from t where id = :x or id = :x + 1 or s = ':x'");
  FbStatement s(a);
  s.Prepare(q.Sql);
  ASSERT_EQ(s.ParamCount(), 2);
  // With both parameters set to "0", the filter is id = 0 or id = 1 or s = ':x', which matches row
  // 1 through id = 0 + 1 and row 2 through the literal.
  for (int i = 0; i < s.ParamCount(); ++i) s.SetParamText(i, "0");
  s.Execute();
  ASSERT_TRUE(s.Fetch());
  EXPECT_EQ(s.Text(0), "1");
  ASSERT_TRUE(s.Fetch()) << "the literal ':x' matched as text";
  EXPECT_EQ(s.Text(0), "2");
  EXPECT_FALSE(s.Fetch());
}

// Day 0 is 1899-12-30, so 1900-01-01 at noon is 2 days plus 0.5 = 2.5. Before day 0 the whole part
// counts days back while the fraction still counts time forward. -1.25 is therefore day -1
// (1899-12-29) at 0.25 × 24 = 06:00.
TEST(FbDateTimes, DaysSince1899CountBackwardsWithTheTimeForward) {
  EXPECT_DOUBLE_EQ(FbEncodeDateTime(1899, 12, 30, 0, 0, 0), 0);
  EXPECT_DOUBLE_EQ(FbEncodeDateTime(1900, 1, 1, 12, 0, 0), 2.5);
  EXPECT_DOUBLE_EQ(FbEncodeDateTime(1899, 12, 29, 6, 0, 0), -1.25);
  FbValue v;
  v.Null = false;
  v.Type = FbType::DateTime;
  v.Float = -1.25;
  EXPECT_EQ(FbValueText(v), "1899-12-29 06:00:00");
  v.Float = FbEncodeDateTime(2024, 2, 29, 13, 5, 9);
  EXPECT_EQ(FbValueText(v), "2024-02-29 13:05:09");
}

}  // namespace
}  // namespace ny
