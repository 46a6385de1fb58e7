/*
 * Reads and writes the framing header and cuts whole packets off the front of a receive buffer.
 * EncodePacketHeader and DecodePacketHeader map PacketHeader fields to and from the byte layout
 * through PutBigEndian64 and GetBigEndian64. ReadPacket checks the magic byte, decodes the header,
 * bounds the payload and reports how many bytes one step used. CutPacket runs that step on an
 * owned string, so a caller repeats it until NeedMore.
 */
#include "comms/nyKurimoPacket.h"

namespace ny {

// Most significant byte first: V = 0x0102 gives six zero bytes, then 01 02.
void PutBigEndian64(char* To, std::uint64_t V) {
  for (int i = 7; i >= 0; --i) {
    To[i] = static_cast<char>(V & 0xFF);
    V >>= 8;
  }
}

std::uint64_t GetBigEndian64(const char* From) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(From[i]);
  return v;
}

std::string EncodePacketHeader(const PacketHeader& H) {
  // The zero fill leaves the reserved byte 1 as 0.
  std::string b(kPacketHeaderSize, '\0');
  b[0] = static_cast<char>(kPacketMagic);
  b[2] = static_cast<char>(H.Flags);
  b[3] = static_cast<char>(H.Compression);
  PutBigEndian64(&b[4], H.Id);
  PutBigEndian64(&b[12], static_cast<std::uint64_t>(H.DataLength));
  PutBigEndian64(&b[20], static_cast<std::uint64_t>(H.PayloadLength));
  PutBigEndian64(&b[28], static_cast<std::uint64_t>(H.TimeStamp));
  return b;
}

PacketHeader DecodePacketHeader(std::string_view Bytes) {
  PacketHeader h;
  h.Flags = static_cast<std::uint8_t>(Bytes[2]);
  std::uint8_t c = static_cast<std::uint8_t>(Bytes[3]);
  // Any Compression value above 1 reads as 0 (uncompressed).
  h.Compression = c > 1 ? 0 : c;
  h.Id = GetBigEndian64(&Bytes[4]);
  h.DataLength = static_cast<std::int64_t>(GetBigEndian64(&Bytes[12]));
  h.PayloadLength = static_cast<std::int64_t>(GetBigEndian64(&Bytes[20]));
  h.TimeStamp = static_cast<std::int64_t>(GetBigEndian64(&Bytes[28]));
  return h;
}

PacketCut ReadPacket(std::string_view Bytes, std::int64_t MaxPayload, PacketHeader& H, std::string_view& Payload,
                     std::size_t& Used) {
  Used = 0;
  // A full 36-byte header must be present before even the magic byte is looked at.
  if (Bytes.size() < kPacketHeaderSize) return PacketCut::NeedMore;
  if (static_cast<unsigned char>(Bytes[0]) != kPacketMagic) {
    // Bytes without a magic byte can never start a packet, so they go too;
    // keeping them would let a stray stream grow the buffer without end.
    std::size_t next = Bytes.find(static_cast<char>(kPacketMagic));
    // For "ab2…", next is 2 and Used is 2, so the next step starts at the magic byte.
    Used = next == std::string_view::npos ? Bytes.size() : next;
    return PacketCut::Resynced;
  }
  H = DecodePacketHeader(Bytes);
  // This is checked before the payload has arrived, so an oversized announcement is reported at
  // once; Used stays 0.
  if (H.PayloadLength < 0 || H.PayloadLength > MaxPayload) return PacketCut::Oversized;
  std::size_t headerSize = H.Size();
  std::size_t payload = static_cast<std::size_t>(H.PayloadLength);
  // The subtraction avoids overflow in headerSize + payload. A binary header needs 52 bytes, 16
  // more than the check at the top.
  if (Bytes.size() < headerSize || Bytes.size() - headerSize < payload) return PacketCut::NeedMore;
  Payload = Bytes.substr(headerSize, payload);
  Used = headerSize + payload;
  return PacketCut::Packet;
}

PacketCut CutPacket(std::string& Buffer, std::int64_t MaxPayload, PacketHeader& H, std::string& Payload) {
  std::string_view payload;
  std::size_t used = 0;
  const PacketCut cut = ReadPacket(Buffer, MaxPayload, H, payload, used);
  // The payload is copied before the erase below because it is a view into Buffer.
  if (cut == PacketCut::Packet) Payload.assign(payload);
  // Used is 0 for NeedMore and Oversized, so Buffer is left unchanged in those cases.
  Buffer.erase(0, used);
  return cut;
}

}  // namespace ny
