// The object store and the sheet store. See nyDbObjects.h.
#include "comms/nyDbObjects.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "common/nyUpdateScope.h"
#include "documents/nyDocuments.h"
#include "documents/nyXml.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"

namespace ny {

namespace {

// Put in front of every document text built here, so the parser reads the text as windows-1250.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?>";
// A failed page insert whose message contains this index name counts as a page that already
// exists, not as a real error.
constexpr std::string_view kExistingPage = "unique index \"SHT_BY_TIM\"";
// The widest value ShtValValue holds; a longer leaf text also goes whole into ShtValBlob.
constexpr std::size_t kValueWidth = 64;

// Table names are the one part of a statement's text that a parameter
// cannot carry: only plain SQL identifiers are taken.
const std::string& CheckTable(const std::string& Name) {
  // A name passes when it is non-empty, starts with a letter, and goes on with letters, digits,
  // '_' or '$'. For example "Obj_1" passes, while "1Obj", "Obj.x" and "" all raise.
  bool ok = !Name.empty();
  for (std::size_t i = 0; ok && i < Name.size(); ++i) {
    const char c = Name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    ok = letter || (i > 0 && ((c >= '0' && c <= '9') || c == '_' || c == '$'));
  }
  if (!ok) throw Exception("Invalid table name \"" + Name + "\"");
  return Name;
}

// Names are checked before they are spliced into markup text. For example "order" passes and "2nd"
// or "a b" fail; the name is converted to UTF-8 first, as libxml2 expects.
bool IsXmlName(const std::string& Name) {
  if (Name.empty()) return false;
  xml::EnsureInit();
  const std::string utf8 = xml::ToUtf8(Name);
  return xmlValidateName(xml::X(utf8), 0) == 0;
}

void RequireDocument(const TNyDocument* d) {
  if (!d) throw Exception("No document given");
}

// Raises for a null document and for a document with no current element.
xmlNodePtr RequireElement(const TNyDocument* d) {
  RequireDocument(d);
  xmlNodePtr e = d->CurrentNode();
  if (!e) throw Exception("No current element");
  return e;
}

// The content of a node as XML: every child node written out (text
// escaped), so that reading it back inside an element gives the same nodes.
std::string ContentXml(const TNyDocument* d) {
  // Only the children are written, not the current element itself, so its name and attributes are
  // lost. No current node gives ''.
  xmlNodePtr n = d->CurrentNode();
  std::string out;
  if (!n) return out;
  for (xmlNodePtr c = n->children; c; c = c->next) out += xml::WriteNode(d->Dom(), c, "windows-1250");
  return out;
}

// The double is truncated toward zero, so "12.9" gives 12. A value outside the Int32 range, or
// NaN, fails both comparisons and gives 0, the same as "no id".
std::int32_t ToId(const std::string& Text) {
  const double v = nyToDouble(Text, 0);
  return v >= INT32_MIN && v <= INT32_MAX ? static_cast<std::int32_t>(v) : 0;
}

std::string TimeText(double t) { return nyDateTimeToText(t, 4); }

// 17 significant digits let the text read back as the same double. For example 0.1 is written as
// 0.10000000000000001.
std::string FloatText(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A new document for a result, freed again unless handed out.
struct NewDocument {
  // If the root does not parse, the constructor frees the new document and rethrows. Otherwise the
  // destructor frees it unless Release handed it out, so every early nullptr return below frees
  // the document.
  TNyDocument* D;
  NewDocument(TComponent* Owner, const std::string& Root) : D(new TNyDocument(Owner)) {
    try {
      D->SetXmlString(kDeclaration + "<" + Root + "/>");
    } catch (...) {
      TObject::Free(D);
      throw;
    }
  }
  ~NewDocument() {
    if (D) TObject::Free(D);
  }
  TNyDocument* Release() {
    TNyDocument* d = D;
    D = nullptr;
    return d;
  }
};

// Enters a new element at Path in D for At's lifetime; false, with nothing
// entered, for a path that makes no element.
bool EnterNew(std::optional<TNyCursorScope>& At, TNyDocument* D, const std::string& Path) {
  // Only DOM errors are turned into false; any other exception still propagates. When it succeeds,
  // the cursor stays inside the new element until At is reset or goes out of scope.
  try {
    At.emplace(D, TNyCursorEntry::New, Path);
  } catch (const EDomException&) {
    return false;
  }
  return true;
}

}  // namespace

// ---- TNyDbObject ------------------------------------------------------------------------

const TNyClassInfo& TNyDbObject::StaticClassInfo() {
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyDbObject", TNyDataSet::StaticClassInfo(), &NyObjectFactory<TNyDbObject>,
                          &TNyDbObject::RegisterDeclarations, &TNyDbObject::RequiredUnits);
    using C = TNyDbObject;
    // Both table names are script properties; their setters close the data set.
    c.AddProperty(MakeProperty("BaseTable", "String", &C::GetBaseTable, &C::SetBaseTable));
    c.AddProperty(MakeProperty("BaseRelTable", "String", &C::GetBaseRelTable, &C::SetBaseRelTable));
    return c;
  }();
  return info;
}

