#pragma once
// Virtual recorders: drives whose medium is an image file, configured by the host (command line,
// script mode) and used by tests. Each recorder is listed with the unique id "virtual:<name>"
// beside the real drives of the machine.
//
// The medium. The file <medium> holds the sessions as libisoburn lays out a multi-session image
// file: the first session starts at sector 32 and each later one at the next writable address
// (the end of the last session rounded up to 32 sectors); every session keeps its own volume
// descriptors, and after every session a copy of its 64 KiB header (system area and volume
// descriptors, describing the whole medium) is written at sector 0, the one place ever written
// twice. So the file is a plain ISO 9660 image whose visible tree is the latest session, and
// readers that emulate a table of contents (xorriso -toc) find every session. A medium written
// before this layout has its first session at sector 0 (its descriptors are the header); it is
// read and appended the same way. Beside it, <medium>.state keeps what a
// disc keeps besides its data (media type, capacity, state, sessions) and, only while a session
// is being committed, <medium>.journal keeps the new header so that a crash between writing the
// header and the state is repaired the next time the medium is opened.
//
// A write that fails, is cancelled or whose recorder is removed leaves the medium as it was
// before: the sessions, the state and the free space are unchanged and the data written after
// the last session is cut off again. A successful write leaves the medium appendable, or closed
// when the writer was told to close it; a closed medium refuses further writes.
//
// After the write the session is read back and compared (full verification unless the host
// chose another level). A session that reads back differently stays on the medium, as it would
// on a disc, and the write fails with E_BURN_VERIFICATION_FAILED.
//
// Media-state values: blank 0x6, appendable 0x4, closed 0x4000, no medium or open tray 0,
// damaged 0x400, write-protected 0x2000 (both together 0x2400). A damaged or write-protected
// medium shows none of the writable bits and refuses writes. ROM media types are always closed.
//
// All functions are thread-safe.

#include "platform/BurnPlatform.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zel {

inline constexpr char kVirtualRecorderIdPrefix[] = "virtual:";
// Sessions start on multiples of this many sectors.
inline constexpr std::int64_t kVirtualSessionAlignment = 32;
// Where the first session of a blank medium starts, after the header copy.
inline constexpr std::int32_t kVirtualFirstSessionSector = 32;

enum class VirtualMediumState : std::int32_t {
  kNoMedium,    // empty drive
  kBlank,       // nothing written yet
  kAppendable,  // sessions written, more may follow
  kClosed,      // sessions written, closed against more
};

// What to set; fields left empty keep their value (a new recorder: the value kept in the
// medium's state file, else the default given in the comment).
struct VirtualRecorderSettings {
  // Default "Virtual <media type name>", e.g. "Virtual DVD+R". Reported as given, not trimmed.
  std::optional<QString> product;
  // Physical media type of the medium (PhysicalMediaType); default DVD+R.
  std::optional<std::int32_t> mediaType;
  // Capacity in 2048-byte sectors; default DefaultCapacitySectors(mediaType).
  std::optional<std::int64_t> capacitySectors;
  // Default: blank for a missing or empty medium file, appendable for a file that holds an
  // ISO 9660 image, damaged for any other file. Setting blank on a written medium discards its
  // sessions (the file is overwritten by the next write).
  std::optional<VirtualMediumState> state;
  std::optional<bool> damaged;         // default false
  std::optional<bool> writeProtected;  // default false
  // Write speed in sectors per second; 0 (default) writes as fast as the file allows.
  std::optional<std::int64_t> writeSpeed;
  // The medium's image file; default DefaultVirtualMediumFolder() + "/<name>.iso". A relative
  // path is taken from the current folder. Two recorders cannot share a file.
  std::optional<QString> mediumFile;
  // After an eject the tray closes again at once (default true), raising a medium arrival;
  // when false it stays open until InsertVirtualMedium.
  std::optional<bool> trayClosesAfterEject;
};

struct VirtualSession {
  std::int64_t startSector = 0;
  std::int64_t sectors = 0;
};

struct VirtualRecorderInfo {
  QString name;
  QString uniqueId;  // "virtual:<name>"
  QString product;
  QString mediumFile;
  std::int32_t mediaType = kMediaTypeUnknown;
  std::int64_t capacitySectors = 0;
  VirtualMediumState state = VirtualMediumState::kNoMedium;
  bool damaged = false;
  bool writeProtected = false;
  std::int64_t writeSpeed = 0;
  bool trayOpen = false;
  bool trayClosesAfterEject = true;
  bool writing = false;
  std::int32_t mediaStateBits = kMediaStateUnknown;  // what the data writer reports
  std::int64_t freeSectors = 0;                      // likewise
  std::int64_t nextWritableSector = 0;
  std::vector<VirtualSession> sessions;
};

