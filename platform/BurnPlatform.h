#pragma once
// The burn platform: the operations the recorder, data-format and image wrappers use, each
// returning an HRESULT. Two backends implement them (libburn for real drives, a virtual recorder
// whose medium is an image file); tests install scripted fakes through the factory.
//
// Threads: objects are created and used by one thread, except that the write events of a data
// writer arrive on a thread of the backend, and CancelWrite may be called from that event thread.

#include "platform/HResult.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zel {

// Medium state bits as the media check tests them.
enum MediaStateBits : std::int32_t {
  kMediaStateUnknown = 0,
  kMediaStateOverwriteOnly = 0x1,  // also "randomly writable"
  kMediaStateBlank = 0x2,
  kMediaStateAppendable = 0x4,
  kMediaStateFinalSession = 0x8,
  kMediaStateDamaged = 0x400,
  kMediaStateEraseRequired = 0x800,
  kMediaStateNonEmptySession = 0x1000,
  kMediaStateWriteProtected = 0x2000,
  kMediaStateFinalized = 0x4000,
  kMediaStateUnsupportedMedia = 0x8000,
};

// Physical media types.
enum PhysicalMediaType : std::int32_t {
  kMediaTypeUnknown = 0,
  kMediaTypeCdRom = 1,
  kMediaTypeCdR = 2,
  kMediaTypeCdRw = 3,
  kMediaTypeDvdRom = 4,
  kMediaTypeDvdRam = 5,
  kMediaTypeDvdPlusR = 6,
  kMediaTypeDvdPlusRw = 7,
  kMediaTypeDvdPlusRDualLayer = 8,
  kMediaTypeDvdDashR = 9,
  kMediaTypeDvdDashRw = 10,
  kMediaTypeDvdDashRDualLayer = 11,
  kMediaTypeDisk = 12,
  kMediaTypeDvdPlusRwDualLayer = 13,
  kMediaTypeHdDvdRom = 14,
  kMediaTypeHdDvdR = 15,
  kMediaTypeHdDvdRam = 16,
  kMediaTypeBdRom = 17,
  kMediaTypeBdR = 18,
  kMediaTypeBdRe = 19,
};

// Write actions reported by the write events.
enum WriteAction : std::int32_t {
  kWriteValidatingMedia = 0,
  kWriteFormattingMedia = 1,
  kWriteInitializingHardware = 2,
  kWriteCalibratingPower = 3,
  kWriteWritingData = 4,
  kWriteFinalization = 5,
  kWriteCompleted = 6,
  kWriteVerifying = 7,
};

// How a data writer checks a session after writing it, with the image-mastering values.
enum class VerificationLevel : std::int32_t { kNone = 0, kQuick = 1, kFull = 2 };

constexpr std::int64_t kSectorSize = 2048;

// Enumeration of the machine's recorders.
class IDiscMaster {
 public:
  virtual ~IDiscMaster() = default;
  virtual HRESULT IsSupportedEnvironment(bool* supported) = 0;
  virtual HRESULT GetCount(std::int32_t* count) = 0;
  // The unique id of recorder `index` (zero-based).
  virtual HRESULT GetItem(std::int32_t index, QString* uniqueId) = 0;
};

// One recorder, opened by its unique id.
class IRecorder {
 public:
  virtual ~IRecorder() = default;
  virtual HRESULT InitializeDiscRecorder(const QString& uniqueId) = 0;
  // What a user knows the recorder by: the recorder's name (virtual recorders), the mount points
  // of a real drive's medium, else its device node.
  virtual HRESULT GetVolumePathNames(QStringList* paths) = 0;
  // Where the recorder is: the medium's file (virtual recorders) or the device node.
  virtual HRESULT GetDevicePath(QString* /*path*/) { return E_NOTIMPL; }
  // The product text as the drive reports it, not trimmed.
  virtual HRESULT GetProductId(QString* product) = 0;
  virtual HRESULT EjectMedia() = 0;
  virtual HRESULT GetUniqueId(QString* uniqueId) = 0;
};

// Reads 2048-byte sectors of the medium, for importing the previous session.
class ISectorReader {
 public:
  virtual ~ISectorReader() = default;
  // Reads `count` sectors starting at `lba` into `buffer` (count * 2048 bytes).
  virtual HRESULT ReadSectors(std::int64_t lba, std::int32_t count, std::uint8_t* buffer) = 0;
  // True when ReadSectors may be called from several threads at once (a file read with pread); a
  // drive takes one command at a time.
  virtual bool ReadsConcurrently() const { return false; }
};