void TNyDbObject::RegisterDeclarations(const TNyClassInfo& Class) {
  // The data set's declarations come with its class, an ancestor.
  using C = TNyDbObject;
  RegisterScriptMethod<&C::IdToObject>(Class, "function IdToObject(const Id: String): Integer;");
  RegisterScriptMethod<&C::ObjectToId>(Class, "function ObjectToId(Id: Integer): String;");
  RegisterScriptMethod<&C::LoadDocument>(
      Class, "function LoadDocument(const ObjClass,ObjId: String; d: TNyDocument): String;");
  RegisterScriptMethod<&C::InsertDocument>(
      Class, "function InsertDocument(const ObjClass,ObjId: String; d: TNyDocument): String;");
  RegisterScriptMethod<&C::UpdateDocument>(
      Class, "function UpdateDocument(const ObjClass,ObjId: String; d: TNyDocument): String;");
  RegisterScriptMethod<&C::InsertRelation>(Class, "function InsertRelation(d: TNyDocument): String;");
  RegisterScriptMethod<&C::UpdateRelation>(Class, "function UpdateRelation(d: TNyDocument): String;");
  RegisterScriptMethod<&C::FindDocuments>(
      Class,
      "function FindDocuments(const ObjClass,Keywords: String; d: TNyDocument; Bias,Offset: Integer): String;");
  RegisterScriptMethod<&C::DeleteDocument>(Class,
                                           "function DeleteDocument(const ObjClass,ObjId: String): String;");
}

TNyDbObject::TNyDbObject(TComponent* AOwner) : TNyDataSet(AOwner) {}

// Setting the same name does nothing. A new name closes the data set, so no open query of the old
// table is used after the change.
void TNyDbObject::SetBaseTable(const std::string& V) {
  if (V == BaseTable_) return;
  Close();
  BaseTable_ = V;
}

void TNyDbObject::SetBaseRelTable(const std::string& V) {
  if (V == BaseRelTable_) return;
  Close();
  BaseRelTable_ = V;
}

// The name is checked each time a statement is built, so a bad name raises when the store is used,
// not when it is set.
std::string TNyDbObject::Objects() const { return CheckTable(BaseTable_); }
std::string TNyDbObject::Relations() const { return CheckTable(BaseRelTable_); }

// Parses "Class(Id)" and trims both parts: "person( 42 )" looks up class "person" with id "42".
// Text after ')' is ignored. A missing parenthesis or an empty part gives 0 without running a
// query. This reuses the data set's own SQL, so it closes whatever was open.
std::int32_t TNyDbObject::IdToObject(const std::string& Id) {
  const std::size_t open = Id.find('(');
  if (open == std::string::npos) return 0;
  const std::size_t close = Id.find(')', open + 1);
  if (close == std::string::npos) return 0;
  const std::string cls = nyTrim(std::string_view(Id).substr(0, open));
  const std::string id = nyTrim(std::string_view(Id).substr(open + 1, close - open - 1));
  if (cls.empty() || id.empty()) return 0;
  Close();
  SetSql("select ObjIdNo from " + Objects() + " where ObjClass=:ObjClass and ObjId=:ObjId");
  SetParamExact("ObjClass", cls);
  SetParamExact("ObjId", id);
  // No matching row gives 0, which callers read as "unknown".
  if (EoF()) return 0;
  return ToId(Values("ObjIdNo"));
}

