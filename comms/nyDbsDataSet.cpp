// TNyDataSet: one statement and its rows for scripts, over a connection of
// DbEngine. See nyDbs.h.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "comms/nyDbs.h"
#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "common/nyCommonWait.h"
#include "common/nyUpdateScope.h"
#include "documents/nyDocuments.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"
#include "platform/text/FormatFloat.h"
#include "scripting/nyModules.h"

namespace ny {

namespace {

// Prefix of every message for a query that could not be opened, by EnsureOpen or by a background
// open; the cause follows it after "\r\n".
constexpr std::string_view kOpenError = "Chyba při přípravě SQL dotazu"_cp;

std::string Lower(const std::string& S) { return AnsiLowerCase(S); }

// A password never appears in a message that leaves the data set.
std::string HidePassword(std::string Text, const std::string& Password) {
  // An empty password would match at every position, so the text is returned unchanged.
  if (Password.empty()) return Text;
  // The search resumes after the three stars put in, so a password that occurs inside "***" is not
  // matched again; "a secret b" with password "secret" gives "a *** b".
  for (std::size_t at = Text.find(Password); at != std::string::npos; at = Text.find(Password, at + 3))
    Text.replace(at, Password.size(), "***");
  return Text;
}

// The text of a value: floats (and scaled integers) with the format
// settings' decimal separator for documents, with "." for Values;
// date-times as "yyyymmddhhnnss".
std::string ValueText(const FbValue& V, bool ForXml) {
  // A null field reads as '', the same text as an empty string.
  if (V.Null) return {};
  switch (V.Type) {
    case FbType::Float: {
      // The float is formatted with the program's settings, so its separator may be ','; Values
      // replaces any ',' with '.', so 3.5 reads "3.5" there and "3,5" in a document under a ','
      // setting.
      std::string s = FloatToStr(V.Float, DefaultFormatSettings());
      if (!ForXml) std::replace(s.begin(), s.end(), ',', '.');
      return s;
    }
    case FbType::Integer:
      // Only a scaled integer (Scale > 0) written to a document takes the settings' separator;
      // Values, and integers without a scale, use '.'.
      return FbValueText(V, ForXml && V.Scale > 0 ? DefaultFormatSettings().DecimalSeparator : '.');
    case FbType::DateTime:
    case FbType::Date:
    case FbType::Time:
      return nyDateTimeToText(V.Float, 3);
    default:
      return FbValueText(V);
  }
}

// What one row writes into its element: the text of a column at a path,
// or as an attribute of the element at the path when Attr is not empty.
struct RecordItem {
  // Column names the row's field in error messages; Path and Attr say where Text goes, relative to
  // the row's element.
  std::string Column, Path, Attr, Text;
};

// One item per column, written as a child value at the column's own name; a longer list of either
// kind is cut to the shorter one.
std::vector<RecordItem> ColumnItems(const std::vector<std::string>& Names, const std::vector<std::string>& Texts) {
  std::vector<RecordItem> items;
  for (std::size_t i = 0; i < Names.size() && i < Texts.size(); ++i)
    items.push_back({Names[i], Names[i], {}, Texts[i]});
  return items;
}

// A row goes into the document whole or not at all, as a new element
// RecordName under its current node. A text the document cannot hold (a
// control character other than tab, line feed and carriage return) refuses
// the row before its element is made, naming the row (its number in the
// query's answer, from 1) and the column; any other failure takes the
// element back.
void WriteRecord(TNyDocument* d, const std::string& RecordName, std::int64_t RowNo,
                 const std::vector<RecordItem>& Items) {
  // Every text is checked before the element exists, so a refused row leaves nothing behind; row 5
  // with character 7 in column "note" raises "Cannot export row 5: column note holds character #7,
  // ...".
  for (const RecordItem& it : Items)
    for (const unsigned char c : it.Text)
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        throw Exception("Cannot export row " + std::to_string(RowNo) + ": column " + it.Column +
                        " holds character #" + std::to_string(c) +
                        ", and a document holds no control character other than tab, line feed and carriage "
                        "return; nothing of the row was written");
  // The scope makes a new RecordName element current under the current node, and the writes below
  // are relative to it.
  TNyCursorScope record(d, TNyCursorEntry::New, RecordName);
  try {
    for (const RecordItem& it : Items) {
      if (it.Attr.empty())
        d->SetValues(it.Path, it.Text);
      else
        d->SetAttrs(it.Path, it.Attr, it.Text);
    }
  } catch (...) {
    // The partly written element is taken back before the first error is raised again, so the
    // document holds the row whole or not at all; an error of the delete itself is dropped so that
    // the original one reaches the caller.
    try {
      d->XDelete();  // the row's element, current in the scope
    } catch (...) {
      // a listener's error is not the export's
    }
    throw;
  }
}

void RequireDocument(const TNyDocument* d) {
  if (!d) throw Exception("No document given");
}

}  // namespace

// ---- parameters --------------------------------------------------------------------------

namespace {

// Binds one positional parameter from a script's text: "NULL" is a null;
// date-times are read as "yyyymmddhhnnss" (milliseconds may follow); large
// objects take the text as bytes; numbers take "," or "." as their point.
void BindText(FbStatement& S, int Index, const std::string& Text, bool NullWord = true) {
  // With NullWord false (exact parameters) the text "NULL" is bound as the four characters.
  if (NullWord && Text == "NULL") {
    S.SetParamNull(Index);
    return;
  }
  // The statement's own parameter type decides how the text is read, not the kind the script gave
  // it.
  switch (S.ParamType(Index)) {
    case FbType::DateTime:
    case FbType::Date:
    case FbType::Time: {
      // NaN is the fallback for a text that cannot be read, so any unreadable date-time raises
      // EConvertError instead of binding some default value.
      const double t = nyTextToDateTime(Text, 4, std::numeric_limits<double>::quiet_NaN());
      if (std::isnan(t)) throw EConvertError("'" + Text + "' is not a valid date and time");
      S.SetParamDateTime(Index, t);
      return;
    }
    case FbType::Blob:
    case FbType::Memo:
      // A memo parameter takes the bytes as a text large object, a blob one as binary.
      S.SetParamBlob(Index, Text, S.ParamType(Index) == FbType::Memo);
      return;
    case FbType::Integer:
    case FbType::Float: {
      std::string t = Text;
      // "3,5" becomes "3.5" before binding, so both separators give the same number.
      std::replace(t.begin(), t.end(), ',', '.');
      S.SetParamText(Index, t);
      return;
    }
    default:
      S.SetParamText(Index, Text);
  }
}

}  // namespace

// ---- the background open -----------------------------------------------------------------

// What a background open needs, copied on the main thread so that the
// worker touches nothing of it: the connection's parameters, the statement
// and its parameter values, and the page (taken when the worker starts).
struct TNyAsyncOpenJob {
  // Guards Started, Cancelled and the page settings (Bias, Count, RecordTag), which the main
  // thread may still change until the worker starts.
  std::mutex Lock;
  bool Started = false;
  bool Cancelled = false;
  // Count below 1 fetches no page: only the statement's column names and any error reach Finish.
  std::int32_t Bias = 0, Count = 0;
  std::string RecordTag;

