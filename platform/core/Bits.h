// TBits: a set of bits that grows when a bit beyond its size is set.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/Classes.h"

namespace ny {

NY_DECLARE_EXCEPTION(EBitsError, Exception);

class TBits : public TObject {
  NY_CLASS(TBits)
 public:
  std::int32_t Size() const { return FSize; }
  // A negative size raises EBitsError "Bits index out of range"; growing
  // adds cleared bits.
  void SetSize(std::int32_t Value);
  // Reading outside 0 .. Size - 1 raises EBitsError and never changes the
  // set; setting a bit at or beyond Size grows the set to Index + 1.
  bool GetBit(std::int32_t Index) const;
  void SetBit(std::int32_t Index, bool Value);
  // The index of the first cleared bit, Size when every bit is set.
  std::int32_t OpenBit() const;

 private:
  std::vector<bool> FBits;
  std::int32_t FSize = 0;
};

}  // namespace ny
