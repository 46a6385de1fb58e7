// The framing of every data-server packet, written by the client connection
// (nyKurimos) and by the server side alike: a 36-byte header of big-endian
// 64-bit fields, then the payload (optionally a zlib stream).
//
//   0  1  Magic 0x32 ("2")       12  8  DataLength (length before compression)
//   1  1  Reserved (0)           20  8  PayloadLength (bytes after the header)
//   2  1  Flags (PacketFlags)    28  8  TimeStamp (signed, Unix ms; 0 = none)
//   3  1  Compression (0/1)
//   4  8  Id (the writer stores the unsigned 32-bit Id zero-extended)
//
// A packet with pfBinary has 16 further header bytes (52 in all), which a
// reader skips unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ny {

enum PacketFlags : std::uint8_t {
  pfKeepAlive = 0x01,  // null packet (Id 0, no payload)
  pfLast = 0x02,       // last packet of a reply
  pfBinary = 0x08,     // binary channel, 52-byte header
  pfClockSync = 0x10,  // with pfKeepAlive: asks for the clock; received: TimeStamp is the server's clock
  pfAck = 0x20,        // acknowledges one non-last binary chunk
  pfError = 0x40,      // the payload is an error text
};

constexpr std::uint8_t kPacketMagic = 0x32;
constexpr std::size_t kPacketHeaderSize = 36;
constexpr std::size_t kBinaryPacketHeaderSize = 52;

struct PacketHeader {
  std::uint8_t Flags = 0;
  // As written; a reader gets 0 for any value above 1 (DecodePacketHeader).
  std::uint8_t Compression = 0;
  std::uint64_t Id = 0;
  std::int64_t DataLength = 0;
  std::int64_t PayloadLength = 0;
  std::int64_t TimeStamp = 0;

  // 52 with pfBinary, else 36.
  std::size_t Size() const { return (Flags & pfBinary) ? kBinaryPacketHeaderSize : kPacketHeaderSize; }
  // A packet with neither payload nor data (a keep-alive or its answer).
  bool IsNull() const { return PayloadLength == 0 && DataLength == 0; }
};

// The 36 header bytes (the extra bytes of a binary header are not written).
std::string EncodePacketHeader(const PacketHeader& H);
// Reads the header from the first 36 bytes of Bytes (which must hold them);
// the magic byte is not checked here. A Compression above 1 reads as 0.
PacketHeader DecodePacketHeader(std::string_view Bytes);

// 64-bit big-endian fields.
void PutBigEndian64(char* To, std::uint64_t V);
std::uint64_t GetBigEndian64(const char* From);

// What one step of cutting a receive buffer found.
enum class PacketCut {
  NeedMore,   // no complete packet at the front yet
  Resynced,   // the buffer did not start with the magic byte: bytes before
              // the next one were dropped (all of them when there is none)
  Packet,     // a packet was taken off the front
  Oversized,  // the front header announces a payload that is negative or
              // larger than the limit; nothing was taken
};

// One step of the packet reader over the unread part of a buffer: looks at
// the front of Bytes and tells how many bytes of it the step used (Used):
// the skipped bytes for Resynced, header and payload for Packet, else 0. For
// a packet, H is its header and Payload (still compressed) a view into
// Bytes. On Oversized, H holds the header. Nothing is copied, so a reader
// that drops the used bytes once per pass reads a backlog in linear time.
PacketCut ReadPacket(std::string_view Bytes, std::int64_t MaxPayload, PacketHeader& H, std::string_view& Payload,
                     std::size_t& Used);

// ReadPacket on the front of Buffer, moving the payload to Payload and
// removing the used bytes from Buffer.
PacketCut CutPacket(std::string& Buffer, std::int64_t MaxPayload, PacketHeader& H, std::string& Payload);

// The `error` of a login's reply to a proof of password: the proof was
// checked and is wrong; or the server did not check it (too many proofs
// wait, or what a check needs cannot be read now), so that the client asks
// to try again rather than telling of a wrong password.
inline constexpr const char* kLoginWrongProof = "Unknown/invalid account/password";
inline constexpr const char* kLoginNotChecked = "Login not checked: the server is busy, try again";
// The server has no key to read its stored passwords with: no proof can be
// checked until its administrator sets one.
inline constexpr const char* kLoginNoKey =
    "Login not checked: the server has no password key: ask its administrator";

}  // namespace ny
