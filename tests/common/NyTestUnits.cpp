/*
 * Defines the class info of three script test classes. Each StaticClassInfo builds a
 * function-local static on its first call, naming the class, TNyObject's info as parent, a factory
 * and the registration function. TNyTestA also names RequiredUnits. Each RegisterDeclarations
 * first registers TNyObject's declarations and then adds its own types, constants, properties,
 * methods and free functions.
 */
#include "tests/common/NyTestUnits.h"

namespace ny::test {

namespace {
// These free functions are exposed to scripts through TNyTestA and TNyTestB.
std::string HelloA(const std::string& S) { return "A says " + S; }
std::int32_t AddB(std::int32_t X, std::int32_t Y) { return X + Y; }
// The names are listed in declaration order.
const EnumTypeInfo kColours{"TNyTestColour", {"tcRed", "tcGreen", "tcBlue"}};
}  // namespace

const TNyClassInfo& TNyTestC::StaticClassInfo() {
  static TNyClassInfo c("TNyTestC", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyTestC>,
                        &TNyTestC::RegisterDeclarations);
  return c;
}

void TNyTestC::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  RegisterScriptEnum(Class, "TNyTestColour", kColours, 0, 5);
  RegisterScriptType(Class, "TNyTestNumbers", "array of Integer");
  RegisterScriptIntConst(Class, "NyTestAnswer", 42);
  RegisterScriptDoubleConst(Class, "NyTestHalf", 0.5);
  RegisterScriptProperty<&TNyTestC::GetLevel, &TNyTestC::SetLevel>(Class, "Level", "Integer");
  // There is no setter, so Note is read-only to scripts.
  RegisterScriptProperty<&TNyTestC::GetNote, nullptr>(Class, "Note", "String");
}

const TNyClassInfo& TNyTestB::StaticClassInfo() {
  static TNyClassInfo c("TNyTestB", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyTestB>,
                        &TNyTestB::RegisterDeclarations);
  return c;
}

void TNyTestB::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  // Registered from its declaration text alone, with no C++ method bound to it.
  RegisterScriptMethod(Class, "constructor Create(AOwner: TComponent); virtual;");
  RegisterScriptMethod<&TNyTestB::Describe>(Class, "function Describe: String;");
  RegisterScriptFunction<&AddB>(Class, "NyTestBAdd", "function NyTestBAdd(X, Y: Integer): Integer;");
}

const TNyClassInfo& TNyTestA::StaticClassInfo() {
  static TNyClassInfo c("TNyTestA", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyTestA>,
                        &TNyTestA::RegisterDeclarations, &TNyTestA::RequiredUnits);
  return c;
}

void TNyTestA::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  RegisterScriptMethod(Class, "constructor Create(AOwner: TComponent); virtual;");
  RegisterScriptMethod<&TNyTestA::Twice>(Class, "function Twice(X: Integer): Integer;");
  // A property with both a getter and a setter, declared by the text "String Integer".
  RegisterScriptProperty<&TNyTestA::GetItem, &TNyTestA::SetItem>(Class, "Items", "String Integer");
  RegisterScriptFunction<&HelloA>(Class, "NyTestAHello", "function NyTestAHello(const S: String): String;");
}

}  // namespace ny::test
