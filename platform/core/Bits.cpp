/*
 * Keeps a growable bit set in a vector<bool> whose length FSize mirrors. SetBit grows the set
 * through SetSize, while GetBit, negative sizes and negative indices throw EBitsError.
 */
#include "platform/core/Bits.h"

namespace ny {

namespace {
[[noreturn]] void BitsError() { throw EBitsError("Bits index out of range"); }
}  // namespace

const ClassInfo& TBits::StaticClassInfo() {
  static const ClassInfo info("TBits", &TObject::StaticClassInfo(), [](TComponent*) -> TObject* { return new TBits; });
  return info;
}

void TBits::SetSize(std::int32_t Value) {
  if (Value < 0) BitsError();
  FBits.resize(static_cast<std::size_t>(Value), false);
  FSize = Value;
}

bool TBits::GetBit(std::int32_t Index) const {
  if (Index < 0 || Index >= FSize) BitsError();
  return FBits[static_cast<std::size_t>(Index)];
}

void TBits::SetBit(std::int32_t Index, bool Value) {
  // INT32_MAX is refused because growing would compute Index + 1 and overflow; SetBit(5, true) on
  // a set of size 3 grows it to 6 with bits 3 and 4 cleared.
  if (Index < 0 || Index == INT32_MAX) BitsError();
  if (Index >= FSize) SetSize(Index + 1);
  FBits[static_cast<std::size_t>(Index)] = Value;
}

// Linear scan from bit 0; on an empty set it returns 0 at once.
std::int32_t TBits::OpenBit() const {
  for (std::int32_t i = 0; i < FSize; ++i)
    if (!FBits[static_cast<std::size_t>(i)]) return i;
  return FSize;
}

}  // namespace ny
