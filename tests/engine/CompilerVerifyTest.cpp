// The stack-height verifier on hand-made images: what it must refuse.
#include <gtest/gtest.h>

#include <functional>

#include "ImageBuilder.h"
#include "engine/secompverify.h"

namespace ny {
namespace {

using test::Asm;

// Builds an image with one S32 type and one global of that type, then lets Body fill the
// assembler; its code becomes the single procedure, so Global(0) in the cases is that variable.
std::string ImageWith(const std::function<void(test::ImageBuilder&, Asm&)>& Body) {
  test::ImageBuilder b;
  std::uint32_t s32 = b.Type(btS32);
  b.Var(s32);
  Asm a;
  Body(b, a);
  b.Proc(a.Code());
  return b.Image();
}

TEST(CompilerVerify, AcceptsBalancedCodeAndRefusesTheFaults) {
  struct Case {
    const char* What;
    bool Valid;
    std::function<void(test::ImageBuilder&, Asm&)> Body;
  };
  const Case cases[] = {
      {"balanced loop", true,
       [](test::ImageBuilder& B, Asm& A) {
         auto top = A.NewLabel(), out = A.NewLabel();
         // One value is pushed, the jump on false leaves with it still on the stack, and the pop
         // on the back edge makes every pass reach top at height zero.
         A.Bind(top).PushNew(0).JumpIfFalse(out, test::Operand::Local(0)).Pop().Jump(top);
         A.Bind(out).Pop().Return();
       }},
      {"loop that grows the stack", false,
       [](test::ImageBuilder& B, Asm& A) {
         auto top = A.NewLabel();
         // Each pass pushes without a pop, so the back edge reaches top one higher than the first
         // arrival, and the heights cannot agree.
         A.Bind(top).PushNew(0).Jump(top);
       }},
      {"pop on an empty frame", false, [](test::ImageBuilder& B, Asm& A) { A.Pop().Return(); }},
      {"local not pushed yet", false,
       [](test::ImageBuilder& B, Asm& A) { A.PushNew(0).Assign(test::Operand::Local(1), test::Operand::Global(0)).Pop().Return(); }},
      {"jump into an operand", false, [](test::ImageBuilder& B, Asm& A) { A.JumpBy(-3).Return(); }},
      {"code runs off its end", false, [](test::ImageBuilder& B, Asm& A) { A.PushNew(0).Pop(); }},
      {"try parts at one height", true,
       [](test::ImageBuilder& B, Asm& A) {
         auto fin = A.NewLabel(), end = A.NewLabel();
         // The try body pushes and pops its value, so it ends at the height it began; the parts at
         // fin and end are also reached with nothing pushed.
         A.EnterTry(fin, {}, {}, end).PushNew(0).Pop().EndTry(0);
         A.Bind(fin).EndTry(1);
         A.Bind(end).Return();
       }},
  };
  for (const Case& k : cases) {
    std::string why;
    // SeVerifyImage returns true for an acceptable image; the reason it fills in is printed only
    // when a case fails.
    EXPECT_EQ(SeVerifyImage(ImageWith(k.Body), why), k.Valid) << k.What << ": " << why;
  }
  std::string why;
  // A bare string that is not a built image must be refused rather than read past its end.
  EXPECT_FALSE(SeVerifyImage("NYSC", why));
}

}  // namespace
}  // namespace ny
