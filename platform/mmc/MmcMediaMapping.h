#pragma once
// How the libburn backend turns what libburn reports into the platform's values: MMC profiles
// into physical media types, disc status into media-state bits, drive status into write actions.

#include <cstdint>

namespace zel {

// libburn's profile number for a stdio pseudo-drive (not an MMC profile).
inline constexpr int kStdioProfile = 0xffff;

// kMediaType... for an MMC profile; kMediaTypeUnknown for 0, 0xffff and unknown profiles.
std::int32_t MediaTypeFromProfile(int profile);
// Media written by overwriting (DVD-RAM, DVD-RW restricted overwrite, DVD+RW, DVD+RW DL, BD-RE,
// stdio files): one descriptor set at sector 16 that each session rewrites.
bool IsOverwritableProfile(int profile);
// Pressed or otherwise unwritable media (CD-ROM, DVD-ROM, BD-ROM, BD-R random recording,
// HD DVD-ROM).
bool IsReadOnlyProfile(int profile);
// Media libburn writes: CD-R/RW, DVD-R, DVD-RAM, DVD-RW (both), DVD-R DL, DVD+RW, DVD+R, DVD+R DL,
// BD-R (sequential), BD-RE.
bool IsWritableProfile(int profile);

struct DiscFacts {
  int discStatus = 0;  // enum burn_disc_status
  int profile = 0;
  bool erasable = false;        // burn_disc_erasable
  int nextTrackDamage = 0;      // burn_disc_next_track_is_damaged: 0 ok, 1..3 damaged/unwritable
  bool writeProtected = false;  // e.g. a stdio file that may only be read (drive role 4)
  bool holdsSession = false;    // overwritable media: an ISO 9660 image at sector 16
};

// Empty drive 0; blank 0x6; appendable 0x4; closed 0x4000 (0x4800 when it can be erased);
// overwritable 0x1 (0x3 while it holds no image); damaged next track 0x400 and write-protected
// 0x2000, each replacing the writable bits; unsuitable media 0x8000.
std::int32_t MediaStateFromDisc(const DiscFacts& facts);

// kWrite... for an enum burn_drive_status seen during a write.
std::int32_t WriteActionFromDriveStatus(int driveStatus);

}  // namespace zel
