#pragma once
// Virtual recorders, the verification and the checksum tags the development host asks for. The
// host cannot call into the plug-in before it is loaded, so it leaves its --virtual,
// --default-recorder, --verify and --checksum-tags options in the environment and the plug-in
// applies them at Load, before its window lists the recorders:
//   ZEL_VIRTUAL_RECORDERS           recorder descriptions (ConfigureVirtualRecorderFromText), one a line
//   ZEL_DEFAULT_VIRTUAL_RECORDER=1  add the default blank DVD+R when there is no recorder at all
//   ZEL_BURN_VERIFICATION           none, quick or full for every write; empty: each backend's default
//   ZEL_CHECKSUM_TAGS=1             MD5 checksum tags in the sessions (left out otherwise)

#include <QString>
#include <QStringList>

namespace zel {

inline constexpr char kVirtualRecordersVariable[] = "ZEL_VIRTUAL_RECORDERS";
inline constexpr char kDefaultVirtualRecorderVariable[] = "ZEL_DEFAULT_VIRTUAL_RECORDER";
inline constexpr char kVerificationVariable[] = "ZEL_BURN_VERIFICATION";
// "1": sessions carry MD5 checksum tags (SetRecordChecksumTags); anything else leaves them out.
inline constexpr char kChecksumTagsVariable[] = "ZEL_CHECKSUM_TAGS";
inline constexpr const char* kVerificationLevels[] = {"none", "quick", "full"};
// Set by the plug-in at Load for the host to print: what the default recorder did with the media
// of earlier runs and of other processes, one sentence a line.
inline constexpr char kVirtualRecorderNoticesVariable[] = "ZEL_VIRTUAL_RECORDER_NOTICES";

// Applies what the environment asks for; every description that cannot be applied gives one text
// in the result ("<description>: <why>").
QStringList ApplyVirtualRecordersFromEnvironment();

// Adds the recorder "dvd" with a blank DVD+R in the default folder when there is neither a
// virtual recorder nor a real drive. A medium written in an earlier run is kept, moved aside to
// "dvd-<yyyyMMdd-HHmmss>.iso" with its state file, as a burned disc taken out of the drive. True
// when nothing had to be done or the recorder was added.
// Every medium moved aside and every other file name taken leaves a sentence in `notices`.
bool EnsureDefaultVirtualRecorder(QString* error = nullptr, QStringList* notices = nullptr);

}  // namespace zel
