/*
 * Incremental MD5. Init loads the starting state; UpdateBuffer counts bits and gathers bytes into
 * a 64-byte buffer, running Transform on each full block; Finish pads, appends the length and
 * stores the digest, then wipes the state so updates are ignored until the next Init. GetDigest
 * finishes lazily, so one object can be reused by calling Init again, as Md5Crypt does for its
 * 1002 digests.
 */
#include "common/md5unit.h"

#include <cstring>

namespace ny {

namespace {

// The 64 additive constants, one per step of Transform, in order.
constexpr std::uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Valid only for 0 < c < 32; Transform's shifts run from 4 to 23, so neither shift reaches 32.
constexpr std::uint32_t Rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// One round step: a := b + rotl(a + f(b, c, d) + x + t, s); the four
// variables rotate by naming, so the 64 steps are written out.
inline std::uint32_t F(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & c) | (~b & d); }
inline std::uint32_t G(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (d & b) | (~d & c); }
inline std::uint32_t H(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
inline std::uint32_t I(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return c ^ (b | ~d); }
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
                 std::uint32_t t, int s) {
  a = b + Rotl(a + Fn(b, c, d) + x + t, s);
}

}  // namespace

void md5::Transform(const std::uint8_t* block) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 | std::uint32_t(block[4 * i + 2]) << 16 |
           std::uint32_t(block[4 * i + 3]) << 24;
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // Four rounds of 16 steps. The updated register rotates a, d, c, b through argument order, and
  // the message word runs i, 1 + 5i, 5 + 3i, 7i (mod 16) in rounds one to four: round two reads
  // x[1], x[6], x[11], x[0].
  Step<F>(a, b, c, d, x[0], kT[0], 7);
  Step<F>(d, a, b, c, x[1], kT[1], 12);
  Step<F>(c, d, a, b, x[2], kT[2], 17);
  Step<F>(b, c, d, a, x[3], kT[3], 22);
  Step<F>(a, b, c, d, x[4], kT[4], 7);
  Step<F>(d, a, b, c, x[5], kT[5], 12);
  Step<F>(c, d, a, b, x[6], kT[6], 17);
  Step<F>(b, c, d, a, x[7], kT[7], 22);
  Step<F>(a, b, c, d, x[8], kT[8], 7);
  Step<F>(d, a, b, c, x[9], kT[9], 12);
  Step<F>(c, d, a, b, x[10], kT[10], 17);
  Step<F>(b, c, d, a, x[11], kT[11], 22);
  Step<F>(a, b, c, d, x[12], kT[12], 7);
  Step<F>(d, a, b, c, x[13], kT[13], 12);
  Step<F>(c, d, a, b, x[14], kT[14], 17);
  Step<F>(b, c, d, a, x[15], kT[15], 22);
  Step<G>(a, b, c, d, x[1], kT[16], 5);
  Step<G>(d, a, b, c, x[6], kT[17], 9);
  Step<G>(c, d, a, b, x[11], kT[18], 14);
  Step<G>(b, c, d, a, x[0], kT[19], 20);
  Step<G>(a, b, c, d, x[5], kT[20], 5);
  Step<G>(d, a, b, c, x[10], kT[21], 9);
  Step<G>(c, d, a, b, x[15], kT[22], 14);
  Step<G>(b, c, d, a, x[4], kT[23], 20);
  Step<G>(a, b, c, d, x[9], kT[24], 5);
  Step<G>(d, a, b, c, x[14], kT[25], 9);
  Step<G>(c, d, a, b, x[3], kT[26], 14);
  Step<G>(b, c, d, a, x[8], kT[27], 20);
  Step<G>(a, b, c, d, x[13], kT[28], 5);
  Step<G>(d, a, b, c, x[2], kT[29], 9);
  Step<G>(c, d, a, b, x[7], kT[30], 14);
  Step<G>(b, c, d, a, x[12], kT[31], 20);
  Step<H>(a, b, c, d, x[5], kT[32], 4);
  Step<H>(d, a, b, c, x[8], kT[33], 11);
  Step<H>(c, d, a, b, x[11], kT[34], 16);
  Step<H>(b, c, d, a, x[14], kT[35], 23);
  Step<H>(a, b, c, d, x[1], kT[36], 4);
  Step<H>(d, a, b, c, x[4], kT[37], 11);
  Step<H>(c, d, a, b, x[7], kT[38], 16);
  Step<H>(b, c, d, a, x[10], kT[39], 23);
  Step<H>(a, b, c, d, x[13], kT[40], 4);
  Step<H>(d, a, b, c, x[0], kT[41], 11);
  Step<H>(c, d, a, b, x[3], kT[42], 16);
  Step<H>(b, c, d, a, x[6], kT[43], 23);
  Step<H>(a, b, c, d, x[9], kT[44], 4);
  Step<H>(d, a, b, c, x[12], kT[45], 11);
  Step<H>(c, d, a, b, x[15], kT[46], 16);
  Step<H>(b, c, d, a, x[2], kT[47], 23);
  Step<I>(a, b, c, d, x[0], kT[48], 6);
  Step<I>(d, a, b, c, x[7], kT[49], 10);
  Step<I>(c, d, a, b, x[14], kT[50], 15);
  Step<I>(b, c, d, a, x[5], kT[51], 21);
  Step<I>(a, b, c, d, x[12], kT[52], 6);
  Step<I>(d, a, b, c, x[3], kT[53], 10);
  Step<I>(c, d, a, b, x[10], kT[54], 15);
  Step<I>(b, c, d, a, x[1], kT[55], 21);
  Step<I>(a, b, c, d, x[8], kT[56], 6);
  Step<I>(d, a, b, c, x[15], kT[57], 10);
  Step<I>(c, d, a, b, x[6], kT[58], 15);
  Step<I>(b, c, d, a, x[13], kT[59], 21);
  Step<I>(a, b, c, d, x[4], kT[60], 6);
  Step<I>(d, a, b, c, x[11], kT[61], 10);
  Step<I>(c, d, a, b, x[2], kT[62], 15);
  Step<I>(b, c, d, a, x[9], kT[63], 21);
  // The block's result is added to the state it started from, not stored over it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}