// Gives the "Class(Id)" form that IdToObject parses, or '' when no row has the number.
std::string TNyDbObject::ObjectToId(std::int32_t Id) {
  Close();
  SetSql("select ObjClass,ObjId from " + Objects() + " where ObjIdNo = :ObjIdNo");
  SetParamExact("ObjIdNo", std::to_string(Id));
  if (EoF()) return {};
  return Values("ObjClass") + "(" + Values("ObjId") + ")";
}

std::string TNyDbObject::LoadDocument(const std::string& ObjClass, const std::string& ObjId, TNyDocument* d) {
  // A null d raises to the script, while every later failure comes back as the returned message.
  RequireDocument(d);
  try {
    Close();
    SetSql("select ObjCaption,ObjContent from " + Objects() + " where ObjClass=:ObjClass and ObjId=:ObjId");
    SetParamExact("ObjClass", ObjClass);
    SetParamExact("ObjId", ObjId);
    // A missing row leaves d untouched.
    if (EoF()) return "Object not found";
    const std::string caption = Values("ObjCaption");
    const std::string content = Values("ObjContent");
    // ObjClass becomes the root tag of the text below, so it must be a valid element name.
    if (!IsXmlName(ObjClass)) throw Exception("Invalid element name \"" + ObjClass + "\"");
    // Read into a document of its own first: a stored content that does not
    // parse leaves d as it was.
    TNyDocument read(NyUnownedOwner);
    read.SetXmlString(kDeclaration + "<" + ObjClass + ">" + content + "</" + ObjClass + ">");
    // The row's ObjId and caption become the attributes id and caption.
    read.SetAttrs("", "id", ObjId);
    read.SetAttrs("", "caption", caption);
    d->SetXmlString(read.XmlString());
    return {};
  } catch (const Exception& e) {
    return e.Message;
  }
}

namespace {
// The values of an object row (the statements name the same parameters).
void SetObjectParams(TNyDataSet& D, const std::string& ObjClass, const std::string& ObjId,
                     const std::string& Content) {
  D.SetParamExact("ObjClass", ObjClass);
  D.SetParamExact("ObjId", ObjId);
  // The caption has the same "Class(Id)" form that ObjectToId gives and IdToObject reads.
  D.SetParamExact("ObjCaption", ObjClass + "(" + ObjId + ")");
  D.SetParamExact("ObjKeys", ObjClass + ";" + ObjId);
  // The content goes in as a memo parameter (third argument true).
  D.SetParamExact("ObjContent", Content, true);
}
}  // namespace

// ObjIdNo is not named here, so its value comes from the database. Only the children of d's
// current element are stored. Any failure, including a count other than one row, comes back as
// text with the object named.
std::string TNyDbObject::InsertDocument(const std::string& ObjClass, const std::string& ObjId, TNyDocument* d) {
  RequireDocument(d);
  try {
    const std::string content = ContentXml(d);
    Close();
    SetSql("insert into " + Objects() +
           "(ObjClass,ObjId,ObjCaption,ObjKeys,ObjContent)values(:ObjClass,:ObjId,:ObjCaption,:ObjKeys,:ObjContent)");
    SetObjectParams(*this, ObjClass, ObjId, content);
    if (Execute() != 1) throw Exception("No record inserted");
    return {};
  } catch (const Exception& e) {
    return "Error inserting document \"" + ObjClass + "." + ObjId + "\"\r\n" + e.Message;
  }
}

std::string TNyDbObject::UpdateDocument(const std::string& ObjClass, const std::string& ObjId, TNyDocument* d) {
  RequireDocument(d);
  try {
    // The content is built before Close and before the bracket, so a document that cannot be
    // written fails before anything is deleted.
    const std::string content = ContentXml(d);
    Close();
    // The delete and the insert commit together: a failed insert keeps the
    // object as it was.
    TNyUpdateScope bracket(*this);
    SetSql("delete from " + Objects() + " where ObjClass=:ObjClass and ObjId=:ObjId");
    SetParamExact("ObjClass", ObjClass);
    SetParamExact("ObjId", ObjId);
    // The delete count is not checked, so updating an object that is not there simply inserts it.
    Execute();
    SetSql("insert into " + Objects() +
           "(ObjIdNo,ObjClass,ObjId,ObjCaption,ObjKeys,ObjContent)values(0,:ObjClass,:ObjId,:ObjCaption,:ObjKeys,"
           ":ObjContent)");
    SetObjectParams(*this, ObjClass, ObjId, content);
    if (Execute() != 1) throw Exception("No record inserted");
    Commit();
    return {};
  } catch (const Exception& e) {
    return "Error updating document \"" + ObjClass + "." + ObjId + "\"\r\n" + e.Message;
  }
}

