// Data sets on the embedded engine: each test makes its own database file
// with 25 rows; the program's engine (DbEngine) serves the connections, on a
// headless main loop with a manual clock.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "comms/nyDbs.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyModules.h"
#include "scripting/nyScripts.h"
#include "scripting/nySeScripts.h"
#include "tests/comms/FbServer.h"
#include "tests/platform/db/FbTestEnv.h"

namespace ny {
namespace {

// Lines that the test scripts pass to Log, in call order; SetUp clears it.
std::vector<std::string> gLog;

// What the test scripts call.
class TNyDsTestHost : public TNyObject {
  NY_OBJECT(TNyDsTestHost)
 public:
  explicit TNyDsTestHost(TComponent* AOwner) : TNyObject(AOwner) {}
  static void Log(const std::string& S) { gLog.push_back(S); }
  // Registered as a script procedure named Log; scripts that use NyDsTestHost call it.
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&Log>(Class, "Log", "procedure Log(const S: String);");
  }
};
// The class info names the class, its parent, the factory that makes it and the function that
// registers its script declarations.
const TNyClassInfo& TNyDsTestHost::StaticClassInfo() {
  static TNyClassInfo c("TNyDsTestHost", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyDsTestHost>,
                        &TNyDsTestHost::RegisterDeclarations);
  return c;
}

// Returns the message of an Exception thrown by F, or "(no error)"; any other exception type
// passes through.
std::string ErrorOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const Exception& e) {
    return e.Message;
  }
  return "(no error)";
}

class DataSetTest : public ::testing::Test {
 protected:
  // Each test builds its own database file, named after the test: 25 rows, id i and name "row i",
  // f 3.5 on the first row and i.25 after it, the same date and n 12.5 on all, memo and bin left
  // null.
  void SetUp() override {
    gLog.clear();
    SetMainEventLoop(&Loop);
    InitCommonWait();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Path = test::FbTestDatabase(std::string("ds_") + info->name());
    std::filesystem::remove(Path);  // a repeated run makes it anew
    FbAttachment maker;
    // Created with an empty password for SYSDBA, the same user every data set here connects with.
    maker.Create({Path, "SYSDBA", "", ""});
    maker.Execute(
        "create table t (id integer, name varchar(40), f double precision, ts date, n numeric(9,2), "
        "memo blob sub_type 1, bin blob sub_type 0)");
    maker.Commit();
    FbStatement ins(maker);
    ins.Prepare("insert into t (id, name, f, ts, n) values (?, ?, ?, ?, ?)");
    for (int i = 1; i <= 25; ++i) {
      ins.SetParamText(0, std::to_string(i));
      ins.SetParamText(1, "row " + std::to_string(i));
      ins.SetParamText(2, i == 1 ? "3.5" : std::to_string(i) + ".25");
      ins.SetParamDateTime(3, FbEncodeDateTime(2024, 1, 31, 23, 59, 59));
      ins.SetParamText(4, "12.5");
      ins.Execute();
    }
    maker.Commit();
  }
  void TearDown() override {
    // Connections are dropped while the loop is still the main loop, before the waits are torn
    // down.
    DbEngine().DropAllConnections();
    DoneCommonWait();
    SetMainEventLoop(nullptr);
  }

  // A data set on the test's database, unnamed connection of SYSDBA.
  void Setup(TNyDataSet& D, const std::string& Sql) {
    D.SetPath(Path);
    D.SetUserName("SYSDBA");
    D.SetSql(Sql);
  }

  std::string Scalar(const std::string& Sql) {
    // Reads through its own attachment, so it sees only what the data set has committed; a null
    // comes back as "<null>".
    FbAttachment other;
    other.Attach({Path, "SYSDBA", "", ""});
    FbStatement s(other);
    s.Prepare(Sql);
    s.Execute();
    EXPECT_TRUE(s.Fetch());
    return s.IsNull(0) ? "<null>" : s.Text(0);
  }

  // Declared in this order so the clock exists before ScopedClock and the loop take it, and
  // outlives both.
  ManualClock Clock;
  ScopedClock UseClock{Clock};
  HeadlessLoop Loop{&Clock};
  std::string Path;
};

