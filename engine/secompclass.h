// Compile-time classes: what the compiler knows of a native class that the
// host declares, and the interface through which the expression compiler asks
// a class type about its members. The first use of each member creates the
// imported procedure that a script calls, named by a "class:" import string.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/secomptypes.h"

namespace ny {

// Kinds of published properties, as the native class's type information
// describes them.
enum class TSePropKind : std::uint8_t {
  Integer, Char, Enumeration, Float, ShortString, Set, Class, Method, LongString,
  WChar, WideString, Variant, Other,
};

// What the compiler needs of a native class: its name and, when the class has
// run-time type information, its published properties in declaration order.
struct TSeNativeClassRef {
  struct Property {
    std::string Name;
    TSePropKind Kind = TSePropKind::Other;
    std::string TypeName;  // name of the property's type
    bool CanRead = false;
    bool CanWrite = false;
  };
  std::string Name;
  bool HasTypeInfo = false;
  std::vector<Property> Published;
};

class TSeCompileTimeClass;

// One method, constructor or property of a compile-time class.
struct TClassItem {
  TSeCompileTimeClass* Owner = nullptr;
  std::string Name;
  std::uint32_t NameHash = 0;
  std::uint8_t Kind = 0;  // 0 method, 1 property, 2 constructor
  // Methods and constructors: the declaration.
  TSeDecl Decl;
  // Properties: the property type followed by the index parameter types.
  std::vector<TSeType*> PropTypes;
  std::uint8_t Access = 0;  // properties: 0 read/write, 1 read-only, 2 write-only
  int ProcNo = -1;
  int WriteProcNo = -1;
};

class TSeCompileTimeClass {
 public:
  TSeCompileTimeClass(const TSeNativeClassRef* ANativeClass, TSePascalCompiler* ACompiler);
  // A class known by name only; the name is kept as given (callers pass it
  // in upper case).
  static std::unique_ptr<TSeCompileTimeClass> CreateByName(std::string_view AName,
                                                           TSePascalCompiler* ACompiler);

  // Declares a method or constructor from its declaration text; False when
  // the text does not parse (nothing is added).
  bool AddMethod(std::string_view Declaration);
  // Declares a property; TypeNames are blank-separated, the property type
  // first. A type name that is not declared drops the property silently.
  void AddProperty(std::string_view AName, std::string_view TypeNames, std::uint8_t Access);
  // Declares the published properties of the native class (last first).
  void AddPublishedProperties();

  TSeCompileTimeClass* Parent = nullptr;
  const TSeNativeClassRef* NativeClass = nullptr;
  std::string Name;
  std::uint32_t NameHash = 0;
  std::vector<std::unique_ptr<TClassItem>> Members;
  TSePascalCompiler* Compiler = nullptr;

 private:
  TSeCompileTimeClass() = default;
};

// The interface of a class type. Every operation but SelfType answers success
// and delivers its result through the out argument; the defaults refuse.
class TSeExternalClass {
 public:
  TSeExternalClass(TSePascalCompiler* ACompiler, TSeType* AClassType)
      : Compiler(ACompiler), ClassType(AClassType) {}
  virtual ~TSeExternalClass() = default;

  // The type that stands for values of the class in the image.
  virtual TSeType* SelfType() { return nullptr; }
  virtual bool FindConstructor(std::string_view, TClassItem*&) { return false; }
  virtual bool ConstructorProcNo(TClassItem*, int&) { return false; }
  virtual bool FindMethod(std::string_view, TClassItem*&) { return false; }
  virtual bool MethodProcNo(TClassItem*, int&) { return false; }
  virtual bool FindProperty(std::string_view, TClassItem*&) { return false; }
  virtual bool PropertyType(TClassItem*, const std::vector<TSeType*>*&) { return false; }
  virtual bool PropertyReadProcNo(TClassItem*, int&) { return false; }
  virtual bool PropertyWriteProcNo(TClassItem*, int&) { return false; }
  virtual bool AcceptsClass(TSeExternalClass*) { return false; }
  virtual bool NilProcNo(int&) { return false; }
  // Target: a used class type.
  virtual bool CastProcNo(TSeType*, int&) { return false; }
  // Other: the other operand's used type, or nullptr.
  virtual bool CompareProcNo(TSeType*, int&) { return false; }

  TSePascalCompiler* Compiler;
  TSeType* ClassType;  // the class type this interface belongs to
};

// The interface of every class the host declares.
class TSeNativeClass : public TSeExternalClass {
 public:
  TSeNativeClass(TSeCompileTimeClass* AClassDef, TSeType* AClassType);

  TSeType* SelfType() override;
  bool FindConstructor(std::string_view Name, TClassItem*& Item) override;
  bool ConstructorProcNo(TClassItem* Item, int& ProcNo) override;
  bool FindMethod(std::string_view Name, TClassItem*& Item) override;
  bool MethodProcNo(TClassItem* Item, int& ProcNo) override;
  bool FindProperty(std::string_view Name, TClassItem*& Item) override;
  bool PropertyType(TClassItem* Item, const std::vector<TSeType*>*& Types) override;
  bool PropertyReadProcNo(TClassItem* Item, int& ProcNo) override;
  bool PropertyWriteProcNo(TClassItem* Item, int& ProcNo) override;
  bool AcceptsClass(TSeExternalClass* Other) override;
  bool NilProcNo(int& ProcNo) override;
  bool CastProcNo(TSeType* Target, int& ProcNo) override;
  bool CompareProcNo(TSeType* Other, int& ProcNo) override;

  TSeCompileTimeClass* ClassDef;

 private:
  bool FindMember(std::string_view Name, std::uint8_t Kind, TClassItem*& Item);
  bool MemberProcNo(TClassItem* Item, int& ProcNo);
  int FCompareProcNo = -1;
  int FCastProcNo = -1;
  int FNilProcNo = -1;
};

}  // namespace ny
