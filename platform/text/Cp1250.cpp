/*
 * Converts between Windows-1250 bytes, UTF-8 and UTF-16, and maps case by the code page's tables.
 * Decoding looks each byte up in kCp1250ToUnicode; encoding uses a reverse table built once from
 * that same array, so a code point it cannot find becomes '?' (or a numeric reference in the XML
 * variant). UTF-8 input is read through utf8Next and UTF-8 output is written by appendUtf8.
 */
#include "platform/text/Cp1250.h"

namespace ny {

namespace {
// Indexed by code point and holding the byte that maps to it; only bytes from 0x80 up are stored,
// since below 0x80 each byte is its own code point.
struct ReverseMap {
  // Code points below 0x3000 cover every character of the code page.
  unsigned char map[0x2200]{};  // 0 = not in the code page (0 itself is ASCII)
  ReverseMap() {
    for (int b = 0x80; b < 256; ++b) {
      char16_t u = cp1250::kCp1250ToUnicode[b];
      // Code points at or past the array's size are not stored, so lookup reports them as missing.
      if (u < sizeof(map)) map[u] = static_cast<unsigned char>(b);
    }
  }
  int lookup(char32_t cp) const {
    if (cp < 0x80) return static_cast<int>(cp);
    // A zero entry means no byte maps there; no stored byte is 0, since all come from 0x80 up.
    if (cp < sizeof(map) && map[cp]) return map[cp];
    return -1;
  }
};
// The function-local static is built once, on first use, with initialisation the language
// serialises between threads.
const ReverseMap& reverse() {
  static const ReverseMap r;
  return r;
}

// Standard UTF-8 encoding by range; for 0x160 it gives 0xC5 then 0xA0.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

// The static_assert below fails the build if the table maps an ASCII byte elsewhere, which the
// ASCII shortcuts in Cp1250ToUtf8 and ReverseMap::lookup rely on.
constexpr bool AsciiIsItself() {
  for (int b = 0; b < 0x80; ++b)
    if (cp1250::toUnicode(static_cast<unsigned char>(b)) != static_cast<char32_t>(b)) return false;
  return true;
}
static_assert(AsciiIsItself());

std::string Cp1250ToUtf8(std::string_view s) {
  // The ASCII half is the same in both: a run of it is copied as it is.
  std::size_t ascii = 0;
  while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
  std::string out;
  // Each byte from 0x80 up takes two or three UTF-8 bytes; the extra quarter is only a capacity
  // estimate.
  out.reserve(s.size() + (s.size() - ascii) / 4);
  out.append(s.substr(0, ascii));
  for (unsigned char b : s.substr(ascii)) appendUtf8(out, cp1250::toUnicode(b));
  return out;
}

std::string Utf8ToCp1250(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto& r = reverse();
  std::size_t i = 0;
  while (i < s.size()) {
    // utf8Next advances i past the sequence it read; a malformed byte becomes U+FFFD, which has no
    // byte here either and so also gives '?'.
    int b = r.lookup(utf8Next(s, i));
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

std::string Utf8ToCp1250Xml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto& r = reverse();
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = utf8Next(s, i);
    int b = r.lookup(cp);
    if (b >= 0) {
      out.push_back(static_cast<char>(b));
    } else {
      // The code point goes out in decimal, so U+1F600 is written "&#128512;" and a malformed
      // UTF-8 byte "&#65533;".
      out += "&#";
      out += std::to_string(static_cast<std::uint32_t>(cp));
      out += ';';
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = utf8Next(s, i);
    if (cp >= 0x10000) {
      // Beyond the BMP the value is split into two surrogates: U+1F600 gives 0xD83D, 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate followed by a low one is joined back into one code point.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;  // half a pair has no UTF-8 form
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::u16string Cp1250ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (unsigned char b : s) out.push_back(cp1250::toUnicode(b));
  return out;
}

std::string Utf16ToCp1250(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto& r = reverse();
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Both units of a pair are consumed and give one '?'; a lone surrogate also finds no byte
      // and gives '?'.
      ++i;  // a surrogate pair is never in the code page
      cp = 0xFFFD;
    }
    int b = r.lookup(cp);
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

std::string AnsiUpperCase(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(cp1250::upper(static_cast<unsigned char>(c)));
  return out;
}

std::string AnsiLowerCase(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(cp1250::lower(static_cast<unsigned char>(c)));
  return out;
}

std::string AsciiUpperCase(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

int AnsiCompareText(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    int x = cp1250::upper(static_cast<unsigned char>(a[i]));
    int y = cp1250::upper(static_cast<unsigned char>(b[i]));
    // The result is the difference of the upper-case bytes, so only its sign has meaning; with
    // equal prefixes the shorter text sorts first.
    if (x != y) return x - y;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool AnsiSameText(std::string_view a, std::string_view b) {
  // Differing lengths answer false without comparing any byte.
  return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

}  // namespace ny