// Names are 1 to 64 of A-Z a-z 0-9 . _ - and do not start with ".". Adding raises a device
// arrival. False with `error` on a bad name or value, a name in use, a medium file in use or one
// that cannot be created or read.
bool AddVirtualRecorder(const QString& name, const VirtualRecorderSettings& settings,
                        QString* error = nullptr);
// Changes the fields that are set. While the recorder writes, only product, write speed and the
// tray mode may change.
bool ChangeVirtualRecorder(const QString& name, const VirtualRecorderSettings& changes,
                           QString* error = nullptr);
// Takes the recorder away like an unplugged drive: a write in progress fails, opened recorder
// objects report that the device is gone, the medium file stays.
bool RemoveVirtualRecorder(const QString& name, QString* error = nullptr);
void RemoveAllVirtualRecorders();

bool SetVirtualRecorderProduct(const QString& name, const QString& product, QString* error = nullptr);
bool SetVirtualMediaType(const QString& name, std::int32_t mediaType, QString* error = nullptr);
bool SetVirtualCapacity(const QString& name, std::int64_t sectors, QString* error = nullptr);
bool SetVirtualMediumState(const QString& name, VirtualMediumState state, QString* error = nullptr);
bool SetVirtualDamaged(const QString& name, bool damaged, QString* error = nullptr);
bool SetVirtualWriteProtected(const QString& name, bool writeProtected, QString* error = nullptr);
bool SetVirtualWriteSpeed(const QString& name, std::int64_t sectorsPerSecond, QString* error = nullptr);
// Opens the tray (refused while writing); closes it again at once unless the recorder keeps it
// open (trayClosesAfterEject false).
bool EjectVirtualMedium(const QString& name, QString* error = nullptr);
// Closes the tray, raising a medium arrival; an empty drive gets a blank medium.
bool InsertVirtualMedium(const QString& name, QString* error = nullptr);

std::optional<VirtualRecorderInfo> FindVirtualRecorder(const QString& name);
// In the order they were added.
std::vector<VirtualRecorderInfo> ListVirtualRecorders();

// Applies one recorder description, adding the recorder or changing the one of that name:
//   name=NAME[,key=value]...
// Keys (each at most once; keys other than name may be left out):
//   name      the recorder's name (unique id "virtual:NAME")
//   type      CD-ROM CD-R CD-RW DVD-ROM DVD-RAM DVD+R DVD+RW DVD+R-DL DVD-R DVD-RW DVD-R-DL
//             DISK DVD+RW-DL HD-DVD-ROM HD-DVD-R HD-DVD-RAM BD-ROM BD-R BD-RE (any case), or the
//             physical media type number 0..19
//   state     none | blank | appendable | closed, and/or the marks damaged, write-protected,
//             joined with "+": "appendable+write-protected", "damaged+write-protected"
//             (a mark alone keeps the state and clears the other mark)
//   capacity  sectors of 2048 bytes, 1..2147483647
//   speed     write speed in sectors per second, 0 = unthrottled
//   file      the medium's image file
//   product   the product text, used as given (spaces kept)
//   tray      auto (closes right after an eject) | manual (stays open until inserted)
// A value may hold "," "=" or "\" written as "\,", "\=" and "\\". Blanks around keys are
// ignored, blanks in values are kept. Example:
//   name=dvd1,type=DVD+R,state=blank,capacity=2295104,speed=0,file=/tmp/x.iso,product=DVD-RW DRU
// False with a message naming the offending key when the text is malformed or a value is bad.
bool ConfigureVirtualRecorderFromText(const QString& description, QString* error = nullptr);

// Capacity of a new medium: CD 359,846; DVD 2,295,104 (DVD-R/-RW 2,298,496, DVD-RAM 2,236,704);
// DVD DL 4,173,824 (DVD-R DL 4,171,712); HD DVD 7,324,218 (HD DVD-RAM 9,765,625);
// BD 12,219,392; others 2,295,104.
std::int64_t DefaultCapacitySectors(std::int32_t mediaType);
// "$XDG_DATA_HOME/ZelBurnCtlUI/VirtualMedia" (usually ~/.local/share/...).
QString DefaultVirtualMediumFolder();
// The media-state bits a data writer reports for a medium in this condition.
std::int32_t VirtualMediaStateBits(VirtualMediumState state, bool damaged, bool writeProtected,
                                   bool trayOpen);
// "DVD+R" and so on as used in recorder descriptions; empty for an unknown type.
QString VirtualMediaTypeToken(std::int32_t mediaType);
std::optional<std::int32_t> VirtualMediaTypeFromToken(const QString& token);

namespace virtual_testing {
// Called by every virtual write after the session is written and before it is verified, with the
// medium's file and the session's sectors: a test changes the medium here as a faulty drive would.
using BeforeVerificationHook =
    std::function<void(const QString& mediumFile, std::int64_t startSector, std::int64_t sectors)>;
void SetBeforeVerification(BeforeVerificationHook hook);
}  // namespace virtual_testing

}  // namespace zel
