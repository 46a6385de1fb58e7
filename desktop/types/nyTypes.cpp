/*
 * Defines the built-in field value types and the registry that owns one instance of each. Each
 * type turns a field's text between three forms: stored data, edit text and display text. It also
 * checks edited text, normalising it and answering a reject or a warning message. Conversions
 * change their Value argument in place. The list type reads its choices from the field
 * definition's "values" element, or from an imported document. The birth number type runs a date
 * and modulo 11 check against today's date. InitTypes must run before FindType or TypeRegistry can
 * answer anything, and DoneTypes frees every instance.
 */
#include "desktop/types/nyTypes.h"

#include <cmath>
#include <cstdint>

#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "documents/nyDocuments.h"
#include "documents/nyXml.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"
#include "platform/text/FormatFloat.h"

namespace ny {

// Each expansion gives a class a function-local static ClassInfo chained to its parent's, built on
// first use. That ordering lets the parent's info exist before the child links to it.
#define NY_TYPE_CLASS(Name, Parent)                                 \
  const ClassInfo& Name::StaticClassInfo() {                        \
    static const ClassInfo info(#Name, &Parent::StaticClassInfo()); \
    return info;                                                    \
  }

NY_TYPE_CLASS(TNyType, TObject)
NY_TYPE_CLASS(TNyTypeTree, TNyType)
NY_TYPE_CLASS(TNyTypeRc, TNyType)
NY_TYPE_CLASS(TNyTypeDateTime, TNyType)
NY_TYPE_CLASS(TNyTypeList, TNyType)
NY_TYPE_CLASS(TNyTypeInteger, TNyType)
NY_TYPE_CLASS(TNyTypeMoney, TNyType)
NY_TYPE_CLASS(TNyTypeDate, TNyType)
NY_TYPE_CLASS(TNyTypeBoolean, TNyType)

namespace {

// A function-local static, so the list exists before any registration call, whatever the order of
// static initialisation. Its unique_ptrs own the instances until DoneTypes clears it.
std::vector<std::unique_ptr<TNyType>>& Registry() {
  static std::vector<std::unique_ptr<TNyType>> list;
  return list;
}

// Characters From..To (1-based, Pascal Copy: out-of-range parts are empty).
std::string Copy(const std::string& S, std::size_t From, std::size_t Count) {
  // From is 1-based like Pascal Copy; substr clamps Count, so Copy("12345", 3, 99) gives "345" and
  // Copy("12", 5, 2) gives "".
  if (From < 1 || From > S.size()) return {};
  return S.substr(From - 1, Count);
}

int CurrentYearOfClock() {
  int y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

// Year of a day number (the date part of T).
int YearOf(double T) {
  int y, m, d;
  // floor drops the time fraction, so a date-time value and its plain date give the same year.
  DecodeDate(std::floor(T), y, m, d);
  return y;
}

// Parsing and writing share this style, so stored date-time text reads back as the same value.
constexpr int kDateTimeStyle = 3;  // "yyyymmddhhnnss"

}  // namespace

// ------------------------------------------------------------------ base

void TNyType::AfterRegister() {}

void TNyType::TypeName(std::string& Name) const {
  static const std::string prefix = "TNyType";
  const std::string& cls = ClassName();
  // The prefix must be followed by at least one character and is compared case-sensitively. For
  // example, "TNyTypeMoney" gives "Money", while the base class "TNyType" itself gives "Abstract".
  if (cls.size() > prefix.size() && cls.compare(0, prefix.size(), prefix) == 0)
    Name = cls.substr(prefix.size());
  else
    Name = "Abstract";
}

std::string TNyType::TypeName() const {
  std::string s;
  TypeName(s);
  return s;
}

std::string TNyType::FrameClass() const { return "TNyTypeFrame"; }
bool TNyType::EditToData(TNyDocument*, std::string&) const { return true; }
bool TNyType::DataToEdit(TNyDocument*, std::string&) const { return true; }
bool TNyType::DataToDisplay(TNyDocument*, std::string&) const { return true; }
bool TNyType::CheckValue(TNyDocument*, std::string&, std::string& Message) const {
  Message.clear();
  return true;
}
void TNyType::TypeCaption(std::string& S) const { S = "Abstract"; }
void TNyType::TypeHint(std::string& S) const { S = "Abstraktní typ"_cp; }

// ------------------------------------------------------------------ Tree

std::string TNyTypeTree::FrameClass() const { return "TNyTypeTreeFrame"; }

// ------------------------------------------------------------------ Rc

bool TNyTypeRc::EditToData(TNyDocument*, std::string& Value) const {
  // Keeps digits only, so "800101/1234" becomes "8001011234" and any other separator is dropped
  // too.
  std::string out;
  for (char c : Value)
    if (c >= '0' && c <= '9') out.push_back(c);
  Value = out;
  return true;
}

bool TNyTypeRc::DataToEdit(TNyDocument*, std::string& Value) const {
  Value = nyTrim(Value);
  return true;
}

bool TNyTypeRc::DataToDisplay(TNyDocument*, std::string& Value) const {
  // Groups the digits as "YY MM DD/rest": "8001011238" shows as "80 01 01/1238", and a 9-digit
  // number shows a 3-digit tail.
  Value = Copy(Value, 1, 2) + " " + Copy(Value, 3, 2) + " " + Copy(Value, 5, 2) + "/" + Copy(Value, 7, std::string::npos);
  return true;
}

bool TNyTypeRc::CheckValue(TNyDocument* Definition, std::string& Value, std::string& Message) const {
  Message.clear();
  Value = nyTrim(Value);
  // Strips separators before validating, so CheckValue hands back the digit-only stored form.
  // Empty input is accepted with no message.
  EditToData(Definition, Value);
  if (Value.empty()) return true;
  const int code = Validate(Value);
  if (code == 0) return true;
  Message = CodeMessage(code);
  return false;
}

std::string TNyTypeRc::CodeMessage(int Code) {
  switch (Code) {
    case 1: return std::string("Rodné číslo má chybnou délku"_cp);
    case 2: return std::string("Rodné číslo obsahuje nejen číslice"_cp);
    case 3: return std::string("Starý cizinec (typ < 95) se špatným kontrolním číslem"_cp);
    case 4: return std::string("Starý cizinec (typ >= 95) se špatným kontrolním číslem"_cp);
    case 5: return std::string("Tuzemec s chybnou délkou rodného čísla"_cp);
    case 6: return std::string("Nový cizinec s chybnou délkou reodného čísla"_cp);
    case 7: return std::string("Nový cizinec nesmí mít na 7. a 8. místě nuly"_cp);
    case 8: return std::string("Chybné datum narození"_cp);
    case 9: return std::string("Tuzemec nebo nový cizinec neprošel testem modulo 11"_cp);
    default: return {};
  }
}

int TNyTypeRc::Validate(const std::string& N) {
  const std::size_t len = N.size();
  // The length is checked first, so the digit check below only ever sees 9 or 10 characters.
  if (len != 9 && len != 10) return 1;
  for (char c : N)
    if (c < '0' || c > '9') return 2;
  // Reads Count digits starting at the 1-based From, stopping at the string's end. For a 9-digit
  // number, num(10, 1) would be 0, but C10 is forced to 0 anyway.
  auto num = [&](std::size_t From, std::size_t Count) {
    int v = 0;
    for (std::size_t i = From - 1; i < From - 1 + Count && i < len; ++i) v = v * 10 + (N[i] - '0');
    return v;
  };
  // Summing two-digit groups works as a modulo 11 test of the whole number, because 100 ≡ 1 (mod
  // 11). For "8001011238": 80+1+1+12+10·3+8 = 132 = 12·11, which passes.
  const int YY = num(1, 2), MM = num(3, 2), DD = num(5, 2), XX = num(7, 2), X9 = num(9, 1);
  const int C10 = len == 10 ? num(10, 1) : 0;
  const bool ten = len == 10;
  // A month field of 90..99 takes the foreigner branches. Below 95 the check digit must equal the
  // group sum mod 11; from 95 up, the sum including the check digit must divide by 11.
  if (MM >= 90) {
    if (MM < 95) return (YY + MM + DD + XX + 10 * X9) % 11 == C10 ? 0 : 3;
    return (YY + MM + DD + XX + 10 * X9 + C10) % 11 == 0 ? 0 : 4;
  }
  // Day 50 or more needs 10 digits and a nonzero 7th–8th pair. Without it, a 9-digit number with
  // YY 54..89 is rejected here as the wrong length.
  if (DD >= 50) {
    if (!ten) return 6;
    if (XX == 0) return 7;
  } else if (!ten && YY >= 54 && YY <= 89) {
    return 5;
  }
  // The +50 offsets on day and month are removed before the calendar check, so month 51 is checked
  // as January.
  const int Day = DD >= 50 ? DD - 50 : DD;
  const int Month = MM >= 50 ? MM - 50 : MM;
  int cy, cm, cd;
  // Only the last two digits of today's year are kept, so YY is compared within the same century.
  DecodeDate(Today(), cy, cm, cd);
  cy %= 100;
  int year;
  // A 9-digit number with YY above 89 is placed in the 1800s. Otherwise, a birth day earlier than
  // today (packed as YY·366+M·32+D) with no day offset gives 2000+YY. A 10-digit number with YY at
  // or below this year also gives 2000+YY, and anything else 1900+YY. For example, with this year
  // 25, YY=80 gives 1980.
  if (!ten && YY > 89)
    year = 1800 + YY;
  else if (YY * 366 + Month * 32 + Day < cy * 366 + cm * 32 + cd && DD < 50)
    year = 2000 + YY;
  else if (ten && YY <= cy)
    year = 2000 + YY;
  else
    year = 1900 + YY;
  // Month and day are checked against the year just chosen, so 29 February passes only in a leap
  // year of that century.
  if (Month < 1 || Month > 12 || Day < 1) return 8;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int maxDay = kDays[Month - 1];
  if (Month == 2 && IsLeapYear(year)) maxDay = 29;
  if (Day > maxDay) return 8;
  // Without the day offset, the length must match the era: 9 digits before 1954, 10 from 1954 on.
  // A mismatch reports code 1, the same as a bad length.
  if (DD < 50) {
    if (year < 1954 && !(len == 9)) return 1;
    if (year >= 1954 && !ten) return 1;
  }
  // The modulo test applies only from 1954 on. Earlier 9-digit numbers are accepted once their
  // date is valid.
  if (year > 1953 && (YY + MM + DD + XX + 10 * X9 + C10) % 11 != 0) return 9;
  return 0;
}

void TNyTypeRc::TypeCaption(std::string& S) const { S = "Rodné číslo"_cp; }
void TNyTypeRc::TypeHint(std::string& S) const { S = "Rodné číslo ve tvaru RRMMDD999[9]"_cp; }

// ------------------------------------------------------------------ DateTime

std::string TNyTypeDateTime::FrameClass() const { return "TNyTypeDateTimeFrame"; }

bool TNyTypeDateTime::DataToDisplay(TNyDocument*, std::string& Value) const {
  // A failed parse gives 0; it is shown as a single space rather than an empty string.
  const double t = nyTextToDateTime(Value, kDateTimeStyle, 0);
  Value = t == 0 ? " " : nyDateTimeToText(t, 1);
  return true;
}

bool TNyTypeDateTime::DataToEdit(TNyDocument*, std::string& Value) const {
  const double t = nyTextToDateTime(Value, kDateTimeStyle, 0);
  // Edit text keeps the stored digits and puts a space between date and time.
  Value = t == 0 ? std::string() : nyTrim(nyFormatDateTime(t, "yyyymmdd hhnnss"));
  return true;
}

bool TNyTypeDateTime::EditToData(TNyDocument*, std::string& Value) const {
  // Edit text is read in the stored style, and unreadable text stores as empty.
  const double t = nyTextToDateTime(Value, kDateTimeStyle, 0);
  Value = t == 0 ? std::string() : nyDateTimeToText(t, kDateTimeStyle);
  return true;
}

bool TNyTypeDateTime::CheckValue(TNyDocument*, std::string& Value, std::string& Message) const {
  Message.clear();
  Value = nyTrim(Value);
  if (Value.empty()) return true;
  const double t = nyTextToDateTime(Value, kDateTimeStyle, 0);
  if (t == 0) {
    Message = "Chybné datum a čas (RRRRMMDD HHMMSS)"_cp;
    return false;
  }
  // The stored form is written back into Value, so a valid check also normalises the field.
  Value = nyDateTimeToText(t, kDateTimeStyle);
  // A year 100 or more away from the clock's year still passes, but with a warning message.
  if (std::abs(YearOf(t) - CurrentYearOfClock()) >= 100) Message = "Podezřelé datum"_cp;
  return true;
}

void TNyTypeDateTime::TypeCaption(std::string& S) const { S = "Datum a čas"_cp; }
void TNyTypeDateTime::TypeHint(std::string& S) const { S = "Datum a čas"_cp; }

// ------------------------------------------------------------------ List

xmlNodePtr TypeValueList(TNyDocument* Definition) {
  // Each missing step answers nullptr: no definition, no current item, or no "values" child.
  if (!Definition) return nullptr;
  xmlNodePtr item = Definition->CurrentNode();
  if (!item) return nullptr;
  xmlNodePtr values = xml::FirstChildNamed(item, "values");
  if (!values) return nullptr;
  const std::string import = xml::AttrCp(values, "import");
  // Without an "import" attribute, the list is the "values" element itself.
  if (import.empty()) return values;
  try {
    // Any exception from loading or positioning becomes nullptr, so a bad import acts as an empty
    // list.
    TNyDocument* d = nyFastDocumentLoad(import);
    if (!d) return nullptr;
    xmlNodePtr n = d->CurrentNode();
    // The reference's XPath was pushed for us; the node stays alive with the
    // kept document.
    if (import.find('#') != std::string::npos) d->DocRelease();
    return n;
  } catch (const std::exception&) {
    return nullptr;
  }
}

namespace {

// The stored text of a "value" in the program's text: its "text", else its
// own text.
std::string ValueText(xmlNodePtr V) {
  // A value with child elements but no "text" child has empty text, so it never matches an empty
  // Value in DataToDisplay or DataToEdit.
  std::string t = xml::ChildTextCp(V, "text");
  if (t.empty() && !xml::HasChildElement(V)) t = xml::TextCp(V);
  return t;
}

// The first "value" below List (document order, any depth) whose Key text
// equals Value exactly; nullptr when none.
xmlNodePtr FindValue(xmlNodePtr List, const std::string& Value, bool ByEdit) {
  // Searches depth-first into every element, including values nested in other values. The first
  // match in document order wins, so duplicates after it are never reached.
  for (xmlNodePtr c = xml::FirstChildElement(List); c; c = xml::NextElement(c)) {
    if (xml::NodeName(c) == "value") {
      const std::string key = ByEdit ? xml::ChildTextCp(c, "edit") : ValueText(c);
      if (key == Value) return c;
    }
    if (xmlNodePtr f = FindValue(c, Value, ByEdit)) return f;
  }
  return nullptr;
}

// Each miss leaves Value unchanged: no list, no matching value, or an empty answer. For example,
// with a value holding text "A" and display "Alpha", "A" displays as "Alpha", while an unlisted
// "B" stays "B".
void ListLookup(TNyDocument* Definition, std::string& Value, bool ByEdit, std::string_view Answer) {
  xmlNodePtr list = TypeValueList(Definition);
  if (!list) return;
  xmlNodePtr v = FindValue(list, Value, ByEdit);
  if (!v) return;
  std::string s = Answer == "text" ? ValueText(v) : xml::ChildTextCp(v, Answer);
  if (!s.empty()) Value = s;
}

}  // namespace

std::string TNyTypeList::FrameClass() const { return "TNyTypeListFrame"; }

bool TNyTypeList::DataToDisplay(TNyDocument* Definition, std::string& Value) const {
  ListLookup(Definition, Value, false, "display");
  return true;
}

bool TNyTypeList::DataToEdit(TNyDocument* Definition, std::string& Value) const {
  ListLookup(Definition, Value, false, "edit");
  return true;
}

bool TNyTypeList::EditToData(TNyDocument* Definition, std::string& Value) const {
  // The edit text is matched against "edit" children and turned back into the value's stored text.
  ListLookup(Definition, Value, true, "text");
  return true;
}

// ------------------------------------------------------------------ Integer

std::string TNyTypeInteger::FrameClass() const { return "TNyTypeIntegerFrame"; }

bool TNyTypeInteger::EditToData(TNyDocument*, std::string& Value) const {
  std::string out;
  // Keeps digits and signs only, so "1 234" becomes "1234". Misplaced signs such as "1-2" survive
  // and CheckValue rejects them.
  for (char c : Value)
    if ((c >= '0' && c <= '9') || c == '+' || c == '-') out.push_back(c);
  Value = out;
  return true;
}

bool TNyTypeInteger::CheckValue(TNyDocument*, std::string& Value, std::string& Message) const {
  Message.clear();
  if (nyTrim(Value).empty()) return true;
  std::int32_t v;
  // The value must fit std::int32_t to pass.
  if (TryStrToInt(Value, v)) return true;
  Message = "Není celé číslo"_cp;
  return false;
}

void TNyTypeInteger::TypeCaption(std::string& S) const { S = "Číslo"_cp; }
void TNyTypeInteger::TypeHint(std::string& S) const { S = "Celé číslo"_cp; }

// ------------------------------------------------------------------ Money

std::string TNyTypeMoney::FrameClass() const { return "TNyTypeMoneyFrame"; }

bool TNyTypeMoney::DataToDisplay(TNyDocument*, std::string& Value) const {
  // Empty data is displayed empty and counts as success.
  if (Value.empty()) return true;
  const double v = nyToDouble(Value, nyNaN());
  // Unparsable stored text is cleared and reported as a failure.
  if (std::isnan(v)) {
    Value.clear();
    return false;
  }
  Value = nyFormatNumber(v, DisplayFormat);
  return true;
}

bool TNyTypeMoney::DataToEdit(TNyDocument*, std::string& Value) const {
  // Empty text is treated as unparsable, so the edit form of an empty amount is "0" with a false
  // result.
  const double v = Value.empty() ? nyNaN() : nyToDouble(Value, nyNaN());
  if (std::isnan(v)) {
    Value = "0";
    return false;
  }
  Value = nyFormatNumber(v, EditFormat);
  return true;
}

bool TNyTypeMoney::EditToData(TNyDocument*, std::string& Value) const {
  const double v = Value.empty() ? nyNaN() : nyToDouble(Value, nyNaN());
  if (std::isnan(v)) {
    Value = "0";
    return false;
  }
  // Data is rounded to DataFormat's two decimals, so "12.345" would store as "12.35" or "12.34"
  // depending on nyFormatNumber's rounding, and 1234.5 stores as "1234.50".
  Value = nyFormatNumber(v, DataFormat);
  return true;
}

bool TNyTypeMoney::CheckValue(TNyDocument*, std::string& Value, std::string& Message) const {
  Message.clear();
  if (nyTrim(Value).empty()) return true;
  if (!std::isnan(nyToDouble(Value, nyNaN()))) return true;
  Message = "Musí být desetinné číslo"_cp;
  return false;
}

void TNyTypeMoney::TypeCaption(std::string& S) const { S = "Částka"_cp; }
void TNyTypeMoney::TypeHint(std::string& S) const { S = "Zadej hodnotu měny"_cp; }

// ------------------------------------------------------------------ Date

std::string TNyTypeDate::FrameClass() const { return "TNyTypeDateFrame"; }

bool TNyTypeDate::DataToDisplay(TNyDocument*, std::string& Value) const {
  // nyToDate answers 0 for unreadable text; that case displays as a single space.
  const int d = nyToDate(Value, 0);
  Value = d == 0 ? " " : nyDateTimeToText(d, 0);
  return true;
}

bool TNyTypeDate::DataToEdit(TNyDocument*, std::string& Value) const {
  // Edited in its stored form ("yyyymmdd"); the checks accept any text
  // that reads as a date and store it in that form.
  Value = nyTrim(Value);
  return true;
}

bool TNyTypeDate::EditToData(TNyDocument*, std::string& Value) const {
  const int d = nyToDate(Value, 0);
  // Unreadable edit text stores as empty.
  Value = d == 0 ? std::string() : nyDateTimeToText(d, 2);
  return true;
}

bool TNyTypeDate::CheckValue(TNyDocument*, std::string& Value, std::string& Message) const {
  Message.clear();
  Value = nyTrim(Value);
  if (Value.empty()) return true;
  const int d = nyToDate(Value, 0);
  if (d == 0) {
    Message = "Chybné datum (RRRRMMDD)"_cp;
    return false;
  }
  Value = nyDateTimeToText(d, 2);
  // A date 100 or more years from the clock's year passes with a warning message.
  if (std::abs(YearOf(d) - CurrentYearOfClock()) >= 100) Message = "Podezřelé datum"_cp;
  return true;
}

void TNyTypeDate::TypeCaption(std::string& S) const { S = "Datum"; }
void TNyTypeDate::TypeHint(std::string& S) const { S = "Datum"; }

// ------------------------------------------------------------------ Boolean

void TNyTypeBoolean::AfterRegister() {
  // Set here rather than in a constructor, and runs only when the instance passes through
  // RegisterType.
  TrueText = "ano";
  FalseText = "ne";
}

std::string TNyTypeBoolean::FrameClass() const { return "TNyTypeBooleanFrame"; }

bool TNyTypeBoolean::DataToDisplay(TNyDocument*, std::string& Value) const {
  // Anything nyToBoolean cannot read counts as false and shows FalseText.
  Value = nyToBoolean(Value, false) ? TrueText : FalseText;
  return true;
}

bool TNyTypeBoolean::DataToEdit(TNyDocument* Definition, std::string& Value) const {
  return DataToDisplay(Definition, Value);
}

bool TNyTypeBoolean::EditToData(TNyDocument*, std::string& Value) const {
  // Edit text is stored in nyBooleanToStr's form; unrecognised text becomes false.
  Value = nyBooleanToStr(nyToBoolean(Value, false));
  return true;
}

// ------------------------------------------------------------------ registry

const std::vector<std::unique_ptr<TNyType>>& TypeRegistry() { return Registry(); }

TNyType* FindType(const std::string& Name) {
  // Linear search with case-insensitive names. Registration rejects duplicates, so at most one
  // entry matches.
  for (const auto& t : Registry())
    if (AnsiSameText(t->TypeName(), Name)) return t.get();
  return nullptr;
}

TNyType* RegisterType(std::unique_ptr<TNyType> T) {
  const std::string name = T->TypeName();
  // Throwing before push_back lets T's unique_ptr free the rejected instance.
  if (FindType(name)) throw Exception("Type \"" + name + "\" already registered");
  TNyType* t = T.get();
  Registry().push_back(std::move(T));
  // Runs after the instance is in the registry, so FindType already finds it from inside
  // AfterRegister.
  t->AfterRegister();
  return t;
}

void InitTypes() {
  // Calling again while registered does nothing, so InitTypes is idempotent until DoneTypes.
  if (!Registry().empty()) return;
  // The base type is registered as "Abstract", so FindType("Abstract") answers it.
  RegisterType(std::make_unique<TNyType>());
  RegisterType(std::make_unique<TNyTypeTree>());
  RegisterType(std::make_unique<TNyTypeRc>());
  RegisterType(std::make_unique<TNyTypeDateTime>());
  RegisterType(std::make_unique<TNyTypeList>());
  RegisterType(std::make_unique<TNyTypeInteger>());
  RegisterType(std::make_unique<TNyTypeMoney>());
  RegisterType(std::make_unique<TNyTypeDate>());
  RegisterType(std::make_unique<TNyTypeBoolean>());
}

void DoneTypes() { Registry().clear(); }

}  // namespace ny

namespace ny {

TypeEditPlace TypeEditPlacement(int FieldLeft, int FieldTop, int FieldRight, int FieldBottom, int Width, int Height,
                                int ScreenWidth, int ScreenHeight) {
  // Starts directly below the field at its left edge. For example, field (100,700)-(300,720),
  // window 250×150, screen 1024×768: 720+150 > 768, so Top becomes 700−150 = 550, and Left stays
  // 100 since 350 ≤ 1024.
  TypeEditPlace p{FieldLeft, FieldBottom};
  if (p.Top + Height > ScreenHeight) p.Top = FieldTop - Height;
  if (p.Left + Width > ScreenWidth) p.Left = FieldRight - Width;
  return p;
}

}  // namespace ny
