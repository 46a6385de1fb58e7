// The object store, the sheet store and the contributions document on the
// embedded engine: each test makes its own database file from the stores'
// schema; a second attachment checks what was committed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comms/nyContributions.h"
#include "comms/nyDbObjects.h"
#include "comms/nyDbs.h"
#include "common/nyCommonConvert.h"
#include "common/nyCommonWait.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/loop/HeadlessLoop.h"
#include "scripting/nyModules.h"
#include "scripting/nyScripts.h"
#include "scripting/nySeScripts.h"
#include "tests/comms/StoreSchema.h"
#include "tests/platform/db/FbTestEnv.h"

namespace ny {
namespace {

// The mark the sheet store puts at the end of a value it had to shorten, as the b/d and e checks
// show.
const std::string kEllipsis = "\x85";

// Each test works on its own database file, named after the test and built from the stores'
// schema. A manual clock gives fixed times.
class StoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ReadDocument's "read" attribute and the contributions' obsolete check take their time from
    // this fixed clock.
    Clock.setLocalTime({2026, 6, 15, 12, 0, 0, 0});
    SetMainEventLoop(&Loop);
    InitCommonWait();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The file name comes from the test name, so tests never share rows. Any old file is removed
    // first, so every run starts from the bare schema.
    Path = test::FbTestDatabase(std::string("st_") + info->name());
    std::filesystem::remove(Path);
    test::CreateStoreDatabase(Path);
  }
  void TearDown() override {
    // The engine's connections are dropped before the wait support and the main loop are taken
    // down.
    DbEngine().DropAllConnections();
    DoneCommonWait();
    SetMainEventLoop(nullptr);
  }

  // Points a store or data set at this test's file as SYSDBA.
  void Setup(TNyDataSet& D) {
    D.SetPath(Path);
    D.SetUserName("SYSDBA");
  }

  // Statements on an attachment of their own: what others see.
  std::string Scalar(const std::string& Sql) {
    // Returns the first column of the first row as text. "<no row>" and "<null>" mark an empty
    // result and a NULL, so checks can tell these apart from an empty string.
    FbAttachment other;
    other.Attach({Path, "SYSDBA", "", ""});
    FbStatement s(other);
    s.Prepare(Sql);
    s.Execute();
    if (!s.Fetch()) return "<no row>";
    return s.IsNull(0) ? "<null>" : s.Text(0);
  }
  // Commits at once, so attachments opened later by the stores see the change.
  void Run(const std::string& Sql) {
    FbAttachment other;
    other.Attach({Path, "SYSDBA", "", ""});
    other.Execute(Sql);
    other.Commit();
  }

  // Builds a document with no owning component; the unique_ptr frees it.
  std::unique_ptr<TNyDocument> Doc(const std::string& Xml) {
    auto d = std::make_unique<TNyDocument>(NyUnownedOwner);
    d->SetXmlString(Xml);
    return d;
  }

  // Members are built in declaration order: the clock first, then its scope, then the loop that
  // uses it. They are destroyed in reverse, so the clock outlives both.
  ManualClock Clock;
  ScopedClock UseClock{Clock};
  HeadlessLoop Loop{&Clock};
  std::string Path;
};

// A timestamp on day Day of one fixed month at Hour:00. For example, Time(1) is read back as the
// 14-digit stamp ending "01100000".
double Time(int Day, int Hour = 10) { return FbEncodeDateTime(2024, 5, Day, Hour, 0, 0); }

// ---- object store ------------------------------------------------------------------------

TEST_F(StoresTest, ObjectsAreFoundByClassAndId) {
  TNyDbObject o(NyUnownedOwner);
  Setup(o);
  auto d = Doc("<item><name>Pen &amp; ink</name><n>3</n></item>");
  // An empty result is success. The row stores a caption "Class(Id)" and keys "Class;Id", and only
  // the root's children as content.
  EXPECT_EQ(o.InsertDocument("Item", "42", d.get()), "");
  // Parses "Class(Id)" and returns the row number. Any text that does not resolve to a stored
  // object gives 0.
  const std::int32_t id = o.IdToObject("Item(42)");
  EXPECT_GT(id, 0);
  EXPECT_EQ(o.IdToObject("  Item ( 42 ) tail"), id) << "parts trimmed, text after \")\" ignored";
  // Covers a missing class, an empty id, a missing ")" and unknown ids or classes; each gives 0.
  for (const char* text : {"Item", "(42)", "Item()", "Item(42", "Item(7)", "Other(42)", ""})
    EXPECT_EQ(o.IdToObject(text), 0) << text;
  EXPECT_EQ(o.ObjectToId(id), "Item(42)");
  // An unknown row number gives an empty id, not an error.
  EXPECT_EQ(o.ObjectToId(id + 100), "");
  EXPECT_EQ(Scalar("select ObjCaption || '|' || ObjKeys from Obj"), "Item(42)|Item;42");
  // The stored content keeps the markup escaped as it was; the <item> root itself is not stored.
  EXPECT_EQ(Scalar("select ObjContent from Obj"), "<name>Pen &amp; ink</name><n>3</n>");

  TNyDocument back(NyUnownedOwner);
  // The rebuilt root is named after the class and carries id and caption attributes. Entities are
  // decoded again, so "&amp;" reads back as "&".
  EXPECT_EQ(o.LoadDocument("Item", "42", &back), "");
  EXPECT_EQ(back.Attrs("", "id"), "42");
  EXPECT_EQ(back.Attrs("", "caption"), "Item(42)");
  EXPECT_EQ(back.Values("name"), "Pen & ink");
  EXPECT_EQ(back.XmlString().find("<item"), std::string::npos);
  EXPECT_NE(back.XmlString().find("<Item id=\"42\" caption=\"Item(42)\">"), std::string::npos) << back.XmlString();
  // A failed load returns "Object not found" and leaves the target document untouched.
  EXPECT_EQ(o.LoadDocument("Item", "43", &back), "Object not found");
  EXPECT_EQ(back.Attrs("", "id"), "42") << "left as it was";
}

