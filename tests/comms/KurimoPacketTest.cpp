// The packet header codec and the packet cutter, on byte strings.
#include <gtest/gtest.h>

#include "comms/nyKurimoPacket.h"

namespace ny {
namespace {

// Encodes a header with every field set, so a test names only the fields it checks; TimeStamp
// defaults to 0.
std::string Header(std::uint8_t Flags, std::uint8_t Compression, std::uint64_t Id, std::int64_t DataLength,
                   std::int64_t PayloadLength, std::int64_t TimeStamp = 0) {
  PacketHeader h;
  h.Flags = Flags;
  h.Compression = Compression;
  h.Id = Id;
  h.DataLength = DataLength;
  h.PayloadLength = PayloadLength;
  h.TimeStamp = TimeStamp;
  return EncodePacketHeader(h);
}

TEST(KurimoPacket, HeaderBytesAreBigEndian64BitFields) {
  // TimeStamp -2 checks signed encoding: in two's complement it becomes seven 0xFF bytes and a
  // final 0xFE.
  std::string b = Header(pfLast | pfError, 1, 7, 0x0102, 0x0A0B0C, -2);
  const unsigned char want[36] = {0x32, 0, 0x42, 1,                                    //
                                  0, 0, 0, 0, 0, 0, 0, 7,                              // Id
                                  0, 0, 0, 0, 0, 0, 0x01, 0x02,                        // DataLength
                                  0, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C,                     // PayloadLength
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};     // TimeStamp
  // Checking the size first makes a length mismatch fail on its own, before the byte-by-byte
  // comparison.
  ASSERT_EQ(b.size(), 36u);
  EXPECT_EQ(b, std::string(reinterpret_cast<const char*>(want), 36));
  PacketHeader h = DecodePacketHeader(b);
  EXPECT_EQ(h.Flags, pfLast | pfError);
  EXPECT_EQ(h.Compression, 1);
  EXPECT_EQ(h.Id, 7u);
  EXPECT_EQ(h.DataLength, 0x0102);
  EXPECT_EQ(h.PayloadLength, 0x0A0B0C);
  EXPECT_EQ(h.TimeStamp, -2);
}

TEST(KurimoPacket, CompressionAboveOneReadsAsZero) {
  for (int c : {2, 3, 0x80, 0xFF}) {
    EXPECT_EQ(DecodePacketHeader(Header(0, static_cast<std::uint8_t>(c), 1, 1, 1)).Compression, 0) << c;
  }
  EXPECT_EQ(DecodePacketHeader(Header(0, 1, 1, 1, 1)).Compression, 1);
}

TEST(KurimoPacket, CutterWaitsForTheWholePacketAndTakesOnlyIt) {
  // Two packets share one buffer, and the second declares 2 payload bytes while only "x" follows.
  std::string buf = Header(pfLast, 0, 5, 3, 3) + "abc" + Header(0, 0, 6, 2, 2) + "x";
  PacketHeader h;
  std::string payload;
  ASSERT_EQ(CutPacket(buf, 1000, h, payload), PacketCut::Packet);
  EXPECT_EQ(h.Id, 5u);
  EXPECT_EQ(payload, "abc");
  EXPECT_EQ(CutPacket(buf, 1000, h, payload), PacketCut::NeedMore);  // one payload byte short
  // NeedMore kept the partial packet in buf, so appending the missing byte completes it.
  buf += "y";
  ASSERT_EQ(CutPacket(buf, 1000, h, payload), PacketCut::Packet);
  EXPECT_EQ(payload, "xy");
  // Each cut removes exactly its own packet's bytes, so after both cuts nothing is left.
  EXPECT_TRUE(buf.empty());
}

TEST(KurimoPacket, BinaryPacketHasA52ByteHeader) {
  // With pfBinary, 16 extra bytes follow the 36-byte header, and only "DA" of the 4 payload bytes
  // is present: 54 of 56 bytes.
  std::string buf = Header(pfBinary | pfLast, 0, 9, 4, 4) + std::string(16, '\x55') + "DA";
  PacketHeader h;
  std::string payload;
  EXPECT_EQ(CutPacket(buf, 1000, h, payload), PacketCut::NeedMore);  // 36 + 4 present, 52 + 4 needed
  buf += "TA";
  ASSERT_EQ(CutPacket(buf, 1000, h, payload), PacketCut::Packet);
  EXPECT_EQ(payload, "DATA");
  EXPECT_TRUE(buf.empty());
}

TEST(KurimoPacket, StrayBytesAreDroppedUpToTheNextMagicByte) {
  std::string packet = Header(0, 0, 1, 1, 1) + "z";
  struct Case {
    std::string Buffer;
    std::string Left;
  } cases[] = {
      {"\x01\x02" + packet, packet},                        // two stray bytes
      {std::string(40, '\x07'), ""},                        // no magic at all: nothing can start a packet
      {std::string(36, 'x') + "2" + "rest", "2rest"},       // up to the first 0x32
  };
  for (auto& c : cases) {
    PacketHeader h;
    std::string payload;
    // Each case resyncs by dropping the bytes before the first 0x32 ('2'); with none present the
    // whole buffer goes.
    EXPECT_EQ(CutPacket(c.Buffer, 1000, h, payload), PacketCut::Resynced);
    EXPECT_EQ(c.Buffer, c.Left);
  }
}

TEST(KurimoPacket, OversizedOrNegativeLengthIsRefusedWithoutTakingBytes) {
  // The limit is 1000, so 1001 is one over; the negative value and both int64 extremes must be
  // refused too.
  for (std::int64_t len : {std::int64_t{1001}, std::int64_t{-1}, INT64_MIN, INT64_MAX}) {
    std::string buf = Header(0, 0, 1, 0, len) + "abc";
    std::size_t before = buf.size();
    PacketHeader h;
    std::string payload;
    EXPECT_EQ(CutPacket(buf, 1000, h, payload), PacketCut::Oversized) << len;
    // The header is still decoded into h, so the caller sees the refused length.
    EXPECT_EQ(h.PayloadLength, len);
    // Refusal consumes nothing: the buffer keeps the header and "abc".
    EXPECT_EQ(buf.size(), before);
  }
}

}  // namespace
}  // namespace ny