// The current element becomes one relation row, and its name becomes RelClass. object must resolve
// to a stored object; subject is optional but must resolve when it is given. Only the attributes
// present become columns: <likes object="a(1)" integer="5"/> inserts RelIdNo, RelClass, RelObject
// and RelIntValue.
std::string TNyDbObject::InsertRelation(TNyDocument* d) {
  RequireDocument(d);
  std::string sql;
  try {
    const xmlNodePtr e = RequireElement(d);
    auto attr = [e](const char* Name, bool* Found) {
      return xml::ToCp(xml::GetAttr(e, Name, Found));
    };
    bool has = false;
    // A missing object attribute reads as '', which IdToObject turns into 0 and so into "Unknown
    // object id".
    const std::string objectText = attr("object", &has);
    // IdToObject runs its own query on this data set, so both lookups must finish before the
    // insert statement is set below.
    const std::int32_t object = IdToObject(objectText);
    if (object == 0) return "Unknown object id \"" + objectText + "\"";
    std::int32_t subject = 0;
    bool hasSubject = false;
    const std::string subjectText = attr("subject", &hasSubject);
    if (hasSubject) {
      subject = IdToObject(subjectText);
      if (subject == 0) return "Unknown subject id \"" + subjectText + "\"";
    }
    struct Column {
      const char* Name;
      std::string Value;
      bool Memo;
    };
    std::vector<Column> columns = {{"RelClass", xml::ToCp(xml::NodeName(e)), false},
                                   {"RelObject", std::to_string(object), false}};
    if (hasSubject) columns.push_back({"RelSubject", std::to_string(subject), false});
    if (std::string v = attr("integer", &has); has) columns.push_back({"RelIntValue", v, false});
    // The float is parsed and written back with 17 digits, so the parameter gets the full
    // precision.
    if (std::string v = attr("float", &has); has) columns.push_back({"RelFloatValue", FloatText(nyToDouble(v, 0)), false});
    if (std::string v = attr("string", &has); has) columns.push_back({"RelStrValue", v, false});
    // Child elements are stored as their markup, in a memo column.
    if (xml::HasChildElement(e)) columns.push_back({"RelBlobValue", ContentXml(d), true});
    if (std::string v = attr("from", &has); has) columns.push_back({"RelTime", v, false});
    if (std::string v = attr("to", &has); has) columns.push_back({"RelToTime", v, false});
    // The names and the placeholders are built from the same list, so every column named has a
    // parameter of the same name.
    std::string names = "RelIdNo", values = "0";
    for (const Column& c : columns) {
      names += std::string(",") + c.Name;
      values += std::string(",:") + c.Name;
    }
    sql = "insert into " + Relations() + "(" + names + ")values(" + values + ")";
    Close();
    SetSql(sql);
    // Times are read as "yyyymmddhhnnsszzz" by the parameters themselves.
    for (const Column& c : columns) SetParamExact(c.Name, c.Value, c.Memo);
    if (Execute() != 1) return "No relation inserted";
    return {};
  } catch (const Exception& e) {
    // sql is still '' when the failure came before the statement was built.
    return "Error inserting relation \"" + sql + "\"\r\n" + e.Message;
  }
}

std::string TNyDbObject::UpdateRelation(TNyDocument*) { return {}; }

std::string TNyDbObject::FindDocuments(const std::string&, const std::string&, TNyDocument*, std::int32_t,
                                       std::int32_t) {
  return "not implemented";
}

std::string TNyDbObject::DeleteDocument(const std::string&, const std::string&) { return "Not implemented"; }

// ---- TNySheetObject ---------------------------------------------------------------------