TEST_F(StoresTest, InsertAddsRowsAndUpdateLeavesOneWithANewNumber) {
  TNyDbObject o(NyUnownedOwner);
  Setup(o);
  auto d = Doc("<x><v>1</v></x>");
  EXPECT_EQ(o.InsertDocument("Item", "1", d.get()), "");
  // A second insert under the same class and id adds a second row instead of replacing the first.
  EXPECT_EQ(o.InsertDocument("Item", "1", d.get()), "");
  EXPECT_EQ(Scalar("select count(*) from Obj where ObjClass = 'Item' and ObjId = '1'"), "2");
  // The highest number is taken before the update, so it can be compared with the row the update
  // leaves.
  const std::string highest = Scalar("select max(ObjIdNo) from Obj");
  auto changed = Doc("<x><v>2</v></x>");
  EXPECT_EQ(o.UpdateDocument("Item", "1", changed.get()), "");
  EXPECT_EQ(Scalar("select count(*) from Obj where ObjClass = 'Item' and ObjId = '1'"), "1");
  // Only one row remains, so the unfiltered select reads exactly that row.
  EXPECT_GT(std::stoi(Scalar("select ObjIdNo from Obj")), std::stoi(highest));
  EXPECT_EQ(Scalar("select ObjContent from Obj"), "<v>2</v>");
}

TEST_F(StoresTest, AFailedUpdateKeepsTheObject) {
  // Together with the trigger below, this makes any insert whose content contains "refuse" fail on
  // the server.
  Run("create exception REFUSED 'content refused'");
  Run("create trigger OBJ_REFUSE for Obj before insert position 1 as begin "
      "if (new.ObjContent containing 'refuse') then exception REFUSED; end");
  TNyDbObject o(NyUnownedOwner);
  Setup(o);
  auto d = Doc("<x><v>kept</v></x>");
  ASSERT_EQ(o.InsertDocument("Item", "1", d.get()), "");
  auto bad = Doc("<x><v>refuse</v></x>");
  // The update's refused insert fails, and the checks below show the old row still in place. The
  // update's steps are therefore undone together.
  const std::string e = o.UpdateDocument("Item", "1", bad.get());
  // rfind with position 0 is a prefix test. The message starts with the class and id joined by "."
  // and then CRLF, followed by the server's own text.
  EXPECT_EQ(e.rfind("Error updating document \"Item.1\"\r\n", 0), 0u) << e;
  EXPECT_NE(e.find("content refused"), std::string::npos) << e;
  EXPECT_EQ(Scalar("select ObjContent from Obj"), "<v>kept</v>");
  EXPECT_EQ(Scalar("select count(*) from Obj"), "1");
  // The store works on afterwards, its transaction ended.
  EXPECT_EQ(o.InsertDocument("Item", "2", d.get()), "");
  EXPECT_EQ(Scalar("select count(*) from Obj"), "2");
  // A refused insert reports "Error inserting" with the same layout.
  const std::string ins = o.InsertDocument("Item", "3", bad.get());
  EXPECT_EQ(ins.rfind("Error inserting document \"Item.3\"\r\n", 0), 0u) << ins;
}