  // Copies taken on the main thread by AsyncOpen; the worker reads only these and never the data
  // set.
  FbConnectParams Params;
  FbNamedSql Sql;
  std::map<std::string, TNyDataSet::TParamValue> Values;
  // Handles, not pointers: Finish looks both up again, as either may be freed before the rows are
  // in.
  Handle DataSet = kNilHandle;
  Handle Completion = kNilHandle;
  EventLoop* Loop = nullptr;

  // One page of rows as GetBcAsXml writes them.
  struct Row {
    // The row's 0-based position in the query's answer; written as the record's "offset"
    // attribute.
    std::int32_t Offset;
    std::vector<std::string> Texts;
  };

  static void Run(const std::shared_ptr<TNyAsyncOpenJob>& Job);
  // Main thread: releases the data set's connection, fills the completion's
  // document and closes the completion.
  static void Finish(const std::shared_ptr<TNyAsyncOpenJob>& Job, const std::vector<std::string>& Names,
                     const std::vector<Row>& Rows, const std::string& Error);
};

void TNyAsyncOpenJob::Run(const std::shared_ptr<TNyAsyncOpenJob>& Job) {
  std::int32_t bias, count;
  std::string tag;
  {
    std::lock_guard<std::mutex> g(Job->Lock);
    // Started is set under the lock, and the page is copied in the same step, so a setter of the
    // data set called after this point no longer changes what the worker reads.
    if (Job->Started) return;  // one run per AsyncOpen
    Job->Started = true;
    bias = Job->Bias;
    count = Job->Count;
    tag = Job->RecordTag;
  }
  std::vector<std::string> names;
  std::vector<Row> page;
  std::string error;
  try {
    bool cancelled;
    {
      std::lock_guard<std::mutex> g(Job->Lock);
      cancelled = Job->Cancelled;
    }
    // A Close or a second AsyncOpen before this point set Cancelled; the error goes to Finish like
    // any other.
    if (cancelled) throw Exception("The data set was closed");
    // An attachment of the worker's own: the main thread's stays its own.
    FbAttachment att;
    // Attaches with the connection's parameters as last opened, login prompt answers included.
    att.Attach(Job->Params);
    FbStatement st(att);
    st.Prepare(Job->Sql.Sql);
    if (st.ColumnCount() == 0) throw Exception("The statement returns no rows");
    // Parameters are bound by marker position; a marker beyond the parsed names is looked up as ''
    // and raises "No value for parameter" when no such value was set.
    for (int i = 0; i < st.ParamCount(); ++i) {
      const std::string& name = i < static_cast<int>(Job->Sql.Names.size()) ? Job->Sql.Names[i] : std::string();
      auto it = Job->Values.find(Lower(name));
      if (it == Job->Values.end()) throw Exception("No value for parameter \"" + name + "\"");
      const TNyDataSet::TParamValue& v = it->second;
      TNyDataSet::BindValue(st, i, v);
    }
    st.Execute();
    FbRows rows;
    // The buffer takes the statement's column layout; the column names are lower-cased as the data
    // set's FieldNames_ are.
    rows.Reset(st);
    for (int i = 0; i < st.ColumnCount(); ++i) names.push_back(Lower(st.ColumnName(i)));
    if (count >= 1) {
      // GetBcAsXml over a cursor that only goes forward: moving by the bias
      // from the first row, then the page.
      bool eof = !st.Fetch();
      std::int32_t n = 0;
      while (!eof && n < bias) {
        if (!st.Fetch()) {
          eof = true;
          break;
        }
        ++n;
      }
      // What is left of the bias is what the skipping could not pass; any row found then is
      // written at once.
      bias -= n;
      while (!eof && count >= 1) {
        if (bias < 1) {
          // The buffer holds only the current row, read back as row 0, so a long query costs one
          // row of memory.
          rows.Clear();
          rows.Reset(st);
          rows.Append(st);
          // With Bias 2 and Count 1 over rows A..D the page is row C with offset 2.
          Row r{n, {}};
          for (int i = 0; i < rows.ColumnCount(); ++i) r.Texts.push_back(ValueText(rows.Value(0, i), true));
          page.push_back(std::move(r));
          --count;
        } else {
          --bias;
        }
        eof = !st.Fetch();
        ++n;
      }
    }
  } catch (const Exception& e) {
    // The password is taken out of client errors; the message of any other exception is passed on
    // as it is.
    error = std::string(kOpenError) + "\r\n" + HidePassword(e.Message, Job->Params.Password);
  } catch (const std::exception& e) {
    error = std::string(kOpenError) + "\r\n" + e.what();
  }
  EventLoop* loop = Job->Loop;
  // The job, names and page are handed by value to the main loop, where Finish runs; the worker
  // keeps no reference to them afterwards.
  loop->post([Job, names = std::move(names), page = std::move(page), error] { Finish(Job, names, page, error); });
}

void TNyAsyncOpenJob::Finish(const std::shared_ptr<TNyAsyncOpenJob>& Job, const std::vector<std::string>& Names,
                             const std::vector<Row>& Rows, const std::string& Error) {
  // Only when the data set still exists and still holds this job; after a Close or a later
  // AsyncOpen the data set belongs to that, and only the completion is served.
  if (auto* ds = ObjectFromHandle<TNyDataSet>(Job->DataSet); ds && ds->Async_ == Job) {
    ds->Async_.reset();
    // The page settings belonged to this background open and are reset, as a synchronous open
    // resets them.
    ds->InitBias_ = ds->InitCount_ = 0;
    ds->InitRecordTag_.clear();
    try {
      // Close releases the connection lock AsyncOpen took and marks the data set closed; its
      // errors are dropped so that the completion is still served.
      ds->Close();
    } catch (...) {
      // the lock was taken by AsyncOpen
    }
  }
  auto* c = ObjectFromHandle<TNyCompletion>(Job->Completion);
  if (!c || c->GetDone()) return;  // gone, or closed by its time-out
  if (!Error.empty()) {
    // A failed open closes the completion with the error text and writes no rows.
    c->Close("", Error);
    return;
  }
  try {
    TNyDocument* d = c->Document();
    for (const Row& r : Rows) {
      // The offset goes as an attribute on the record element itself (empty path), before the
      // columns.
      std::vector<RecordItem> items{{"offset", "", "offset", std::to_string(r.Offset)}};
      for (RecordItem& it : ColumnItems(Names, r.Texts)) items.push_back(std::move(it));
      // Each row is written whole or not at all; a failing row ends the loop, and the rows written
      // before it stay in the document.
      WriteRecord(d, Job->RecordTag, r.Offset + 1, items);
    }
  } catch (const Exception& e) {
    c->Close("", e.Message);
    return;
  }
  c->Close("Done", "");
}

// ---- TNyDataSet ---------------------------------------------------------------------------

const TNyClassInfo& TNyDataSet::StaticClassInfo() {
  // Built once on first call; the lambda registers the published properties in the order listed.
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyDataSet", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyDataSet>,
                          &TNyDataSet::RegisterDeclarations, &TNyDataSet::RequiredUnits);
    using C = TNyDataSet;
    c.AddProperty(MakeProperty("Connection", "String", &C::GetConnection, &C::SetConnection));
    c.AddProperty(MakeProperty("ConnectionMode", "String", &C::GetConnectionMode, &C::SetConnectionMode));
    c.AddProperty(MakeProperty("Path", "String", &C::GetPath, &C::SetPath));
    c.AddProperty(MakeProperty("UserName", "String", &C::GetUserName, &C::SetUserName));
    // Setter only: scripts can set the password but never read it back.
    c.AddProperty(MakeSecretProperty("Password", "String", &C::SetPassword));
    c.AddProperty(MakeProperty("Role", "String", &C::GetRole, &C::SetRole));
    c.AddProperty(MakeProperty("Sql", "String", &C::GetSql, &C::SetSql));
    c.AddProperty(MakeProperty("Timeout", "Integer", &C::GetTimeout, &C::SetTimeout));
    c.AddProperty(MakeProperty("Connected", "Boolean", &C::GetConnected, &C::SetConnected));
    c.AddProperty(MakeProperty("InitBias", "Integer", &C::GetInitBias, &C::SetInitBias));
    c.AddProperty(MakeProperty("InitCount", "Integer", &C::GetInitCount, &C::SetInitCount));
    c.AddProperty(MakeProperty("InitRecordTag", "String", &C::GetInitRecordTag, &C::SetInitRecordTag));
    c.AddProperty(MakeProperty("InsertSql", "String", &C::GetInsertSql, &C::SetInsertSql));
    c.AddProperty(MakeProperty("UpdateSql", "String", &C::GetUpdateSql, &C::SetUpdateSql));
    c.AddProperty(MakeProperty("DeleteSql", "String", &C::GetDeleteSql, &C::SetDeleteSql));
    c.AddProperty(MakeProperty("RefreshSql", "String", &C::GetRefreshSql, &C::SetRefreshSql));
    return c;
  }();
  return info;
}