// What the image needs to continue the sessions already on a medium.
class IMultisessionInfo {
 public:
  virtual ~IMultisessionInfo() = default;
  virtual HRESULT GetStartAddressOfPreviousSession(std::int32_t* lba) = 0;
  virtual HRESULT GetLastWrittenAddressOfPreviousSession(std::int32_t* lba) = 0;
  virtual HRESULT GetNextWritableAddress(std::int32_t* lba) = 0;
  virtual HRESULT GetFreeSectorsOnMedia(std::int32_t* sectors) = 0;
  // True when the medium keeps one volume descriptor set at sector 16 that each new session
  // rewrites (overwritable media and virtual media files); the image then supplies the 64 KiB
  // header that the writer puts at sector 0 after the session is written.
  virtual HRESULT GetRewritesHeader(bool* rewrites) = 0;
  // A reader of the medium for the import; stays valid after this object is gone.
  virtual HRESULT GetSectorReader(std::shared_ptr<ISectorReader>* reader) = 0;
};

// A byte stream: the data of one file added to an image, or the finished image itself.
class IByteStream {
 public:
  virtual ~IByteStream() = default;
  virtual HRESULT GetSize(std::int64_t* bytes) = 0;
  // Reads up to `max` bytes; `*read` is 0 at the end. May be called from any single thread.
  virtual HRESULT Read(void* buffer, std::int64_t max, std::int64_t* read) = 0;
  // Back to the first byte; images read a file's data more than once only after a rewind.
  virtual HRESULT Rewind() = 0;
  // The data's last modification (seconds since 1970, UTC), for the file's time stamps in an
  // image; streams without one leave it to the image (the time of the build).
  virtual HRESULT GetModificationTime(std::int64_t* /*seconds*/) { return E_NOTIMPL; }
  // The file's permission bits (07777), for its Rock Ridge mode in an image; streams without
  // them get the image's default (0644).
  virtual HRESULT GetPermissions(std::uint32_t* /*mode*/) { return E_NOTIMPL; }
  // The file on disk the data comes from (device and inode), so that an image stores the data of
  // one file reached under several names (hard links, links to it) once; streams without one are
  // stored on their own.
  virtual HRESULT GetFileIdentity(std::uint64_t* /*device*/, std::uint64_t* /*inode*/) { return E_NOTIMPL; }
};

// The session image a data writer writes.
class IImageStream : public IByteStream {
 public:
  // The sector at which the session begins (0 on a blank medium).
  virtual std::int32_t StartSector() const = 0;
  // The 64 KiB header to write at sector 0 once the session is written, or empty.
  virtual QByteArray HeaderOverwrite() const = 0;
};

// The arguments of one write event.
class IWriteEventArgs {
 public:
  virtual ~IWriteEventArgs() = default;
  virtual HRESULT GetCurrentAction(std::int32_t* action) = 0;
  virtual HRESULT GetElapsedTime(std::int32_t* seconds) = 0;
  virtual HRESULT GetRemainingTime(std::int32_t* seconds) = 0;
  virtual HRESULT GetTotalTime(std::int32_t* seconds) = 0;
  virtual HRESULT GetStartLba(std::int32_t* lba) = 0;
  virtual HRESULT GetSectorCount(std::int32_t* sectors) = 0;
  virtual HRESULT GetLastReadLba(std::int32_t* lba) = 0;
  virtual HRESULT GetLastWrittenLba(std::int32_t* lba) = 0;
  virtual HRESULT GetTotalSystemBuffer(std::int32_t* bytes) = 0;
  virtual HRESULT GetUsedSystemBuffer(std::int32_t* bytes) = 0;
  virtual HRESULT GetFreeSystemBuffer(std::int32_t* bytes) = 0;
};

class IDataWriter;

// Receives write events; called on the backend's event thread while Write runs.
class IWriteEventSink {
 public:
  virtual ~IWriteEventSink() = default;
  virtual HRESULT Update(IDataWriter* source, IWriteEventArgs* progress) = 0;
};