TEST_F(StoresTest, TextsWithMarkupAndQuotesTravelAsParametersAndComeBackEscaped) {
  TNyDbObject o(NyUnownedOwner);
  Setup(o);
  // The id mixes both quote kinds, markup characters, a semicolon and statement words. Every check
  // below expects it back unchanged.
  const std::string id = "a'b\"c<d>&e; drop table Obj";
  auto d = Doc("<x>plain &lt;text&gt; &amp; more</x>");
  EXPECT_EQ(o.InsertDocument("Item", id, d.get()), "");
  EXPECT_GT(o.IdToObject("Item(" + id + ")"), 0) << "quotes and markup are parameter text";
  TNyDocument back(NyUnownedOwner);
  ASSERT_EQ(o.LoadDocument("Item", id, &back), "");
  EXPECT_EQ(back.Attrs("", "id"), id);
  EXPECT_EQ(back.Attrs("", "caption"), "Item(" + id + ")");
  // XText decodes the root's text, so the stored "&lt;" reads back as "<".
  EXPECT_EQ(back.XText(), "plain <text> & more");
  // The four letters NULL are stored as ordinary text in both class and id, not as SQL null.
  EXPECT_EQ(o.InsertDocument("NULL", "NULL", d.get()), "");
  EXPECT_EQ(Scalar("select count(*) from Obj where ObjClass = 'NULL' and ObjId = 'NULL'"), "1")
      << "the text NULL is text";
  // A class that is not an element name gives the error, not a document.
  ASSERT_EQ(o.InsertDocument("bad name", "1", d.get()), "");
  // The insert of "bad name" succeeded. Only the load refuses it, and "back" keeps the id from the
  // previous load.
  EXPECT_EQ(o.LoadDocument("bad name", "1", &back), "Invalid element name \"bad name\"");
  EXPECT_EQ(back.Attrs("", "id"), id);
  // Table names are identifiers.
  o.SetBaseTable("Obj; delete from Obj");
  // The table name is refused before any statement runs.
  EXPECT_EQ(o.InsertDocument("Item", "9", d.get()),
            "Error inserting document \"Item.9\"\r\nInvalid table name \"Obj; delete from Obj\"");
  // Three rows: the quoted id, the NULL one and "bad name"; the refused insert added nothing.
  EXPECT_EQ(Scalar("select count(*) from Obj"), "3");
}

TEST_F(StoresTest, RelationsWithEveryOptionalColumn) {
  TNyDbObject o(NyUnownedOwner);
  Setup(o);
  auto d = Doc("<x/>");
  ASSERT_EQ(o.InsertDocument("Person", "1", d.get()), "");
  ASSERT_EQ(o.InsertDocument("Place", "P", d.get()), "");
  // These row numbers are what RelObject and RelSubject must hold.
  const std::int32_t person = o.IdToObject("Person(1)"), place = o.IdToObject("Place(P)");

  // The root name becomes RelClass. Object and subject are resolved like IdToObject, and the float
  // uses a decimal comma. The string is entity-decoded, from and to are 17-digit stamps, and the
  // root's children become RelBlobValue.
  auto r = Doc(
      "<lives object=\"Person(1)\" subject=\"Place(P)\" integer=\"7\" float=\"2,5\" string=\"it's &lt;here&gt;\" "
      "from=\"20240501103000250\" to=\"20240601000000000\"><since>2024</since></lives>");
  EXPECT_EQ(o.InsertRelation(r.get()), "");
  EXPECT_EQ(Scalar("select RelClass || '|' || RelObject || '|' || RelSubject || '|' || RelIntValue || '|' || "
                   "RelStrValue from Rel"),
            "lives|" + std::to_string(person) + "|" + std::to_string(place) + "|7|it's <here>");
  EXPECT_EQ(Scalar("select RelFloatValue from Rel"), "2.5");
  EXPECT_EQ(Scalar("select RelBlobValue from Rel"), "<since>2024</since>");
  // The 17-digit from stamp's last three digits (250) do not appear in this text.
  EXPECT_EQ(Scalar("select RelTime from Rel"), "2024-05-01 10:30:00");
  EXPECT_EQ(Scalar("select RelToTime from Rel"), "2024-06-01 00:00:00");

  // Only the columns whose sources exist.
  auto bare = Doc("<knows object=\"Person(1)\"/>");
  EXPECT_EQ(o.InsertRelation(bare.get()), "");
  // With only object given, subject, string and content stay null; the coalesce turns that into
  // "-1--".
  EXPECT_EQ(Scalar("select coalesce(RelSubject, -1) || coalesce(RelStrValue, '-') || "
                   "coalesce(RelBlobValue, '-') from Rel where RelClass = 'knows'"),
            "-1--");

  // The error names the id as given. A missing object attribute shows as an empty id.
  struct Case {
    const char* Xml;
    std::string Result;
  } cases[] = {
      {"<r object=\"Person(2)\"/>", "Unknown object id \"Person(2)\""},
      {"<r/>", "Unknown object id \"\""},
      {"<r object=\"Person(1)\" subject=\"Nobody(0)\"/>", "Unknown subject id \"Nobody(0)\""},
  };
  for (const Case& c : cases) EXPECT_EQ(o.InsertRelation(Doc(c.Xml).get()), c.Result) << c.Xml;
  // A value the column can't take fails. The message quotes the statement, which lists only the
  // present columns as named parameters, with 0 for RelIdNo.
  const std::string e = o.InsertRelation(Doc("<r object=\"Person(1)\" integer=\"many\"/>").get());
  EXPECT_EQ(e.rfind("Error inserting relation \"insert into Rel(RelIdNo,RelClass,RelObject,RelIntValue)values(0,"
                    ":RelClass,:RelObject,:RelIntValue)\"\r\n",
                    0),
            0u)
      << e;
  // Only the two valid relations were stored; each rejected one left no row.
  EXPECT_EQ(Scalar("select count(*) from Rel"), "2");

  EXPECT_EQ(o.UpdateRelation(r.get()), "");
  EXPECT_EQ(o.FindDocuments("Person", "x", d.get(), 0, 0), "not implemented");
  EXPECT_EQ(o.DeleteDocument("Person", "1"), "Not implemented");
  EXPECT_EQ(Scalar("select count(*) from Obj"), "2");
}

