// The program's one MD5: an incremental digest object and the "$1$"
// MD5-crypt password hash.
//
// md5::UpdateBuffer takes a 16-bit count, and md5::UpdateString passes the
// length of its text through it, so a text of L bytes contributes only its
// first L mod 65536 bytes. The digest stored with the program's package is
// made that way and is checked with UpdateString; every other digest of the
// program goes through md5::Update, which takes data of any length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ny {

class md5 {
 public:
  md5() { Init(); }

  // Starts a new digest.
  void Init();
  // Hashes one byte (nothing once the digest is finished).
  void UpdateByte(std::uint8_t b);
  // Hashes count bytes from offset bytes into buffer; the count is 16-bit.
  void UpdateBuffer(const void* buffer, int offset, std::uint16_t count);
  // The bytes of s through UpdateBuffer: only the first (length mod 65536).
  void UpdateString(std::string_view s);
  // Hashes all n bytes.
  void Update(const void* data, std::size_t n);
  void Update(std::string_view s) { Update(s.data(), s.size()); }
  // Finishes the digest when it is not finished yet and returns it; calling
  // it again returns the same digest.
  std::array<std::uint8_t, 16> GetDigest();
  // GetDigest as 32 lower-case hexadecimal digits.
  std::string HexDigest();

 private:
  void Transform(const std::uint8_t* block);
  void Finish();

  std::uint32_t state_[4];
  std::uint32_t count_[2];  // bits hashed, low word first
  std::uint8_t buffer_[64];
  std::array<std::uint8_t, 16> digest_;
  bool finished_;
};

// MD5 of all bytes of data: 16 raw bytes, or 32 lower-case hexadecimal digits.
std::string Md5Raw(std::string_view data);
std::string Md5Hex(std::string_view data);

// The MD5-crypt text "$1$" + Salt + "$" + 22 characters. The salt is used
// whole, as given: not cut to eight characters, not cut at a "$", and a
// leading "$1$" is not removed.
std::string Md5Crypt(std::string_view Salt, std::string_view Password);

}  // namespace ny
