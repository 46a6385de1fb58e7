// nyTypes: typed values. A typed value is a kind of field content (a date,
// an amount, a birth number, a choice from a list ...) named by a type name
// that field definitions refer to. It converts a value between its stored,
// edit and display forms, checks a value and names the editor frame that
// lets a user pick one (nyTypeFrames.h, Qt).
//
// One instance of each class lives in TypeRegistry from InitTypes to
// DoneTypes; instances hold no per-field state. Main thread only.
//
// Definition arguments are the field definition document positioned at the
// field's definition item, or nullptr.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/Classes.h"

typedef struct _xmlNode xmlNode;
typedef xmlNode* xmlNodePtr;

namespace ny {

class TNyDocument;

class TNyType : public TObject {
  NY_CLASS(TNyType)
 public:
  // Runs once right after the instance was added to the registry.
  virtual void AfterRegister();
  // The class name less its leading "TNyType" (compared exactly); "Abstract"
  // when the class name does not begin with it or nothing is left.
  virtual void TypeName(std::string& Name) const;
  std::string TypeName() const;
  // The class name of the editor frame ("TNyTypeFrame": an editor with no
  // controls); '' for none.
  virtual std::string FrameClass() const;
  // The conversions: true when Value now holds the converted form; false
  // when it failed (the caller then leaves field and data alone).
  virtual bool EditToData(TNyDocument* Definition, std::string& Value) const;
  virtual bool DataToEdit(TNyDocument* Definition, std::string& Value) const;
  virtual bool DataToDisplay(TNyDocument* Definition, std::string& Value) const;
  // May normalise Value; false rejects it with Message; true with a
  // non-empty Message is a warning.
  virtual bool CheckValue(TNyDocument* Definition, std::string& Value, std::string& Message) const;
  virtual void TypeCaption(std::string& S) const;
  virtual void TypeHint(std::string& S) const;
};

class TNyTypeTree : public TNyType {
  NY_CLASS(TNyTypeTree)
 public:
  std::string FrameClass() const override;
};

// A birth number: digits only stored, "YYMMDD/XXXX" shown in groups.
class TNyTypeRc : public TNyType {
  NY_CLASS(TNyTypeRc)
 public:
  bool EditToData(TNyDocument* Definition, std::string& Value) const override;
  bool DataToEdit(TNyDocument* Definition, std::string& Value) const override;
  bool DataToDisplay(TNyDocument* Definition, std::string& Value) const override;
  bool CheckValue(TNyDocument* Definition, std::string& Value, std::string& Message) const override;
  void TypeCaption(std::string& S) const override;
  void TypeHint(std::string& S) const override;
  // The validation code of a digit string (0 valid, 1..9 the faults),
  // against today's date of the program's clock.
  static int Validate(const std::string& N);
  // The message of a code; '' for 0.
  static std::string CodeMessage(int Code);
};

class TNyTypeDateTime : public TNyType {
  NY_CLASS(TNyTypeDateTime)
 public:
  std::string FrameClass() const override;
  bool EditToData(TNyDocument* Definition, std::string& Value) const override;
  bool DataToEdit(TNyDocument* Definition, std::string& Value) const override;
  bool DataToDisplay(TNyDocument* Definition, std::string& Value) const override;
  bool CheckValue(TNyDocument* Definition, std::string& Value, std::string& Message) const override;
  void TypeCaption(std::string& S) const override;
  void TypeHint(std::string& S) const override;
};

// A choice from the definition's value list.
class TNyTypeList : public TNyType {
  NY_CLASS(TNyTypeList)
 public:
  std::string FrameClass() const override;
  bool EditToData(TNyDocument* Definition, std::string& Value) const override;
  bool DataToEdit(TNyDocument* Definition, std::string& Value) const override;
  bool DataToDisplay(TNyDocument* Definition, std::string& Value) const override;
};

class TNyTypeInteger : public TNyType {
  NY_CLASS(TNyTypeInteger)
 public:
  std::string FrameClass() const override;
  bool EditToData(TNyDocument* Definition, std::string& Value) const override;
  bool CheckValue(TNyDocument* Definition, std::string& Value, std::string& Message) const override;
  void TypeCaption(std::string& S) const override;
  void TypeHint(std::string& S) const override;
};

class TNyTypeMoney : public TNyType {
  NY_CLASS(TNyTypeMoney)
 public:
  std::string FrameClass() const override;
  bool EditToData(TNyDocument* Definition, std::string& Value) const override;
  bool DataToEdit(TNyDocument* Definition, std::string& Value) const override;
  bool DataToDisplay(TNyDocument* Definition, std::string& Value) const override;
  bool CheckValue(TNyDocument* Definition, std::string& Value, std::string& Message) const override;
  void TypeCaption(std::string& S) const override;
  void TypeHint(std::string& S) const override;

  std::string EditFormat = "0.00;;0";
  std::string DisplayFormat = "# ### ##0.00;;0";
  std::string DataFormat = "0.00";
};

class TNyTypeDate : public TNyType {
  NY_CLASS(TNyTypeDate)
 public:
  std::string FrameClass() const override;
  bool EditToData(TNyDocument* Definition, std::string& Value) const override;
  bool DataToEdit(TNyDocument* Definition, std::string& Value) const override;
  bool DataToDisplay(TNyDocument* Definition, std::string& Value) const override;
  bool CheckValue(TNyDocument* Definition, std::string& Value, std::string& Message) const override;
  void TypeCaption(std::string& S) const override;
  void TypeHint(std::string& S) const override;
};

class TNyTypeBoolean : public TNyType {
  NY_CLASS(TNyTypeBoolean)
 public:
  void AfterRegister() override;
  std::string FrameClass() const override;
  bool EditToData(TNyDocument* Definition, std::string& Value) const override;
  bool DataToEdit(TNyDocument* Definition, std::string& Value) const override;
  bool DataToDisplay(TNyDocument* Definition, std::string& Value) const override;

  std::string TrueText;
  std::string FalseText;
};

// The registered instances in registration order.
const std::vector<std::unique_ptr<TNyType>>& TypeRegistry();
// Adds an instance: Exception "Type \"X\" already registered" when its type
// name is taken (the instance is then freed); else appends it and runs its
// AfterRegister. Answers the registered instance.
TNyType* RegisterType(std::unique_ptr<TNyType> T);
// The first instance whose type name equals Name without regard to case
// (Windows-1250 tables); nullptr when none.
TNyType* FindType(const std::string& Name);

// The unit's start-up: the base "Abstract" then the built-in types, in the
// order Tree, Rc, DateTime, List, Integer, Money, Date, Boolean. Its end
// frees them all.
void InitTypes();
void DoneTypes();

// The value list of a field definition (the item's "values" element, or the
// node its "import" reference selects in a document loaded once and kept);
// nullptr when none. The definition's cursor is left as it was.
xmlNodePtr TypeValueList(TNyDocument* Definition);

}  // namespace ny

namespace ny {

struct TypeEditPlace {
  int Left = 0, Top = 0;
  bool operator==(const TypeEditPlace&) const = default;
};

// Where the type edit window of Width × Height goes for a field at the
// screen rectangle (FieldLeft, FieldTop)-(FieldRight, FieldBottom) on a
// screen of ScreenWidth × ScreenHeight: below the field; above it when its
// bottom would pass the screen's height; aligned to the field's right edge
// when its right edge would pass the screen's width.
TypeEditPlace TypeEditPlacement(int FieldLeft, int FieldTop, int FieldRight, int FieldBottom, int Width, int Height,
                                int ScreenWidth, int ScreenHeight);

}  // namespace ny
