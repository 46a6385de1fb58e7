// TNyMultiEqu: the script-visible list of "name=value" lines. Values are read
// and written by name with typed access and defaults, copied to and from the
// child elements of a document node, and loaded from and saved to text files.
// The calendars hold one per series entry and set values in it directly.
//
// Names are compared without regard to case; where a name occurs on several
// lines, the first of them is the one read and written.
#pragma once

#include <cstdint>
#include <string>

#include "common/nyObjects.h"
#include "platform/core/StringLists.h"

namespace ny {

class TNyDocument;

class TNyMultiEqu : public TNyObject {
  NY_OBJECT(TNyMultiEqu)
 public:
  explicit TNyMultiEqu(TComponent* AOwner);
  ~TNyMultiEqu() override;

  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyObject,NyDocument"; }

  // Published.
  std::int32_t Count() const { return List_.GetCount(); }
  // Every line followed by CR LF; written, split at CR LF, CR or LF.
  std::string GetText() const { return List_.GetTextStr(); }
  void SetText(const std::string& Value) { List_.SetTextStr(Value); }
  bool GetUnifyNumbers() const { return UnifyNumbers_; }
  void SetUnifyNumbers(bool Value) { UnifyNumbers_ = Value; }

  // The value of the first line named Name, '' when none.
  std::string GetValue(const std::string& Name) const { return List_.GetValue(Name); }
  // A non-empty Value replaces the first line named Name (or is appended as
  // a new line); an empty one deletes that line.
  void SetValue(const std::string& Name, const std::string& Value) { List_.SetValue(Name, Value); }

  void Clear() { List_.Clear(); }
  // Each named line's value (the first of its name) to d's Values, trimmed;
  // with UnifyNumbers a number's "," becomes ".".
  void CloneToX(TNyDocument* d) const;
  // Each child element of d's current node sets the value named by its
  // element name to its text.
  void CloneFromX(TNyDocument* d);
  void LoadFromFile(const std::string& Path);
  // Replaces the file atomically: it holds either the old or the new text.
  void SaveToFile(const std::string& Path) const;
  // "name=value" sets that value; a text without "=" does nothing.
  void Add(const std::string& S);

  std::string Names(std::int32_t Index) const;
  std::string ValueS(const std::string& Name) const { return GetValue(Name); }
  void SetValueS(const std::string& Name, const std::string& Value) { SetValue(Name, Value); }
  std::int32_t ValueI(const std::string& Name, std::int32_t Default) const;
  void SetValueI(const std::string& Name, std::int32_t Default, std::int32_t Value);
  double ValueF(const std::string& Name, double Default) const;
  // Default 0: the shortest text with "."; otherwise Default's own text is
  // the picture of the wanted form (0.01: two decimals, 100: three digits).
  void SetValueF(const std::string& Name, double Default, double Value);
  std::int32_t ValueD(const std::string& Name, std::int32_t Default) const;
  void SetValueD(const std::string& Name, std::int32_t Default, std::int32_t Value);
  std::string ValueT(const std::string& Name, const std::string& Default) const;
  void SetValueT(const std::string& Name, const std::string& Default, const std::string& Value);

 private:
  TStringList List_;
  bool UnifyNumbers_ = false;
};

// The text ValueF stores for X with the picture Default.
std::string nyMultiEquFloatText(double X, double Default);

// The unit's start-up: registers TNyMultiEqu.
void InitMultiEqus();

}  // namespace ny
