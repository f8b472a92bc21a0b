// Tables of the platform mappings: MMC profiles, libburn disc and drive states, virtual medium
// states, and what the media check makes of each medium state.

#include "platform/mmc/MmcMediaMapping.h"
#include "platform/virtual/VirtualRecorders.h"

#include <libburn/libburn.h>

#include <gtest/gtest.h>

namespace {

using namespace burn;

// The media check's acceptance rule: 6, or any of 0x7, or 0x800.
bool MediaCheckAccepts(std::int32_t state) {
  return state == 6 || (state & 0x7) != 0 || (state & 0x800) != 0;
}

TEST(ProfileMapping, EveryProfileGivesItsMediaType) {
  struct Case {
    int profile;
    std::int32_t type;
  };
  const Case cases[] = {
      {0x00, kMediaTypeUnknown},
      {0x08, kMediaTypeCdRom},
      {0x09, kMediaTypeCdR},
      {0x0a, kMediaTypeCdRw},
      {0x10, kMediaTypeDvdRom},
      {0x11, kMediaTypeDvdDashR},
      {0x12, kMediaTypeDvdRam},
      {0x13, kMediaTypeDvdDashRw},
      {0x14, kMediaTypeDvdDashRw},
      {0x15, kMediaTypeDvdDashRDualLayer},
      {0x16, kMediaTypeDvdDashRDualLayer},
      {0x1a, kMediaTypeDvdPlusRw},
      {0x1b, kMediaTypeDvdPlusR},
      {0x2a, kMediaTypeDvdPlusRwDualLayer},
      {0x2b, kMediaTypeDvdPlusRDualLayer},
      {0x40, kMediaTypeBdRom},
      {0x41, kMediaTypeBdR},
      {0x42, kMediaTypeBdR},
      {0x43, kMediaTypeBdRe},
      {0x50, kMediaTypeHdDvdRom},
      {0x51, kMediaTypeHdDvdR},
      {0x52, kMediaTypeHdDvdRam},
      {0xffff, kMediaTypeUnknown},
      {0x02, kMediaTypeUnknown},
      {0x58, kMediaTypeUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MediaTypeFromProfile(c.profile), c.type) << "profile 0x" << std::hex << c.profile;
  }
}

TEST(ProfileMapping, OverwritableAndReadOnlyProfiles) {
  struct Case {
    int profile;
    bool overwritable;
    bool readOnly;
  };
  const Case cases[] = {
      {0x08, false, true},  {0x09, false, false},  {0x0a, false, false}, {0x10, false, true},
      {0x11, false, false}, {0x12, true, false},   {0x13, true, false},  {0x14, false, false},
      {0x1a, true, false},  {0x1b, false, false},  {0x2a, true, false},  {0x2b, false, false},
      {0x40, false, true},  {0x41, false, false},  {0x42, false, true},  {0x43, true, false},
      {0x50, false, true},  {0xffff, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOverwritableProfile(c.profile), c.overwritable) << "profile 0x" << std::hex << c.profile;
    EXPECT_EQ(IsReadOnlyProfile(c.profile), c.readOnly) << "profile 0x" << std::hex << c.profile;
  }
}

TEST(DiscStatusMapping, EveryStatusGivesItsBitsAndCheckResult) {
  struct Case {
    const char* what;
    DiscFacts facts;
    std::int32_t bits;
    bool accepted;
  };
  const Case cases[] = {
      {"empty drive", {BURN_DISC_EMPTY, 0}, 0, false},
      {"not ready", {BURN_DISC_UNREADY, 0x1b}, 0, false},
      {"not grabbed", {BURN_DISC_UNGRABBED, 0x1b}, 0, false},
      {"unsuitable", {BURN_DISC_UNSUITABLE, 0x1b}, 0x8000, false},
      {"blank DVD+R", {BURN_DISC_BLANK, 0x1b}, 0x6, true},
      {"blank CD-RW", {BURN_DISC_BLANK, 0x0a, true}, 0x6, true},
      {"appendable CD-R", {BURN_DISC_APPENDABLE, 0x09}, 0x4, true},
      {"appendable, next track damaged", {BURN_DISC_APPENDABLE, 0x1b, false, 1}, 0x400, false},
      {"appendable, not writable", {BURN_DISC_APPENDABLE, 0x11, false, 2}, 0x400, false},
      {"closed DVD-R", {BURN_DISC_FULL, 0x11}, 0x4000, false},
      {"closed CD-RW", {BURN_DISC_FULL, 0x0a, true}, 0x4800, true},
      {"pressed DVD-ROM", {BURN_DISC_FULL, 0x10, true}, 0x4000, false},
      {"empty DVD+RW", {BURN_DISC_BLANK, 0x1a}, 0x3, true},
      {"DVD+RW holding an image", {BURN_DISC_BLANK, 0x1a, false, 0, false, true}, 0x1, true},
      {"stdio file holding an image", {BURN_DISC_BLANK, 0xffff, false, 0, false, true}, 0x1, true},
      {"read-only stdio file", {BURN_DISC_BLANK, 0xffff, false, 0, true, true}, 0x2000, false},
      {"write-protected closed disc", {BURN_DISC_FULL, 0x1b, false, 0, true}, 0x6000, false},
  };
  for (const Case& c : cases) {
    const std::int32_t bits = MediaStateFromDisc(c.facts);
    EXPECT_EQ(bits, c.bits) << c.what;
    EXPECT_EQ(MediaCheckAccepts(bits), c.accepted) << c.what;
  }
}

TEST(DriveStatusMapping, EveryDriveStatusGivesItsAction) {
  struct Case {
    burn_drive_status status;
    std::int32_t action;
  };
  const Case cases[] = {
      {BURN_DRIVE_IDLE, kWriteValidatingMedia},
      {BURN_DRIVE_GRABBING, kWriteValidatingMedia},
      {BURN_DRIVE_SPAWNING, kWriteInitializingHardware},
      {BURN_DRIVE_WRITING_LEADIN, kWriteInitializingHardware},
      {BURN_DRIVE_WRITING_PREGAP, kWriteInitializingHardware},
      {BURN_DRIVE_FORMATTING, kWriteFormattingMedia},
      {BURN_DRIVE_ERASING, kWriteFormattingMedia},
      {BURN_DRIVE_WRITING, kWriteWritingData},
      {BURN_DRIVE_WRITING_SYNC, kWriteWritingData},
      {BURN_DRIVE_WRITING_LEADOUT, kWriteFinalization},
      {BURN_DRIVE_CLOSING_TRACK, kWriteFinalization},
      {BURN_DRIVE_CLOSING_SESSION, kWriteFinalization},
      {BURN_DRIVE_READING, kWriteVerifying},
      {BURN_DRIVE_READING_SYNC, kWriteVerifying},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteActionFromDriveStatus(c.status), c.action) << "status " << c.status;
  }
}

