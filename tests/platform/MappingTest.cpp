// Tables of the platform mappings: MMC profiles (held to the published profile list and to
// libburn's names), libburn disc and drive states, virtual medium states, and what the media
// check makes of each medium state.

#include "platform/mmc/MmcMediaMapping.h"
#include "platform/virtual/VirtualRecorders.h"

#include <libburn/libburn.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace zel;


namespace {

using namespace burn;

// The media check's acceptance rule: 6, or any of 0x7, or 0x800.
bool MediaCheckAccepts(std::int32_t state) {
  // For example 0x4800 passes through its 0x800 bit although 0x4000 is set, while 0x4000, 0x2000,
  // 0x400 and 0x8000 alone are all refused.
  return state == 6 || (state & 0x7) != 0 || (state & 0x800) != 0;
}

// The published MMC profile list (MMC-5 and MMC-6, "Profile List"): every profile of an optical
// medium, by number and by the name the standard gives it, with the physical media type number
// the image-mastering API gives that medium (IMAPI_MEDIA_PHYSICAL_TYPE: 1 CD-ROM, 2 CD-R,
// 3 CD-RW, 4 DVD-ROM, 5 DVD-RAM, 6 DVD+R, 7 DVD+RW, 8 DVD+R DL, 9 DVD-R, 10 DVD-RW, 11 DVD-R DL,
// 13 DVD+RW DL, 14 HD DVD-ROM, 15 HD DVD-R, 16 HD DVD-RAM, 17 BD-ROM, 18 BD-R, 19 BD-RE), and
// the name libburn gives the profile (burn_obtain_profile_name), a second source for the number.
struct PublishedProfile {
  int number;
  const char* standardName;
  const char* libburnName;
  std::int32_t mediaType;
};

// Two numbers may share a media type, as 0x13 and 0x14 both give 10, but each number stands here
// once, because the lookup returns the first match.
constexpr PublishedProfile kPublishedProfiles[] = {
    {0x0008, "CD-ROM", "CD-ROM", 1},
    {0x0009, "CD-R", "CD-R", 2},
    {0x000A, "CD-RW", "CD-RW", 3},
    {0x0010, "DVD-ROM", "DVD-ROM", 4},
    {0x0011, "DVD-R Sequential Recording", "DVD-R sequential recording", 9},
    {0x0012, "DVD-RAM", "DVD-RAM", 5},
    {0x0013, "DVD-RW Restricted Overwrite", "DVD-RW restricted overwrite", 10},
    {0x0014, "DVD-RW Sequential recording", "DVD-RW sequential recording", 10},
    {0x0015, "DVD-R Dual Layer Sequential Recording", "DVD-R/DL sequential recording", 11},
    {0x0016, "DVD-R Dual Layer Jump Recording", "DVD-R/DL layer jump recording", 11},
    {0x001A, "DVD+RW", "DVD+RW", 7},
    {0x001B, "DVD+R", "DVD+R", 6},
    {0x002A, "DVD+RW Dual Layer", "DVD+RW/DL", 13},
    {0x002B, "DVD+R Dual Layer", "DVD+R/DL", 8},
    {0x0040, "BD-ROM", "BD-ROM", 17},
    {0x0041, "BD-R SRM", "BD-R sequential recording", 18},
    {0x0042, "BD-R RRM", "BD-R random recording", 18},
    {0x0043, "BD-RE", "BD-RE", 19},
    {0x0050, "HD DVD-ROM", "HD-DVD-ROM", 14},
    {0x0051, "HD DVD-R", "HD-DVD-R", 15},
    {0x0052, "HD DVD-RAM", "HD-DVD-RAM", 16},
};

// IMAPI_MEDIA_TYPE_UNKNOWN.
constexpr std::int32_t kUnknownMediaType = 0;

// Gives a pointer into the constant table, or null for a number outside it; the sweep below uses
// null to pick the numbers that must not map.
const PublishedProfile* FindPublished(int number) {
  for (const PublishedProfile& p : kPublishedProfiles) {
    if (p.number == number) return &p;
  }
  return nullptr;
}

TEST(ProfileMapping, EveryPublishedProfileGivesItsMediaType) {
  for (const PublishedProfile& p : kPublishedProfiles) {
    EXPECT_EQ(MediaTypeFromProfile(p.number), p.mediaType) << p.standardName;
  }
}

TEST(ProfileMapping, LibburnNamesEachProfileNumberAsTheStandardDoes) {
  for (const PublishedProfile& p : kPublishedProfiles) {
    // Cleared for each profile, so that a call that writes nothing leaves an empty name and not
    // the one from the previous round.
    char name[80] = {};
    EXPECT_EQ(burn_obtain_profile_name(p.number, name), 1) << p.standardName;
    EXPECT_STREQ(name, p.libburnName) << p.standardName;
  }
}

// Every other number, the reserved ones, the magnetic and magneto-optical profiles of the list,
// no profile (0) and libburn's stdio files (0xffff) among them.
TEST(ProfileMapping, EveryOtherNumberGivesNoMediaType) {
  // Offenders are gathered into one string, so a single failure lists them all instead of stopping
  // at the first or printing thousands of lines.
  std::ostringstream mapped;
  for (int number = 0; number <= 0xffff; ++number) {
    if (FindPublished(number) == nullptr && MediaTypeFromProfile(number) != kUnknownMediaType) {
      mapped << " 0x" << std::hex << number;
    }
  }
  EXPECT_EQ(mapped.str(), "") << "profiles outside the published list that give a media type";
  // The sweep covers these numbers too; the separate checks make a failure name them directly.
  EXPECT_EQ(MediaTypeFromProfile(0x0000), kUnknownMediaType);
  EXPECT_EQ(MediaTypeFromProfile(kStdioProfile), kUnknownMediaType);
}

TEST(ProfileMapping, OverwritableAndReadOnlyProfiles) {
  struct Case {
    int profile;
    bool overwritable;
    bool readOnly;
  };
  // The two flags are not opposites. Write-once profiles such as 0x11 and 0x1b have neither, and
  // no row has both. 0x42 counts as read-only here although the published table gives it the same
  // media type as the recordable 0x41.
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

// Writable are the profiles libburn writes, not every known one that is not pressed: a drive
// offering only DVD+RW DL or HD DVD-R cannot burn.
TEST(ProfileMapping, WritableProfilesAreTheOnesLibburnWrites) {
  // Numbers are appended in rising order, in hex without leading zeros and each after a space, so
  // the expected text must keep exactly that form.
  std::ostringstream writable;
  for (int number = 0; number <= 0xffff; ++number) {
    if (IsWritableProfile(number)) writable << " 0x" << std::hex << number;
  }
  // Being overwritable is not enough: 0x2a and 0xffff are overwritable in the test above and yet
  // absent here.
  EXPECT_EQ(writable.str(), " 0x9 0xa 0x11 0x12 0x13 0x14 0x15 0x1a 0x1b 0x2b 0x41 0x43");
}

TEST(DiscStatusMapping, EveryStatusGivesItsBitsAndCheckResult) {
  // The facts are filled by position and members left out keep their defaults, so reordering the
  // members of DiscFacts would silently change what these rows mean.
  struct Case {
    const char* what;
    DiscFacts facts;
    std::int32_t bits;
    bool accepted;
  };
  // A closed CD-RW gives 0x4000 plus 0x800 and is accepted, but a pressed DVD-ROM with the same
  // third member set gets 0x4000 alone. An overwritable medium goes from 0x3 to 0x1 once it holds
  // an image. Write protection adds 0x2000 to a closed disc, giving 0x6000, but replaces the
  // writable bits of the stdio file.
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
    // The rule is applied to the computed bits, not to the expected ones, so this checks the
    // mapping and the acceptance rule together.
    EXPECT_EQ(MediaCheckAccepts(bits), c.accepted) << c.what;
  }
}

TEST(DriveStatusMapping, EveryDriveStatusGivesItsAction) {
  struct Case {
    burn_drive_status status;
    std::int32_t action;
  };
  // Several statuses share one action: lead-in and pregap still count as initializing hardware,
  // while lead-out and the closing of track and session count as finalization.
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
    // The status is a plain C enum and prints as its number.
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
  // Damage and write protection replace the writable bits instead of joining them: a damaged
  // appendable medium gives 0x400, not 0x404, which the check would accept through its low bits.
  // The marks do add to each other, 0x400 and 0x2000 giving 0x2400, and to the closed bit. An open
  // tray or a missing medium gives 0 whatever else is set.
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
  // Capacity is in sectors. At 2048 bytes each, the 12219392 of a BD-R come to 25,025,314,816
  // bytes.
  struct Case {
    const char* token;
    std::int32_t type;
    std::int64_t capacity;
  };
  // The types run from 0 to 19 without a gap. DISK and UNKNOWN have no size of their own here and
  // share the 2295104 sectors of DVD+R.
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
    // Tokens are read back in lower case although they are written in upper case, so parsing must
    // ignore case.
    EXPECT_EQ(VirtualMediaTypeFromToken(QString::fromLatin1(c.token).toLower()), c.type) << c.token;
    // The type number written as text is accepted in place of the token, for example "18" for
    // BD-R.
    EXPECT_EQ(VirtualMediaTypeFromToken(QString::number(c.type)), c.type) << c.token;
    EXPECT_EQ(DefaultCapacitySectors(c.type), c.capacity) << c.token;
  }
  // 20 is the first number past the table, and DVD is only the beginning of several tokens;
  // neither may be guessed into a type.
  EXPECT_FALSE(VirtualMediaTypeFromToken(QStringLiteral("20")).has_value());
  EXPECT_FALSE(VirtualMediaTypeFromToken(QStringLiteral("DVD")).has_value());
  // QString() compares equal to any empty string, so this asks for no text and does not tell null
  // from empty.
  EXPECT_EQ(VirtualMediaTypeToken(20), QString());
}

}  // namespace