const TNyClassInfo& TNySheetObject::StaticClassInfo() {
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNySheetObject", TNyDataSet::StaticClassInfo(), &NyObjectFactory<TNySheetObject>,
                          &TNySheetObject::RegisterDeclarations, &TNySheetObject::RequiredUnits);
    using C = TNySheetObject;
    c.AddProperty(MakeProperty("BaseTable", "String", &C::GetBaseTable, &C::SetBaseTable));
    c.AddProperty(MakeProperty("BaseValTable", "String", &C::GetBaseValTable, &C::SetBaseValTable));
    return c;
  }();
  return info;
}

void TNySheetObject::RegisterDeclarations(const TNyClassInfo& Class) {
  using C = TNySheetObject;
  RegisterScriptMethod<&C::InsertDocument>(
      Class, "function InsertDocument(p: Char; const k: String; t: Double; d: TNyDocument): Integer;");
  RegisterScriptMethod<&C::UpdateDocument>(Class, "function UpdateDocument(i: Integer; d: TNyDocument): String;");
  RegisterScriptMethod<&C::DeleteDocument>(Class, "function DeleteDocument(i: Integer): String;");
  RegisterScriptMethod<&C::ReadDocument>(Class,
                                         "function ReadDocument(i,s: Integer; Owner: TComponent): TNyDocument;");
  RegisterScriptMethod<&C::ReadLastDocument>(Class,
                                             "function ReadLastDocument(p: Char; Owner: TComponent): TNyDocument;");
  RegisterScriptMethod<&C::ReadList>(Class,
                                     "function ReadList(Count,Offset: Integer; p: Char; const k: String; "
                                     "tl,th: Double; Owner: TComponent): TNyDocument;");
  RegisterScriptMethod<&C::ReadHistory>(
      Class, "function ReadHistory(p: Char; const k: String; tl,th: Double; Owner: TComponent): TNyDocument;");
}

TNySheetObject::TNySheetObject(TComponent* AOwner) : TNyDataSet(AOwner) {}

void TNySheetObject::SetBaseTable(const std::string& V) {
  if (V == BaseTable_) return;
  Close();
  BaseTable_ = V;
}

void TNySheetObject::SetBaseValTable(const std::string& V) {
  if (V == BaseValTable_) return;
  Close();
  BaseValTable_ = V;
}

std::string TNySheetObject::Pages() const { return CheckTable(BaseTable_); }
std::string TNySheetObject::ValueTable() const { return CheckTable(BaseValTable_); }

// Deletes the page's value rows, then inserts one row for each leaf element below d's current
// element. <a><b>1</b><c><d>x</d></c></a> gives the paths "b" and "c/d". Text that sits beside
// child elements is not stored. Callers run this inside their update bracket, so a failed leaf
// insert does not commit the delete.
void TNySheetObject::ReplaceValues(std::int32_t Page, TNyDocument* d) {
  const std::string page = std::to_string(Page);
  SetSql("delete from " + ValueTable() + " where ShtValPgNo = :ShtValPgNo");
  SetParamExact("ShtValPgNo", page);
  Execute();
  // One prepared statement for every leaf.
  SetSql("insert into " + ValueTable() +
         "(ShtValIdNo,ShtValPgNo,ShtValPath,ShtValValue,ShtValBlob)values(:ShtValIdNo,:ShtValPgNo,:ShtValPath,"
         ":ShtValValue,:ShtValBlob)");
  // Depth first in document order; Path is the leaf's path below the page's
  // element.
  struct Walker {
    TNySheetObject& S;
    const std::string& Page;
    void Leaf(const std::string& Path, xmlNodePtr Leaf) {
      const std::string value = nyTrim(xml::TextCp(Leaf));
      S.SetParamExact("ShtValIdNo", "0");
      S.SetParamExact("ShtValPgNo", Page);
      S.SetParamExact("ShtValPath", Path);
      // A long text is cut to kValueWidth-1 characters plus one marker byte, which exactly fills
      // the column. The blob keeps the whole text, which ReadDocument prefers when it is set.
      if (value.size() > kValueWidth) {
        S.SetParamExact("ShtValValue", value.substr(0, kValueWidth - 1) + "\x85");
        S.SetParamExact("ShtValBlob", value, true);
      } else {
        S.SetParamExact("ShtValValue", value);
        S.SetParamNull("ShtValBlob");
      }
      // Every leaf must insert exactly one row; anything else aborts the whole page.
      if (S.Execute() != 1) throw Exception("No page inserted");
    }
    void Walk(xmlNodePtr Parent, const std::string& Prefix) {
      for (xmlNodePtr c = xml::FirstChildElement(Parent); c; c = xml::NextElement(c)) {
        const std::string path = Prefix + xml::ToCp(xml::NodeName(c));
        if (xml::HasChildElement(c)) Walk(c, path + "/");
        else Leaf(path, c);
      }
    }
  } walker{*this, page};
  walker.Walk(d->CurrentNode(), "");
}

