/*
 * Checks the md5 class and its helpers against known digests. The one-shot Md5Hex and the
 * incremental md5 object (Init, the Update variants, HexDigest) must agree on the same bytes.
 * UpdateString is held to a form whose length count wraps at 16 bits. Md5Crypt is compared with
 * reference "$1$" hashes, and its salt is used whole, never cut short.
 */
#include "common/md5unit.h"

#include <gtest/gtest.h>

namespace ny {
namespace {

// Digests s through UpdateString, the path with the 16-bit count. For inputs under 65536 bytes it
// must equal Md5Hex.
std::string Hex16(std::string_view s) {
  md5 m;
  m.UpdateString(s);
  return m.HexDigest();
}

TEST(md5unitTest, Rfc1321Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto [in, hex] : cases) {
    EXPECT_EQ(Md5Hex(in), hex) << in;
    // For these short inputs the one-shot helper and the UpdateString path must give the same
    // digest.
    EXPECT_EQ(Hex16(in), hex) << in;
  }
}

TEST(md5unitTest, IncrementalUpdatesMatchOneUpdate) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7));
  md5 m;
  m.UpdateByte(static_cast<std::uint8_t>(data[0]));
  // UpdateBuffer takes a start and a count: 1+62 ends at byte 63, one short of a 64-byte block.
  // The next call then has to finish a block that was buffered across calls.
  m.UpdateBuffer(data.data(), 1, 62);
  m.UpdateBuffer(data.data(), 63, 130);
  // 63+130 ends at byte 193, one past three whole blocks, so the last call also starts with one
  // byte already buffered.
  m.Update(data.data() + 193, data.size() - 193);
  EXPECT_EQ(m.HexDigest(), Md5Hex(data));
  // Updates after the digest has been read change nothing.
  m.UpdateString("more");
  EXPECT_EQ(m.HexDigest(), Md5Hex(data));
  // Init starts over, so the digest is again the empty-input one from the table above.
  m.Init();
  EXPECT_EQ(m.HexDigest(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(md5unitTest, LongDataIsDigestedWhole) {
  // Reference digests of 65536 and 65537 bytes "a" and of 76800 bytes 0..255.
  EXPECT_EQ(Md5Hex(std::string(65536, 'a')), "2d61aa54b58c2e94403fb092c3dbc027");
  // 65537 is one past 2^16, the length the UpdateString test treats differently. Md5Hex must count
  // the whole length.
  EXPECT_EQ(Md5Hex(std::string(65537, 'a')), "b3c6fc238e908636e53aabd5ad830cf7");
  std::string bytes;
  for (int r = 0; r < 300; ++r)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  EXPECT_EQ(Md5Hex(bytes), "97ab7d414a0df5138afc887ee74a0aff");
}

// The package digest form: UpdateString's 16-bit count.
TEST(md5unitTest, UpdateStringKeepsTheSixteenBitCount) {
  // The count kept in 16 bits wraps: 65536 mod 65536 is 0, so it digests like empty input, and
  // 65537 leaves 1, so it digests like "a". 65535 is still below the wrap.
  EXPECT_EQ(Hex16(std::string(65536, 'a')), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Hex16(std::string(65537, 'a')), Md5Hex("a"));
  EXPECT_EQ(Hex16(std::string(65535, 'a')), Md5Hex(std::string(65535, 'a')));
}

TEST(md5unitTest, Md5CryptMatchesOpensslForEightCharacterSalts) {
  // Made with `openssl passwd -1 -salt SALT PASSWORD`.
  const struct {
    const char* salt;
    std::string password;
    const char* expected;
  } cases[] = {
      {"saltsalt", "password", "$1$saltsalt$qjXMvbEw8oaL.CzflDtaK/"},
      {"abcdefgh", "", "$1$abcdefgh$M55TzYaaccxVGbptZWaxX/"},
      {"12345678", "heslo123", "$1$12345678$r82OgIb3aRnTDcIQ3ayMC1"},
      {"12345678", "\xD8\xEC\x9A", "$1$12345678$Y/UC.NFLSEZWQ.KiYpfm8."},  // Windows-1250 bytes
      {"x.y/Z9aB", "P\xC5\x99\xC3\xADli\xC5\xA1", "$1$x.y/Z9aB$yB2SFto5IImkVUF5ZipzL."},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Crypt(c.salt, c.password), c.expected) << c.salt;
}

TEST(md5unitTest, Md5CryptUsesTheSaltWhole) {
  // openssl cuts this salt to "abcdefgh"; here all ten characters count.
  std::string h = Md5Crypt("abcdefghij", "secret");
  EXPECT_EQ(h, "$1$abcdefghij$amjS7onA.GGywI1ffrX6e/");
  // substr(14) skips "$1$abcdefghij$" (3+10+1 characters) and substr(12) skips "$1$abcdefgh$"
  // (3+8+1). Only the 22-character hash parts are compared.
  EXPECT_NE(h.substr(14), std::string("$1$abcdefgh$cHJi5PXp/ki/ktXzqlk6I1").substr(12));
  // Not cut at a "$" either.
  EXPECT_EQ(Md5Crypt("ab$cd", "pw"), "$1$ab$cd$HjOd73vVhIPeTPzrONdey0");
  // An empty salt still gives "$1$", an empty salt, one "$" and 22 hash characters: 26 in all.
  EXPECT_EQ(Md5Crypt("", "pw").size(), 3u + 1 + 22);
}

}  // namespace
}  // namespace ny