namespace {
// Reading them opens the query, so they are script properties rather than
// published ones (which anything may read, the debugger included).
std::int32_t RecordCountFn(TNyDataSet& D) { return D.GetRecordCount(); }
// Answers 0 while closed, unlike RecordCount, which opens and fetches every row.
std::int32_t FieldCountFn(TNyDataSet& D) { return D.GetFieldCount(); }
// The script's DbGet is a procedure; nyDbGet answers the row.
void DbGetProc(TNyDataSet& D, TNyDocument* Query, TNyDocument* Data) { D.DbGet(Query, Data); }
}  // namespace

void TNyDataSet::RegisterDeclarations(const TNyClassInfo& Class) {
  // The base declarations come first, then the data set's script-only members.
  TNyObject::RegisterDeclarations(Class);
  using C = TNyDataSet;
  // The getter-only template argument with nullptr makes these read-only for scripts.
  RegisterScriptProperty<&RecordCountFn, nullptr>(Class, "RecordCount", "Integer");
  RegisterScriptProperty<&FieldCountFn, nullptr>(Class, "FieldCount", "Integer");
  RegisterScriptProperty<&C::Fields, nullptr>(Class, "Fields", "String Integer");
  RegisterScriptProperty<&C::Values, &C::SetValues>(Class, "Values", "String String");
  RegisterScriptProperty<&C::Params, &C::SetParams>(Class, "Params", "String String");
  RegisterScriptProperty<&C::BlobParams, &C::SetBlobParams>(Class, "BlobParams", "String String");
  RegisterScriptProperty<&C::MemoParams, &C::SetMemoParams>(Class, "MemoParams", "String String");
  RegisterScriptMethod<&C::TryConnect>(Class, "function TryConnect: String;");
  RegisterScriptMethod<&C::EoF>(Class, "function EoF: Boolean;");
  RegisterScriptMethod<&C::BoF>(Class, "function BoF: Boolean;");
  RegisterScriptMethod<&C::First>(Class, "procedure First;");
  RegisterScriptMethod<&C::Last>(Class, "procedure Last;");
  RegisterScriptMethod<&C::Prior>(Class, "procedure Prior;");
  RegisterScriptMethod<&C::Next>(Class, "procedure Next;");
  RegisterScriptMethod<&C::MoveBy>(Class, "function MoveBy(d: Integer): Integer;");
  RegisterScriptMethod<&C::Open>(Class, "procedure Open;");
  RegisterScriptMethod<&C::Execute>(Class, "function Execute: Integer;");
  RegisterScriptMethod<&C::Commit>(Class, "procedure Commit;");
  RegisterScriptMethod<&C::BeginUpdate>(Class, "procedure BeginUpdate;");
  RegisterScriptMethod<&C::EndUpdate>(Class, "procedure EndUpdate;");
  RegisterScriptMethod<&C::AsyncOpen>(Class, "procedure AsyncOpen;");
  RegisterScriptMethod<&C::Edit>(Class, "procedure Edit;");
  RegisterScriptMethod<&C::Insert>(Class, "procedure Insert;");
  RegisterScriptMethod<&C::Clone>(Class, "procedure Clone;");
  RegisterScriptMethod<&C::Cancel>(Class, "procedure Cancel;");
  RegisterScriptMethod<&C::Post>(Class, "function Post: Integer;");
  RegisterScriptMethod<&C::GetAsXml>(Class, "procedure GetAsXml(const RecordName: String; d: TNyDocument);");
  RegisterScriptMethod<&C::GetBcAsXml>(
      Class, "procedure GetBcAsXml(Bias,Count: Integer; const RecordName: String; d: TNyDocument);");
  RegisterScriptMethod<&C::ProcessSql>(Class, "function ProcessSql(const Sql: String): Integer;");
  // Registered through DbGetProc, so the script's DbGet answers nothing while the C++ DbGet
  // answers the first row's position.
  RegisterScriptMethod<&DbGetProc>(Class, "procedure DbGet(Query: TNyDocument; Data: TNyDocument);");
  // The free functions are registered with the class, so a script that uses the data set unit gets
  // them too.
  RegisterScriptFunction<&nyDbGet>(Class, "nyDbGet", "function nyDbGet(Query: TNyDocument; Data: TNyDocument): Integer;");
  RegisterScriptFunction<&nySqlToXml>(Class, "nySqlToXml", "procedure nySqlToXml(const q: String; d: TNyDocument);");
  RegisterScriptFunction<&nyXmlToSql>(Class, "nyXmlToSql", "function nyXmlToSql(d: TNyDocument): String;");
  RegisterScriptFunction<&nyDbBde>(Class, "nyDbBde",
                                   "function nyDbBde(const Path: String; Bias,Count: Integer): String;");
}

