/*
 * Tests the crypto helpers: crEncode and crDecode must invert each other for any bytes and any
 * token, keep the text's length, and leave the text unchanged under an empty token, while the
 * digest helpers are pinned by known answers, both in memory and from a file.
 */
#include "common/Crypto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

#include "platform/core/Exceptions.h"

namespace ny {
namespace {

// Fixed outputs catch a swap of encoding and decoding, which a round trip alone would not notice.
TEST(CryptoTest, KnownAnswerFixesTheDirection) {
  EXPECT_EQ(crEncode("abcdef", "XY"), "\x3f\x39\x5e\x5b\x3d\x3f");
  EXPECT_EQ(crEncode("ab", "XYZ"), "\x38\x38");  // only the last bytes of a longer token
  EXPECT_EQ(crDecode("\x3f\x39\x5e\x5b\x3d\x3f", "XY"), "abcdef");
  EXPECT_EQ(crHide("key", "tok"), "166bd703ef2fc1845c6d955d24e3d489");
}

TEST(CryptoTest, RoundTrips) {
  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    // The text is 0 to 39 bytes and the token 1 to 12; about one text byte in four is NUL, so
    // embedded zeros are covered.
    std::string s(rng() % 40, '\0'), t(1 + rng() % 12, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 4 == 0 ? 0 : rng());
    for (char& c : t) c = static_cast<char>(rng());
    std::string e = crEncode(s, t);
    ASSERT_EQ(e.size(), s.size());
    ASSERT_EQ(crDecode(e, t), s);
  }
  EXPECT_EQ(crEncode(std::string("a\0b", 3), ""), std::string("a\0b", 3));
  EXPECT_EQ(crDecode("abc", ""), "abc");
  EXPECT_EQ(crEncode("", "key"), "");
}

// With a three-byte token, changing byte 8 alters bytes 8, 5 and 2 and no others, so a change
// reaches backwards in steps of the token's length.
TEST(CryptoTest, OneChangedByteSpreadsBackwardsEveryKthByte) {
  const std::string t = "abc";
  std::string s(10, 'x');
  std::string a = crEncode(s, t);
  s[8] = 'y';
  std::string b = crEncode(s, t);
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(a[i] != b[i], i % 3 == 2 && i <= 8) << i;
}

TEST(CryptoTest, DigestTexts) {
  EXPECT_EQ(nyMd5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // These are the raw 16 bytes of the same digest that nyMd5 gives as lowercase hex.
  EXPECT_EQ(crAdviceToken("abc"), std::string("\x90\x01\x50\x98\x3c\xd2\x4f\xb0\xd6\x96\x3f\x7d\x28\xe1\x7f\x72", 16));
  // 65536 bytes no longer hash like an empty text.
  EXPECT_EQ(nyMd5(std::string(65536, 'a')), "2d61aa54b58c2e94403fb092c3dbc027");
  // Salt and password give a result in the "$1$salt$hash" form.
  EXPECT_EQ(nyComputeMd5Crypt("saltsalt", "password"), "$1$saltsalt$qjXMvbEw8oaL.CzflDtaK/");
}

TEST(CryptoTest, FileDigest) {
  // The folder is named by the process id, so parallel runs do not share it.
  auto dir = std::filesystem::temp_directory_path() / ("ny_md5_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "data.bin";
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(65536, 'a');
  }
  EXPECT_EQ(nyMd5File(path.string()), "2d61aa54b58c2e94403fb092c3dbc027");
  EXPECT_THROW(nyMd5File((dir / "missing").string()), EFOpenError);
  EXPECT_THROW(nyMd5File(dir.string()), EStreamError);  // a folder cannot be read
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ny