// ---- sheet store -------------------------------------------------------------------------

TEST_F(StoresTest, PagesStoreTheirLeavesAndReadBackWhole) {
  TNySheetObject s(NyUnownedOwner);
  Setup(s);
  // long65 plus "z" is a 65-character leaf. exact64 is 64 characters whose last one is kEllipsis.
  const std::string long65(64, 'x');
  const std::string exact64 = std::string(63, 'y') + kEllipsis;
  // Seven leaves: a, b/c, b/d, e, f, the empty g and a second a. Only elements without children
  // count, so b is not a row.
  auto d = Doc("<visit><a> 1 </a><b><c>two &amp; &lt;three&gt;</c><d>" + long65 +
               "z</d></b><e>" + exact64 + "</e><f>NULL</f><g/><a>again</a></visit>");
  // Returns the new page number, which is above 0. The key's quote is stored as given.
  const std::int32_t page = s.InsertDocument('V', "patient 'one'", Time(1), d.get());
  ASSERT_GT(page, 0);
  EXPECT_EQ(Scalar("select count(*) from ShtValue where ShtValPgNo = " + std::to_string(page)), "7");
  // 65 characters do not fit the 64-character value column. The value keeps the first 63 and adds
  // kEllipsis, and the whole text goes to ShtValBlob.
  EXPECT_EQ(Scalar("select ShtValValue from ShtValue where ShtValPath = 'b/d'"), std::string(63, 'x') + kEllipsis);
  EXPECT_EQ(Scalar("select ShtValBlob from ShtValue where ShtValPath = 'b/d'"), long65 + "z");
  // e fits the value column exactly, so no blob is written, even though it ends like a shortened
  // value.
  EXPECT_EQ(Scalar("select ShtValBlob from ShtValue where ShtValPath = 'e'"), "<null>");
  EXPECT_EQ(Scalar("select ShtValValue from ShtValue where ShtValPath = 'f'"), "NULL");
  // " 1 " is stored trimmed. Ordering by ShtValIdNo picks the first of the two a leaves.
  EXPECT_EQ(Scalar("select ShtValValue from ShtValue where ShtValPath = 'a' order by ShtValIdNo"), "1");

  // Step 0 reads the named page itself. The root gets page, book, key, a 14-digit time and the
  // read time from the clock.
  std::unique_ptr<TNyDocument> back(s.ReadDocument(page, 0, NyUnownedOwner));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Attrs("", "page"), std::to_string(page));
  EXPECT_EQ(back->Attrs("", "book"), "V");
  EXPECT_EQ(back->Attrs("", "key"), "patient 'one'");
  EXPECT_EQ(back->Attrs("", "time"), "20240501100000");
  EXPECT_EQ(back->Attrs("", "read"), "20260615120000");
  // A shortened leaf is read back whole from its blob.
  EXPECT_EQ(back->Values("b/d"), long65 + "z");
  EXPECT_EQ(back->Values("e"), exact64) << "64 characters ending in the ellipsis are a value, not a cut";
  EXPECT_EQ(back->Values("b/c"), "two & <three>");
  EXPECT_EQ(back->Values("f"), "NULL");
  // Repeated elements come back in their stored order, so the second a is a[2].
  EXPECT_EQ(back->Values("a[2]"), "again");
  // The empty element g is restored as an element.
  EXPECT_EQ(back->Count("g"), 1);
}

TEST_F(StoresTest, AnotherPageAtTheSameBookAndTimeReplacesIt) {
  TNySheetObject s(NyUnownedOwner);
  Setup(s);
  const std::int32_t first = s.InsertDocument('A', "k1", Time(1), Doc("<p><x>1</x><y>2</y></p>").get());
  ASSERT_GT(first, 0);
  const std::int32_t again = s.InsertDocument('A', "k2", Time(1), Doc("<q><x>3</x></q>").get());
  // Same book and time returns the same page number. Key and root name are replaced, and the old
  // leaves x and y go.
  EXPECT_EQ(again, first);
  EXPECT_EQ(Scalar("select count(*) from ShtPage"), "1");
  EXPECT_EQ(Scalar("select ShtPgKey || ShtPgRoot from ShtPage"), "k2q");
  EXPECT_EQ(Scalar("select count(*) from ShtValue"), "1");
  EXPECT_EQ(Scalar("select ShtValValue from ShtValue"), "3");
  // Another book at the same time is another page.
  EXPECT_NE(s.InsertDocument('B', "k1", Time(1), Doc("<p/>").get()), first);
  EXPECT_EQ(Scalar("select count(*) from ShtPage"), "2");
}