TNyDataSet::TNyDataSet(TComponent* AOwner) : TNyObject(AOwner) {}

TNyDataSet::~TNyDataSet() {
  // Close releases the connection lock; any error is dropped, since a destructor must not throw.
  try {
    Close();
  } catch (...) {
    // an unbalanced unlock cannot happen: the lock is this data set's own
  }
}

// ---- settings

void TNyDataSet::ChangeSetting(std::string& Field, const std::string& Value) {
  // An unchanged value keeps an open query and its position.
  if (Field == Value) return;
  // Closing first releases the lock on the old connection, so the next use finds or makes one for
  // the new settings; if Close raises (a call waits), the setting stays unchanged.
  Close();
  Field = Value;
}

void TNyDataSet::SetConnection(const std::string& V) { ChangeSetting(Connection_, V); }
void TNyDataSet::SetConnectionMode(const std::string& V) { ChangeSetting(ConnectionMode_, V); }
void TNyDataSet::SetPath(const std::string& V) { ChangeSetting(Path_, V); }
void TNyDataSet::SetUserName(const std::string& V) { ChangeSetting(UserName_, V); }
void TNyDataSet::SetPassword(const std::string& V) { ChangeSetting(Password_, V); }
void TNyDataSet::SetRole(const std::string& V) { ChangeSetting(Role_, V); }

void TNyDataSet::SetSql(const std::string& V) {
  // Surrounding white space is ignored, so "  select 1 " after "select 1" changes nothing.
  const std::string sql = nyTrim(V);
  if (sql == Sql_) return;
  Close();
  Sql_ = sql;
  // The parameters belong to the statement.
  ParamValues_.clear();
  ParamNames_.clear();
}

std::int32_t TNyDataSet::GetInitBias() const { return InitBias_; }
std::int32_t TNyDataSet::GetInitCount() const { return InitCount_; }
std::string TNyDataSet::GetInitRecordTag() const { return InitRecordTag_; }

// While a background open waits for its worker, the page it will read
// follows these settings.
void TNyDataSet::SetInitBias(std::int32_t V) {
  // The setting is stored in any case; it reaches the job only while the worker has not started.
  InitBias_ = V;
  if (Async_) {
    std::lock_guard<std::mutex> g(Async_->Lock);
    if (!Async_->Started) Async_->Bias = V;
  }
}
void TNyDataSet::SetInitCount(std::int32_t V) {
  InitCount_ = V;
  if (Async_) {
    std::lock_guard<std::mutex> g(Async_->Lock);
    if (!Async_->Started) Async_->Count = V;
  }
}
void TNyDataSet::SetInitRecordTag(const std::string& V) {
  InitRecordTag_ = V;
  if (Async_) {
    std::lock_guard<std::mutex> g(Async_->Lock);
    // An empty tag means "record", as in AsyncOpen.
    if (!Async_->Started) Async_->RecordTag = V.empty() ? std::string("record") : V;
  }
}

// ---- connection

TNyDbConnection* TNyDataSet::HeldConnection() const {
  // A nil handle gives nullptr; a set handle is looked up again on each use, not kept as a
  // pointer.
  return Conn_ ? ObjectFromHandle<TNyDbConnection>(Conn_) : nullptr;
}

bool TNyDataSet::GetConnected() const { return HeldConnection() != nullptr; }

void TNyDataSet::SetConnected(bool V) {
  if (!V) {
    Close();
    return;
  }
  // Already connected: nothing happens, the held lock stays.
  if (!GetConnected()) Connect();
}

void TNyDataSet::Connect() {
  // Close drops any lock held before, so the data set never holds two connections.
  CheckDbThread();
  Close();
  // The data set's connection name is passed as the caption too.
  TNyDbConnection* c = DbEngine().FindOrCreateConnection(Connection_, ConnectionMode_, Password_, Role_, UserName_,
                                                        Path_, Connection_);
  if (!c) throw Exception("Cannot find/create connection \"" + Connection_ + "\"");
  // Held from here on, also when the lock cannot connect: Close unlocks.
  Conn_ = c->GetHandle();
  c->Lock(Timeout_);
}

TNyDbConnection* TNyDataSet::RequireConnection() {
  // Connects on demand; Connect raises when no connection can be found or made.
  if (!GetConnected()) Connect();
  TNyDbConnection* c = HeldConnection();
  if (!c) throw Exception("Connection not set...");
  return c;
}

void TNyDataSet::CancelAsync() {
  if (!Async_) return;
  std::lock_guard<std::mutex> g(Async_->Lock);
  // A worker that has not passed its check raises "The data set was closed"; resetting Async_
  // makes Finish leave this data set alone.
  Async_->Cancelled = true;
  Async_.reset();
}

bool TNyDataSet::CallWaits() const {
  const TNyDbConnection* c = HeldConnection();
  return c && c->Busy();
}

// Deferred only when a call waits and the deferred free list takes the data set.
bool TNyDataSet::DefersFree() { return CallWaits() && nyDbDeferFree(this); }

void TNyDataSet::Close() {
  // The statement and the lock belong to the call that waits.
  if (CallWaits()) throw Exception("The database connection is busy with another call");
  // Close ends a cut-short state; FetchOne sets CutShort_ again after its own Close.
  CutShort_.clear();
  CancelAsync();
  Stmt_.reset();
  Rows_.Clear();
  FieldNames_.clear();
  QueryOpen_ = false;
  Exhausted_ = false;
  Cur_ = 0;
  EoF_ = BoF_ = true;
  State_ = dsClosed;
  EditValues_.clear();
  TNyDbConnection* c = HeldConnection();
  // The handle is cleared before Unlock, so the data set counts as disconnected even when Unlock
  // raises; Unlock with Timeout_ starts the connection's expiration.
  Conn_ = kNilHandle;
  if (c) c->Unlock(Timeout_);
}

std::string TNyDataSet::TryConnect() {
  try {
    SetConnected(true);
    return {};
  } catch (const Exception& e) {
    // Only Exception messages become the answer; other exceptions pass through.
    return e.Message;
  }
}

void TNyDataSet::Commit() { RequireConnection()->Commit(); }
void TNyDataSet::BeginUpdate() { RequireConnection()->BeginUpdate(); }

void TNyDataSet::EndUpdate() {
  // The bracket ends even when its connection cannot be taken up (a lost
  // bracket raises its own text then): a script's finally never leaves it
  // open.
  try {
    // Example: a bracket lost on the server makes RequireConnection raise; the held connection
    // still has UpdateCount 1, so its EndUpdate runs before the first error is raised again.
    RequireConnection();
  } catch (const Exception&) {
    TNyDbConnection* c = HeldConnection();
    // No held connection or no open bracket: there is nothing to end, and the error stands.
    if (!c || c->UpdateCount() < 1) throw;
    c->EndUpdate();
    throw;
  }
  // On success RequireConnection leaves a held connection, so this lookup finds it.
  HeldConnection()->EndUpdate();
}