TEST_F(DataSetTest, MovesBothWaysOverRowsKeptAsFetched) {
  TNyDataSet ds(NyUnownedOwner);
  Setup(ds, "select id, name from t order by id");
  EXPECT_EQ(ds.GetFieldCount(), 0) << "not opened yet";
  EXPECT_FALSE(ds.GetConnected());
  // Values opens the query on first use; before that there are no fields.
  EXPECT_EQ(ds.Values("ID"), "1");
  EXPECT_EQ(ds.GetFieldCount(), 2);
  EXPECT_EQ(ds.Fields(1), "name");
  EXPECT_TRUE(ds.BoF());
  EXPECT_FALSE(ds.EoF());
  // MoveBy answers the steps actually taken: from id 6 only five rows lie before, so -10 gives -5.
  EXPECT_EQ(ds.MoveBy(5), 5);
  EXPECT_EQ(ds.Values("id"), "6");
  EXPECT_EQ(ds.MoveBy(-10), -5) << "only five rows lie before";
  EXPECT_TRUE(ds.BoF());
  // Prior on the first row stays there.
  ds.Prior();
  EXPECT_EQ(ds.Values("id"), "1");
  // Counting reads all 25 rows.
  EXPECT_EQ(ds.GetRecordCount(), 25);
  EXPECT_EQ(ds.Values("id"), "1") << "counting keeps the row";
  ds.Last();
  // EoF is already true on the last row, not only past it.
  EXPECT_TRUE(ds.EoF());
  EXPECT_EQ(ds.Values("name"), "row 25");
  ds.Prior();
  EXPECT_FALSE(ds.EoF());
  EXPECT_EQ(ds.Values("id"), "24");
  ds.Next();
  ds.Next();
  EXPECT_TRUE(ds.EoF());
  EXPECT_EQ(ds.Values("id"), "25");
  // At the end no step is possible, so MoveBy answers 0.
  EXPECT_EQ(ds.MoveBy(3), 0);
  ds.First();
  EXPECT_EQ(ds.Values("id"), "1");
  EXPECT_EQ(ErrorOf([&] { ds.Values("nope"); }), "Field \"nope\" not found");

  // Changing the statement closes; an empty result is at both ends.
  ds.SetSql("select id from t where id > 100");
  EXPECT_EQ(ds.GetFieldCount(), 0);
  EXPECT_TRUE(ds.EoF());
  EXPECT_TRUE(ds.BoF());
  // With no row, Values answers "" rather than raising.
  EXPECT_EQ(ds.Values("id"), "");
  EXPECT_EQ(ds.GetRecordCount(), 0);
}

TEST_F(DataSetTest, FieldTextsForScriptsAndForDocuments) {
  TNyDataSet ds(NyUnownedOwner);
  Setup(ds, "select f, ts, n, name, memo from t where id <= 2 order by id");
  // Texts for scripts use a dot, dates as digits from year to second, and numerics with their
  // scale; documents get a decimal comma.
  EXPECT_EQ(ds.Values("f"), "3.5");
  EXPECT_EQ(ds.Values("ts"), "20240131235959");
  EXPECT_EQ(ds.Values("n"), "12.50");
  EXPECT_EQ(ds.Values("memo"), "");
  TNyDocument d(NyUnownedOwner);
  // GetAsXml writes every row and leaves the data set at EoF.
  ds.GetAsXml("row", &d);
  EXPECT_TRUE(ds.EoF());
  EXPECT_EQ(d.Count("row"), 2);
  EXPECT_EQ(d.Values("row[1]/f"), "3,5");
  EXPECT_EQ(d.Values("row[1]/ts"), "20240131235959");
  EXPECT_EQ(d.Values("row[1]/n"), "12,50");
  EXPECT_EQ(d.Values("row[2]/f"), "2,25");
  EXPECT_EQ(d.Values("row[2]/name"), "row 2");
}

TEST_F(DataSetTest, PagesOfRowsCarryTheirOffsets) {
  TNyDataSet ds(NyUnownedOwner);
  Setup(ds, "select id from t order by id");
  TNyDocument d(NyUnownedOwner);
  // The offset counts rows from 0, so offset 5 with count 3 gives ids 6, 7 and 8, each row
  // carrying its offset.
  ds.GetBcAsXml(5, 3, "r", &d);
  ASSERT_EQ(d.Count("r"), 3);
  for (int i = 0; i < 3; ++i) {
    const std::string at = "r[" + std::to_string(i + 1) + "]";
    EXPECT_EQ(d.Attrs(at, "offset"), std::to_string(5 + i));
    EXPECT_EQ(d.Values(at + "/id"), std::to_string(6 + i));
  }
  TNyDocument none(NyUnownedOwner);
  // A count of 0 writes nothing.
  ds.GetBcAsXml(0, 0, "r", &none);
  EXPECT_EQ(none.Count("r"), 0);
}