void md5::Init() {
  count_[0] = count_[1] = 0;
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  std::memset(buffer_, 0, sizeof buffer_);
  digest_.fill(0);
  finished_ = false;
}

void md5::UpdateBuffer(const void* buffer, int offset, std::uint16_t count) {
  if (finished_ || count == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(buffer) + offset;
  std::size_t n = count;
  // index is the number of bytes already waiting in buffer_: total bytes mod 64, taken from the
  // bit count.
  std::size_t index = (count_[0] >> 3) & 0x3F;
  // The bit count spans two 32-bit words, a wrap of the low word carrying into count_[1]; count <<
  // 3 is at most 524280, so it cannot wrap by itself.
  std::uint32_t bits = static_cast<std::uint32_t>(n) << 3;
  count_[0] += bits;
  if (count_[0] < bits) ++count_[1];
  std::size_t part = 64 - index;
  std::size_t i = 0;
  // Example: 60 bytes waiting and 10 new give part 4; those 4 complete the buffer for a Transform,
  // no whole block remains, and the last 6 bytes start the buffer again at index 0.
  if (n >= part) {
    std::memcpy(buffer_ + index, in, part);
    Transform(buffer_);
    for (i = part; i + 63 < n; i += 64) Transform(in + i);
    index = 0;
  }
  std::memcpy(buffer_ + index, in + i, n - i);
}

void md5::UpdateByte(std::uint8_t b) { UpdateBuffer(&b, 0, 1); }

void md5::UpdateString(std::string_view s) {
  UpdateBuffer(s.data(), 0, static_cast<std::uint16_t>(s.size()));  // 16-bit count, see the header
}

void md5::Update(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    // 32768 fits the 16-bit count; the split leaves the digest unchanged because UpdateBuffer
    // carries a partial block from one call to the next.
    std::size_t chunk = n < 32768 ? n : 32768;
    UpdateBuffer(p, 0, static_cast<std::uint16_t>(chunk));
    p += chunk;
    n -= chunk;
  }
}

