/*
 * Keeps a script-visible list of "name=value" lines in a string list and reads and writes values
 * by name. The typed accessors convert text to and from integers, doubles and dates, and every
 * write goes through SetValue, so writing an empty text deletes the line. CloneToX and CloneFromX
 * copy values to and from a document, and LoadFromFile and SaveToFile move the whole text. The
 * class info is built once with the properties Count, Text and UnifyNumbers, and
 * RegisterDeclarations adds the methods and the indexed properties.
 */
#include "scripting/nyMultiEqus.h"

#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "documents/nyDocuments.h"
#include "documents/nyZipFiles.h"
#include "platform/text/FormatFloat.h"

namespace ny {

namespace {
// A script may hand over nil; the document operations need a document.
TNyDocument& NeedDocument(TNyDocument* d, const char* Method) {
  // Scripts can pass nil, so the error names the method that received it.
  if (!d) throw Exception(std::string("TNyMultiEqu.") + Method + ": no document");
  return *d;
}
}  // namespace

const TNyClassInfo& TNyMultiEqu::StaticClassInfo() {
  // The lambda runs only once, on the first call, so the three properties are added to the class
  // info a single time.
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyMultiEqu", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyMultiEqu>,
                          &TNyMultiEqu::RegisterDeclarations, &TNyMultiEqu::RequiredUnits);
    using M = TNyMultiEqu;
    c.AddProperty(MakeProperty("Count", "Integer", &M::Count));
    c.AddProperty(MakeProperty("Text", "String", &M::GetText, &M::SetText));
    c.AddProperty(MakeProperty("UnifyNumbers", "Boolean", &M::GetUnifyNumbers, &M::SetUnifyNumbers));
    return c;
  }();
  return info;
}

TNyMultiEqu::TNyMultiEqu(TComponent* AOwner) : TNyObject(AOwner) {}
TNyMultiEqu::~TNyMultiEqu() = default;

void TNyMultiEqu::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  using M = TNyMultiEqu;
  RegisterScriptMethod<&M::Clear>(Class, "procedure Clear;");
  RegisterScriptMethod<&M::CloneToX>(Class, "procedure CloneToX(d: TNyDocument);");
  RegisterScriptMethod<&M::CloneFromX>(Class, "procedure CloneFromX(d: TNyDocument);");
  RegisterScriptMethod<&M::LoadFromFile>(Class, "procedure LoadFromFile(const Path: String);");
  RegisterScriptMethod<&M::SaveToFile>(Class, "procedure SaveToFile(const Path: String);");
  RegisterScriptMethod<&M::Add>(Class, "procedure Add(const S: String);");
  // The nullptr setter makes Names read-only. In each type string the first word matches the
  // getter's result type and the rest match its parameters in order.
  RegisterScriptProperty<&M::Names, nullptr>(Class, "Names", "String Integer");
  RegisterScriptProperty<&M::ValueS, &M::SetValueS>(Class, "ValueS", "String String");
  RegisterScriptProperty<&M::ValueI, &M::SetValueI>(Class, "ValueI", "Integer String Integer");
  RegisterScriptProperty<&M::ValueF, &M::SetValueF>(Class, "ValueF", "Double String Double");
  RegisterScriptProperty<&M::ValueD, &M::SetValueD>(Class, "ValueD", "Integer String Integer");
  RegisterScriptProperty<&M::ValueT, &M::SetValueT>(Class, "ValueT", "String String String");
}

// Each line is visited by index, but its value is looked up by name. If a name occurs on several
// lines, each of those lines writes the first line's value.
void TNyMultiEqu::CloneToX(TNyDocument* d) const {
  TNyDocument& doc = NeedDocument(d, "CloneToX");
  for (std::int32_t i = 0; i < List_.GetCount(); ++i) {
    const std::string name = List_.GetName(i);
    // Lines with an empty name are skipped.
    if (name.empty()) continue;
    std::string v = GetValue(name);
    if (UnifyNumbers_) v = nyDotDecimal(v);
    doc.SetValues(name, nyTrim(v));
  }
}

void TNyMultiEqu::CloneFromX(TNyDocument* d) {
  TNyDocument& doc = NeedDocument(d, "CloneFromX");
  // The cursor sits on each child element of d's current node while the scope lasts.
  TNyCursorScope items(&doc, "*");
  // A child with empty text deletes its name from the list rather than storing an empty value.
  for (; !doc.EoF(); doc.Next()) SetValue(doc.XId(), doc.XText());
}

// Replaces every line. UnifyNumbers keeps its setting.
void TNyMultiEqu::LoadFromFile(const std::string& Path) { List_.SetTextStr(LoadFileAsString(Path)); }

void TNyMultiEqu::SaveToFile(const std::string& Path) const { SafeSaveStringToFile(Path, List_.GetTextStr()); }

void TNyMultiEqu::Add(const std::string& S) {
  const std::size_t eq = S.find('=');
  // The split is at the first "=", so "a=b=c" sets a to "b=c" and "a=" deletes a.
  if (eq != std::string::npos) SetValue(S.substr(0, eq), S.substr(eq + 1));
}

std::string TNyMultiEqu::Names(std::int32_t Index) const { return List_.GetName(Index); }

std::int32_t TNyMultiEqu::ValueI(const std::string& Name, std::int32_t Default) const {
  return nyToInteger(GetValue(Name), Default);
}
// The Default index is not used when writing.
void TNyMultiEqu::SetValueI(const std::string& Name, std::int32_t, std::int32_t Value) {
  SetValue(Name, std::to_string(Value));
}

double TNyMultiEqu::ValueF(const std::string& Name, double Default) const {
  return nyToDouble(GetValue(Name), Default);
}
void TNyMultiEqu::SetValueF(const std::string& Name, double Default, double Value) {
  SetValue(Name, nyMultiEquFloatText(Value, Default));
}

std::int32_t TNyMultiEqu::ValueD(const std::string& Name, std::int32_t Default) const {
  return nyToDate(GetValue(Name), Default);
}
void TNyMultiEqu::SetValueD(const std::string& Name, std::int32_t, std::int32_t Value) {
  SetValue(Name, nyDateToStr(Value));
}

std::string TNyMultiEqu::ValueT(const std::string& Name, const std::string& Default) const {
  std::string v = GetValue(Name);
  return v.empty() ? Default : v;
}
void TNyMultiEqu::SetValueT(const std::string& Name, const std::string&, const std::string& Value) {
  SetValue(Name, Value);
}

std::string nyMultiEquFloatText(double X, double Default) {
  // With Default 0 the value gets the plain shortest text, with no picture.
  if (Default == 0) return nyDoubleToStr(X);
  // Default in the user's number format is the picture: its digits become
  // digit places, its decimal separator the decimal point.
  std::string picture = FloatToStr(Default, DefaultFormatSettings());
  // Example: Default 0.01 printed as "0,01" or "0.01" becomes the picture "0.00", and 100 becomes
  // "000". Characters other than digits and "," are kept as they are.
  for (char& c : picture) {
    if (c >= '0' && c <= '9') c = '0';
    else if (c == ',') c = '.';
  }
  return nyFormatNumber(X, picture);
}

// Registers the class info built by StaticClassInfo.
void InitMultiEqus() { RegisterNyClasses({&TNyMultiEqu::StaticClassInfo()}); }

}  // namespace ny