TEST_F(StoresTest, NeighbourPagesLastPageAndUpdates) {
  TNySheetObject s(NyUnownedOwner);
  Setup(s);
  std::vector<std::int32_t> pages;
  for (int day = 1; day <= 3; ++day) {
    pages.push_back(s.InsertDocument('A', "k", Time(day), Doc("<p><n>" + std::to_string(day) + "</n></p>").get()));
    // Book B's pages at 11:00 fall between A's days, so A's page numbers are not neighbours.
    s.InsertDocument('B', "other", Time(day, 11), Doc("<o/>").get());
  }
  // "<nil>" stands for no document, so a missing page can be told from an empty value.
  auto read = [&](std::int32_t i, std::int32_t step) {
    std::unique_ptr<TNyDocument> d(s.ReadDocument(i, step, NyUnownedOwner));
    return d ? d->Values("n") : std::string("<nil>");
  };
  EXPECT_EQ(read(pages[0], -1), "1") << "the first page has no page before";
  EXPECT_EQ(read(pages[0], 5), "2") << "only the sign counts; book B's pages lie between";
  // A step moves one page of the same book, whatever its size. From the last page, a forward step
  // returns that same page.
  EXPECT_EQ(read(pages[2], -7), "2");
  EXPECT_EQ(read(pages[2], 1), "3");
  // An unknown page gives a null document.
  EXPECT_EQ(read(pages[2] + 100, 0), "<nil>");
  // The book's page with the latest time; a book with no pages gives null.
  std::unique_ptr<TNyDocument> last(s.ReadLastDocument('A', NyUnownedOwner));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Attrs("", "page"), std::to_string(pages[2]));
  EXPECT_EQ(s.ReadLastDocument('Z', NyUnownedOwner), nullptr);

  // Book, key and a 17-digit time come from the root's attributes. Root and leaves are replaced
  // whole, so n is gone afterwards.
  auto changed = Doc("<r book=\"A\" key=\"new\" time=\"20240510080000000\"><m>9</m></r>");
  EXPECT_EQ(s.UpdateDocument(pages[1], changed.get()), "");
  std::unique_ptr<TNyDocument> d(s.ReadDocument(pages[1], 0, NyUnownedOwner));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Values("m"), "9");
  EXPECT_EQ(d->Count("n"), 0);
  EXPECT_EQ(d->Attrs("", "key"), "new");
  EXPECT_EQ(d->Attrs("", "time"), "20240510080000");
  EXPECT_EQ(s.UpdateDocument(pages[2] + 100, changed.get()), "No page updated");

  EXPECT_EQ(s.DeleteDocument(pages[0]), "");
  // A second delete of the same page finds nothing and says so.
  EXPECT_EQ(s.DeleteDocument(pages[0]), "No page deleted");
  EXPECT_EQ(read(pages[0], 0), "<nil>");
}

TEST_F(StoresTest, ListsNewestFirstWithOffsetsAndHistoryStopsAt1000) {
  TNySheetObject s(NyUnownedOwner);
  Setup(s);
  // Days 1 and 3 get the key "odd", days 2 and 4 "even".
  for (int day = 1; day <= 4; ++day)
    s.InsertDocument('A', day % 2 ? "odd" : "even", Time(day), Doc("<page><v>" + std::to_string(day) + "</v></page>").get());
  s.InsertDocument('B', "odd", Time(9), Doc("<other/>").get());

  // Arguments are count, offset, book, key pattern, and low and high times, with 0 for no bound.
  // Pages come newest first, each element named after its root. Offset counts from 0 in that
  // order, and book B is left out.
  std::unique_ptr<TNyDocument> all(s.ReadList(100, 0, 'A', "", 0, 0, NyUnownedOwner));
  ASSERT_TRUE(all);
  ASSERT_EQ(all->Count("page"), 4);
  EXPECT_EQ(all->Attrs("page[1]", "time"), "20240504100000");
  EXPECT_EQ(all->Attrs("page[1]", "offset"), "0");
  EXPECT_EQ(all->Attrs("page[4]", "time"), "20240501100000");
  EXPECT_EQ(all->Attrs("page[4]", "offset"), "3");
  EXPECT_EQ(all->Attrs("page[2]", "key"), "odd");
  EXPECT_EQ(all->Attrs("page[2]", "book"), "A");
  EXPECT_NE(all->Attrs("page[2]", "page"), "");

  struct Case {
    std::int32_t Count, Offset;
    std::string Key;
    double Low, High;
    // Each expected entry is the offset, a colon and the two-digit day from the time stamp.
    std::vector<std::string> Offsets;  // offset:time's day
  } cases[] = {
      {2, 1, "", 0, 0, {"1:03", "2:02"}},
      {10, 0, "od%", 0, 0, {"0:03", "1:01"}},
      {10, 0, "", Time(2), Time(3), {"0:03", "1:02"}},
      {10, 0, "", Time(4), 0, {"0:04"}},
      {0, 0, "", 0, 0, {}},
      {5, 9, "", 0, 0, {}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TNyDocument> d(s.ReadList(c.Count, c.Offset, 'A', c.Key, c.Low, c.High, NyUnownedOwner));
    ASSERT_TRUE(d);
    std::vector<std::string> got;
    // Walks every page element; DocRelease ends the walk before the next case.
    d->DocAccessPath("page");
    for (; !d->EoF(); d->Next()) got.push_back(d->Attrs("", "offset") + ":" + d->Attrs("", "time").substr(6, 2));
    d->DocRelease();
    EXPECT_EQ(got, c.Offsets) << c.Count << " " << c.Offset << " " << c.Key;
  }

  // Arguments are book, key, and low and high times. Each matching page's leaves come oldest
  // first, so "odd" gives 1 then 3.
  std::unique_ptr<TNyDocument> h(s.ReadHistory('A', "odd", 0, 0, NyUnownedOwner));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Count("page/v"), 2);
  EXPECT_EQ(h->Values("page/v[1]"), "1");
  EXPECT_EQ(h->Values("page/v[2]"), "3");

  std::string many = "<big>";
  // 1005 leaves on one page, more than the history returns.
  for (int i = 0; i < 1005; ++i) many += "<v" + std::to_string(i) + ">" + std::to_string(i) + "</v" + std::to_string(i) + ">";
  many += "</big>";
  ASSERT_GT(s.InsertDocument('C', "", Time(20), Doc(many).get()), 0);
  std::unique_ptr<TNyDocument> capped(s.ReadHistory('C', "", 0, 0, NyUnownedOwner));
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->Count("big/*"), TNySheetObject::kHistoryLimit);
}