// The data writer of one recorder (the data format).
class IDataWriter {
 public:
  virtual ~IDataWriter() = default;
  virtual HRESULT IsRecorderSupported(IRecorder* recorder, bool* supported) = 0;
  virtual HRESULT PutRecorder(std::shared_ptr<IRecorder> recorder) = 0;
  virtual HRESULT GetRecorder(std::shared_ptr<IRecorder>* recorder) = 0;
  virtual HRESULT PutClientName(const QString& name) = 0;
  virtual HRESULT GetSupportedMediaTypes(std::vector<std::int32_t>* types) = 0;
  virtual HRESULT GetCurrentMediaStatus(std::int32_t* state) = 0;
  virtual HRESULT GetFreeSectorsOnMedia(std::int32_t* sectors) = 0;
  virtual HRESULT GetCurrentPhysicalMediaType(std::int32_t* type) = 0;
  virtual HRESULT GetMediaHeuristicallyBlank(bool* blank) = 0;
  virtual HRESULT GetMultisessionInterfaces(std::shared_ptr<IMultisessionInfo>* info) = 0;
  virtual HRESULT PutForceMediaToBeClosed(bool close) = 0;
  // Connects an event sink; a second connection while one is held fails with E_FAIL.
  virtual HRESULT Advise(IWriteEventSink* sink, std::uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
  // Writes the session and returns when it is done, failed or cancelled.
  virtual HRESULT Write(std::shared_ptr<IImageStream> stream) = 0;
  // Any thread, typically the event thread inside Update.
  virtual HRESULT CancelWrite() = 0;
};

// File-system image side.

// File systems in an image.
enum FileSystemBits : std::int32_t {
  kFsNone = 0,
  kFsIso9660 = 1,
  kFsJoliet = 2,
  kFsUdf = 4,
};

class IFsiItem {
 public:
  virtual ~IFsiItem() = default;
  virtual HRESULT PutIsHidden(bool hidden) = 0;
};

// One file of a folder tree that AddTree is about to put in the image.
struct TreeFile {
  QByteArray imagePath;   // below the directory AddTree was called on, "/"-separated
  QByteArray sourcePath;  // the path the walk reached the file by
  // Valid during the opener call only: the open folder holding the file and its name there, so
  // the file is opened without looking its whole path up again; the status the walk found for
  // it (links followed). -1 and null where there is no walk.
  int folderFd = -1;
  const char* name = nullptr;
  const struct stat* walked = nullptr;
};

// Supplies the data of one file of a tree: S_OK with a stream adds the file with that data,
// S_FALSE leaves the file out (the opener keeps track of why), a failure stops the tree.
using TreeFileOpener = std::function<HRESULT(const TreeFile& file, std::shared_ptr<IByteStream>* data)>;

class IFsiDirectory {
 public:
  virtual ~IFsiDirectory() = default;
  // Adds the folder at `sourcePath` (with the folder itself as a child when `includeBase`).
  virtual HRESULT AddTree(const QString& sourcePath, bool includeBase) = 0;
  // Adds a file under `name` whose data comes from `data`.
  virtual HRESULT AddFile(const QString& name, std::shared_ptr<IByteStream> data) = 0;
  virtual HRESULT GetItem(const QString& name, std::shared_ptr<IFsiItem>* item) = 0;
  // The same two with file-system bytes, so that a name that is not valid UTF-8 keeps its bytes
  // in the image's names; an image that only takes text gets the decoded text.
  virtual HRESULT AddTreeNative(const QByteArray& sourcePath, bool includeBase) {
    return AddTree(QFile::decodeName(sourcePath), includeBase);
  }
  virtual HRESULT AddFileNative(const QByteArray& name, std::shared_ptr<IByteStream> data) {
    return AddFile(QFile::decodeName(name), std::move(data));
  }
  // AddTreeNative with every file's data taken from `open` instead of read by the image, so the
  // caller knows each file that goes in and what it reads. An image without its own walk adds the
  // tree as AddTreeNative does.
  virtual HRESULT AddTreeFromOpener(const QByteArray& sourcePath, bool includeBase,
                                    const TreeFileOpener& open) {
    (void)open;
    return AddTreeNative(sourcePath, includeBase);
  }
};

class IImageResult {
 public:
  virtual ~IImageResult() = default;
  virtual HRESULT GetImageStream(std::shared_ptr<IImageStream>* stream) = 0;
};

class IFileSystemImage {
 public:
  virtual ~IFileSystemImage() = default;
  virtual HRESULT ChooseImageDefaults(IRecorder* recorder) = 0;
  virtual HRESULT PutVolumeName(const QString& name) = 0;
  virtual HRESULT PutMultisessionInterfaces(std::shared_ptr<IMultisessionInfo> info) = 0;
  virtual HRESULT ImportFileSystem(std::int32_t* importedFileSystems) = 0;
  virtual HRESULT PutFreeMediaBlocks(std::int32_t blocks) = 0;
  virtual HRESULT GetRoot(std::shared_ptr<IFsiDirectory>* root) = 0;
  virtual HRESULT GetFileSystemsToCreate(std::int32_t* fileSystems) = 0;
  virtual HRESULT CreateResultImage(std::shared_ptr<IImageResult>* result) = 0;
};

// Creates the platform objects; the stand-in for creating the system's image-mastering classes.
class IBurnPlatform {
 public:
  virtual ~IBurnPlatform() = default;
  virtual HRESULT CreateDiscMaster(std::unique_ptr<IDiscMaster>* master) = 0;
  virtual HRESULT CreateRecorder(std::shared_ptr<IRecorder>* recorder) = 0;
  virtual HRESULT CreateDataWriter(std::unique_ptr<IDataWriter>* writer) = 0;
  virtual HRESULT CreateFileSystemImage(std::unique_ptr<IFileSystemImage>* image) = 0;
};

// The platform the wrappers use. Until one is installed, the default platform of the build
// (virtual recorders plus real drives) is created on first use.
IBurnPlatform& BurnPlatform();
// Installs a platform (tests install fakes); nullptr goes back to the default. Not thread-safe
// against concurrent wrapper use: install before starting work.
void SetBurnPlatform(std::shared_ptr<IBurnPlatform> platform);

}  // namespace zel