TEST_F(DataSetTest, QueriesDescribedByDocuments) {
  TNyDocument q(NyUnownedOwner);
  // A bias of -10 counts from the end: 25 rows less 10 gives offset 15, which nyDbGet returns, and
  // count 3 gives rows 16 to 18; "_row" writes the row number, and "key/@id" writes an attribute
  // on a child element.
  q.SetXmlString("<q><bias>-10</bias><count>3</count><username>SYSDBA</username><path>" + Path +
                 "</path><sql><select>id, name</select><from>t</from><where>id &gt; 0</where>"
                 "<orderby>id</orderby></sql><mapping><record>item</record>"
                 "<field><ds>_row</ds><xml>@no</xml></field>"
                 "<field><ds>id</ds><xml>key/@id</xml></field>"
                 "<field><ds>name</ds><xml>label</xml></field></mapping></q>");
  TNyDocument data(NyUnownedOwner);
  EXPECT_EQ(nyDbGet(&q, &data), 15);
  ASSERT_EQ(data.Count("item"), 3);
  EXPECT_EQ(data.Attrs("item[1]", "no"), "16");
  EXPECT_EQ(data.Attrs("item[1]/key", "id"), "16");
  EXPECT_EQ(data.Values("item[1]/label"), "row 16");
  EXPECT_EQ(data.Attrs("item[3]", "no"), "18");

  // Without a mapping every field is written; "sqlcommand" wins over "sql".
  TNyDocument q2(NyUnownedOwner);
  q2.SetXmlString("<q><username>SYSDBA</username><path>" + Path +
                  "</path><sqlcommand>select id, f from t where id &lt; 3 order by id</sqlcommand>"
                  "<sql><select>nothing</select></sql></q>");
  TNyDocument data2(NyUnownedOwner);
  TNyDataSet ds(NyUnownedOwner);
  // With no bias the returned offset is 0.
  EXPECT_EQ(ds.DbGet(&q2, &data2), 0);
  EXPECT_EQ(data2.Count("record"), 2);
  EXPECT_EQ(data2.Values("record[2]/id"), "2");
  EXPECT_EQ(data2.Values("record[1]/f"), "3,5") << "as GetAsXml writes it";
}

TEST_F(DataSetTest, ParametersByNameWithNullsLiteralsAndLargeObjects) {
  TNyDataSet w(NyUnownedOwner);
  // :id appears twice and :id + 1 picks the next row, so ids 3 and 4 are updated.
  Setup(w, "update t set name = :name, memo = :memo, bin = :bin, ts = :ts where id = :id or id = :id + 1");
  std::string memo;
  // The memo grows past 100 KiB by appending numbered copies of a Czech sentence.
  for (int i = 0; memo.size() < 100 * 1024; ++i) memo += std::string("Příliš žluťoučký kůň "_cp) + std::to_string(i);
  // Bytes including zeros and 0xFF, which must come back exactly.
  std::string bin("\0\1\2\0\xFF", 5);
  // The text NULL binds a SQL null and reads back as ""; parameter names ignore case.
  w.SetParams("NAME", "NULL");
  w.SetMemoParams("memo", memo);
  w.SetBlobParams("bin", bin);
  // Dates are given in the same digit form that Values gives out.
  w.SetParams("ts", "20230102030405");
  w.SetParams("id", "3");
  EXPECT_EQ(w.Params("memo").size(), memo.size());
  EXPECT_EQ(w.Params("name"), "");
  EXPECT_EQ(w.Execute(), 2) << "a name used twice binds both places";
  EXPECT_EQ(Scalar("select name from t where id = 3"), "<null>");
  EXPECT_EQ(Scalar("select count(*) from t where name is null"), "2");
  EXPECT_EQ(Scalar("select ts from t where id = 4"), "2023-01-02 03:04:05");
  EXPECT_EQ(ErrorOf([&] { w.SetParams("other", "1"); }), "Parameter \"other\" not found");

  TNyDataSet r(NyUnownedOwner);
  // The ':x' inside quotes stays literal; only the :x outside is a parameter.
  Setup(r, "select memo, bin, ':x' as lit from t where id = :x");
  r.SetParams("x", "4");
  EXPECT_EQ(r.Values("memo"), memo);
  EXPECT_EQ(r.Values("bin"), bin);
  EXPECT_EQ(r.Values("lit"), ":x");
  r.SetParams("x", "5");
  // After Close, Values opens again with x = 5, a row whose memo is null.
  r.Close();
  EXPECT_EQ(r.Values("memo"), "") << "the new value is used when the query opens again";

  TNyDataSet missing(NyUnownedOwner);
  Setup(missing, "select id from t where id = :x");
  // A parameter that never got a value stops the query from opening.
  EXPECT_NE(ErrorOf([&] { missing.EoF(); }).find("No value for parameter \"x\""), std::string::npos);
}