TEST_F(StoresTest, AFailedSheetWriteLeavesNothingBehind) {
  TNySheetObject s(NyUnownedOwner);
  Setup(s);
  // The third leaf's path does not fit its column.
  const std::string tooLong(300, 'q');
  auto d = Doc("<p><a>1</a><b>2</b><" + tooLong + ">3</" + tooLong + "></p>");
  // A failed insert throws and leaves neither the page nor its first two leaves, so they are
  // written together.
  EXPECT_THROW(s.InsertDocument('A', "k", Time(1), d.get()), Exception);
  EXPECT_EQ(Scalar("select count(*) from ShtPage"), "0");
  EXPECT_EQ(Scalar("select count(*) from ShtValue"), "0");
  // An update of a stored page that fails half-way keeps the page as it was.
  const std::int32_t page = s.InsertDocument('A', "k", Time(1), Doc("<p><a>1</a></p>").get());
  ASSERT_GT(page, 0);
  auto bad = Doc("<p book=\"A\" key=\"changed\" time=\"20240501100000000\"><a>2</a><" + tooLong + ">3</" + tooLong +
                 "></p>");
  // Unlike the insert, a failed update returns its error as text. The key and leaves below stay as
  // they were.
  EXPECT_NE(s.UpdateDocument(page, bad.get()), "");
  EXPECT_EQ(Scalar("select ShtPgKey from ShtPage"), "k");
  EXPECT_EQ(Scalar("select ShtValValue from ShtValue"), "1");
  EXPECT_EQ(Scalar("select count(*) from ShtValue"), "1");
  // After both failures, no connection keeps pending changes.
  for (TNyDbConnection* c : DbEngine().Connections()) EXPECT_EQ(c->UpdateCount(), 0);
}

TEST_F(StoresTest, OtherTableNamesAreUsedByEveryStatement) {
  Run("create table Pg2 (ShtPgIdNo integer, ShtPgBook char(1), ShtPgKey varchar(128), ShtPgRoot varchar(64), "
      "ShtPgTime date)");
  Run("create table Val2 (ShtValIdNo integer, ShtValPgNo integer, ShtValPath varchar(250), ShtValValue varchar(64), "
      "ShtValBlob blob sub_type 1)");
  // Rows of the default tables that a statement naming them would find.
  Run("insert into ShtPage values (5, 'A', 'wrong', 'wrong', '2024-05-01 10:00:00')");
  Run("insert into ShtValue values (1, 5, 'w', 'wrong', null)");
  Run("insert into Pg2 values (5, 'A', 'right', 'right', '2024-05-02 10:00:00')");
  Run("insert into Val2 values (1, 5, 'v', 'right', null)");
  TNySheetObject s(NyUnownedOwner);
  Setup(s);
  s.SetBaseTable("Pg2");
  s.SetBaseValTable("Val2");
  std::unique_ptr<TNyDocument> d(s.ReadDocument(5, 0, NyUnownedOwner));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Values("v"), "right");
  std::unique_ptr<TNyDocument> last(s.ReadLastDocument('A', NyUnownedOwner));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Attrs("", "key"), "right");
  std::unique_ptr<TNyDocument> list(s.ReadList(10, 0, 'A', "", 0, 0, NyUnownedOwner));
  // List elements are named after each page's root, here "right".
  EXPECT_EQ(list->Count("right"), 1);
  std::unique_ptr<TNyDocument> h(s.ReadHistory('A', "", 0, 0, NyUnownedOwner));
  EXPECT_EQ(h->Values("right/v"), "right");
  s.SetBaseTable("Pg2 p");
  // A name with a space is not an identifier and is refused.
  EXPECT_EQ(s.DeleteDocument(5), "Invalid table name \"Pg2 p\"");
}

