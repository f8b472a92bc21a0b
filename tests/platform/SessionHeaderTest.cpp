// The sectors of a continued session's header that reach the medium.

#include "platform/SessionHeader.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zel;


namespace {

// Builds headers of kHeaderBytes in memory, fills in volume descriptors from sector 16 on, and
// checks which sector ranges are to be written, what counts as a session header and how the volume
// size is read.
constexpr int kSector = 2048;

// The volume size is stored twice, low byte first at 80 and high byte first up to 87: 0x01020304
// becomes 04 03 02 01 01 02 03 04.
void PutDescriptor(QByteArray* header, int sector, std::uint8_t type, std::uint32_t volumeSpace = 0) {
  char* d = header->data() + sector * kSector;
  d[0] = static_cast<char>(type);
  std::memcpy(d + 1, "CD001", 5);
  d[6] = 1;
  for (int i = 0; i < 4; ++i) {
    d[80 + i] = static_cast<char>(volumeSpace >> (8 * i));
    d[87 - i] = static_cast<char>(volumeSpace >> (8 * i));
  }
}

TEST(SessionHeader, WritesTheDescriptorSetAndNonZeroSectorsOnly) {
  struct Case {
    const char* what;
    std::vector<int> descriptors;  // types from sector 16 on; 255 ends the set
    std::vector<int> nonZeroAfter;
    std::vector<SectorRange> ranges;
  };
  // A range is a first sector and a count. The zero sectors before 16 belong to the first range,
  // while zero sectors after the set split it: with 20, 21 and 25 filled, 18, 19 and 22 to 24 are
  // left out.
  const Case cases[] = {
      {"primary and terminator", {1, 255}, {}, {{0, 18}}},
      {"primary, Joliet, terminator", {1, 2, 255}, {}, {{0, 19}}},
      {"checksum tag after the set", {1, 2, 255}, {19}, {{0, 20}}},
      {"old content kept in the buffer", {1, 255}, {20, 21, 25}, {{0, 18}, {20, 2}, {25, 1}}},
      {"no terminator", {1, 2}, {}, {{0, 18}}},
  };
  for (const Case& c : cases) {
    QByteArray header(kHeaderBytes, '\0');
    int sector = 16;
    for (int type : c.descriptors) PutDescriptor(&header, sector++, static_cast<std::uint8_t>(type), 5000);
    for (int s : c.nonZeroAfter) header[s * kSector + 100] = 'x';
    EXPECT_EQ(HeaderSectorsToWrite(header), c.ranges) << c.what;
    EXPECT_TRUE(IsSessionHeader(header)) << c.what;
  }
}

TEST(SessionHeader, RecognisesOnlyWholeHeadersWithAPrimaryDescriptor) {
  QByteArray header(kHeaderBytes, '\0');
  EXPECT_FALSE(IsSessionHeader(header));
  PutDescriptor(&header, 16, 2, 100);
  EXPECT_FALSE(IsSessionHeader(header));
  PutDescriptor(&header, 16, 1, 100);
  EXPECT_TRUE(IsSessionHeader(header));
  EXPECT_FALSE(IsSessionHeader(header.left(kHeaderBytes - 1)));
  EXPECT_TRUE(HeaderSectorsToWrite(header.left(100)).empty());
}

TEST(SessionHeader, ReadsTheVolumeSpaceSize) {
  QByteArray sector(kSector, '\0');
  EXPECT_FALSE(VolumeSpaceSectors(reinterpret_cast<const std::uint8_t*>(sector.constData())).has_value());
  QByteArray header(kHeaderBytes, '\0');
  PutDescriptor(&header, 16, 1, 0x01020304);
  const auto* pvd = reinterpret_cast<const std::uint8_t*>(header.constData()) + 16 * kSector;
  EXPECT_EQ(VolumeSpaceSectors(pvd), 0x01020304);
  // Byte 84 is the top byte of the second copy, so the first still reads 0x01020304 and only the
  // comparison can refuse it.
  header[16 * kSector + 84] = 9;  // the two halves disagree
  EXPECT_FALSE(VolumeSpaceSectors(pvd).has_value());
}

}  // namespace