TEST_F(DataSetTest, StatementsCommitUnlessInsideBeginUpdate) {
  TNyDataSet ds(NyUnownedOwner);
  Setup(ds, "delete from t where id = 1");
  // Inside BeginUpdate, Execute does not commit, and EndUpdate then rolls back, as the two counts
  // show.
  ds.BeginUpdate();
  EXPECT_EQ(ds.Execute(), 1);
  EXPECT_EQ(Scalar("select count(*) from t"), "25") << "not committed inside BeginUpdate";
  ds.EndUpdate();
  EXPECT_EQ(Scalar("select count(*) from t"), "25") << "rolled back";
  // Outside BeginUpdate, each Execute commits at once.
  EXPECT_EQ(ds.Execute(), 1);
  EXPECT_EQ(Scalar("select count(*) from t"), "24");
  // Execute leaves the data set closed but its connection open, which ProcessSql then uses; Close
  // drops the connection.
  EXPECT_EQ(ds.State(), TNyDataSet::dsClosed);
  EXPECT_TRUE(ds.GetConnected());
  EXPECT_EQ(ds.ProcessSql("delete from t where id = 2"), 1) << "on the data set's connection";
  EXPECT_EQ(Scalar("select count(*) from t"), "23");
  ds.Close();
  EXPECT_FALSE(ds.GetConnected());
}

TEST_F(DataSetTest, PostWritesTheCollectedValues) {
  TNyDataSet ds(NyUnownedOwner);
  Setup(ds, "select id, name, f from t where id = 7");
  // The update SQL takes values by field name: the edited name, and f and id from the current row.
  ds.SetUpdateSql("update t set name = :name, f = :f where id = :id");
  ds.SetInsertSql("insert into t (id, name) values (:id, :name)");
  ds.Edit();
  EXPECT_EQ(ds.State(), TNyDataSet::dsEdit);
  ds.SetValues("NAME", "changed");
  EXPECT_EQ(ds.Values("name"), "changed");
  EXPECT_EQ(ds.Post(), 0) << "Post answers 0 whatever it wrote";
  EXPECT_EQ(ds.State(), TNyDataSet::dsBrowse);
  EXPECT_EQ(Scalar("select name from t where id = 7"), "changed");
  EXPECT_EQ(Scalar("select f from t where id = 7"), "7.25") << "f kept from the row";
  ds.Insert();
  ds.SetValues("id", "100");
  ds.SetValues("name", "new");
  EXPECT_EQ(ds.Post(), 0);
  EXPECT_EQ(Scalar("select name from t where id = 100"), "new");
  // The changed id of the cloned record is dropped by Cancel and never written.
  ds.Clone();
  ds.SetValues("id", "101");
  ds.Cancel();
  EXPECT_EQ(Scalar("select count(*) from t where id = 101"), "0");
}

TEST_F(DataSetTest, Errors) {
  TNyDataSet bad(NyUnownedOwner);
  Setup(bad, "select * from no_such_table");
  // SQL errors start with a fixed Czech line, then keep the server's text naming the table.
  const std::string prefix = std::string("Chyba při přípravě SQL dotazu"_cp) + "\r\n";
  const std::string e = ErrorOf([&] { bad.EoF(); });
  EXPECT_EQ(e.rfind(prefix, 0), 0u) << e;
  EXPECT_NE(e.find("NO_SUCH_TABLE"), std::string::npos) << e;

  TNyDataSet ds(NyUnownedOwner);
  Setup(ds, "select id from t");
  struct Case {
    const char* What;
    std::function<void()> Do;
    std::string Error;
  } cases[] = {
      {"post", [&] { ds.Post(); }, "Not in insert/edit mode"},
      {"cancel", [&] { ds.Cancel(); }, "Not in insert/edit mode"},
      {"write", [&] { ds.SetValues("id", "1"); }, "Not in insert/edit mode"},
      {"edit", [&] { ds.Edit(); }, "No update sql command specified"},
      {"insert", [&] { ds.Insert(); }, "No insert sql command specified"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.Do), c.Error) << c.What;

  TNyDataSet nothing(NyUnownedOwner);
  nothing.SetConnection("nowhere");
  nothing.SetSql("select 1 from rdb$database");
  // A connection name that the engine cannot find or create fails with the prefix when the query
  // opens, while TryConnect returns the bare message.
  EXPECT_EQ(ErrorOf([&] { nothing.EoF(); }), prefix + "Cannot find/create connection \"nowhere\"");
  EXPECT_EQ(nothing.TryConnect(), "Cannot find/create connection \"nowhere\"");
}