TEST_F(StoresTest, StoredNamesThatAreNotElementNamesGiveNoDocument) {
  // Page 1's root has a space and page 3's root is empty; page 2 has a leaf path containing "<".
  // None can become an element, so each read below gives null.
  Run("insert into ShtPage values (1, 'A', 'k', 'not a name', '2024-05-01 10:00:00')");
  Run("insert into ShtPage values (2, 'B', 'k', 'ok', '2024-05-01 10:00:00')");
  Run("insert into ShtValue values (1, 2, 'a/<b', 'x', null)");
  Run("insert into ShtPage values (3, 'C', 'k', '', '2024-05-01 10:00:00')");
  TNySheetObject s(NyUnownedOwner);
  Setup(s);
  EXPECT_EQ(s.ReadDocument(1, 0, NyUnownedOwner), nullptr);
  EXPECT_EQ(s.ReadDocument(2, 0, NyUnownedOwner), nullptr);
  EXPECT_EQ(s.ReadDocument(3, 0, NyUnownedOwner), nullptr);
  // The list of book A holds page 1, so the whole list is refused, as is the history of book B
  // with page 2.
  EXPECT_EQ(s.ReadList(5, 0, 'A', "", 0, 0, NyUnownedOwner), nullptr);
  EXPECT_EQ(s.ReadHistory('B', "", 0, 0, NyUnownedOwner), nullptr);
}

// ---- contributions -----------------------------------------------------------------------

class ContributionsTest : public StoresTest {
 protected:
  void SetUp() override {
    StoresTest::SetUp();
    // Its columns become the contributions' attributes.
    Run("create table Con (seq integer, contype varchar(20), topic varchar(40), conid varchar(20), "
        "refid varchar(20), conref varchar(20), usertime date, systemtime date, author varchar(60), "
        "validto date, content varchar(400))");
  }
};

TEST_F(ContributionsTest, RowsBecomeContributions) {
  // validto lies before the clock's time, so this row becomes obsolete. Its content is parsed as
  // markup.
  Run("insert into Con values (1, 'note', 'T1', 'c1', null, null, '2024-05-01 10:00:00', null, 'Eva', "
      "'2000-01-01 00:00:00', 'old <b>bold</b>')");
  // This row, with a refid and empty content, comes back with deleted="1".
  Run("insert into Con values (2, 'note', 'T1', 'c2', 'c1', null, null, null, 'Jan \"the\" <best>', null, '')");
  Run("insert into Con values (3, null, null, null, null, null, null, null, null, '2030-01-01 00:00:00', 'later')");
  TNyDataSet ds(NyUnownedOwner);
  Setup(ds);
  ds.SetSql("select * from Con order by seq");
  TNyContributions c(NyUnownedOwner);
  EXPECT_EQ(c.AddDataSet(&ds), "");
  TNyDocument* d = c.Document();
  ASSERT_EQ(d->Count("contribution"), 3);
  EXPECT_EQ(d->Attrs("contribution[1]", "obsolete"), "1");
  EXPECT_EQ(d->Attrs("contribution[1]", "deleted"), "");
  EXPECT_EQ(d->Attrs("contribution[1]", "usertime"), "20240501100000");
  EXPECT_EQ(d->Values("contribution[1]/b"), "bold") << "content is markup";
  EXPECT_EQ(d->Attrs("contribution[2]", "deleted"), "1");
  EXPECT_EQ(d->Attrs("contribution[2]", "obsolete"), "");
  EXPECT_EQ(d->Attrs("contribution[2]", "author"), "Jan \"the\" <best>");
  EXPECT_EQ(d->Attrs("contribution[3]", "obsolete"), "") << "validto still ahead";
  EXPECT_EQ(d->Attrs("contribution[3]", "validto"), "20300101000000");

  // The text itself, attribute order included.
  TNyDataSet again(NyUnownedOwner);
  Setup(again);
  again.SetSql("select * from Con where seq < 3 order by seq");
  // The stamp passed here decides obsolete. Null columns are left out, attributes follow column
  // order, and obsolete or deleted comes last. CRLF appears only around the root.
  EXPECT_EQ(nyContributionsText(&again, "20260615120000"),
            "<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?>\r\n<contributions>\r\n"
            "<contribution contype=\"note\" topic=\"T1\" conid=\"c1\" usertime=\"20240501100000\" author=\"Eva\" "
            "validto=\"20000101000000\" obsolete=\"1\">old <b>bold</b></contribution>"
            "<contribution contype=\"note\" topic=\"T1\" conid=\"c2\" refid=\"c1\" "
            "author=\"Jan &quot;the&quot; &lt;best&gt;\" deleted=\"1\"></contribution>\r\n</contributions>");

  // From the current row on.
  TNyDataSet rest(NyUnownedOwner);
  Setup(rest);
  rest.SetSql("select * from Con order by seq");
  // AddDataSet starts at the current row, so only the third row remains. It replaces the previous
  // document rather than adding to it.
  rest.MoveBy(2);
  EXPECT_EQ(c.AddDataSet(&rest), "");
  EXPECT_EQ(c.Document()->Count("contribution"), 1);
}

