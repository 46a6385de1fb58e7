/*
 * Thin entry points over one XOR walk and the MD5 code. crEncode and crDecode run Scramble in its
 * two directions, crHide and crAdviceToken hash a scrambled text or a token, and nyMd5File streams
 * a file through an md5 object in 64 KiB reads, raising exceptions that carry the path.
 */
#include "common/Crypto.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/md5unit.h"
#include "platform/text/Cp1250.h"
#include "platform/core/Exceptions.h"

namespace ny {

namespace {

// One walk for both directions: Chain holds the bytes the key comes from
// (the output when scrambling, the input when unscrambling).
std::string Scramble(std::string_view S, std::string_view Token, bool encode) {
  std::string out(S);
  const long n = static_cast<long>(S.size());
  const long k = static_cast<long>(Token.size());
  if (k == 0) return out;
  // The walk runs backwards so that, when encoding, out[j + k] is already scrambled when byte j
  // needs it; decoding takes the same key from the scrambled input S. For 4 bytes and a 2-byte
  // Token: bytes 3 and 2 use Token[1] and Token[0], byte 1 scrambled byte 3, byte 0 scrambled byte
  // 2.
  for (long j = n - 1; j >= 0; --j) {
    char key;
    if (j >= n - k) key = Token[static_cast<std::size_t>(j - (n - k))];
    else key = encode ? out[static_cast<std::size_t>(j + k)] : S[static_cast<std::size_t>(j + k)];
    out[static_cast<std::size_t>(j)] = static_cast<char>(out[static_cast<std::size_t>(j)] ^ key);
  }
  return out;
}

}  // namespace

std::string crEncode(std::string_view S, std::string_view Token) { return Scramble(S, Token, true); }
std::string crDecode(std::string_view S, std::string_view Token) { return Scramble(S, Token, false); }
std::string crHide(std::string_view S, std::string_view Token) { return Md5Hex(crEncode(S, Token)); }
std::string crAdviceToken(std::string_view Token) { return Md5Raw(Token); }

std::string nyMd5(std::string_view S) { return Md5Hex(S); }

std::string nyMd5File(std::string_view Path) {
  std::ifstream in(Cp1250ToUtf8(Path), std::ios::binary);
  if (!in) {
    int err = errno;
    throw EFOpenError("Cannot open file \"" + std::string(Path) + "\". " + Utf8ToCp1250(std::strerror(err)));
  }
  md5 m;
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    m.Update(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw EReadError("Read error on \"" + std::string(Path) + "\"");
  return m.HexDigest();
}

std::string nyComputeMd5Crypt(std::string_view Salt, std::string_view Password) { return Md5Crypt(Salt, Password); }

}  // namespace ny
