// Windows-1250 text layer: every text inside the program is a std::string of
// Windows-1250 bytes. Conversion to UTF-8 / UTF-16 happens only at the edges
// (files names, argv, environment, console, Qt, libxml2) through these
// functions. Case mapping and case-blind comparison use the code page's own
// tables, never the C locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class QString;

namespace ny {

namespace cp1250 {
#include "Cp1250Tables.inc"

// Byte for a Unicode code point, or -1 when the code page has no such
// character.
constexpr int fromUnicode(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int b = 0x80; b < 256; ++b)
    if (kCp1250ToUnicode[b] == cp) return b;
  return -1;
}

constexpr char32_t toUnicode(unsigned char b) { return kCp1250ToUnicode[b]; }
constexpr unsigned char upper(unsigned char b) { return kCp1250Upper[b]; }
constexpr unsigned char lower(unsigned char b) { return kCp1250Lower[b]; }
}  // namespace cp1250

// Decodes one UTF-8 sequence at s[i], advancing i. Malformed input yields
// U+FFFD and consumes one byte.
constexpr char32_t utf8Next(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    auto c = static_cast<unsigned char>(s[i + k]);
    return (c & 0xC0) == 0x80 ? (c & 0x3F) : -1;
  };
  if (b0 < 0x80) { ++i; return b0; }
  if ((b0 & 0xE0) == 0xC0) {
    int c1 = cont(1);
    char32_t cp = (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
    if (c1 >= 0 && cp >= 0x80) { i += 2; return cp; }
  } else if ((b0 & 0xF0) == 0xE0) {
    int c1 = cont(1), c2 = cont(2);
    char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
    if (c1 >= 0 && c2 >= 0 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) { i += 3; return cp; }
  } else if ((b0 & 0xF8) == 0xF0) {
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    char32_t cp = (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0 && cp >= 0x10000 && cp <= 0x10FFFF) { i += 4; return cp; }
  }
  ++i;
  return 0xFFFD;
}

// Windows-1250 <-> UTF-8 / UTF-16. Characters outside the code page become
// '?'. Every byte 0..255 survives cp1250 -> UTF-8/16 -> cp1250.
std::string Cp1250ToUtf8(std::string_view s);
std::string Utf8ToCp1250(std::string_view s);
std::u16string Cp1250ToUtf16(std::string_view s);
std::string Utf16ToCp1250(std::u16string_view s);

// Windows-1250 <-> Qt's text: the one place where text crosses to Qt and
// back (defined in the Qt library ny_platform_qt). Characters outside the
// code page become '?'.
QString ToQt(std::string_view s);
std::string FromQt(const QString& s);

// UTF-8 <-> UTF-16 (surrogate pairs for characters beyond U+FFFF; a malformed
// UTF-8 byte becomes U+FFFD).
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

// Windows-1250 to XML/HTML text where characters outside the code page become
// numeric character references ("&#NNNN;").
std::string Utf8ToCp1250Xml(std::string_view s);

// Case mapping and comparison by the Windows-1250 tables.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
// ASCII-only upper case (what the script engine uses for names).
std::string AsciiUpperCase(std::string_view s);
// <0, 0, >0 comparing the upper-case forms byte by byte.
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);

// Compile-time conversion of a UTF-8 literal into Windows-1250 bytes:
//   constexpr std::string_view t = "Přihlášení"_cp;
namespace detail {
template <std::size_t N>
struct Utf8Literal {
  char bytes[N]{};
  std::size_t len = 0;
  consteval Utf8Literal(const char (&s)[N]) {
    std::string_view in(s, N - 1);
    std::size_t i = 0;
    while (i < in.size()) {
      char32_t cp = utf8Next(in, i);
      int b = cp1250::fromUnicode(cp);
      if (b < 0) throw "character outside Windows-1250 in a _cp literal";
      bytes[len++] = static_cast<char>(b);
    }
  }
};
template <Utf8Literal L>
struct Cp1250Storage {
  static constexpr Utf8Literal value = L;
};
}  // namespace detail

inline namespace literals {
template <detail::Utf8Literal L>
constexpr std::string_view operator""_cp() {
  return std::string_view(detail::Cp1250Storage<L>::value.bytes,
                          detail::Cp1250Storage<L>::value.len);
}
}  // namespace literals

}  // namespace ny
