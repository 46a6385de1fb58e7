#include "platform/core/Collation.h"

#include <unicode/ucol.h>

#include <cstdint>
#include <memory>

#include "platform/text/Cp1250.h"
#include "platform/core/SharedLibrary.h"

namespace ny {

namespace {
struct CollatorClose {
  void operator()(UCollator* C) const { ucol_close(C); }
};

// One collator per thread (ICU collators are not shared between threads);
// secondary strength: accents count, case does not. nullptr when ICU cannot
// open one; raises when ICU's library is missing.
UCollator* Collator() {
  thread_local std::unique_ptr<UCollator, CollatorClose> c = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCollator* col = ucol_open("cs", &err);
    if (U_FAILURE(err)) return std::unique_ptr<UCollator, CollatorClose>();
    ucol_setStrength(col, UCOL_SECONDARY);
    return std::unique_ptr<UCollator, CollatorClose>(col);
  }();
  return c.get();
}


// A text in UTF-16 for ICU: short ones (nearly every word a list holds) in a
// buffer on the stack, so that comparing and keying allocate nothing.
class Utf16Text {
 public:
  explicit Utf16Text(std::string_view Cp) {
    if (Cp.size() > kInline) {
      Heap_ = Cp1250ToUtf16(Cp);
      Data_ = reinterpret_cast<const UChar*>(Heap_.data());
    } else {
      for (std::size_t i = 0; i < Cp.size(); ++i)
        Inline_[i] = static_cast<UChar>(cp1250::toUnicode(static_cast<unsigned char>(Cp[i])));
      Data_ = Inline_;
    }
    Size_ = static_cast<int32_t>(Cp.size());
  }
  const UChar* Data() const { return Data_; }
  int32_t Size() const { return Size_; }

 private:
  static constexpr std::size_t kInline = 128;
  UChar Inline_[kInline];
  std::u16string Heap_;
  const UChar* Data_ = nullptr;
  int32_t Size_ = 0;
};

bool IsAscii(std::string_view S) {
  for (char c : S)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
}  // namespace

int LocaleCompareText(std::string_view A, std::string_view B) {
  UCollator* col = Collator();
  if (!col) return AnsiCompareText(A, B);
  UCollationResult r;
  if (IsAscii(A) && IsAscii(B) && A.size() <= INT32_MAX && B.size() <= INT32_MAX) {
    // Windows-1250 and UTF-8 agree on ASCII: the bytes go to ICU as they are.
    UErrorCode err = U_ZERO_ERROR;
    r = ucol_strcollUTF8(col, A.data(), static_cast<int32_t>(A.size()), B.data(), static_cast<int32_t>(B.size()),
                         &err);
    if (U_SUCCESS(err)) return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
  }
  const Utf16Text a(A), b(B);
  r = ucol_strcoll(col, a.Data(), a.Size(), b.Data(), b.Size());
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

std::string LocaleCollationKey(std::string_view Text) {
  UCollator* col = Collator();
  if (!col) return AnsiUpperCase(Text);
  const Utf16Text u(Text);
  std::string key(static_cast<std::size_t>(u.Size()) * 3 + 16, '\0');
  int32_t n = ucol_getSortKey(col, u.Data(), u.Size(), reinterpret_cast<uint8_t*>(key.data()),
                              static_cast<int32_t>(key.size()));
  if (n > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(n));
    n = ucol_getSortKey(col, u.Data(), u.Size(), reinterpret_cast<uint8_t*>(key.data()), n);
  }
  // The key ends with a zero byte, which is left out.
  key.resize(n > 0 ? static_cast<std::size_t>(n) - 1 : 0);
  return key;
}

}  // namespace ny