// ---- statement and parameters

void TNyDataSet::Prepare() {
  TNyDbConnection* c = RequireConnection();
  // Opens the connection when it was closed by the sweep or a reopen.
  c->SetConnected(true);
  // A prepared statement that is still usable is kept, with its parameter names and values.
  if (Stmt_ && Stmt_->Usable()) return;
  // A new statement has no open cursor, so the rows of the old one no longer count as open.
  QueryOpen_ = false;
  // Named markers are turned into positional ones; Names lists one name per marker, a name used
  // twice appearing twice.
  const FbNamedSql parsed = FbParseNamedParams(Sql_);
  auto s = std::make_unique<FbStatement>(c->SqlConnection());
  s->Prepare(parsed.Sql);
  Stmt_ = std::move(s);
  ParamNames_ = parsed.Names;
}

void TNyDataSet::BindParams(FbStatement& S, const std::vector<std::string>& Names,
                            const std::map<std::string, TParamValue>& Values) {
  // Position i takes the value of marker i's name, so ":a ... :a" binds the same value at both
  // places.
  for (int i = 0; i < S.ParamCount(); ++i) {
    const std::string name = i < static_cast<int>(Names.size()) ? Names[i] : std::string();
    auto it = Values.find(Lower(name));
    // Every marker needs a value; an unset one raises before anything runs.
    if (it == Values.end()) throw Exception("No value for parameter \"" + name + "\"");
    BindValue(S, i, it->second);
  }
}

void TNyDataSet::BindValue(FbStatement& S, int Index, const TParamValue& V) {
  switch (V.Kind) {
    case TParamValue::pkNull:
      S.SetParamNull(Index);
      break;
    case TParamValue::pkText:
    case TParamValue::pkExact:
      // Plain text reads "NULL" as null; exact text does not.
      BindText(S, Index, V.Text, V.Kind == TParamValue::pkText);
      break;
    default:
      // The blob kinds; pkMemo and pkExactMemo bind as text large objects, pkBlob as binary.
      S.SetParamBlob(Index, V.Text, V.Kind == TParamValue::pkMemo || V.Kind == TParamValue::pkExactMemo);
  }
}

void TNyDataSet::SetParam(const std::string& Name, TParamValue Value) {
  CheckDbThread();
  // Preparing (and so connecting) is needed to know the statement's parameter names.
  Prepare();
  const std::string key = Lower(Name);
  bool known = false;
  // Names compare in lower case, so "ID" sets the value of ":id".
  for (const std::string& n : ParamNames_) known = known || Lower(n) == key;
  if (!known) throw Exception("Parameter \"" + Name + "\" not found");
  // "NULL" turns a text, blob or memo value into a null; exact values keep the text.
  if (Value.Text == "NULL" && Value.Kind != TParamValue::pkExact && Value.Kind != TParamValue::pkExactMemo)
    Value.Kind = TParamValue::pkNull;
  ParamValues_[key] = std::move(Value);
}

std::string TNyDataSet::Params(const std::string& Name) {
  auto it = ParamValues_.find(Lower(Name));
  // Unset and null parameters both read as ''; reading does not connect or prepare.
  return it == ParamValues_.end() || it->second.Kind == TParamValue::pkNull ? std::string() : it->second.Text;
}

void TNyDataSet::SetParams(const std::string& Name, const std::string& Value) {
  SetParam(Name, {TParamValue::pkText, Value});
}
void TNyDataSet::SetBlobParams(const std::string& Name, const std::string& Value) {
  SetParam(Name, {TParamValue::pkBlob, Value});
}
void TNyDataSet::SetMemoParams(const std::string& Name, const std::string& Value) {
  SetParam(Name, {TParamValue::pkMemo, Value});
}
void TNyDataSet::SetParamExact(const std::string& Name, const std::string& Value, bool Memo) {
  SetParam(Name, {Memo ? TParamValue::pkExactMemo : TParamValue::pkExact, Value});
}
void TNyDataSet::SetParamNull(const std::string& Name) { SetParam(Name, {TParamValue::pkNull, {}}); }

// ---- opening and moving

void TNyDataSet::OpenQuery() {
  Prepare();
  // A statement without result columns cannot be opened; Execute runs such statements.
  if (Stmt_->ColumnCount() == 0) throw Exception("The statement returns no rows");
  BindParams(*Stmt_, ParamNames_, ParamValues_);
  {
    TNyWaitCursorScope wait;
    // The wait cursor shows only while the statement runs.
    Stmt_->Execute();
  }
  Rows_.Reset(*Stmt_);
  FieldNames_.clear();
  // Field names are stored in lower case for FieldIndex.
  for (int i = 0; i < Stmt_->ColumnCount(); ++i) FieldNames_.push_back(Lower(Stmt_->ColumnName(i)));
  QueryOpen_ = true;
  Exhausted_ = false;
  Cur_ = 0;
  BoF_ = true;
  // Nothing is delivered yet: a failure here may open the query again.
  EoF_ = !FetchOne(false);
}

void TNyDataSet::CheckNotCutShort() const {
  if (!CutShort_.empty())
    throw Exception("Reading the data set's rows failed (" + CutShort_ +
                    "): it is closed until the script opens it again");
}

void TNyDataSet::EnsureOpen() {
  CheckDbThread();
  CheckNotCutShort();
  // Any open clears the page settings of a background open.
  InitBias_ = 0;
  InitCount_ = 0;
  InitRecordTag_.clear();
  try {
    // An open query with a usable statement is kept: EoF, BoF and the moves do not open the query
    // again.
    if (!QueryOpen_ || !Stmt_ || !Stmt_->Usable()) {
      QueryOpen_ = false;
      // When the server went away outside a bracket, WithReopen opens the connection again and
      // runs OpenQuery once more.
      RequireConnection()->WithReopen([&] { OpenQuery(); });
    }
  } catch (const Exception& e) {
    QueryOpen_ = false;
    // The cause follows the open prefix with the password hidden; Exception types other than this
    // one pass unchanged.
    throw Exception(std::string(kOpenError) + "\r\n" + HidePassword(e.Message, Password_));
  }
  // Edit and insert modes are kept.
  if (State_ == dsClosed) State_ = dsBrowse;
}

