/*
 * Carries text to and from QString through UTF-16: bytes go through Cp1250ToUtf16, and QString's
 * UTF-16 units back through Utf16ToCp1250.
 */
#include <QString>

#include "platform/text/Cp1250.h"

namespace ny {

QString ToQt(std::string_view s) {
  std::u16string w = Cp1250ToUtf16(s);
  return QString::fromUtf16(w.data(), static_cast<qsizetype>(w.size()));
}

std::string FromQt(const QString& s) {
  return Utf16ToCp1250(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()),
                                           static_cast<std::size_t>(s.size())));
}

}  // namespace ny