TEST(VirtualStateMapping, EveryVirtualStateGivesItsBitsAndCheckResult) {
  using S = VirtualMediumState;
  struct Case {
    const char* what;
    S state;
    bool damaged;
    bool writeProtected;
    bool trayOpen;
    std::int32_t bits;
    bool accepted;
  };
  const Case cases[] = {
      {"blank", S::kBlank, false, false, false, 0x6, true},
      {"appendable", S::kAppendable, false, false, false, 0x4, true},
      {"closed", S::kClosed, false, false, false, 0x4000, false},
      {"no medium", S::kNoMedium, false, false, false, 0x0, false},
      {"tray open", S::kAppendable, false, false, true, 0x0, false},
      {"damaged", S::kAppendable, true, false, false, 0x400, false},
      {"write-protected", S::kBlank, false, true, false, 0x2000, false},
      {"damaged and write-protected", S::kBlank, true, true, false, 0x2400, false},
      {"closed and damaged", S::kClosed, true, false, false, 0x4400, false},
      {"no medium, marks ignored", S::kNoMedium, true, true, false, 0x0, false},
  };
  for (const Case& c : cases) {
    const std::int32_t bits = VirtualMediaStateBits(c.state, c.damaged, c.writeProtected, c.trayOpen);
    EXPECT_EQ(bits, c.bits) << c.what;
    EXPECT_EQ(MediaCheckAccepts(bits), c.accepted) << c.what;
  }
}

TEST(VirtualMediaTypes, TokensCapacitiesAndNumbers) {
  struct Case {
    const char* token;
    std::int32_t type;
    std::int64_t capacity;
  };
  const Case cases[] = {
      {"CD-ROM", 1, 359846},       {"CD-R", 2, 359846},         {"CD-RW", 3, 359846},
      {"DVD-ROM", 4, 2295104},     {"DVD-RAM", 5, 2236704},     {"DVD+R", 6, 2295104},
      {"DVD+RW", 7, 2295104},      {"DVD+R-DL", 8, 4173824},    {"DVD-R", 9, 2298496},
      {"DVD-RW", 10, 2298496},     {"DVD-R-DL", 11, 4171712},   {"DISK", 12, 2295104},
      {"DVD+RW-DL", 13, 4173824},  {"HD-DVD-ROM", 14, 7324218}, {"HD-DVD-R", 15, 7324218},
      {"HD-DVD-RAM", 16, 9765625}, {"BD-ROM", 17, 12219392},    {"BD-R", 18, 12219392},
      {"BD-RE", 19, 12219392},     {"UNKNOWN", 0, 2295104},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VirtualMediaTypeToken(c.type), QString::fromLatin1(c.token));
    EXPECT_EQ(VirtualMediaTypeFromToken(QString::fromLatin1(c.token).toLower()), c.type) << c.token;
    EXPECT_EQ(VirtualMediaTypeFromToken(QString::number(c.type)), c.type) << c.token;
    EXPECT_EQ(DefaultCapacitySectors(c.type), c.capacity) << c.token;
  }
  EXPECT_FALSE(VirtualMediaTypeFromToken(QStringLiteral("20")).has_value());
  EXPECT_FALSE(VirtualMediaTypeFromToken(QStringLiteral("DVD")).has_value());
  EXPECT_EQ(VirtualMediaTypeToken(20), QString());
}

}  // namespace