// A row goes into a document whole or not at all: a text it cannot hold
// refuses the row before its element is made, naming the row and the
// column; the rows before it stay, none is half written. A line that a text
// ends with a carriage return alone stays a line of its own.
TEST_F(DataSetTest, ExportsWriteWholeRowsAndKeepTheirLines) {
  {
    FbAttachment maker;
    maker.Attach({Path, "SYSDBA", "", ""});
    maker.Execute("create table x (id integer, note varchar(40))");
    maker.Commit();
    FbStatement ins(maker);
    ins.Prepare("insert into x (id, note) values (?, ?)");
    // Row 1 holds a lone CR and a CRLF, row 2 a bell character, row 3 plain text.
    const std::pair<const char*, std::string> rows[] = {
        {"1", "one\rtwo\r\nthree"}, {"2", std::string("bell\a")}, {"3", "after"}};
    for (const auto& [id, note] : rows) {
      ins.SetParamText(0, id);
      ins.SetParamText(1, note);
      ins.Execute();
    }
    maker.Commit();
  }
  const std::string refused =
      "Cannot export row 2: column note holds character #7, and a document holds no control character other than "
      "tab, line feed and carriage return; nothing of the row was written";
  // Row 1 is written with both line ends turned into line feeds; row 3 never is, because the
  // export stops at row 2.
  const std::string kept = "<r><row><id>1</id><note>one\ntwo\nthree</note></row></r>";
  struct Case {
    const char* What;
    std::function<void(TNyDocument&)> Export;
    std::string Xml;
  } cases[] = {
      {"GetAsXml",
       [&](TNyDocument& d) {
         TNyDataSet ds(NyUnownedOwner);
         Setup(ds, "select id, note from x order by id");
         ds.GetAsXml("row", &d);
       },
       kept},
      {"GetBcAsXml",
       [&](TNyDocument& d) {
         TNyDataSet ds(NyUnownedOwner);
         Setup(ds, "select id, note from x order by id");
         ds.GetBcAsXml(0, 3, "row", &d);
       },
       "<r><row offset=\"0\"><id>1</id><note>one\ntwo\nthree</note></row></r>"},
      {"nyDbGet",
       [&](TNyDocument& d) {
         TNyDocument q(NyUnownedOwner);
         q.SetXmlString("<q><username>SYSDBA</username><path>" + Path +
                        "</path><sqlcommand>select id, note from x order by id</sqlcommand>"
                        "<mapping><record>row</record><field><ds>id</ds><xml>id</xml></field>"
                        "<field><ds>note</ds><xml>note</xml></field></mapping></q>");
         nyDbGet(&q, &d);
       },
       kept},
  };
  for (const Case& c : cases) {
    TNyDocument d(NyUnownedOwner);
    // Each export starts from an empty <r/> and must leave only row 1 in it.
    d.SetXmlString("<r/>");
    EXPECT_EQ(ErrorOf([&] { c.Export(d); }), refused) << c.What;
    EXPECT_EQ(d.XXmlString(), c.Xml) << c.What;
  }
}

// A database error that names a file whose path holds Czech letters shows
// the path as it is.
TEST_F(DataSetTest, AnErrorNamesACzechPathAsItIs) {
  // A database file that does not exist, under a directory with Czech letters; the error must
  // quote the path unchanged.
  const std::string path = Path + std::string(".Příliš žluťoučký/úpěl.fdb"_cp);
  TNyDataSet ds(NyUnownedOwner);
  Setup(ds, "select 1 from rdb$database");
  ds.SetPath(path);
  const std::string e = ErrorOf([&] { ds.EoF(); });
  // Converted to UTF-8 only for the failure output.
  EXPECT_NE(e.find(path), std::string::npos) << Cp1250ToUtf8(e);
}

