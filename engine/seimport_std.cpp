// The System additions of the standard imports.
#include "engine/seimport_std.h"

#include <mutex>
#include <unordered_map>

#include "engine/seimport_classes.h"
#include "engine/seimport_table.h"
#include "platform/core/StringLists.h"

namespace ny {

namespace {

// ---- shims between script members and the C++ classes ----------------------

// A string list announcing a change is still at work on it: freeing it from
// its own event handler would pull the list from under that work.
void FreeObject(TObject& Self) {
  if (auto* l = dynamic_cast<TStringList*>(&Self); l && l->InEvent())
    throw EInvalidOperation("A string list cannot be freed inside its own change event");
  TObject::Free(&Self);
}

// Any object may reach the routine; one that is no TPersistent gets the
// class library's text, as a persistent source of the wrong class does.
void AssignFrom(TPersistent& Self, TObject* Source) {
  if (Source && !dynamic_cast<TPersistent*>(Source))
    throw EConvertError("Cannot assign a " + Source->ClassName() + " to a " + Self.ClassName());
  Self.Assign(static_cast<TPersistent*>(Source));
}

TComponent* FindComponentByName(TComponent& Self, const std::string& AName) { return Self.FindComponent(AName); }

// The state as scripts see it: csLoading in the lowest bit, then csReading,
// csWriting, csDestroying, csDesigning, csAncestor, csUpdating, csFixups.
std::uint8_t ComponentStateBits(TComponent& Self) {
  const unsigned s = Self.ComponentState();
  std::uint8_t r = 0;
  if (s & csLoading) r |= kScriptCsLoading;
  if (s & csDestroying) r |= kScriptCsDestroying;
  return r;
}

void SetComponentIndex(TComponent& Self, std::int32_t Value) { Self.SetComponentIndex(Value); }

// DesignInfo is kept beside the components, by their handles.
struct DesignInfoTable {
  std::mutex Lock;
  std::unordered_map<Handle, std::int32_t> Values;
};
DesignInfoTable& DesignInfos() {
  static DesignInfoTable t;
  return t;
}

std::int32_t GetDesignInfo(TComponent& Self) {
  DesignInfoTable& t = DesignInfos();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Values.find(Self.GetHandle());
  return it == t.Values.end() ? 0 : it->second;
}

void SetDesignInfo(TComponent& Self, std::int32_t Value) {
  DesignInfoTable& t = DesignInfos();
  std::lock_guard<std::mutex> g(t.Lock);
  // Entries of freed components go first.
  for (auto it = t.Values.begin(); it != t.Values.end();)
    it = TObject::FromHandle(it->first) ? std::next(it) : t.Values.erase(it);
  if (Value == 0) t.Values.erase(Self.GetHandle());
  else t.Values[Self.GetHandle()] = Value;
}

// ---- the tables -------------------------------------------------------------

const TSeImportClass& ObjectTable() {
  // "Create" makes an object of the class named in the script (the class
  // library allocates the class a constructor is called on).
  static const TSeImportClass t{"TObject", "", &TObject::StaticClassInfo, {
      SeVirtualConstructor("constructor Create"),
      SeMethod<&FreeObject>("procedure Free"),
  }};
  return t;
}

const TSeImportClass& PersistentTable() {
  static const TSeImportClass t{"TPersistent", "TObject", &TPersistent::StaticClassInfo, {
      SeVirtualMethod<&AssignFrom>("procedure Assign(Source: TPersistent)"),
  }};
  return t;
}

const TSeImportClass& ComponentTable() {
  static const TSeImportClass t{"TComponent", "TPersistent", &TComponent::StaticClassInfo, {
      SeMethod<&FindComponentByName>("function FindComponent(AName: string): TComponent;"),
      SeVirtualConstructor("constructor Create(AOwner: TComponent); virtual;"),
      SeProperty<&TComponent::Owner, nullptr>("Owner", "TComponent", 1),
      SeMethod<&TComponent::DestroyComponents>("procedure DESTROYCOMPONENTS"),
      // Declared but not bound: an image that uses them does not load.
      SeDeclared("procedure DESTROYING"),
      SeDeclared("procedure FREENOTIFICATION(ACOMPONENT:TCOMPONENT)"),
      SeDeclared("procedure INSERTCOMPONENT(ACOMPONENT:TCOMPONENT)"),
      SeDeclared("procedure REMOVECOMPONENT(ACOMPONENT:TCOMPONENT)"),
      SeProperty<&TComponent::Components, nullptr>("COMPONENTS", "TCOMPONENT INTEGER", 1),
      SeProperty<&TComponent::ComponentCount, nullptr>("COMPONENTCOUNT", "INTEGER", 1),
      SeProperty<&TComponent::ComponentIndex, &SetComponentIndex>("COMPONENTINDEX", "INTEGER", 0),
      SeProperty<&ComponentStateBits, nullptr>("COMPONENTSTATE", "Byte", 1),
      SeProperty<&GetDesignInfo, &SetDesignInfo>("DESIGNINFO", "LONGINT", 0),
      // Published properties of the class, reached through its ClassInfo.
      SeDeclaredProperty("NAME", "STRING", 0),
      SeDeclaredProperty("TAG", "LONGINT", 0),
  }};
  return t;
}

}  // namespace

const std::vector<const TSeImportClass*>& StdImportClasses() {
  static const std::vector<const TSeImportClass*> t{&ObjectTable(), &PersistentTable(), &ComponentTable()};
  return t;
}

void ImportStdClassesCompileTime(TSePascalCompiler& C) {
  static const struct {
    const char* Name;
    std::uint8_t Value;
  } kStates[] = {
      {"csLoading", kScriptCsLoading},       {"csReading", kScriptCsReading},   {"csWriting", kScriptCsWriting},
      {"csDestroying", kScriptCsDestroying}, {"csDesigning", kScriptCsDesigning}, {"csAncestor", kScriptCsAncestor},
      {"csUpdating", kScriptCsUpdating},     {"csFixups", kScriptCsFixups},
  };
  for (const auto& s : kStates) C.AddConstant(s.Name, "Byte")->Value->U8 = s.Value;
  C.AddTypeDecl("TRect", "record Left, Top, Right, Bottom: Integer; end;");
  for (const TSeImportClass* k : StdImportClasses()) SeImportCompileTime(C, *k);
}

bool SeRegisterStandardImports(TSePascalCompiler& C, std::string_view UnitName) {
  if (UnitName == "SYSTEM") ImportStdClassesCompileTime(C);
  // A unit that needs the Classes unit's types may bring it in before the
  // script names it: imported once.
  else if (UnitName == "CLASSES") {
    if (C.FindType("TALIGNMENT") < 0) ImportClassesUnitCompileTime(C);
  }
  else return false;
  return true;
}

}  // namespace ny
