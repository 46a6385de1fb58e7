// TBits: growth by setting, index errors that leave the set alone.
#include <gtest/gtest.h>

#include "platform/core/Bits.h"

namespace ny {
namespace {

TEST(Bits, SettingBeyondTheSizeGrows) {
  TBits b;
  b.SetBit(5, true);
  EXPECT_EQ(b.Size(), 6);
  EXPECT_TRUE(b.GetBit(5));
  EXPECT_FALSE(b.GetBit(0));
  EXPECT_EQ(b.OpenBit(), 0);
  for (int i = 0; i < 5; ++i) b.SetBit(i, true);
  EXPECT_EQ(b.OpenBit(), 6);  // all set: the size
  b.SetSize(3);
  b.SetSize(10);
  EXPECT_FALSE(b.GetBit(5));  // bits cut off come back cleared
  EXPECT_TRUE(b.GetBit(2));
}

TEST(Bits, IndexErrorsLeaveTheSetAlone) {
  TBits b;
  b.SetSize(6);
  for (int index : {-1, 6, 10}) {
    try {
      (void)b.GetBit(index);
      ADD_FAILURE() << index;
    } catch (const EBitsError& e) {
      EXPECT_EQ(e.Message, "Bits index out of range");
    }
  }
  EXPECT_THROW(b.SetBit(-1, true), EBitsError);
  EXPECT_THROW(b.SetSize(-1), EBitsError);
  EXPECT_EQ(b.Size(), 6);
}

}  // namespace
}  // namespace ny