TEST(SqlClauses, TextToElementsAndBack) {
  TNyDocument d(NyUnownedOwner);
  // Keywords are found whatever their case and spacing, but not inside quotes or inside a word
  // such as "fromage"; ORDER BY goes into an element named order.
  nySqlToXml("SELECT a, b FROM t, u WHERE a > 1 and fromage = 'order by x' ORDER  BY a desc", &d);
  EXPECT_EQ(d.Values("select"), "a, b");
  EXPECT_EQ(d.Values("from"), "t, u");
  EXPECT_EQ(d.Values("where"), "a > 1 and fromage = 'order by x'");
  EXPECT_EQ(d.Values("order"), "a desc");
  // Back as text, keywords are lower case, the where clause is in parentheses, and the result
  // starts with a space.
  EXPECT_EQ(nyXmlToSql(&d), " select a, b from t, u where (a > 1 and fromage = 'order by x') order by a desc");

  TNyDocument w(NyUnownedOwner);
  // Elements may repeat in any order: selects join with ",", where and having clauses each get
  // parentheses and are joined with "and", orders join with ", ".
  w.SetXmlString("<q><where>a</where><select>x</select><select>y</select><where>b</where><having>c</having>"
                 "<order>x</order><order>y</order></q>");
  EXPECT_EQ(nyXmlToSql(&w), " select x,y where (a) and (b) having (c) order by x, y");
  TNyDocument e(NyUnownedOwner);
  // An empty document gives an empty text.
  EXPECT_EQ(nyXmlToSql(&e), "");
}

// ---- "db" URLs through the real hook, and the background open -------------------------

class DataSetUnitTest : public DataSetTest {
 protected:
  // The base SetUp comes first, then the script and data-set units; URL loading goes through
  // ResolveUrlContent, so db URLs reach the data-set code.
  void SetUp() override {
    DataSetTest::SetUp();
    RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyDsTestHost::StaticClassInfo()});
    InitSeScripts();
    InitModules();
    InitDbs();
    InitDataSets();
    SetHook(&NyHooks::DocLoadFromURL,
            TNyDocLoadFromURL([](const std::string& URL, bool) { return ResolveUrlContent(URL); }));
  }
  // The hook is cleared before DoneDataSets, and the base TearDown runs last.
  void TearDown() override {
    DoneModules();
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL());
    DoneDataSets();
    DoneSeScripts();
    DataSetTest::TearDown();
  }
};

TEST_F(DataSetUnitTest, DbUrlsReadRowsAndValues) {
  const std::string base = "db://archiv/";
  // The "xml" kind returns a document with one "row" element per row.
  const std::string xml =
      nyLoadDocument(base + "xml?path=" + Path + "&user=SYSDBA&sql=select+id,+name+from+t+where+id+%3C+3+order+by+id"
                                                 "&record=row",
                     false);
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString(xml);
  EXPECT_EQ(d.Count("row"), 2);
  EXPECT_EQ(d.Values("row[2]/name"), "row 2");
  // "VALUE" is matched whatever its case and gives the first column of the first row.
  EXPECT_EQ(nyLoadDocument(base + "VALUE?path=" + Path + "&user=SYSDBA&sql=select+name+from+t+order+by+id", false),
            "row 1");
  // No host and no matching row: an empty text.
  EXPECT_EQ(nyLoadDocument("db:///value?path=" + Path + "&user=SYSDBA&sql=select+name+from+t+where+id=0", false),
            "");
}

TEST_F(DataSetUnitTest, AWrongPasswordInADbUrlStaysOutOfTheError) {
  test::FbServer server;
  std::string why;
  ASSERT_TRUE(server.Start(why)) << why;
  const std::string password = "Wrong-Pass-77";
  const std::string error = ErrorOf([&] {
    nyLoadDocument("db://srv/value?path=" + server.Database() + "&user=" + test::FbServer::kUser +
                       "&password=" + password + "&mode=Firebird&sql=select+1+from+rdb$database",
                   false);
  });
  EXPECT_NE(error, "(no error)");
  // The wrong password must not appear in the error text.
  EXPECT_EQ(error.find(password), std::string::npos) << error;
  // A named connection keeps what it was made with: another name here.
  EXPECT_EQ(nyLoadDocument("db://srv2/value?path=" + server.Database() + "&user=" + test::FbServer::kUser +
                               "&password=" + test::FbServer::kPassword + "&sql=select+id+from+t+order+by+id",
                           false),
            "") << "the server's database has the table t, empty";
}

