/*
 * Builds a DialogRequest for each script dialog, hands it to Ui().Dialogs->show and copies the
 * DialogAnswer back into the caller's variables. The models (captions, button sets, answer
 * mapping, notice progress, preselections, enabling rules, the filter string) are plain functions,
 * so a scripted answer is checked by the same rule as one from a Qt view. A field the answer
 * leaves out falls back to the request's value through Answered. An OK that an enabling rule
 * forbids throws through DisabledOk. The application title is one process-wide string held by
 * Title.
 */
#include "desktop/dialogs/nyDlgs.h"

#include <cmath>
#include <limits>

#include "common/nyCommonConvert.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "common/nyCommonWait.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "platform/core/Clock.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/StringLists.h"
#include "platform/text/Cp1250.h"

namespace ny {

namespace {

// A function-local static, set up on first use; nySetApplicationTitle writes through this same
// reference.
std::string& Title() {
  static std::string t = "raZorure";
  return t;
}

// A fresh wait-cursor level for the time the dialog is up (when WaitCursor).
DialogAnswer Show(const DialogRequest& R, bool WaitCursor) {
  TNyWaitCursorLevel level(WaitCursor);
  return Ui().Dialogs->show(R);
}

// The answer's field, or the request's when the answer does not carry it.
std::string Answered(const DialogAnswer& A, const DialogRequest& R, const std::string& Name) {
  auto it = A.Fields.find(Name);
  // For example, a RadioSelect answer without "index" yields the request's preselection, as the
  // header promises.
  return it != A.Fields.end() ? it->second : FieldOf(R.Fields, Name);
}

[[noreturn]] void DisabledOk(DialogKind K) {
  throw Exception(std::string("The dialog ") + DialogKindName(K) + " answered OK while OK was disabled");
}

// An empty string gives Default, and so does a failed parse, because std::stoll throws
// invalid_argument or out_of_range. A partial number such as "12abc" gives 12, since stoll stops
// at the first non-digit.
std::int64_t IntField(const std::string& S, std::int64_t Default) {
  try {
    return S.empty() ? Default : std::stoll(S);
  } catch (const std::exception&) {
    return Default;
  }
}

std::vector<std::string> Lines(const std::string& Text) {
  TStringList l;
  l.SetTextStr(Text);
  std::vector<std::string> out;
  for (int i = 0; i < l.GetCount(); ++i) out.push_back(l.Get(i));
  return out;
}

std::string JoinLines(const std::vector<std::string>& L) {
  std::string out;
  // Lines are joined by "\n" with none after the last: {"a","b"} gives "a\nb", and an empty list
  // gives "".
  for (std::size_t i = 0; i < L.size(); ++i) out += (i ? "\n" : "") + L[i];
  return out;
}

// The text of a "name=value" line after its first "=", '' without one.
std::string ValueOfLine(const std::string& Line) {
  auto eq = Line.find('=');
  return eq == std::string::npos ? std::string() : Line.substr(eq + 1);
}
// The whole line when it has no '='; "Main=db1" gives "Main" here and "db1" from ValueOfLine.
std::string NameOfLine(const std::string& Line) {
  auto eq = Line.find('=');
  return eq == std::string::npos ? Line : Line.substr(0, eq);
}

// Returns false for a null Data, for a cancel, or for an OK that names no file; only then is Data
// left unchanged.
bool FileDialog(DialogKind Kind, const std::string& Title, TNyDocument* Data) {
  TNyWaitCursorLevel level;
  if (!Data) return false;
  DialogRequest r;
  r.Kind = Kind;
  r.Caption = r.Text = Title;
  r.Fields["filename"] = Data->Values("result/filename");
  r.Fields["initial-dir"] = Data->Values("initial-dir");
  if (Kind == DialogKind::OpenFile && nyToBoolean(Data->Values("multiselect"), false)) r.Fields["multiselect"] = "1";
  std::vector<FileFilter> filters;
  {
    // The cursor walks every "filters/filter" entry with First/Next and reads each legend and
    // mask. The braces close this scope before the request is sent.
    TNyCursorScope at(Data, "filters/filter");
    if (Data->First()) do {
        filters.push_back({Data->Values("legend"), Data->Values("mask")});
      } while (Data->Next());
  }
  std::string suffix;
  r.Fields["filter"] = QtFilterOf(filters, &suffix);
  // Only the save dialog gets a default suffix.
  if (Kind == DialogKind::SaveFile) r.Fields["default-suffix"] = suffix;
  DialogAnswer a = Ui().Dialogs->show(r);
  if (a.Result != mrOk) return false;
  std::vector<std::string> names;
  // A missing or unparsable "count" gives 0, so names stays empty and the dialog counts as
  // cancelled.
  const int count = static_cast<int>(IntField(FieldOf(a.Fields, "count"), 0));
  for (int i = 0; i < count; ++i) names.push_back(FieldOf(a.Fields, "filename." + std::to_string(i)));
  if (names.empty()) return false;  // a confirmation without a name chose nothing
  if (Kind == DialogKind::SaveFile) {
    // Saving replaces the whole "result" subtree with the one chosen name.
    Data->DeletePath("result");
    Data->SetValues("result/filename", names.front());
    return true;
  }
  // Opening empties result/filename and then, under "result", deletes every child, so names from
  // an earlier call never remain next to the new ones.
  Data->SetValues("result/filename", "");
  TNyCursorScope result(Data, "result");
  Data->DeletePath("*");
  // Multiselect adds a new "filename" entry for each trimmed name; otherwise the first name goes
  // into a single "filename".
  if (r.Fields.count("multiselect")) {
    for (const auto& n : names) {
      TNyCursorScope name(Data, TNyCursorEntry::New, "filename");
      Data->SetXText(nyTrim(n));
    }
  } else {
    Data->SetValues("filename", nyTrim(names.front()));
  }
  return true;
}

}  // namespace

// ---- models ---------------------------------------------------------------------

std::string nyApplicationTitle() { return Title(); }
void nySetApplicationTitle(const std::string& T) { Title() = T; }

// dtCustom and any other value fall to the default branch and get the application title.
std::string MessageCaption(TDlgType Type) {
  switch (Type) {
    case dtWarning: return std::string("Varování"_cp);
    case dtError: return std::string("Chyba"_cp);
    case dtInformation: return std::string("Informace"_cp);
    case dtConfirmation: return std::string("Potvrzení"_cp);
    default: return nyApplicationTitle();
  }
}

// kAll's order is the order of the buttons. Captions are converted from UTF-8 to Windows-1250; for
// example dbYes|dbNo (3) gives Ano, then Ne.
std::vector<MessageButton> MessageButtons(std::uint32_t Buttons) {
  static const struct {
    std::uint32_t Bit;
    const char* Caption;  // UTF-8
  } kAll[] = {{dbYes, "&Ano"},          {dbNo, "&Ne"},           {dbOK, "OK"},
              {dbCancel, "Storno"},     {dbAbort, "&Přerušit"},  {dbRetry, "&Opakovat"},
              {dbIgnore, "&Ignorovat"}, {dbAll, "&Vše"},         {dbNoToAll, "Ne vš&em"},
              {dbYesToAll, "Ano &všem"}, {dbHelp, "&Nápověda"}};
  std::vector<MessageButton> out;
  for (const auto& b : kAll)
    if (Buttons & b.Bit) out.push_back({b.Bit, Utf8ToCp1250(b.Caption)});
  // An empty set, or one with no known bit, gets OK alone.
  if (out.empty()) out.push_back({dbOK, "OK"});
  return out;
}

// Only single bits up to dbYesToAll (512) pass: 2 gives dbNo, while 3 (3&2 is not 0), 1024
// (dbHelp), 0 and negative values all give dbCancel.
std::uint32_t MessageAnswer(int Result) {
  const auto r = static_cast<std::uint32_t>(Result);
  if (Result > 0 && r <= dbYesToAll && (r & (r - 1)) == 0) return r;
  return dbCancel;
}

std::uint32_t TimedOkPercent(std::uint32_t Start, std::uint32_t Now, std::uint32_t Timeout) {
  // Timeout 0 counts as 1, so the division below never divides by zero.
  if (Timeout == 0) Timeout = 1;
  // The elapsed ticks wrap with the tick count; the product does not, so a
  // notice of over 43 s still reaches 100.
  const std::uint64_t percent = static_cast<std::uint64_t>(static_cast<std::uint32_t>(Now - Start)) * 100u / Timeout;
  // The quotient passes 32 bits only when Timeout is below 100: an elapsed 0xFFFFFFFF with Timeout
  // 1 gives 429496729500, clamped to 0xFFFFFFFF. Wrapping is shown by Start 0xFFFFFF00 and Now
  // 0x100: elapsed 512, which with Timeout 1024 gives 50.
  return percent > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(percent);
}

// Truncated to 32 bits, so the tick wraps; TimedOkPercent counts across the wrap.
std::uint32_t TimedOkTick() { return static_cast<std::uint32_t>(NowMs()); }

void DlgDayToDate(std::int64_t Day, int& Year, int& Month, int& DayOfMonth) {
  DateFromDayNumber(Day, Year, Month, DayOfMonth);
}

std::int64_t DlgDateToDay(int Year, int Month, int DayOfMonth) {
  return DayNumberFromDate(Year, static_cast<unsigned>(Month), static_cast<unsigned>(DayOfMonth));
}

// Walks the shorter of the two lists and the first match wins: indexes {3,7,7} with IconIndex 7
// give 1.
int IconPreselection(const std::vector<std::string>& Names, const std::vector<int>& ImageIndexes, int IconIndex) {
  if (IconIndex < 0) return -1;
  for (std::size_t i = 0; i < Names.size() && i < ImageIndexes.size(); ++i)
    if (ImageIndexes[i] == IconIndex) return static_cast<int>(i);
  return -1;
}

// -1 passes through as "no selection"; Value 5 with Count 3 gives -1.
int RadioPreselection(int Value, int Count) { return Value >= -1 && Value < Count ? Value : -1; }

bool ChangePwdOkEnabled(const std::string& Old, const std::string& New1, const std::string& New2) {
  // The old password is never compared with the new one: ("a","b","b") gives true, and
  // ("","b","b") gives false.
  return New1 == New2 && !New1.empty() && !Old.empty();
}

std::string LoginFirstEmptyField(const std::string& User, const std::string& Password, int RoleCount,
                                 const std::string& Role) {
  // This order decides which empty field wins. The role counts only when RoleCount > 0.
  if (User.empty()) return "user";
  if (Password.empty()) return "password";
  if (RoleCount > 0 && Role.empty()) return "role";
  return {};
}

// For {"Text", "*.txt;*.log"} the filter is "Text (*.txt *.log)" and the suffix "txt". For {"All",
// "*.*"} it is "All (*)" and the suffix stays '', because the text after the dot is "*".
std::string QtFilterOf(const std::vector<FileFilter>& Filters, std::string* DefaultSuffix) {
  std::string out;
  if (DefaultSuffix) DefaultSuffix->clear();
  bool first = true;
  for (const auto& f : Filters) {
    std::string mask = f.Mask;
    // "*.*" is every file here, names without a dot included.
    for (std::size_t p; (p = mask.find("*.*")) != std::string::npos;) mask.replace(p, 3, "*");
    // The dialog separates patterns by blanks; the stored form uses ";".
    for (char& c : mask)
      if (c == ';') c = ' ';
    // ";;" goes only between entries, never before the first.
    if (!out.empty()) out += ";;";
    out += f.Legend + " (" + mask + ")";
    if (first && DefaultSuffix) {
      // The suffix comes from the original mask, not the rewritten one, and only from the first
      // pattern of the first filter.
      const std::string firstMask = f.Mask.substr(0, f.Mask.find(';'));
      auto dot = firstMask.rfind('.');
      std::string ext = dot == std::string::npos ? std::string() : firstMask.substr(dot + 1);
      if (ext.find_first_of("*?") == std::string::npos) *DefaultSuffix = ext;
    }
    first = false;
  }
  return out;
}

// ---- the dialogs ------------------------------------------------------------------

std::uint32_t dlgMessage(const std::string& Prompt, TDlgType DlgType, std::uint32_t Buttons) {
  DialogRequest r;
  r.Kind = DialogKind::Message;
  r.Caption = MessageCaption(DlgType);
  r.Text = Prompt;
  r.Buttons = Buttons;
  // "type" carries the TDlgType as its number. The box is shown under the wait cursor, and its
  // result is mapped by MessageAnswer.
  r.Fields["type"] = std::to_string(static_cast<int>(DlgType));
  return MessageAnswer(Show(r, true).Result);
}

// Every answer but Yes is false, the close box included.
bool dlgYesNo(const std::string& Prompt) { return dlgMessage(Prompt, dtCustom, dbYes | dbNo) == dbYes; }

std::uint32_t dlgYesNoCancel(const std::string& Prompt) { return dlgMessage(Prompt, dtCustom, dbYes | dbNo | dbCancel); }

void dlgOk(const std::string& Prompt) { dlgMessage(Prompt, dtInformation, dbOK); }

bool dlgInputQuery(const std::string& Prompt, std::string& Value) {
  // Value takes the current text in. On OK it is replaced by the answer's Value; on a cancel it is
  // left as it was.
  DialogAnswer a = Show({DialogKind::Input, nyApplicationTitle(), Prompt, Value, mbOK | mbCancel, {}}, true);
  if (a.Result != mrOk) return false;
  Value = a.Value;
  return true;
}

bool dlgOpenFile(const std::string& Title, TNyDocument* Data) { return FileDialog(DialogKind::OpenFile, Title, Data); }

bool dlgSaveFile(const std::string& Title, TNyDocument* Data) { return FileDialog(DialogKind::SaveFile, Title, Data); }

bool dlgTimedOk(const std::string& Prompt, std::uint32_t Timeout) {
  DialogRequest r;
  r.Kind = DialogKind::TimedOk;
  r.Caption = nyApplicationTitle();
  r.Text = Prompt;
  // Timeout 0 is sent as 1, as the header's "at least 1" requires. The notice is shown without the
  // wait cursor.
  r.Fields["timeout"] = std::to_string(Timeout == 0 ? 1u : Timeout);
  return Show(r, false).Result == mrOk;
}

bool dlgDate(const std::string& Prompt, std::int32_t& Date) {
  DialogRequest r;
  r.Kind = DialogKind::Date;
  r.Caption = r.Text = Prompt;
  // A Date of 0 starts the calendar at today.
  r.Fields["date"] = std::to_string(Date == 0 ? Today() : Date);
  DialogAnswer a = Show(r, true);
  if (a.Result != mrOk) return false;
  // A missing "date" falls back to the request's value; an unparsable one keeps Date.
  Date = static_cast<std::int32_t>(IntField(Answered(a, r, "date"), Date));
  return true;
}

bool dlgDateTime(const std::string& Prompt, double& DateTime) {
  DialogRequest r;
  r.Kind = DialogKind::DateTime;
  r.Caption = r.Text = Prompt;
  // A DateTime of 0 starts at Now(). The integral part is the day and the fraction the time of
  // day: 45000.75 gives date "45000" and time 0.75*86400000 = 64800000 (18:00).
  const double start = DateTime == 0 ? Now() : DateTime;
  const double day = std::floor(start);
  r.Fields["date"] = std::to_string(static_cast<std::int64_t>(day));
  r.Fields["time"] = std::to_string(static_cast<std::int64_t>(std::llround((start - day) * 86400000.0)));
  DialogAnswer a = Show(r, true);
  if (a.Result != mrOk) return false;
  const auto d = IntField(Answered(a, r, "date"), 0);
  const auto ms = IntField(Answered(a, r, "time"), 0);
  // Recombined the same way: day 45000 with 64800000 ms gives 45000.75.
  DateTime = static_cast<double>(d) + static_cast<double>(ms) / 86400000.0;
  return true;
}

bool dlgIcon(const std::string& Prompt, std::string& Icon) {
  DialogRequest r;
  r.Kind = DialogKind::Icon;
  r.Caption = r.Text = Prompt;
  r.Fields["icon"] = Icon;
  // Stays -1 when there is no image server, so nothing is preselected.
  int selected = -1;
  if (TNyImageServer* images = ImageServer()) {
    std::vector<std::string> names = images->GetImageNames();
    std::vector<int> indexes;
    for (const auto& n : names) indexes.push_back(images->GetImageIndex(n));
    selected = IconPreselection(names, indexes, images->GetImageIndex(Icon));
  }
  r.Fields["selected"] = std::to_string(selected);
  DialogAnswer a = Show(r, false);
  if (a.Result != mrOk) return false;
  const std::string chosen = FieldOf(a.Fields, "icon");
  // An empty or absent answer keeps Icon as it was.
  if (!chosen.empty()) Icon = chosen;
  return true;
}

bool nyChangePwdDlg(const std::string&, std::string& OldPassword, std::string& NewPassword) {
  // Cleared first, so a cancel leaves NewPassword empty and OldPassword untouched.
  NewPassword.clear();
  DialogRequest r;
  r.Kind = DialogKind::ChangePassword;
  r.Caption = r.Text = std::string("Změna hesla"_cp);
  DialogAnswer a = Show(r, false);
  if (a.Result != mrOk) return false;
  const std::string old = FieldOf(a.Fields, "old"), new1 = FieldOf(a.Fields, "new");
  // The answer's fields are checked against the same rule that enables OK in the view.
  if (!ChangePwdOkEnabled(old, new1, FieldOf(a.Fields, "new2"))) DisabledOk(r.Kind);
  OldPassword = old;
  NewPassword = new1;
  return true;
}

bool dlgRadioSelect(const std::string& Caption, const std::string& Values, std::int32_t& Value) {
  DialogRequest r;
  r.Kind = DialogKind::RadioSelect;
  r.Caption = r.Text = Caption;
  const std::vector<std::string> lines = Lines(Values);
  r.Fields["lines"] = JoinLines(lines);
  // A Value outside the item range is sent as -1.
  r.Fields["index"] = std::to_string(RadioPreselection(Value, static_cast<int>(lines.size())));
  DialogAnswer a = Show(r, false);
  if (a.Result != mrOk) return false;
  const auto index = IntField(Answered(a, r, "index"), -1);
  // An answer outside the item range becomes -1, just as a missing "index" falls back to the
  // request's preselection.
  Value = index >= 0 && index < static_cast<std::int64_t>(lines.size()) ? static_cast<std::int32_t>(index) : -1;
  return true;
}

bool dlgLogin(const std::string& ACaption, std::string& UserName, std::string& Password, std::string& Server,
              std::string& Pin, TStrings* Servers, TStrings* Roles) {
  // Shift is read once at the call. It sets "at-top" and "server-free", and it keeps the server
  // box enabled.
  const bool shift = nyKeyShift();
  DialogRequest r;
  r.Kind = DialogKind::Login;
  // A leading '!' turns on the alert heading; it is stripped from heading and Text, while "hint"
  // keeps the whole caption.
  const bool alert = !ACaption.empty() && ACaption[0] == '!';
  r.Fields["heading"] = r.Text = alert ? ACaption.substr(1) : ACaption;
  r.Fields["hint"] = ACaption;
  if (alert) r.Fields["alert"] = "1";
  if (shift) r.Fields["at-top"] = "1";
  std::vector<std::string> names;
  int selected = -1;
  if (Servers) {
    for (int i = 0; i < Servers->GetCount(); ++i) {
      const std::string line = Servers->Get(i);
      names.push_back(NameOfLine(line));
      // Picks the first line whose value equals Server; when none matches, the first entry is
      // used.
      if (selected < 0 && ValueOfLine(line) == Server) selected = i;
    }
    if (selected < 0 && !names.empty()) selected = 0;
  } else if (!Server.empty()) {
    names.push_back(Server);
    selected = 0;
  }
  r.Fields["servers"] = JoinLines(names);
  r.Fields["server-index"] = std::to_string(selected);
  std::string rest = Server;
  std::string boxText = Server.find('=') == std::string::npos ? Server : nyNextToken(rest, '=');
  // With a server list the box shows the selected server's name.
  if (Servers && selected >= 0) boxText = names[static_cast<std::size_t>(selected)];
  r.Fields["server"] = boxText;
  // The box is disabled only when it has text, Shift is up and there is exactly one name.
  const bool fixed = !boxText.empty() && !shift && names.size() == 1;
  r.Fields["server-enabled"] = fixed ? "0" : "1";
  if (shift) r.Fields["server-free"] = "1";
  int roleCount = 0;
  if (Roles) {
    std::vector<std::string> roles;
    for (int i = 0; i < Roles->GetCount(); ++i) roles.push_back(Roles->Get(i));
    roleCount = static_cast<int>(roles.size());
    r.Fields["roles"] = JoinLines(roles);
  }
  r.Fields["user"] = UserName;
  // Pin travels in and out as the "role" field.
  r.Fields["role"] = Pin;
  DialogAnswer a = Show(r, false);
  if (a.Result != mrOk) return false;
  const std::string user = Answered(a, r, "user"), password = FieldOf(a.Fields, "password"),
                    role = Answered(a, r, "role");
  // The password has no request fallback, so an answer without it fails the rule and throws.
  if (!LoginFirstEmptyField(user, password, roleCount, role).empty()) DisabledOk(r.Kind);
  UserName = user;
  Password = password;
  Pin = role;
  // A name from the list is mapped back to its value: "Main" with the line "Main=db1" gives "db1".
  // An unknown name, or an empty value, keeps the box text.
  Server = Answered(a, r, "server");
  if (Servers) {
    const int i = Servers->IndexOfName(Server);
    if (i >= 0) {
      const std::string v = ValueOfLine(Servers->Get(i));
      if (!v.empty()) Server = v;
    }
  }
  return true;
}

bool dlgColor(std::uint32_t& Value) {
  // Values above 0x7FFFFFFF are rejected both before the dialog and in its answer.
  if (Value > 0x7FFFFFFFu) throw ERangeError("Range check error");
  DialogRequest r;
  r.Kind = DialogKind::Color;
  r.Fields["color"] = std::to_string(Value);
  DialogAnswer a = Show(r, false);
  if (a.Result != mrOk) return false;
  const auto c = IntField(Answered(a, r, "color"), Value);
  if (c < 0 || c > 0x7FFFFFFF) throw ERangeError("Range check error");
  Value = static_cast<std::uint32_t>(c);
  return true;
}

bool nyEditTextDialog(const std::string& Caption, std::string& Text, const std::string& Syntax, bool Editable) {
  DialogRequest r;
  r.Kind = DialogKind::Text;
  r.Caption = Caption;
  r.Text = Syntax;
  r.Value = Text;
  // A read-only dialog offers OK alone, and even its OK returns false with Text unchanged.
  r.Buttons = Editable ? (mbOK | mbCancel) : mbOK;
  const DialogAnswer a = Show(r, true);
  if (!Editable || a.Result != mrOk) return false;
  Text = a.Value;
  return true;
}

}  // namespace ny