void md5::Finish() {
  // The length is captured before padding, because the padding goes through UpdateBuffer and
  // raises count_.
  std::uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<std::uint8_t>(count_[0] >> (8 * i));
    bits[4 + i] = static_cast<std::uint8_t>(count_[1] >> (8 * i));
  }
  std::size_t index = (count_[0] >> 3) & 0x3F;
  // Padding brings the buffered bytes to 56 mod 64, leaving 8 for the length: index 10 gives 46,
  // index 60 gives 60 (120 mod 64 = 56). pad is 1 to 64, within kPadding, whose first byte is 0x80
  // and the rest zero.
  std::size_t pad = index < 56 ? 56 - index : 120 - index;
  static const std::uint8_t kPadding[64] = {0x80};
  UpdateBuffer(kPadding, 0, static_cast<std::uint16_t>(pad));
  UpdateBuffer(bits, 0, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest_[static_cast<std::size_t>(4 * i + j)] = static_cast<std::uint8_t>(state_[i] >> (8 * j));
  // With finished_ set, later updates are no-ops until Init.
  std::memset(state_, 0, sizeof state_);
  count_[0] = count_[1] = 0;
  finished_ = true;
}

std::array<std::uint8_t, 16> md5::GetDigest() {
  if (!finished_) Finish();
  return digest_;
}

std::string md5::HexDigest() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : GetDigest()) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string Md5Raw(std::string_view data) {
  md5 m;
  m.Update(data);
  auto d = m.GetDigest();
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

std::string Md5Hex(std::string_view data) {
  md5 m;
  m.Update(data);
  return m.HexDigest();
}

std::string Md5Crypt(std::string_view Salt, std::string_view Password) {
  static constexpr char kItoa64[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  md5 m;
  m.Update(Password);
  m.Update(Salt);
  m.Update(Password);
  // alt is the digest of Password, Salt, Password; its bytes are fed in below.
  auto alt = m.GetDigest();

  m.Init();
  m.Update(Password);
  m.Update("$1$");
  m.Update(Salt);
  // alt is added in 16-byte pieces until Password.size() bytes are in: a 20-byte password adds all
  // 16, then the first 4.
  for (std::size_t r = Password.size(); r > 0; r -= (r > 16 ? 16 : r)) m.Update(alt.data(), r > 16 ? 16 : r);
  // One byte per bit of the password length, lowest bit first: a set bit adds a zero byte, a clear
  // bit the first password byte. Length 6 (binary 110) adds P[0], 0, 0; an empty password skips
  // the loop, so Password[0] is never read.
  for (std::size_t i = Password.size(); i > 0; i >>= 1) {
    if (i & 1) m.UpdateByte(0);
    else m.UpdateByte(static_cast<std::uint8_t>(Password[0]));
  }
  auto d = m.GetDigest();

  // 1000 rounds, each a fresh digest of the previous one mixed with Password and Salt; whether i
  // is odd, not divisible by 3 or not divisible by 7 chooses the parts and their order.
  for (int i = 0; i < 1000; ++i) {
    m.Init();
    if (i & 1) m.Update(Password);
    else m.Update(d.data(), 16);
    if (i % 3) m.Update(Salt);
    if (i % 7) m.Update(Password);
    if (i & 1) m.Update(d.data(), 16);
    else m.Update(Password);
    d = m.GetDigest();
  }

  std::string out = "$1$";
  out.append(Salt);
  out.push_back('$');
  // put writes n characters of 6 bits each, lowest bits first.
  auto put = [&](std::uint32_t v, int n) {
    while (n-- > 0) {
      out.push_back(kItoa64[v & 0x3F]);
      v >>= 6;
    }
  };
  // Each group packs three digest bytes into 24 bits, written as 4 characters; 5 groups give 20,
  // and byte 11 as 2 characters makes the 22.
  const int groups[5][3] = {{0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
  for (const auto& g : groups) put(std::uint32_t(d[g[0]]) << 16 | std::uint32_t(d[g[1]]) << 8 | d[g[2]], 4);
  put(d[11], 2);
  return out;
}

}  // namespace ny