// Unlike the other methods, errors here raise instead of coming back as text. A duplicate book and
// time is handled by updating the existing page row instead of inserting one. Returns the page's
// ShtPgIdNo.
std::int32_t TNySheetObject::InsertDocument(char p, const std::string& k, double t, TNyDocument* d) {
  const xmlNodePtr e = RequireElement(d);
  const std::string book(1, p), time = TimeText(t), root = xml::ToCp(xml::NodeName(e));
  Close();
  TNyUpdateScope bracket(*this);
  bool exists = false;
  std::int32_t inserted = 0;
  try {
    SetSql("insert into " + Pages() +
           "(ShtPgIdNo,ShtPgBook,ShtPgKey,ShtPgRoot,ShtPgTime)values(:ShtPgIdNo,:ShtPgBook,:ShtPgKey,:ShtPgRoot,"
           ":ShtPgTime)");
    SetParamExact("ShtPgIdNo", "0");
    SetParamExact("ShtPgBook", book);
    SetParamExact("ShtPgKey", k);
    SetParamExact("ShtPgRoot", root);
    SetParamExact("ShtPgTime", time);
    // Execute's row count is kept; it decides below whether a fresh insert worked.
    inserted = Execute();
  } catch (const Exception& ex) {
    // A page of this book and time exists: it is rewritten below. Any other
    // failure shows when the page is looked for.
    exists = ex.Message.find(kExistingPage) != std::string::npos;
  }
  SetSql("select ShtPgIdNo from " + Pages() + " where ShtPgBook = :ShtPgBook and ShtPgTime = :ShtPgTime");
  SetParamExact("ShtPgBook", book);
  SetParamExact("ShtPgTime", time);
  // No page with this book and time gives 0, and this leaves before Commit.
  if (EoF()) return 0;
  const std::int32_t page = ToId(Values("ShtPgIdNo"));
  // A failed insert that was not a duplicate leaves both inserted and exists false. If the lookup
  // still finds a page, rows stays 0 and the check below raises.
  std::int32_t rows = inserted;
  if (exists) {
    SetSql("update " + Pages() +
           " set ShtPgBook=:ShtPgBook,ShtPgKey=:ShtPgKey,ShtPgRoot=:ShtPgRoot,ShtPgTime=:ShtPgTime where "
           "ShtPgIdNo=:ShtPgIdNo");
    SetParamExact("ShtPgBook", book);
    SetParamExact("ShtPgKey", k);
    SetParamExact("ShtPgRoot", root);
    SetParamExact("ShtPgTime", time);
    SetParamExact("ShtPgIdNo", std::to_string(page));
    rows = Execute();
  }
  if (rows != 1) throw Exception("No page inserted");
  ReplaceValues(page, d);
  Commit();
  return page;
}

// Book, key and time are read from the current element's attributes, the same names that
// ReadDocument writes. Page i is taken from the argument, not from any page attribute. The page
// must exist, because the update has to touch exactly one row.
std::string TNySheetObject::UpdateDocument(std::int32_t i, TNyDocument* d) {
  RequireDocument(d);
  try {
    const xmlNodePtr e = RequireElement(d);
    auto attr = [e](const char* Name) { return xml::AttrCp(e, Name); };
    Close();
    TNyUpdateScope bracket(*this);
    SetSql("update " + Pages() +
           " set ShtPgBook=:ShtPgBook, ShtPgKey=:ShtPgKey, ShtPgRoot=:ShtPgRoot, ShtPgTime = :ShtPgTime where "
           "ShtPgIdNo = :ShtPgIdNo");
    SetParamExact("ShtPgBook", attr("book"));
    SetParamExact("ShtPgKey", attr("key"));
    SetParamExact("ShtPgRoot", xml::ToCp(xml::NodeName(e)));
    SetParamExact("ShtPgTime", attr("time"));
    SetParamExact("ShtPgIdNo", std::to_string(i));
    if (Execute() != 1) throw Exception("No page updated");
    ReplaceValues(i, d);
    Commit();
    return {};
  } catch (const Exception& e) {
    return e.Message;
  }
}