// A handler whose data set meets a server that does not answer: the error
// its caller gets, and the trace, say so below "Could not call proc:".
TEST_F(DataSetUnitTest, AHandlersDataSetNamesTheServerThatDoesNotAnswer) {
  test::FbServer server;
  std::string why;
  ASSERT_TRUE(server.Start(why)) << why;
  std::vector<std::string> traces;
  SetTraceOutputHook([&](const std::string& Text, int) { traces.push_back(Text); });
  auto* m = new TNyModule(NyUnownedOwner);
  m->SetScriptSource("program Frozen;\nuses NyDataSet;\nvar Self: TComponent; ds: TNyDataSet;\n"
                     "procedure Read; export;\nbegin\n  ds.First;\nend;\n"
                     "begin\n  ds := TNyDataSet.Create(Self);\n  ds.ConnectionMode := 'Firebird';\n"
                     "  ds.Path := '" + server.Database() + "';\n  ds.UserName := '" + test::FbServer::kUser +
                     "';\n  ds.Password := '" + test::FbServer::kPassword + "';\n"
                     "  ds.Sql := 'select id from t';\nend.");
  m->RunScript(true);
  const FbTimeLimits saved = FbGetTimeLimits();
  // Shorter limits of {2, 5}; the error quotes the first in seconds, and the saved limits are
  // restored afterwards.
  FbSetTimeLimits({2, 5});
  // SIGSTOP keeps the server process alive but silent, so the connect waits until the limit;
  // SIGCONT resumes it before any check.
  ASSERT_EQ(::kill(server.Pid(), SIGSTOP), 0);
  const std::string error = ErrorOf([&] { m->Execute("Read", TNyVariant::Null(), {}); });
  ::kill(server.Pid(), SIGCONT);
  FbSetTimeLimits(saved);
  SetTraceOutputHook({});
  // The expected start of the error: the script name with a position, the call failure, the
  // prepare prefix and the connect failure.
  const std::string cause = "program Frozen(6/12):\r\nCould not call proc:\r\n" +
                            std::string("Chyba při přípravě SQL dotazu"_cp) + "\r\nCannot connect : - ";
  EXPECT_EQ(error.rfind("Error running proc Read:\r\n" + cause, 0), 0u) << error;
  EXPECT_NE(error.find("The database server did not answer within 2 s"), std::string::npos) << error;
  // The same cause must reach the trace hook, with the time limit named.
  EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [&](const std::string& T) {
    return T.rfind(cause, 0) == 0 && T.find("did not answer within 2 s") != std::string::npos;
  }));
  TObject::Free(m);
}

TEST_F(DataSetUnitTest, BackgroundOpenFillsTheCompletionsDocumentWhileTheLoopRuns) {
  auto* m = new TNyModule(NyUnownedOwner);
  m->SetScriptSource(
      "program Bg;\nuses NyModule, NyDsTestHost;\n"
      "procedure Done(Id: String; Binary: Boolean; Context: TNyContext; Completion: TNyCompletion); export;\n"
      "begin Log(Completion.ResultValue + '/' + Completion.ErrorValue); end;\nbegin end.");
  m->RunScript(true);
  TNyCompletion* c = m->InitCompletion("page", "Done", "", 0);
  TNyContext* ctx = c->Context();
  // The context is kept alive so that its document can be read after the completion has run.
  ctx->SetKeepAlive(true);
  // Owned by the completion, which AsyncOpen requires.
  auto* ds = new TNyDataSet(c);
  Setup(*ds, "select id, f from t where id > :low order by id");
  ds->SetParams("low", "2");
  // Rows with id > 2 are 3 to 25; a bias of 4 skips four, so count 3 gives ids 7, 8 and 9, with
  // offset 4 on the first.
  ds->SetInitBias(4);
  ds->AsyncOpen();
  ds->SetInitCount(3);  // still taken: the worker has not started
  ds->SetInitRecordTag("row");
  TNyDbConnection* conn = DbEngine().Connections().back();
  // The open holds one lock on the connection until its worker finishes.
  EXPECT_EQ(conn->LockCount(), 1);
  c->Run(ds);
  bool ticked = false;
  // A task posted now must run while runModal waits, so the loop keeps turning during the open.
  Loop.post([&] { ticked = true; });
  Loop.runModal([] { return !gLog.empty(); });
  EXPECT_TRUE(ticked);
  // Done logs an empty result and an empty error.
  EXPECT_EQ(gLog, std::vector<std::string>{"Done/"});
  EXPECT_EQ(conn->LockCount(), 0);
  TNyDocument* d = ctx->Document();
  ASSERT_EQ(d->Count("row"), 3);
  EXPECT_EQ(d->Attrs("row[1]", "offset"), "4");
  EXPECT_EQ(d->Values("row[1]/id"), "7");
  EXPECT_EQ(d->Values("row[3]/id"), "9");
  EXPECT_EQ(d->Values("row[1]/f"), "7,25");
  TObject::Free(m);
}

