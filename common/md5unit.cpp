#include "common/md5unit.h"

#include <cstring>

namespace ny {

namespace {

constexpr std::uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr std::uint32_t Rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

}  // namespace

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

void md5::Transform(const std::uint8_t* block) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 | std::uint32_t(block[4 * i + 2]) << 16 |
           std::uint32_t(block[4 * i + 3]) << 24;
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    std::uint32_t next = b + Rotl(a + f + kT[i] + x[g], kShift[i / 16][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void md5::UpdateBuffer(const void* buffer, int offset, std::uint16_t count) {
  if (finished_ || count == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(buffer) + offset;
  std::size_t n = count;
  std::size_t index = (count_[0] >> 3) & 0x3F;
  std::uint32_t bits = static_cast<std::uint32_t>(n) << 3;
  count_[0] += bits;
  if (count_[0] < bits) ++count_[1];
  std::size_t part = 64 - index;
  std::size_t i = 0;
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
    std::size_t chunk = n < 32768 ? n : 32768;
    UpdateBuffer(p, 0, static_cast<std::uint16_t>(chunk));
    p += chunk;
    n -= chunk;
  }
}

void md5::Finish() {
  std::uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<std::uint8_t>(count_[0] >> (8 * i));
    bits[4 + i] = static_cast<std::uint8_t>(count_[1] >> (8 * i));
  }
  std::size_t index = (count_[0] >> 3) & 0x3F;
  std::size_t pad = index < 56 ? 56 - index : 120 - index;
  static const std::uint8_t kPadding[64] = {0x80};
  UpdateBuffer(kPadding, 0, static_cast<std::uint16_t>(pad));
  UpdateBuffer(bits, 0, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest_[static_cast<std::size_t>(4 * i + j)] = static_cast<std::uint8_t>(state_[i] >> (8 * j));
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
  auto alt = m.GetDigest();

  m.Init();
  m.Update(Password);
  m.Update("$1$");
  m.Update(Salt);
  for (std::size_t r = Password.size(); r > 0; r -= (r > 16 ? 16 : r)) m.Update(alt.data(), r > 16 ? 16 : r);
  for (std::size_t i = Password.size(); i > 0; i >>= 1) {
    if (i & 1) m.UpdateByte(0);
    else m.UpdateByte(static_cast<std::uint8_t>(Password[0]));
  }
  auto d = m.GetDigest();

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
  auto put = [&](std::uint32_t v, int n) {
    while (n-- > 0) {
      out.push_back(kItoa64[v & 0x3F]);
      v >>= 6;
    }
  };
  const int groups[5][3] = {{0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
  for (const auto& g : groups) put(std::uint32_t(d[g[0]]) << 16 | std::uint32_t(d[g[1]]) << 8 | d[g[2]], 4);
  put(d[11], 2);
  return out;
}

}  // namespace ny