bool TNyDataSet::FetchOne(bool Delivered) {
  // After the end (or without a statement) no fetch is made again.
  if (Exhausted_ || !Stmt_) return false;
  try {
    if (Stmt_->Fetch()) {
      Rows_.Append(*Stmt_);
      return true;
    }
  } catch (const EFbError& e) {
    // A failure of the first fetch is raised as it is, leaving the data set open for OpenQuery's
    // caller.
    if (!Delivered) throw;
    // The server's cursor is gone (or stands somewhere unknown): reading
    // on would start again at the first row or skip rows. The data set
    // closes and says so until the script opens it again.
    std::string why = e.Message;
    const std::size_t eol = why.find("\r\n");
    // Only the first line of the message is kept as the cause, e.g. "lost\r\ndetails" gives
    // "lost".
    if (eol != std::string::npos) why.resize(eol);
    Close();
    // Set after Close, because Close clears it.
    CutShort_ = why;
    throw;
  }
  // The statement has no more rows: later calls answer false without fetching.
  Exhausted_ = true;
  return false;
}

void TNyDataSet::FetchAll() {
  while (FetchOne()) {
  }
}

void TNyDataSet::Open() {
  // Taken before EnsureOpen, which zeroes InitBias_.
  const std::int32_t bias = InitBias_;
  // Open is the script's way out of a cut-short state.
  CutShort_.clear();
  EnsureOpen();
  // On a query already open, Open only moves by the bias from where it stands.
  if (bias != 0) MoveBy(bias);
}

bool TNyDataSet::EoF() {
  EnsureOpen();
  return EoF_;
}

bool TNyDataSet::BoF() {
  EnsureOpen();
  return BoF_;
}

void TNyDataSet::First() {
  EnsureOpen();
  Cur_ = 0;
  BoF_ = true;
  // Rows already fetched stay in the buffer, so going back to the first row needs no new query.
  EoF_ = Rows_.Count() == 0;
}

void TNyDataSet::Last() {
  EnsureOpen();
  // Every row is fetched, so Last costs the whole answer.
  FetchAll();
  Cur_ = Rows_.Count() ? Rows_.Count() - 1 : 0;
  EoF_ = true;
  BoF_ = Rows_.Count() == 0;
}

void TNyDataSet::Next() {
  // Next does not open a closed query; it raises instead.
  CheckNotCutShort();
  if (!QueryOpen_) throw Exception("Cannot perform this operation on a closed dataset");
  MoveBy(1);
}

void TNyDataSet::Prior() {
  EnsureOpen();
  MoveBy(-1);
}

std::int32_t TNyDataSet::MoveBy(std::int32_t Distance) {
  // MoveBy opens when closed but does not raise for a cut-short data set first; EnsureOpen does
  // that when it opens.
  if (!QueryOpen_) EnsureOpen();
  std::int32_t moved = 0;
  // At the end nothing moves; EoF_ stays set and Cur_ stays on the last row.
  if (Distance > 0 && !EoF_) {
    BoF_ = false;
    while (moved < Distance) {
      // Buffered rows are used first and the server is asked only past them: with rows A and B
      // buffered on A and more on the server, MoveBy(3) goes to B, then fetches C and D.
      if (Cur_ + 1 < Rows_.Count() || FetchOne()) {
        ++Cur_;
        ++moved;
      } else {
        // Cur_ stays on the last row; EoF_ marks that no further row exists.
        EoF_ = true;
        break;
      }
    }
  } else if (Distance < 0 && !BoF_) {
    EoF_ = false;
    while (moved > Distance) {
      // Going back never fetches; rows before Cur_ are always in the buffer.
      if (Cur_ > 0) {
        --Cur_;
        --moved;
      } else {
        BoF_ = true;
        break;
      }
    }
  }
  // Answers the rows actually moved, negative going back; MoveBy(-5) from row 2 answers -2.
  return moved;
}

std::int32_t TNyDataSet::GetRecordCount() {
  EnsureOpen();
  FetchAll();
  // Clamped so that a very large buffer still fits the script's Integer.
  return static_cast<std::int32_t>(std::min<std::size_t>(Rows_.Count(), INT32_MAX));
}

std::int32_t TNyDataSet::GetFieldCount() const { return QueryOpen_ ? Rows_.ColumnCount() : 0; }

// ---- fields

int TNyDataSet::FieldIndex(const std::string& Name) const {
  const std::string key = Lower(Name);
  for (std::size_t i = 0; i < FieldNames_.size(); ++i)
    if (FieldNames_[i] == key) return static_cast<int>(i);
  // The name is matched in lower case.
  throw Exception("Field \"" + Name + "\" not found");
}

std::string TNyDataSet::RowText(std::size_t Row, int Column, bool ForXml) const {
  return ValueText(Rows_.Value(Row, Column), ForXml);
}

std::string TNyDataSet::Fields(std::int32_t Index) {
  EnsureOpen();
  // Index is 0-based.
  if (Index < 0 || Index >= static_cast<std::int32_t>(FieldNames_.size()))
    throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
  return FieldNames_[static_cast<std::size_t>(Index)];
}

std::string TNyDataSet::FieldText(std::int32_t Index) {
  EnsureOpen();
  if (Index < 0 || Index >= Rows_.ColumnCount())
    throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
  // No rows: '' for any valid index.
  return Rows_.Count() ? RowText(Cur_, Index, false) : std::string();
}

std::string TNyDataSet::Values(const std::string& Name) {
  // In edit or insert mode only the collected values are read, not the row: an unset field reads
  // ''.
  if (State_ == dsEdit || State_ == dsInsert) {
    auto it = EditValues_.find(Lower(Name));
    return it == EditValues_.end() ? std::string() : it->second;
  }
  EnsureOpen();
  const int i = FieldIndex(Name);
  return Rows_.Count() ? RowText(Cur_, i, false) : std::string();
}

bool TNyDataSet::FieldIsNull(const std::string& Name) {
  EnsureOpen();
  const int i = FieldIndex(Name);
  // No row at all counts as null.
  return !Rows_.Count() || Rows_.Value(Cur_, i).Null;
}

void TNyDataSet::SetValues(const std::string& Name, const std::string& Value) {
  RequireEditMode();
  // Keys are lower-cased, as Post looks them up by lower-cased marker names.
  EditValues_[Lower(Name)] = Value;
}

// ---- statements

std::int32_t TNyDataSet::Execute() {
  CheckDbThread();
  // The statement runs instead of any result, also one cut short.
  CutShort_.clear();
  TNyDbConnection* c = RequireConnection();
  c->SetConnected(true);
  const std::int64_t rows = c->WithReopen([&] {
    // The transaction is started inside the retried part, so after a reopen the statement runs in
    // a new transaction.
    c->SqlConnection().StartTransaction();
    Prepare();
    // The statement runs instead of any open result.
    Stmt_->CloseCursor();
    Rows_.Clear();
    FieldNames_.clear();
    QueryOpen_ = false;
    State_ = dsClosed;
    BindParams(*Stmt_, ParamNames_, ParamValues_);
    TNyWaitCursorScope wait;
    Stmt_->Execute();
    Stmt_->CloseCursor();
    return Stmt_->RowsAffected();
  });
  // Outside a BeginUpdate bracket each Execute commits; inside it the work waits for the bracket.
  if (c->SqlConnection().InTransaction() && c->UpdateCount() == 0) c->Commit();
  return static_cast<std::int32_t>(std::min<std::int64_t>(rows, INT32_MAX));
}