std::string TNySheetObject::DeleteDocument(std::int32_t i) {
  try {
    Close();
    TNyUpdateScope bracket(*this);
    SetSql("delete from  " + Pages() + " where ShtPgIdNo = :ShtPgIdNo");
    SetParamExact("ShtPgIdNo", std::to_string(i));
    // Exactly one page row must go; anything else comes back as the message and nothing is
    // committed.
    if (Execute() != 1) throw Exception("No page deleted");
    Commit();
    return {};
  } catch (const Exception& e) {
    return e.Message;
  }
}

// s picks by sign only. 0 reads page i. A negative s reads the closest lower page of the same
// book, and a positive s the closest higher one. With book pages 3, 7 and 9, (7,-5) reads 3, while
// (9,1) finds nothing and stays at 9.
TNyDocument* TNySheetObject::ReadDocument(std::int32_t i, std::int32_t s, TComponent* Owner) {
  Close();
  auto readPage = [this](std::int32_t Id) {
    SetSql("select * from " + Pages() + " where ShtPgIdNo = :ShtPgIdNo");
    SetParamExact("ShtPgIdNo", std::to_string(Id));
    return !EoF();
  };
  if (!readPage(i)) return nullptr;
  if (s != 0) {
    const std::string book = Values("ShtPgBook");
    SetSql(std::string(s < 0 ? "select Max(ShtPgIdNo) as FoundId from " : "select Min(ShtPgIdNo) as FoundId from ") +
           Pages() + (s < 0 ? " where ShtPgIdNo < :ShtPgIdNo" : " where ShtPgIdNo > :ShtPgIdNo") +
           " and ShtPgBook = :ShtPgBook");
    SetParamExact("ShtPgIdNo", std::to_string(i));
    SetParamExact("ShtPgBook", book);
    // Max or Min over no rows still yields one row with a null value, hence the null check.
    const std::int32_t found = EoF() || FieldIsNull("FoundId") ? 0 : ToId(Values("FoundId"));
    if (found != 0) i = found;
    // The page is read again so that the Values below come from the page row, not from the
    // aggregate.
    if (!readPage(i)) return nullptr;
  }
  const std::string root = Values("ShtPgRoot");
  // A stored name that is not an element name gives no document.
  if (!IsXmlName(root)) return nullptr;
  const std::string book = Values("ShtPgBook"), key = Values("ShtPgKey"), time = Values("ShtPgTime");
  NewDocument doc(Owner, root);
  TNyDocument* d = doc.D;
  d->SetAttrs("", "page", std::to_string(i));
  d->SetAttrs("", "book", book);
  d->SetAttrs("", "key", key);
  d->SetAttrs("", "time", time);
  // The attribute read stamps the time of the read.
  d->SetAttrs("", "read", nyDateTimeToText(Now(), 3));
  // In the order written, so that repeated names keep their order.
  SetSql("select * from " + ValueTable() + " where ShtValPgNo = :ShtValPgNo order by ShtValIdNo");
  SetParamExact("ShtValPgNo", std::to_string(i));
  for (; !EoF(); Next()) {
    const std::string path = Values("ShtValPath");
    // The whole text is in the blob whenever there is one.
    const std::string text = FieldIsNull("ShtValBlob") ? Values("ShtValValue") : Values("ShtValBlob");
    std::optional<TNyCursorScope> at;
    // Each value row enters a new element at its path, such as "c/d" below the root, so repeated
    // paths give repeated elements. A path that makes no element drops the whole document.
    if (!EnterNew(at, d, path)) return nullptr;
    d->SetXValue(text);
  }
  return doc.Release();
}

TNyDocument* TNySheetObject::ReadLastDocument(char p, TComponent* Owner) {
  Close();
  SetSql("select max(ShtPgIdNo) as ShtPgIdNo from " + Pages() + " where ShtPgBook = :Book");
  SetParamExact("Book", std::string(1, p));
  // Max over an empty book is null, which gives nil.
  if (EoF() || FieldIsNull("ShtPgIdNo")) return nullptr;
  return ReadDocument(ToId(Values("ShtPgIdNo")), 0, Owner);
}