TEST_F(DataSetUnitTest, BackgroundOpensThatFailCloseTheirCompletionWithTheError) {
  auto* m = new TNyModule(NyUnownedOwner);
  m->SetScriptSource(
      "program Bg;\nuses NyModule, NyDsTestHost;\n"
      "procedure Done(Id: String; Binary: Boolean; Context: TNyContext; Completion: TNyCompletion); export;\n"
      "begin Log(Id + ':' + Completion.ResultValue + '/' + Completion.ErrorValue); end;\nbegin end.");
  m->RunScript(true);
  // Bad SQL, and a data set closed before its worker started.
  TNyCompletion* bad = m->InitCompletion("bad", "Done", "", 0);
  auto* ds = new TNyDataSet(bad);
  Setup(*ds, "select * from no_such_table");
  ds->SetInitCount(5);
  ds->AsyncOpen();
  bad->Run(ds);
  TNyCompletion* closed = m->InitCompletion("closed", "Done", "", 0);
  auto* early = new TNyDataSet(closed);
  Setup(*early, "select id from t");
  early->SetInitCount(5);
  early->AsyncOpen();
  early->SetConnected(false);
  closed->Run(early);
  Loop.runModal([] { return gLog.size() >= 2; });
  // Workers finish in any order, so the log is sorted; the ids "bad" and "closed" sort in that
  // order.
  std::sort(gLog.begin(), gLog.end());
  const std::string prefix = std::string("Chyba při přípravě SQL dotazu"_cp) + "\r\n";
  EXPECT_EQ(gLog[0].rfind("bad:/" + prefix, 0), 0u) << gLog[0];
  EXPECT_NE(gLog[0].find("NO_SUCH_TABLE"), std::string::npos) << gLog[0];
  EXPECT_EQ(gLog[1], "closed:/" + prefix + "The data set was closed");
  // Every lock is released, whether the open failed or not.
  for (TNyDbConnection* c : DbEngine().Connections()) EXPECT_EQ(c->LockCount(), 0);
  // Not owned by a completion: refused at once.
  TNyDataSet loose(NyUnownedOwner);
  EXPECT_EQ(ErrorOf([&] { loose.AsyncOpen(); }), "AsyncOpen: the data set is not owned by a TNyCompletion");
  TObject::Free(m);
}

TEST_F(DataSetUnitTest, ScriptsUseTheUnit) {
  std::string out;
  nyRunScriptString(
      "program Ds;\r\nuses NyDataSet;\r\nvar o: TComponent; ds: TNyDataSet; d: TNyDocument;\r\nbegin\r\n"
      "o := TComponent.Create(nil);\r\n"
      "d := TNyDocument.Create(o);\r\n"
      "ds := TNyDataSet.Create(o);\r\n"
      "ds.Path := '" + Path + "'; ds.UserName := 'SYSDBA';\r\n"
      "ds.Sql := 'select id, f from t where id < :n order by id';\r\n"
      "ds.Params['n'] := '3';\r\n"
      "WriteLn(IntToStr(ds.RecordCount) + ' ' + IntToStr(ds.FieldCount) + ' ' + ds.Fields[1]);\r\n"
      "ds.First;\r\n"
      "while not ds.EoF do begin WriteLn(ds.Values['id'] + '=' + ds.Values['f']); ds.Next; end;\r\n"
      "WriteLn(nyXmlToSql(d) + '|');\r\n"
      "o.Free;\r\n"
      "end.",
      "", out);
  // RecordCount 2, FieldCount 2, and Fields[1] is "f" counting from 0; script values keep the dot,
  // and an empty document gives an empty SQL text.
  EXPECT_EQ(out, "2 2 f\r\n1=3.5\r\n2=2.25\r\n|\r\n");
}

}  // namespace
}  // namespace ny
