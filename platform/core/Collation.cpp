#include "platform/core/Collation.h"

#include <unicode/ucol.h>

#include <cstdint>
#include <memory>
#include <vector>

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
}  // namespace

int LocaleCompareText(std::string_view A, std::string_view B) {
  UCollator* col = Collator();
  if (!col) return AnsiCompareText(A, B);
  const std::u16string a = Cp1250ToUtf16(A), b = Cp1250ToUtf16(B);
  const UCollationResult r =
      ucol_strcoll(col, reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                   reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

std::string LocaleCollationKey(std::string_view Text) {
  UCollator* col = Collator();
  if (!col) return AnsiUpperCase(Text);
  const std::u16string u = Cp1250ToUtf16(Text);
  std::vector<uint8_t> key(u.size() * 4 + 16);
  int32_t n = ucol_getSortKey(col, reinterpret_cast<const UChar*>(u.data()), static_cast<int32_t>(u.size()),
                              key.data(), static_cast<int32_t>(key.size()));
  if (n > static_cast<int32_t>(key.size())) {
    key.resize(n);
    n = ucol_getSortKey(col, reinterpret_cast<const UChar*>(u.data()), static_cast<int32_t>(u.size()), key.data(), n);
  }
  // The key ends with a zero byte, which is left out.
  return std::string(reinterpret_cast<const char*>(key.data()), n > 0 ? n - 1 : 0);
}

}  // namespace ny