TEST_F(ContributionsTest, NoRowsBrokenTextAndDocuments) {
  TNyDataSet ds(NyUnownedOwner);
  Setup(ds);
  ds.SetSql("select * from Con");
  TNyContributions c(NyUnownedOwner);
  EXPECT_EQ(c.AddDataSet(&ds), "");
  // With no rows, the result is an empty contributions root.
  EXPECT_EQ(c.Document()->XId(), "contributions");
  EXPECT_EQ(c.Document()->Count("*"), 0);

  Run("insert into Con (seq, content) values (1, 'broken <b>text')");
  TNyDataSet broken(NyUnownedOwner);
  Setup(broken);
  broken.SetSql("select * from Con");
  // Content that is not well-formed fails. The document becomes error-contribution, holding the
  // text and the returned message.
  const std::string e = c.AddDataSet(&broken);
  EXPECT_NE(e, "");
  EXPECT_EQ(c.Document()->XId(), "error-contribution");
  EXPECT_NE(c.Document()->Values("text").find("broken <b>text"), std::string::npos);
  EXPECT_EQ(c.Document()->Values("message"), e);

  // Add parses text into a new document and returns the same object, so calls can be chained. On
  // broken text it also sets LastError.
  EXPECT_EQ(c.Add("<contributions><contribution/></contributions>"), &c);
  EXPECT_EQ(c.Document()->Count("contribution"), 1);
  EXPECT_EQ(c.Add("<a>"), &c);
  EXPECT_EQ(c.Document()->XId(), "error-contribution");
  EXPECT_EQ(c.Document()->Values("text"), "<a>");
  EXPECT_NE(c.LastError(), "");

  auto d = Doc("<contributions><contribution author=\"x\"/></contributions>");
  EXPECT_EQ(c.AddDocument(d.get()), "");
  EXPECT_EQ(c.Document()->Attrs("contribution", "author"), "x");

  TNyDataSet missing(NyUnownedOwner);
  Setup(missing);
  missing.SetSql("select seq from Con");
  // The first expected column that is absent is named in the error.
  EXPECT_EQ(c.AddDataSet(&missing), "Field \"contype\" not found");
}

// ---- scripts -------------------------------------------------------------------------------

class StoresUnitTest : public StoresTest {
 protected:
  void SetUp() override {
    StoresTest::SetUp();
    // Makes the document, store and contributions classes known to scripts; TearDown then removes
    // the modules, data sets and scripts.
    RegisterNyClasses({&TNyDocument::StaticClassInfo()});
    InitSeScripts();
    InitModules();
    InitDbs();
    InitDataSets();
    InitDbObjects();
    InitContributions();
  }
  void TearDown() override {
    DoneModules();
    DoneDataSets();
    DoneSeScripts();
    StoresTest::TearDown();
  }
};

TEST_F(StoresUnitTest, ScriptsStoreReadAndList) {
  std::string out;
  // Drives the same stores from a script, using the test's database path. Two sheet pages are
  // stored under one key with different times.
  nyRunScriptString(
      "program St;\r\nuses NyDbObject, NySheetObject, NyContributions;\r\n"
      "var o: TComponent; ob: TNyDbObject; sh: TNySheetObject; c: TNyContributions; d, r: TNyDocument; "
      "n: Integer;\r\n"
      "begin\r\n"
      "o := TComponent.Create(nil);\r\n"
      "d := TNyDocument.Create(o);\r\n"
      "d.XmlString := '<visit><temp>37,2</temp><note>ok</note></visit>';\r\n"
      "ob := TNyDbObject.Create(o);\r\n"
      "ob.Path := '" + Path + "'; ob.UserName := 'SYSDBA';\r\n"
      "WriteLn('insert=' + ob.InsertDocument('Visit', '1', d));\r\n"
      "r := TNyDocument.Create(o);\r\n"
      "WriteLn('load=' + ob.LoadDocument('Visit', '1', r) + r.Values['note']);\r\n"
      "WriteLn(ob.ObjectToId(ob.IdToObject('Visit(1)')));\r\n"
      "sh := TNySheetObject.Create(o);\r\n"
      "sh.Path := '" + Path + "'; sh.UserName := 'SYSDBA';\r\n"
      "n := sh.InsertDocument('V', 'k', 45000.5, d);\r\n"
      "sh.InsertDocument('V', 'k', 45001.5, d);\r\n"
      "r := sh.ReadDocument(n, 0, o);\r\n"
      "WriteLn(r.Values['temp']);\r\n"
      "r := sh.ReadList(10, 0, 'V', '', 0, 0, o);\r\n"
      "WriteLn(IntToStr(r.Count['visit']) + ' ' + r.Attrs['visit[1]', 'time']);\r\n"
      "c := TNyContributions.Create(o);\r\n"
      "WriteLn(c.Add('<contributions><contribution/></contributions>').Document.XId + ' ' + "
      "c.Add('<a>').Document.Values['text'] + ' ' + c.AddDocument(d));\r\n"
      "o.Free;\r\n"
      "end.",
      "", out);
  // The expected lines, in order: an empty insert error, the loaded note, the round-tripped id,
  // the temperature, the list count with the newest time, and the three Add results.
  EXPECT_EQ(out, "insert=\r\nload=ok\r\nVisit(1)\r\n37,2\r\n2 20230316120000\r\ncontributions <a> \r\n");
}

}  // namespace
}  // namespace ny
