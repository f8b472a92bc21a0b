/*
 * Turns MMC profile numbers and libburn status values into the platform's media types, state bits
 * and write actions by fixed lookup, keeping no state and making no libburn call. The profile
 * tests feed the state mapping: one decides how a blank status is read, another withholds the
 * erase bit. Callers gather the disc facts beforehand, so an answer is only as current as those
 * facts.
 */
#include "platform/mmc/MmcMediaMapping.h"

#include "platform/BurnPlatform.h"

#include <libburn/libburn.h>

namespace zel {

// libburn declares its C API inside namespace burn for C++ callers.
using namespace burn;

namespace {

struct ProfileType {
  int profile;
  std::int32_t type;
};

// Several profiles may share a type, as 0x13 and 0x14 do, so a type cannot be turned back into one
// profile.
constexpr ProfileType kProfiles[] = {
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
};

constexpr std::int32_t kWritableBits = kMediaStateOverwriteOnly | kMediaStateBlank | kMediaStateAppendable;

}  // namespace

std::int32_t MediaTypeFromProfile(int profile) {
  for (const ProfileType& entry : kProfiles) {
    if (entry.profile == profile) return entry.type;
  }
  return kMediaTypeUnknown;
}

// 0x14, sequential DVD-RW, is left out although it has the media type of 0x13: it continues at a
// next writable address instead of being rewritten in place.
bool IsOverwritableProfile(int profile) {
  switch (profile) {
    case 0x12:
    case 0x13:
    case 0x1a:
    case 0x2a:
    case 0x43:
    case kStdioProfile:
      return true;
    default:
      return false;
  }
}

bool IsReadOnlyProfile(int profile) {
  switch (profile) {
    case 0x08:
    case 0x10:
    case 0x40:
    case 0x42:
    case 0x50:
      return true;
    default:
      return false;
  }
}

bool IsWritableProfile(int profile) {
  // The media libburn writes; DVD-R DL layer jump (0x16), DVD+RW DL (0x2a) and HD DVD (0x51,
  // 0x52) are known to it but never written.
  switch (profile) {
    case 0x09:
    case 0x0a:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x1a:
    case 0x1b:
    case 0x2b:
    case 0x41:
    case 0x43:
      return true;
    default:
      return false;
  }
}

std::int32_t MediaStateFromDisc(const DiscFacts& facts) {
  std::int32_t bits = kMediaStateUnknown;
  switch (facts.discStatus) {
    case BURN_DISC_EMPTY:
    case BURN_DISC_UNREADY:
    case BURN_DISC_UNGRABBED:
      return kMediaStateUnknown;
    case BURN_DISC_UNSUITABLE:
      return kMediaStateUnsupportedMedia;
    case BURN_DISC_BLANK:
      // A blank status does not prove an overwritable medium empty, so holdsSession decides: 0x43
      // gives 0x1 with an image and 0x3 without. Other media get 0x6.
      if (IsOverwritableProfile(facts.profile)) {
        bits = kMediaStateOverwriteOnly | (facts.holdsSession ? 0 : kMediaStateBlank);
      } else {
        bits = kMediaStateBlank | kMediaStateAppendable;
      }
      break;
    case BURN_DISC_APPENDABLE:
      bits = kMediaStateAppendable;
      break;
    case BURN_DISC_FULL:
      bits = kMediaStateFinalized;
      if (facts.erasable && !IsReadOnlyProfile(facts.profile)) bits |= kMediaStateEraseRequired;
      break;
    default:
      return kMediaStateUnknown;
  }
  // These two steps run in order and can both apply: a blank CD-R (0x6) with a damaged next track
  // becomes 0x400, and write protection then adds up to 0x2400. A closed disc has no writable
  // bits, so damage leaves it at 0x4000.
  if (facts.nextTrackDamage != 0 && (bits & kWritableBits) != 0) {
    bits = (bits & ~kWritableBits) | kMediaStateDamaged;
  }
  if (facts.writeProtected) bits = (bits & ~kWritableBits) | kMediaStateWriteProtected;
  return bits;
}

// Unlisted statuses count as writing data, so the progress loop keeps updating the written sectors
// for them.
std::int32_t WriteActionFromDriveStatus(int driveStatus) {
  switch (driveStatus) {
    case BURN_DRIVE_IDLE:
    case BURN_DRIVE_GRABBING:
      return kWriteValidatingMedia;
    case BURN_DRIVE_FORMATTING:
    case BURN_DRIVE_ERASING:
      return kWriteFormattingMedia;
    case BURN_DRIVE_SPAWNING:
    case BURN_DRIVE_WRITING_LEADIN:
    case BURN_DRIVE_WRITING_PREGAP:
      return kWriteInitializingHardware;
    case BURN_DRIVE_WRITING:
    case BURN_DRIVE_WRITING_SYNC:
      return kWriteWritingData;
    case BURN_DRIVE_WRITING_LEADOUT:
    case BURN_DRIVE_CLOSING_TRACK:
    case BURN_DRIVE_CLOSING_SESSION:
      return kWriteFinalization;
    case BURN_DRIVE_READING:
    case BURN_DRIVE_READING_SYNC:
      return kWriteVerifying;
    default:
      return kWriteWritingData;
  }
}

}  // namespace zel
