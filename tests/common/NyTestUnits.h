// Three small script units for the registry tests: NyTestA requires
// " NyTestB,,NyTestC"; each declares what a unit can declare.
#pragma once

#include <string>

#include "common/nyObjects.h"

namespace ny::test {

enum class TNyTestColour { tcRed, tcGreen, tcBlue };

class TNyTestC : public TNyObject {
  NY_OBJECT(TNyTestC)
 public:
  explicit TNyTestC(TComponent* AOwner) : TNyObject(AOwner) {}
  static void RegisterDeclarations(const TNyClassInfo& Class);

  std::int32_t GetLevel() const { return Level_; }
  void SetLevel(std::int32_t L) { Level_ = L; }
  std::string GetNote() const { return "note"; }

 private:
  // Starts at 7, so a newly created TNyTestC reports level 7 until SetLevel changes it.
  std::int32_t Level_ = 7;
};

class TNyTestB : public TNyObject {
  NY_OBJECT(TNyTestB)
 public:
  explicit TNyTestB(TComponent* AOwner) : TNyObject(AOwner) {}
  static void RegisterDeclarations(const TNyClassInfo& Class);

  // Prefixes the object's Name(), so an object named X describes itself as "B:X".
  std::string Describe() { return "B:" + Name(); }
};

class TNyTestA : public TNyObject {
  NY_OBJECT(TNyTestA)
 public:
  explicit TNyTestA(TComponent* AOwner) : TNyObject(AOwner) {}
  static void RegisterDeclarations(const TNyClassInfo& Class);
  // The text keeps a leading blank and an empty item between the two commas, so the names NyTestB
  // and NyTestC come out only after trimming and dropping empty items.
  static std::string RequiredUnits() { return " NyTestB,,NyTestC"; }

  std::int32_t Twice(std::int32_t X) { return 2 * X; }
  // Indexes outside 0..3 give an empty string instead of reading past Items_; for example,
  // GetItem(4) returns "".
  std::string GetItem(std::int32_t I) const { return I >= 0 && I < 4 ? Items_[I] : std::string(); }
  // Writes outside 0..3 are dropped, so SetItem(-1, "x") changes nothing.
  void SetItem(std::int32_t I, const std::string& V) {
    if (I >= 0 && I < 4) Items_[I] = V;
  }

 private:
  // Four slots, matching the bounds that GetItem and SetItem check; each starts as an empty
  // string.
  std::string Items_[4];
};

}  // namespace ny::test