// A time of 0 means no bound in that direction, and an empty k means no key filter. k is matched
// with like. Prefix qualifies the columns when pages are joined with values.
std::string TNySheetObject::ListSql(const std::string& Head, const std::string& Prefix, const std::string& k,
                                    double tl, double th) const {
  std::string sql = Head;
  if (tl != 0) sql += " and " + Prefix + "ShtPgTime >= :LowTime";
  if (th != 0) sql += " and " + Prefix + "ShtPgTime <= :HighTime";
  if (!k.empty()) sql += " and " + Prefix + "ShtPgKey like :Key";
  return sql;
}

// Sets exactly the parameters ListSql named, so both must test tl, th and k the same way.
void TNySheetObject::SetListParams(char p, const std::string& k, double tl, double th) {
  SetParamExact("Book", std::string(1, p));
  if (tl != 0) SetParamExact("LowTime", TimeText(tl));
  if (th != 0) SetParamExact("HighTime", TimeText(th));
  if (!k.empty()) SetParamExact("Key", k);
}

TNyDocument* TNySheetObject::ReadList(std::int32_t Count, std::int32_t Offset, char p, const std::string& k,
                                      double tl, double th, TComponent* Owner) {
  Close();
  // The newest page comes first.
  SetSql(ListSql("select * from " + Pages() + " where ShtPgBook = :Book", "", k, tl, th) + " order by ShtPgTime desc");
  SetListParams(p, k, tl, th);
  NewDocument doc(Owner, "sheet-list");
  TNyDocument* d = doc.D;
  // Offset rows are skipped, and a negative Offset counts as 0. The offset attribute is the
  // absolute position, so Offset 10 with Count 5 gives offsets 10 to 14. A Count of 0 or less
  // gives an empty list.
  if (Offset > 0 && !EoF()) MoveBy(Offset);
  std::int32_t n = Offset > 0 ? Offset : 0;
  for (std::int32_t listed = 0; listed < Count && !EoF(); ++listed, ++n, Next()) {
    std::optional<TNyCursorScope> at;
    if (!EnterNew(at, d, Values("ShtPgRoot"))) return nullptr;
    d->SetAttrs("", "offset", std::to_string(n));
    d->SetAttrs("", "book", Values("ShtPgBook"));
    d->SetAttrs("", "key", Values("ShtPgKey"));
    d->SetAttrs("", "time", Values("ShtPgTime"));
    d->SetAttrs("", "page", Values("ShtPgIdNo"));
  }
  return doc.Release();
}

// Lists the distinct root, path and value triples of the book's pages in the range, ordered by
// root and then path. At most kHistoryLimit rows are listed. Only the ShtValValue column is read,
// so a long value appears in its cut form.
TNyDocument* TNySheetObject::ReadHistory(char p, const std::string& k, double tl, double th, TComponent* Owner) {
  Close();
  SetSql(ListSql("select distinct p.ShtPgRoot pRoot,v.ShtValPath vPath,v.ShtValValue vValue from " + Pages() +
                     " p," + ValueTable() + " v where p.ShtPgIdNo = v.ShtValPgNo and p.ShtPgBook = :Book",
                 "p.", k, tl, th) +
         " order by 1,2");
  SetListParams(p, k, tl, th);
  NewDocument doc(Owner, "sheet-history");
  TNyDocument* d = doc.D;
  for (int n = 0; n < kHistoryLimit && !EoF(); ++n, Next()) {
    std::optional<TNyCursorScope> at;
    // Each row becomes a new element at "root/path" below sheet-history; a path that makes no
    // element drops the whole document.
    if (!EnterNew(at, d, Values("pRoot") + "/" + Values("vPath"))) return nullptr;
    d->SetXValue(Values("vValue"));
  }
  return doc.Release();
}

// ---- unit ---------------------------------------------------------------------------------

void InitDbObjects() {
  RegisterNyClasses({&TNyDbObject::StaticClassInfo(), &TNySheetObject::StaticClassInfo()});
}

}  // namespace ny