std::int32_t TNyDataSet::ProcessSql(const std::string& Sql) {
  CheckDbThread();
  // A statement of its own on the data set's connection; its parameters
  // take the data set's parameter values of the same names (NULL for the
  // others).
  TNyDbConnection* c = RequireConnection();
  c->SetConnected(true);
  const FbNamedSql parsed = FbParseNamedParams(nyTrim(Sql));
  // A copy: the statement's null defaults do not become the data set's own values.
  std::map<std::string, TParamValue> values = ParamValues_;
  // try_emplace keeps values the data set has; with :id set to 5, "update t set x = :x where id =
  // :id" binds id 5 and x null.
  for (const std::string& n : parsed.Names) values.try_emplace(Lower(n), TParamValue{TParamValue::pkNull, {}});
  const std::int64_t rows = c->WithReopen([&] {
    c->SqlConnection().StartTransaction();
    FbStatement s(c->SqlConnection());
    s.Prepare(parsed.Sql);
    BindParams(s, parsed.Names, values);
    TNyWaitCursorScope wait;
    s.Execute();
    s.CloseCursor();
    return s.RowsAffected();
  });
  // Commits only outside a bracket, as Execute does.
  if (c->SqlConnection().InTransaction() && c->UpdateCount() == 0) c->Commit();
  return static_cast<std::int32_t>(std::min<std::int64_t>(rows, INT32_MAX));
}

// ---- edit modes

void TNyDataSet::RequireEditMode() {
  if (State_ != dsEdit && State_ != dsInsert) throw Exception("Not in insert/edit mode");
}

void TNyDataSet::Edit() {
  EnsureOpen();
  // The command is required up front, so Post never runs without a statement.
  if (UpdateSql_.empty()) throw Exception("No update sql command specified");
  EditValues_.clear();
  State_ = dsEdit;
}

void TNyDataSet::Insert() {
  EnsureOpen();
  if (InsertSql_.empty()) throw Exception("No insert sql command specified");
  EditValues_.clear();
  State_ = dsInsert;
}

void TNyDataSet::Cancel() {
  RequireEditMode();
  EditValues_.clear();
  // Without an open query the data set goes back to closed, not browse.
  State_ = QueryOpen_ ? dsBrowse : dsClosed;
}

std::int32_t TNyDataSet::Post() {
  RequireEditMode();
  CheckDbThread();
  TNyDbConnection* c = RequireConnection();
  c->SetConnected(true);
  // The collected values by name; in edit mode the current row's fields
  // stand for the names not collected; any other name is NULL.
  const FbNamedSql parsed = FbParseNamedParams(nyTrim(State_ == dsEdit ? UpdateSql_ : InsertSql_));
  std::map<std::string, TParamValue> values;
  // Collected values bind as plain text, so "NULL" becomes a null.
  for (const auto& [name, text] : EditValues_) values[name] = {TParamValue::pkText, text};
  for (const std::string& n : parsed.Names) {
    const std::string key = Lower(n);
    // A collected value wins over the current row's field of the same name.
    if (values.count(key)) continue;
    TParamValue v{TParamValue::pkNull, {}};
    // Example: UpdateSql "update t set name = :name where id = :id" with only name collected takes
    // id from the current row, say "7"; in insert mode an uncollected name is null.
    if (State_ == dsEdit && QueryOpen_ && Rows_.Count()) {
      for (std::size_t i = 0; i < FieldNames_.size(); ++i) {
        if (FieldNames_[i] != key) continue;
        const FbValue f = Rows_.Value(Cur_, static_cast<int>(i));
        if (f.Null) break;
        // Large objects pass their bytes unchanged instead of going through text.
        if (f.Type == FbType::Blob || f.Type == FbType::Memo)
          v = {f.Type == FbType::Memo ? TParamValue::pkMemo : TParamValue::pkBlob, std::string(f.Bytes)};
        else
          v = {TParamValue::pkText, ValueText(f, false)};
        break;
      }
    }
    values[key] = v;
  }
  c->WithReopen([&] {
    c->SqlConnection().StartTransaction();
    FbStatement s(c->SqlConnection());
    s.Prepare(parsed.Sql);
    BindParams(s, parsed.Names, values);
    TNyWaitCursorScope wait;
    s.Execute();
    return s.RowsAffected();
  });
  // Commits only outside a bracket.
  if (c->SqlConnection().InTransaction() && c->UpdateCount() == 0) c->Commit();
  // Saved: the values are spent. A failure above keeps the mode and the
  // values, so that the script can mend them or cancel. The answer is 0
  // whatever the statement touched.
  EditValues_.clear();
  State_ = QueryOpen_ ? dsBrowse : dsClosed;
  return 0;
}

// ---- documents

std::vector<std::string> TNyDataSet::ExportTexts(std::size_t Row) const {
  std::vector<std::string> texts;
  // Document form: the settings' decimal separator for floats and scaled integers.
  for (std::size_t i = 0; i < FieldNames_.size(); ++i) texts.push_back(RowText(Row, static_cast<int>(i), true));
  return texts;
}

void TNyDataSet::GetAsXml(const std::string& RecordName, TNyDocument* d) {
  RequireDocument(d);
  // Writing starts at the current row, not at the first; EoF opens the query when needed.
  while (!EoF()) {
    // The row number in an error is the row's place in the answer, from 1.
    WriteRecord(d, RecordName, static_cast<std::int64_t>(Cur_) + 1, ColumnItems(FieldNames_, ExportTexts(Cur_)));
    // When Next cannot move, EoF turns true while Cur_ stays on the last row, so the last row is
    // written once.
    Next();
  }
}

void TNyDataSet::GetBcAsXml(std::int32_t Bias, std::int32_t Count, const std::string& RecordName, TNyDocument* d) {
  RequireDocument(d);
  if (Count < 1) return;
  // The bias counts from the current row; n becomes the offset of the first row written, e.g. from
  // row 0 with Bias 2 over rows A..E, C gets offset 2 and D offset 3 when Count is 2.
  std::int32_t n = MoveBy(Bias);
  // A bias that ran past the end leaves EoF set, and the loop writes nothing.
  Bias -= n;
  while (!EoF() && Count >= 1) {
    if (Bias < 1) {
      std::vector<RecordItem> items{{"offset", "", "offset", std::to_string(n)}};
      for (RecordItem& it : ColumnItems(FieldNames_, ExportTexts(Cur_))) items.push_back(std::move(it));
      WriteRecord(d, RecordName, static_cast<std::int64_t>(Cur_) + 1, items);
      --Count;
    } else {
      --Bias;
    }
    Next();
    ++n;
  }
}

void TNyDataSet::AsyncOpen() {
  CheckDbThread();
  // The completion takes the rows and the result; a data set owned by anything else cannot open in
  // the background.
  auto* completion = dynamic_cast<TNyCompletion*>(Owner());
  if (!completion) throw Exception("AsyncOpen: the data set is not owned by a TNyCompletion");
  EventLoop* loop = MainEventLoop();
  if (!loop) throw Exception("AsyncOpen: no main loop");
  // Read before Close and the page settings are taken into the job.
  const std::int32_t bias = InitBias_, count = InitCount_;
  const std::string tag = InitRecordTag_;
  // The connection is locked here on the main thread, so that the sweep
  // leaves it alone, and released when the rows are in.
  Close();
  // Connects and locks here on the main thread; Finish's Close unlocks.
  TNyDbConnection* c = RequireConnection();
  auto job = std::make_shared<TNyAsyncOpenJob>();
  // The worker attaches with what the held connection was opened with, including the login
  // prompt's answers.
  job->Params = c->OpenedWith();
  job->Sql = FbParseNamedParams(Sql_);
  // A copy of the values: later script changes do not reach the worker.
  job->Values = ParamValues_;
  job->Bias = bias;
  job->Count = count;
  job->RecordTag = tag.empty() ? std::string("record") : tag;
  job->DataSet = GetHandle();
  job->Completion = completion->GetHandle();
  job->Loop = loop;
  Async_ = job;
  // The lambda holds the job, so the job lives on until the worker is done, even when the data set
  // is freed meanwhile.
  SetAsyncMethod(TAsyncMethod([job] { TNyAsyncOpenJob::Run(job); }));
}

std::int32_t TNyDataSet::DbGet(TNyDocument* Query, TNyDocument* Data) {
  RequireDocument(Query);
  RequireDocument(Data);
  TNyWaitCursorScope wait;
  // Closing first means each DbGet reads with the query document's settings and a fresh query.
  Close();
  std::int32_t bias = Query->ValueI("bias", 0);
  // Without "count" at most 256 rows are written.
  std::int32_t count = Query->ValueI("count", 256);
  SetConnectionMode(Query->Values("mode"));
  SetConnection(Query->Values("connection"));
  SetPassword(Query->Values("password"));
  SetUserName(Query->Values("username"));
  SetPath(Query->Values("path"));
  SetTimeout(Query->ValueI("timeout", 30));
  SetRole(Query->Values("role"));
  std::string record = Query->Values("mapping/record");
  if (record.empty()) record = "record";
  std::string sql = Query->Values("sqlcommand");
  if (sql.empty()) {
    // Without "sqlcommand" the statement is built from the parts present: select "a" and from "t"
    // give " select a from t", which SetSql trims.
    const std::pair<const char*, const char*> parts[] = {{" select ", "sql/select"},  {" from ", "sql/from"},
                                                         {" where ", "sql/where"},    {" group by ", "sql/groupby"},
                                                         {" order by ", "sql/orderby"}};
    for (const auto& [prefix, path] : parts) {
      const std::string v = Query->Values(path);
      if (!v.empty()) sql += prefix + v;
    }
  }
  SetSql(sql);
  // The mapping: (field or "_row", target).
  std::vector<std::pair<std::string, std::string>> mapping;
  {
    TNyCursorScope fields(Query, "mapping/field");
    // Each "mapping/field" gives a pair of its "ds" field name and its "xml" target.
    for (; !Query->EoF(); Query->Next()) mapping.emplace_back(Query->Values("ds"), Query->Values("xml"));
  }
  // Data's updates are bracketed for the whole export.
  TNyUpdateScope endUpdate(*Data);
  // A negative bias counts from the end and fetches every row first: with 10 rows, bias -3 starts
  // at row 7 and writes rows 7 to 9.
  const std::int32_t start = bias < 0 ? GetRecordCount() + bias : bias;
  std::int32_t row = MoveBy(start);
  // The answer is the number of rows moved, which is the 0-based position of the first row written
  // while the answer has that many rows.
  const std::int32_t result = row;
  while (!EoF() && count >= 1) {
    // row is counted before use, so "_row" gives the row's place from 1.
    ++row;
    --count;
    // Fields are written in the form of every document a data set writes
    // (GetAsXml): floats in the format settings' form, date-times
    // "yyyymmddhhnnss".
    std::vector<RecordItem> items;
    if (mapping.empty()) {
      // Without a mapping every column is written at its own name.
      items = ColumnItems(FieldNames_, ExportTexts(Cur_));
    } else {
      for (const auto& [field, target] : mapping) {
        const std::string text =
            AnsiSameText(field, "_row") ? std::to_string(row) : RowText(Cur_, FieldIndex(field), true);
        // A target with '@' writes an attribute: "item/@id" sets attribute "id" of "item", "@id"
        // one of the record element itself.
        const std::size_t at = target.rfind('@');
        if (at != std::string::npos) {
          std::string path = target.substr(0, at);
          while (!path.empty() && path.back() == '/') path.pop_back();
          items.push_back({field, path, target.substr(at + 1), text});
        } else {
          items.push_back({field, target, {}, text});
        }
      }
    }
    // Each row becomes a new record element under Data's current node.
    WriteRecord(Data, record, static_cast<std::int64_t>(Cur_) + 1, items);
    Next();
  }
  return result;
}

// ---- global functions -----------------------------------------------------------------------

std::int32_t nyDbGet(TNyDocument* Query, TNyDocument* Data) {
  // The data set lives only for the call; its destructor closes it and unlocks the connection.
  TNyDataSet ds(NyUnownedOwner);
  return ds.DbGet(Query, Data);
}

std::string nyDbUrlRead(const TNyDbUrlQuery& Query) {
  TNyDataSet ds(NyUnownedOwner);
  try {
    ds.SetConnection(Query.Connection);
    ds.SetUserName(Query.UserName);
    ds.SetPassword(Query.Password);
    ds.SetRole(Query.Role);
    ds.SetPath(Query.Path);
    ds.SetConnectionMode(Query.Mode);
    ds.SetSql(Query.Sql);
    // The "value" method answers the first field of the first row, '' when there are no rows.
    if (Query.Method == "value") return ds.EoF() ? std::string() : ds.FieldText(0);
    TNyDocument d(NyUnownedOwner);
    // Any other method answers the rows as a document, each as a "record" element unless the URL
    // names another.
    ds.GetAsXml(Query.RecordName.empty() ? "record" : Query.RecordName, &d);
    return d.XmlString();
  } catch (const Exception& e) {
    // The URL's password stays out of every message.
    throw Exception(HidePassword(e.Message, Query.Password));
  }
}

// ---- unit ---------------------------------------------------------------------------------

void InitDataSets() {
  RegisterNyClasses({&TNyDataSet::StaticClassInfo()});
  SetHook(&NyHooks::DbUrlHook, TNyDbUrlProc(&nyDbUrlRead));
}

// An empty procedure takes the URL hook back.
void DoneDataSets() { SetHook(&NyHooks::DbUrlHook, TNyDbUrlProc()); }

}  // namespace ny
