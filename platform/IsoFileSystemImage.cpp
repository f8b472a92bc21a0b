#include "platform/IsoFileSystemImage.h"

#include "core/FsWalk.h"
#include "core/RunLog.h"
#include "platform/IsoChecksumRepair.h"
#include "platform/IsoHiddenFlag.h"
#include "platform/IsoReadAhead.h"
#include "platform/PlatformBackend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
// The image stream is read through libisofs' copy of the libburn source declaration.
#define LIBISOFS_WITHOUT_LIBBURN
#include <libisofs/libisofs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// The number of blocks an image may take until the medium's free space is known (a 650 MB CD);
// 0 means no limit.
constexpr std::int32_t kDefaultFreeMediaBlocks = 332800;

// The 64 KiB at the start of a medium that keeps one volume descriptor set: system area and
// descriptors of the newest session.
constexpr std::size_t kHeaderOverwriteBytes = 64 * 1024;

// Largest piece asked of the image generator at once, and the piece kept for small reads.
constexpr std::int64_t kMaxGeneratorRead = 1 << 20;
constexpr std::int64_t kChunkBytes = 64 * 1024;

// iso_ring_buffer_get_status: input and consumption are active.
constexpr int kRingActive = 1;
constexpr useconds_t kRingPollMicroseconds = 200;

// Identify the data streams this file adds, for libisofs' comparison of file contents.
constexpr unsigned int kByteStreamFsId = 0x7a656c31;
constexpr unsigned int kLocalFileFsId = 0x7a656c32;

constexpr mode_t kAddedFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

char* Text(const char* s) { return const_cast<char*>(s); }

std::atomic<bool> g_recordChecksumTags{true};

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Bit 0: leave the process locale alone; names are UTF-8 bytes whatever the locale says.
    iso_init_with_flag(1);
    iso_set_local_charset(Text("UTF-8"), 0);
    // A source that cannot be read while the image streams must end the stream with an error
    // instead of being filled with zeros; the messages behind it are kept for the run log.
    iso_set_abort_severity(Text("MISHAP"));
    iso_set_msgs_severities(Text("MISHAP"), Text("NEVER"), Text(""));
  });
}

// Empties libisofs' message queue; with `log` each message goes to the run log.
void TakeMessages(bool log) {
  int code = 0;
  int imageId = 0;
  std::vector<char> text(ISO_MSGS_MESSAGE_LEN);
  char severity[80];
  while (iso_obtain_msgs(Text("ALL"), &code, &imageId, text.data(), severity) > 0) {
    if (log) WriteRunLog((std::string("libisofs ") + severity + ": " + text.data()).c_str());
  }
}

// What every object of one image shares: the libisofs image and the items marked hidden.
struct ImageState {
  IsoImage* image = nullptr;
  std::set<IsoNode*> hidden;  // each holds a node reference

  ~ImageState() {
    for (IsoNode* node : hidden) iso_node_unref(node);
    if (image != nullptr) iso_image_unref(image);
  }
  void SetHidden(IsoNode* node, bool on) {
    auto it = hidden.find(node);
    if (on && it == hidden.end()) {
      iso_node_ref(node);
      hidden.insert(node);
    } else if (!on && it != hidden.end()) {
      hidden.erase(it);
      iso_node_unref(node);
    }
  }
};

// ---- file data ----

// The C++ header hides struct iso_stream (its member is named "class"); this has its layout.
struct IsoStreamObject {
  IsoStreamIface* iface;
  int refcount;
  void* data;
};

// The data of one file of the image. libisofs asks for it a block at a time while it writes the
// file out; it is read from its source in large pieces into a buffer that exists only while the
// file is open (libisofs writes one file at a time). A small file may have been read whole ahead
// of the generator (IsoReadAhead.h); its open then hands over those bytes.
class FileData : public IAheadFile {
 public:
  static constexpr std::size_t kFileBufferBytes = 256 * 1024;

  explicit FileData(std::int64_t size) : size_(size) {}
  ~FileData() override = default;

  std::int64_t Size() const { return size_; }

  // Reads ahead take this file's data from `ahead`, at `index` of its order; null: none.
  void SetReadAhead(ReadAhead* ahead, std::size_t index) {
    ahead_ = ahead;
    aheadIndex_ = std::uint32_t(index);
  }

  int Open() {
    pos_ = fill_ = 0;
    fromAhead_ = false;
    AheadData taken;
    if (ahead_ != nullptr && ahead_->Take(aheadIndex_, &taken)) {
      if (taken.openResult < 0) return taken.openResult;
      fromAhead_ = true;
      aheadError_ = taken.readResult;
      buffer_ = std::move(taken.bytes);
      capacity_ = fill_ = std::size_t(taken.fill);
      return taken.openResult;
    }
    return OpenSource();
  }
  void Close() {
    if (!fromAhead_) CloseSource();  // a file read ahead was closed right after its read
    fromAhead_ = false;
    buffer_.reset();
    capacity_ = pos_ = fill_ = 0;
  }
  // Fills `count` bytes unless the data ends first; a libisofs error code on failure.
  int Read(char* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      if (pos_ == fill_) {
        if (fromAhead_) {
          if (aheadError_ != 0) return aheadError_;
          break;
        }
        if (!buffer_) {
          // Uninitialised and no larger than the file: a small file costs neither a large
          // allocation nor clearing it.
          capacity_ = std::size_t(std::clamp<std::int64_t>(size_, 1, kFileBufferBytes));
          buffer_.reset(new char[capacity_]);
        }
        const std::int64_t got = ReadSource(buffer_.get(), std::int64_t(capacity_));
        if (got < 0) return int(got);
        if (got == 0) break;
        pos_ = 0;
        fill_ = std::size_t(got);
      }
      const std::size_t n = std::min(count - done, fill_ - pos_);
      std::memcpy(out + done, buffer_.get() + pos_, n);
      pos_ += n;
      done += n;
    }
    return int(done);
  }
  virtual void Id(unsigned int* fsId, dev_t* devId, ino_t* inoId) const = 0;

  std::int64_t AheadSize() const override { return size_; }
  void ReadWhole(AheadData* out) override {
    out->openResult = OpenSource();
    if (out->openResult < 0) return;
    out->bytes.reset(new char[std::size_t(std::max<std::int64_t>(size_, 1))]);
    while (out->fill < size_) {
      const std::int64_t got = ReadSource(out->bytes.get() + out->fill, size_ - out->fill);
      if (got < 0) {
        out->readResult = int(got);
        break;
      }
      if (got == 0) break;
      out->fill += got;
    }
    CloseSource();
  }

 protected:
  // libisofs' open results: 1, 2 (larger than announced), 3 (smaller), or an error code.
  virtual int OpenSource() = 0;
  virtual void CloseSource() = 0;
  // Up to `max` bytes, 0 at the end, or a libisofs error code.
  virtual std::int64_t ReadSource(char* into, std::int64_t max) = 0;

 private:
  std::int64_t size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t pos_ = 0;
  std::size_t fill_ = 0;
  ReadAhead* ahead_ = nullptr;
  std::uint32_t aheadIndex_ = 0;
  int aheadError_ = 0;
  bool fromAhead_ = false;
};

// A file added by name from a stream.
class ByteStreamData : public FileData {
 public:
  ByteStreamData(std::shared_ptr<IByteStream> stream, std::int64_t size)
      : FileData(size), stream_(std::move(stream)), serial_(++serialCounter_) {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    if (Succeeded(stream_->GetFileIdentity(&device, &inode))) {
      onDisk_ = true;
      device_ = dev_t(device);
      inode_ = ino_t(inode);
    }
  }
  void Id(unsigned int* fsId, dev_t* devId, ino_t* inoId) const override {
    // A file on disk is identified as the tree's own files are, so one file is stored once.
    *fsId = onDisk_ ? kLocalFileFsId : kByteStreamFsId;
    *devId = onDisk_ ? device_ : 0;
    *inoId = onDisk_ ? inode_ : serial_;
  }

 protected:
  int OpenSource() override { return Succeeded(stream_->Rewind()) ? ISO_SUCCESS : int(ISO_FILE_ERROR); }
  void CloseSource() override { stream_->Rewind(); }  // lets the source release what it holds open
  std::int64_t ReadSource(char* into, std::int64_t max) override {
    std::int64_t got = 0;
    return Failed(stream_->Read(into, max, &got)) ? std::int64_t(int(ISO_FILE_READ_ERROR)) : got;
  }

 private:
  static inline std::atomic<ino_t> serialCounter_{0};
  std::shared_ptr<IByteStream> stream_;
  ino_t serial_;
  bool onDisk_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// A file of a folder tree on disk. The walk has followed links, so the path names the file whose
// status it gave; a file whose size has changed since is reported to libisofs, which then stops
// the image (see the abort severity) rather than cut or pad it.
class LocalFileData : public FileData {
 public:
  LocalFileData(std::string path, const struct stat& st)
      : FileData(std::int64_t(st.st_size)), path_(std::move(path)), dev_(st.st_dev), ino_(st.st_ino) {}
  void Id(unsigned int* fsId, dev_t* devId, ino_t* inoId) const override {
    // The same file reached twice (a hard link, a link to it) gets one copy of its data.
    *fsId = kLocalFileFsId;
    *devId = dev_;
    *inoId = ino_;
  }

 protected:
  int OpenSource() override {
    // Non-blocking so that a FIFO put in the file's place cannot hang the image.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
      if (errno == EACCES || errno == EPERM) return int(ISO_FILE_ACCESS_DENIED);
      if (errno == ENOENT) return int(ISO_FILE_DOESNT_EXIST);
      return int(ISO_FILE_ERROR);
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      CloseSource();
      return int(ISO_FILE_ERROR);
    }
    if (Size() > fswalk::kSequentialAdviceBytes) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    left_ = Size();
    if (std::int64_t(st.st_size) > Size()) return 2;
    if (std::int64_t(st.st_size) < Size()) return 3;
    return ISO_SUCCESS;
  }
  void CloseSource() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::int64_t ReadSource(char* into, std::int64_t max) override {
    const std::int64_t want = std::min(max, left_);
    if (want <= 0) return 0;
    ssize_t got;
    do {
      got = ::read(fd_, into, std::size_t(want));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return int(ISO_FILE_READ_ERROR);
    left_ -= got;
    return got;
  }

 private:
  std::string path_;
  dev_t dev_;
  ino_t ino_;
  int fd_ = -1;
  std::int64_t left_ = 0;
};

FileData* DataOf(IsoStream* stream) {
  return static_cast<FileData*>(reinterpret_cast<IsoStreamObject*>(stream)->data);
}

int FileDataOpen(IsoStream* stream) { return DataOf(stream)->Open(); }
int FileDataClose(IsoStream* stream) {
  DataOf(stream)->Close();
  return ISO_SUCCESS;
}
off_t FileDataSize(IsoStream* stream) { return off_t(DataOf(stream)->Size()); }
int FileDataRead(IsoStream* stream, void* buffer, size_t count) {
  return DataOf(stream)->Read(static_cast<char*>(buffer), count);
}
int FileDataRepeatable(IsoStream*) { return 1; }
void FileDataId(IsoStream* stream, unsigned int* fsId, dev_t* devId, ino_t* inoId) {
  DataOf(stream)->Id(fsId, devId, inoId);
}
void FileDataFree(IsoStream* stream) { delete DataOf(stream); }

IsoStreamIface kFileDataClass = {0,
                                 {'u', 's', 'e', 'r'},
                                 FileDataOpen,
                                 FileDataClose,
                                 FileDataSize,
                                 FileDataRead,
                                 FileDataRepeatable,
                                 FileDataId,
                                 FileDataFree,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};

// A libisofs stream that owns `data`; null when out of memory.
IsoStream* NewIsoStream(std::unique_ptr<FileData> data) {
  auto* object = static_cast<IsoStreamObject*>(std::calloc(1, sizeof(IsoStreamObject)));  // libisofs frees it
  if (object == nullptr) return nullptr;
  object->iface = &kFileDataClass;
  object->refcount = 1;
  object->data = data.release();
  return reinterpret_cast<IsoStream*>(object);
}

// Adds a file node with `data` under `name` and the given attributes.
int AddFileNode(IsoImage* image, IsoDir* parent, const char* name, std::unique_ptr<FileData> data,
                mode_t mode, uid_t uid, gid_t gid, time_t atime, time_t mtime, time_t ctime,
                IsoNode** added = nullptr) {
  IsoStream* stream = NewIsoStream(std::move(data));
  if (stream == nullptr) return int(ISO_OUT_OF_MEM);
  IsoFile* file = nullptr;
  const int result = iso_image_add_new_file(image, parent, name, stream, &file);
  if (result < 0) {
    iso_stream_unref(stream);
    return result;
  }
  IsoNode* node = reinterpret_cast<IsoNode*>(file);
  iso_node_set_permissions(node, mode & 07777);
  iso_node_set_uid(node, uid);
  iso_node_set_gid(node, gid);
  iso_node_set_atime(node, atime);
  iso_node_set_mtime(node, mtime);
  iso_node_set_ctime(node, ctime);
  if (added != nullptr) *added = node;
  return result;
}

// Adds a directory node under `name` with the attributes of `st`.
int AddDirectoryNode(IsoImage* image, IsoDir* parent, const char* name, const struct stat& st, IsoDir** dir) {
  const int result = iso_image_add_new_dir(image, parent, name, dir);
  if (result < 0) return result;
  IsoNode* node = reinterpret_cast<IsoNode*>(*dir);
  iso_node_set_permissions(node, st.st_mode & 07777);
  iso_node_set_uid(node, st.st_uid);
  iso_node_set_gid(node, st.st_gid);
  iso_node_set_atime(node, st.st_atime);
  iso_node_set_mtime(node, st.st_mtime);
  iso_node_set_ctime(node, st.st_ctime);
  return result;
}

// ---- the previous session, read through the recorder ----

struct SectorSourceData {
  std::shared_ptr<ISectorReader> reader;
  HRESULT failure = S_OK;  // the first failed read
};

SectorSourceData* DataOf(IsoDataSource* source) { return static_cast<SectorSourceData*>(source->data); }

int SourceOpen(IsoDataSource*) { return ISO_SUCCESS; }
int SourceClose(IsoDataSource*) { return ISO_SUCCESS; }

int SourceRead(IsoDataSource* source, uint32_t lba, uint8_t* buffer) {
  SectorSourceData* data = DataOf(source);
  const HRESULT hr = data->reader->ReadSectors(lba, 1, buffer);
  if (Succeeded(hr)) return ISO_SUCCESS;
  if (Succeeded(data->failure)) data->failure = hr;
  return int(ISO_DATA_SOURCE_FAILURE);
}

void SourceFree(IsoDataSource* source) { delete DataOf(source); }

IsoDataSource* NewSectorSource(std::shared_ptr<ISectorReader> reader) {
  auto* source = static_cast<IsoDataSource*>(std::calloc(1, sizeof(IsoDataSource)));  // libisofs frees it
  if (source == nullptr) return nullptr;
  source->refcount = 1;
  source->open = SourceOpen;
  source->close = SourceClose;
  source->read_block = SourceRead;
  source->free_data = SourceFree;
  source->data = new SectorSourceData{std::move(reader)};
  return source;
}

// ---- the tree of a folder on disk ----

// Adds what the walk finds below one directory of the image. The walk follows links, so each node
// gets the contents and attributes of what the walk reports, under the name found in the folder.
// Vanished items, loops and special files are left out, as the walk does everywhere; an item that
// cannot be read fails the whole tree, so nothing is left out unnoticed.
class TreeAdder : public fswalk::WalkVisitor {
 public:
  // With `open`, each file's data comes from it; `imagePrefix` is the tree's place in the image
  // ("name/" when the folder itself is added).
  TreeAdder(IsoImage* image, IsoDir* target, const TreeFileOpener* open, QByteArray imagePrefix)
      : image_(image), open_(open), imagePrefix_(std::move(imagePrefix)) {
    dirs_.push_back(target);
  }

  fswalk::WalkStep OnFile(const fswalk::WalkItem& file) override {
    const std::string name(file.name);
    const struct stat& st = file.st;
    std::unique_ptr<FileData> data;
    if (open_ != nullptr && *open_) {
      const TreeFile tree{imagePrefix_ + QByteArray(file.relative.data(), qsizetype(file.relative.size())),
                          QByteArray::fromStdString(file.path)};
      std::shared_ptr<IByteStream> stream;
      const HRESULT hr = (*open_)(tree, &stream);
      if (hr == S_FALSE) return fswalk::WalkStep::Continue;
      std::int64_t size = 0;
      if (Succeeded(hr) && (stream == nullptr || Failed(stream->GetSize(&size)) || size < 0)) {
        failure_ = E_POINTER;
        return fswalk::WalkStep::Stop;
      }
      if (Failed(hr)) {
        failure_ = hr;
        return fswalk::WalkStep::Stop;
      }
      data = std::make_unique<ByteStreamData>(std::move(stream), size);
    } else {
      data = std::make_unique<LocalFileData>(file.path, st);
    }
    IsoNode* node = nullptr;
    const int result = AddFileNode(image_, dirs_.back(), name.c_str(), std::move(data), st.st_mode, st.st_uid,
                                   st.st_gid, st.st_atime, st.st_mtime, st.st_ctime, &node);
    if (result < 0) {
      failure_ = HRESULT(result);
      return fswalk::WalkStep::Stop;
    }
    if (dirs_.size() == 1) top_.push_back(node);
    return fswalk::WalkStep::Continue;
  }
  fswalk::WalkStep OnEnterFolder(const fswalk::WalkItem& folder) override {
    const std::string name(folder.name);
    IsoDir* dir = nullptr;
    const int result = AddDirectoryNode(image_, dirs_.back(), name.c_str(), folder.st, &dir);
    if (result < 0) {
      failure_ = HRESULT(result);
      return fswalk::WalkStep::Stop;
    }
    if (dirs_.size() == 1) top_.push_back(reinterpret_cast<IsoNode*>(dir));
    dirs_.push_back(dir);
    return fswalk::WalkStep::Continue;
  }
  fswalk::WalkStep OnLeaveFolder(const fswalk::WalkItem&) override {
    dirs_.pop_back();
    return fswalk::WalkStep::Continue;
  }
  fswalk::WalkStep OnProblem(std::string_view, fswalk::WalkProblem problem, int error) override {
    if (problem != fswalk::WalkProblem::Unreadable) return fswalk::WalkStep::Continue;
    failure_ = HResultFromErrno(error);
    return fswalk::WalkStep::Stop;
  }

  HRESULT Failure() const { return failure_; }
  // The nodes added directly to the target directory.
  const std::vector<IsoNode*>& TopNodes() const { return top_; }

 private:
  IsoImage* image_;
  const TreeFileOpener* open_;
  QByteArray imagePrefix_;
  std::vector<IsoDir*> dirs_;
  std::vector<IsoNode*> top_;
  HRESULT failure_ = S_OK;
};

QByteArray BaseName(QByteArray path) {
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? path : path.mid(slash + 1);
}

// ---- the image stream ----

struct WriteSettings {
  bool joliet = true;
  bool appendable = false;
  std::int32_t startSector = 0;
  bool writeHeader = false;
  std::vector<QByteArray> hiddenNames;
};

// The small files of `image`, in the order libisofs writes their data: the image tree depth first,
// each directory's entries in their order there. A file stored under several names is written
// once; its other names are read ahead for nothing, which only narrows the window.
std::vector<FileData*> ReadAheadOrder(IsoImage* image) {
  std::vector<FileData*> files;
  std::vector<IsoDirIter*> open;
  IsoDirIter* root = nullptr;
  if (iso_dir_get_children(iso_image_get_root(image), &root) >= 0) open.push_back(root);
  while (!open.empty()) {
    IsoNode* node = nullptr;
    if (iso_dir_iter_next(open.back(), &node) != 1) {
      iso_dir_iter_free(open.back());
      open.pop_back();
      continue;
    }
    if (iso_node_get_type(node) == LIBISO_DIR) {
      IsoDirIter* it = nullptr;
      if (iso_dir_get_children(reinterpret_cast<IsoDir*>(node), &it) >= 0) open.push_back(it);
      continue;
    }
    if (iso_node_get_type(node) != LIBISO_FILE) continue;
    IsoStream* stream = iso_file_get_stream(reinterpret_cast<IsoFile*>(node));
    if (stream == nullptr || reinterpret_cast<IsoStreamObject*>(stream)->iface != &kFileDataClass) continue;
    FileData* data = DataOf(stream);
    if (data->Size() > 0 && data->Size() <= std::int64_t(FileData::kFileBufferBytes)) files.push_back(data);
  }
  return files;
}

class IsoImageStream : public IImageStream {
 public:
  IsoImageStream(IsoImage* image, WriteSettings settings) : image_(image), settings_(std::move(settings)) {
    iso_image_ref(image_);
  }
  ~IsoImageStream() override {
    Stop();
    iso_image_unref(image_);
  }

  // Starts the generator; the size is known from then on.
  HRESULT Start() {
    TakeMessages(false);
    IsoWriteOpts* opts = nullptr;
    int result = iso_write_opts_new(&opts, 0);
    if (result < 0) return HRESULT(result);
    iso_write_opts_set_iso_level(opts, 3);
    iso_write_opts_set_rockridge(opts, 1);
    iso_write_opts_set_joliet(opts, settings_.joliet ? 1 : 0);
    iso_write_opts_set_joliet_long_names(opts, 1);
    iso_write_opts_set_joliet_longer_paths(opts, 1);
    iso_write_opts_set_joliet_utf16(opts, 1);
    iso_write_opts_set_appendable(opts, settings_.appendable ? 1 : 0);
    iso_write_opts_set_ms_block(opts, std::uint32_t(settings_.startSector));
    // Checksum tags of the session and of each file, so readers can check the disc at any time
    // (xorriso -check_md5); the root's AAIP attribute tells readers where they are.
    if (g_recordChecksumTags) {
      iso_write_opts_set_record_md5(opts, 1, 1);
      iso_write_opts_set_aaip(opts, 1);
    }
    if (settings_.writeHeader) {
      header_.assign(kHeaderOverwriteBytes, 0);
      iso_write_opts_set_overwrite_buf(opts, header_.data());
    }
    // The generator starts within iso_image_create_burn_source, so its read-ahead starts first.
    StartReadAhead();
    result = iso_image_create_burn_source(image_, opts, &source_);
    iso_write_opts_free(opts);
    if (result < 0) {
      source_ = nullptr;
      StopReadAhead();
      return HRESULT(result);
    }
    size_ = source_->get_size(source_);
    position_ = 0;
    chunkFill_ = chunkPos_ = 0;
    failure_ = S_OK;
    patcher_ = std::make_unique<HiddenFlagPatcher>(settings_.startSector, settings_.hiddenNames);
    repair_ = patcher_->Active() ? std::make_unique<ChecksumRepair>(settings_.startSector) : nullptr;
    return S_OK;
  }

  HRESULT GetSize(std::int64_t* bytes) override {
    if (bytes == nullptr) return E_POINTER;
    *bytes = size_;
    return S_OK;
  }

  HRESULT Read(void* buffer, std::int64_t max, std::int64_t* read) override {
    if (buffer == nullptr || read == nullptr || max < 0) return E_POINTER;
    *read = 0;
    if (Failed(failure_)) return failure_;
    if (source_ == nullptr) return E_HANDLE;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (max > 0) {
      if (chunkPos_ < chunkFill_) {
        const std::int64_t n = std::min(max, chunkFill_ - chunkPos_);
        std::memcpy(out, chunk_.data() + chunkPos_, std::size_t(n));
        chunkPos_ += n;
        out += n;
        max -= n;
        *read += n;
        continue;
      }
      const std::int64_t left = size_ - position_;
      if (left == 0) break;
      const std::int64_t sector = position_ / iso9660::kSectorBytes;
      if (patcher_->RegionStartsAt(sector)) {
        if (Failed(PullRegion())) return failure_;
        continue;
      }
      const std::int64_t plain =
          std::min(patcher_->PlainSectors(sector), kMaxGeneratorRead / iso9660::kSectorBytes);
      if (max >= iso9660::kSectorBytes && left >= iso9660::kSectorBytes) {
        // Whole sectors go straight into the caller's buffer.
        const std::int64_t n = std::min({max / iso9660::kSectorBytes, left / iso9660::kSectorBytes, plain}) *
                               iso9660::kSectorBytes;
        if (Failed(Pull(out, n))) return failure_;
        patcher_->Patch(out, sector, n / iso9660::kSectorBytes);
        if (repair_) repair_->Repair(out, sector, n / iso9660::kSectorBytes);
        out += n;
        max -= n;
        *read += n;
        continue;
      }
      chunk_.resize(kChunkBytes);
      const std::int64_t n = std::min({kChunkBytes, left, plain * iso9660::kSectorBytes});
      if (Failed(Pull(chunk_.data(), n))) return failure_;
      patcher_->Patch(chunk_.data(), sector, n / iso9660::kSectorBytes);
      if (repair_) repair_->Repair(chunk_.data(), sector, n / iso9660::kSectorBytes);
      chunkFill_ = n;
      chunkPos_ = 0;
    }
    return S_OK;
  }

  HRESULT Rewind() override {
    if (position_ == 0 && chunkFill_ == 0 && source_ != nullptr) return S_OK;
    Stop();
    return Start();
  }

  std::int32_t StartSector() const override { return settings_.startSector; }

  QByteArray HeaderOverwrite() const override {
    return QByteArray(reinterpret_cast<const char*>(header_.data()), qsizetype(header_.size()));
  }

 private:
  // The next `bytes` of the image, unpatched.
  HRESULT Pull(std::uint8_t* into, std::int64_t bytes) {
    WaitForData(bytes);
    const int got = source_->read_xt(source_, into, int(bytes));
    if (got != bytes) {
      // An early end is the generator giving up as well, mostly over a source that cannot be
      // read as it was when added; its messages say which.
      TakeMessages(true);
      failure_ = HRESULT(ISO_FILE_READ_ERROR);
      return failure_;
    }
    position_ += bytes;
    return S_OK;
  }

  // The generator hands its ring buffer one block at a time and wakes a waiting reader for each;
  // letting the ring fill first spares those wake-ups (most of the cost of a fast source). Returns
  // at once when the generator has ended or failed.
  void WaitForData(std::int64_t bytes) const {
    for (;;) {
      size_t ring = 0;
      size_t free = 0;
      if (iso_ring_buffer_get_status(source_, &ring, &free) != kRingActive) return;
      if (std::int64_t(ring - free) >= std::min<std::int64_t>(bytes, std::int64_t(ring) / 2)) return;
      ::usleep(kRingPollMicroseconds);
    }
  }

  // The ISO 9660 root with its continuation areas, patched as one piece into the chunk.
  HRESULT PullRegion() {
    const std::int64_t first = position_ / iso9660::kSectorBytes;
    const std::int64_t available = (size_ - position_) / iso9660::kSectorBytes;
    std::int64_t count = std::min(patcher_->RootSectors(), available);
    chunk_.resize(std::size_t(count * iso9660::kSectorBytes));
    if (Failed(Pull(chunk_.data(), count * iso9660::kSectorBytes))) return failure_;
    const std::int64_t end = std::min(patcher_->RegionEnd(chunk_.data(), first, count), first + available);
    if (end > first + count) {
      chunk_.resize(std::size_t((end - first) * iso9660::kSectorBytes));
      if (Failed(Pull(chunk_.data() + count * iso9660::kSectorBytes,
                      (end - first - count) * iso9660::kSectorBytes))) {
        return failure_;
      }
      count = end - first;
    }
    patcher_->Patch(chunk_.data(), first, count);
    if (repair_) {
      repair_->Learn(chunk_.data(), count);
      repair_->Repair(chunk_.data(), first, count);
    }
    chunkFill_ = count * iso9660::kSectorBytes;
    chunkPos_ = 0;
    return S_OK;
  }

  void Stop() {
    if (source_ == nullptr) return;
    source_->cancel(source_);
    // Returns once the generator's thread has ended.
    source_->free_data(source_);
    std::free(source_);
    source_ = nullptr;
    StopReadAhead();
  }

  // One generator reads an image's files at a time, so the read-ahead is the files' own.
  void StartReadAhead() {
    aheadFiles_ = ReadAheadOrder(image_);
    ahead_ = std::make_unique<ReadAhead>(std::vector<IAheadFile*>(aheadFiles_.begin(), aheadFiles_.end()));
    for (std::size_t i = 0; i < aheadFiles_.size(); ++i) aheadFiles_[i]->SetReadAhead(ahead_.get(), i);
  }
  void StopReadAhead() {
    for (FileData* data : aheadFiles_) data->SetReadAhead(nullptr, 0);
    aheadFiles_.clear();
    ahead_.reset();
  }

  IsoImage* image_;
  WriteSettings settings_;
  burn_source* source_ = nullptr;
  std::vector<std::uint8_t> header_;
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;
  std::vector<std::uint8_t> chunk_;
  std::int64_t chunkFill_ = 0;
  std::int64_t chunkPos_ = 0;
  HRESULT failure_ = S_OK;
  std::unique_ptr<HiddenFlagPatcher> patcher_;
  std::unique_ptr<ChecksumRepair> repair_;
  std::vector<FileData*> aheadFiles_;
  std::unique_ptr<ReadAhead> ahead_;
};

class IsoImageResult : public IImageResult {
 public:
  explicit IsoImageResult(std::shared_ptr<IsoImageStream> stream) : stream_(std::move(stream)) {}
  HRESULT GetImageStream(std::shared_ptr<IImageStream>* stream) override {
    if (stream == nullptr) return E_POINTER;
    *stream = stream_;
    return S_OK;
  }

 private:
  std::shared_ptr<IsoImageStream> stream_;
};

// ---- items and the root ----

class IsoItem : public IFsiItem {
 public:
  IsoItem(std::shared_ptr<ImageState> state, IsoNode* node) : state_(std::move(state)), node_(node) {
    iso_node_ref(node_);
  }
  ~IsoItem() override { iso_node_unref(node_); }
  HRESULT PutIsHidden(bool hidden) override {
    state_->SetHidden(node_, hidden);
    return S_OK;
  }

 private:
  std::shared_ptr<ImageState> state_;
  IsoNode* node_;
};

bool ValidName(const QByteArray& name) {
  return !name.isEmpty() && !name.contains('/') && name != "." && name != "..";
}

class IsoDirectory : public IFsiDirectory {
 public:
  IsoDirectory(std::shared_ptr<ImageState> state, IsoDir* dir) : state_(std::move(state)), dir_(dir) {}

  HRESULT AddTree(const QString& sourcePath, bool includeBase) override {
    return AddTreeNative(QFile::encodeName(sourcePath), includeBase);
  }
  HRESULT AddFile(const QString& name, std::shared_ptr<IByteStream> data) override {
    return AddFileNative(QFile::encodeName(name), std::move(data));
  }

  HRESULT AddTreeNative(const QByteArray& sourcePath, bool includeBase) override {
    return AddTreeWith(sourcePath, includeBase, nullptr);
  }
  HRESULT AddTreeFromOpener(const QByteArray& sourcePath, bool includeBase,
                            const TreeFileOpener& open) override {
    return AddTreeWith(sourcePath, includeBase, &open);
  }

  HRESULT AddFileNative(const QByteArray& name, std::shared_ptr<IByteStream> data) override {
    if (data == nullptr) return E_POINTER;
    if (!ValidName(name)) return E_INVALIDARG;
    std::int64_t size = 0;
    HRESULT hr = data->GetSize(&size);
    if (Failed(hr)) return hr;
    if (size < 0) return E_INVALIDARG;
    std::int64_t modified = 0;
    const time_t when =
        Succeeded(data->GetModificationTime(&modified)) ? time_t(modified) : std::time(nullptr);
    std::uint32_t permissions = 0;
    const mode_t mode =
        Succeeded(data->GetPermissions(&permissions)) ? mode_t(permissions & 07777) : kAddedFileMode;
    const int result = AddFileNode(state_->image, dir_, name.constData(),
                                   std::make_unique<ByteStreamData>(std::move(data), size), mode, getuid(),
                                   getgid(), when, when, when);
    return result < 0 ? HRESULT(result) : S_OK;
  }

  HRESULT GetItem(const QString& name, std::shared_ptr<IFsiItem>* item) override {
    if (item == nullptr) return E_POINTER;
    IsoNode* node = nullptr;
    const int result = iso_dir_get_node(dir_, QFile::encodeName(name).constData(), &node);
    if (result < 0) return HRESULT(result);
    if (result == 0 || node == nullptr) return IMAPI_E_ITEM_NOT_FOUND;
    *item = std::make_shared<IsoItem>(state_, node);
    return S_OK;
  }

 private:
  HRESULT AddTreeWith(const QByteArray& sourcePath, bool includeBase, const TreeFileOpener* open) {
    struct stat st;
    const int error = fswalk::StatPath(sourcePath.toStdString(), st);
    if (error != 0) return HResultFromErrno(error);
    if (!S_ISDIR(st.st_mode)) return HResultFromErrno(ENOTDIR);

    IsoDir* target = dir_;
    IsoNode* base = nullptr;
    if (includeBase) {
      const QByteArray name = BaseName(sourcePath);
      if (!ValidName(name)) return E_INVALIDARG;
      const int result = AddDirectoryNode(state_->image, dir_, name.constData(), st, &target);
      if (result < 0) return HRESULT(result);
      base = reinterpret_cast<IsoNode*>(target);
    }
    TreeAdder adder(state_->image, target, open, includeBase ? BaseName(sourcePath) + '/' : QByteArray());
    const fswalk::WalkResult walk = fswalk::WalkFolder(sourcePath.toStdString(), adder);
    HRESULT hr = adder.Failure();
    if (Succeeded(hr) && walk.status == fswalk::WalkStatus::RootFailed) hr = HResultFromErrno(walk.error);
    if (Succeeded(hr)) return S_OK;
    // All or nothing: take out what was added of this tree.
    if (base != nullptr) {
      iso_node_remove_tree(base, nullptr);
    } else {
      for (IsoNode* node : adder.TopNodes()) iso_node_remove_tree(node, nullptr);
    }
    return hr;
  }

  std::shared_ptr<ImageState> state_;
  IsoDir* dir_;
};

// ---- the image ----

class IsoFileSystemImage : public IFileSystemImage {
 public:
  explicit IsoFileSystemImage(IsoImage* image) : state_(std::make_shared<ImageState>()) {
    state_->image = image;
  }

  HRESULT ChooseImageDefaults(IRecorder* recorder) override {
    if (recorder == nullptr) return E_POINTER;
    // Every medium gets the same: libisofs writes no UDF.
    fileSystems_ = kFsIso9660 | kFsJoliet;
    auto* backend = dynamic_cast<IBackendRecorder*>(recorder);
    firstSession_ = backend != nullptr ? backend->FirstSessionSector() : 0;
    return S_OK;
  }

  HRESULT PutVolumeName(const QString& name) override {
    iso_image_set_volume_id(state_->image, name.toUtf8().constData());
    return S_OK;
  }

  HRESULT PutMultisessionInterfaces(std::shared_ptr<IMultisessionInfo> info) override {
    if (info == nullptr) return E_POINTER;
    multisession_ = std::move(info);
    return S_OK;
  }

  HRESULT ImportFileSystem(std::int32_t* importedFileSystems) override {
    if (importedFileSystems == nullptr) return E_POINTER;
    if (multisession_ == nullptr) return IMAPI_E_NO_COMPATIBLE_MULTISESSION_TYPE;
    std::shared_ptr<ISectorReader> reader;
    std::int32_t previousStart = 0;
    std::int32_t nextWritable = 0;
    bool rewritesHeader = false;
    HRESULT hr = multisession_->GetSectorReader(&reader);
    if (Succeeded(hr) && reader == nullptr) hr = E_POINTER;
    if (Succeeded(hr)) hr = multisession_->GetStartAddressOfPreviousSession(&previousStart);
    if (Succeeded(hr)) hr = multisession_->GetNextWritableAddress(&nextWritable);
    if (Succeeded(hr)) hr = multisession_->GetRewritesHeader(&rewritesHeader);
    if (Failed(hr)) return hr;
    if (previousStart < 0 || nextWritable < 0) return E_INVALIDARG;

    IsoDataSource* source = NewSectorSource(reader);
    if (source == nullptr) return E_OUTOFMEMORY;
    IsoReadOpts* opts = nullptr;
    int result = iso_read_opts_new(&opts, 0);
    IsoReadImageFeatures* features = nullptr;
    if (result >= 0) {
      iso_read_opts_set_start_block(opts, std::uint32_t(previousStart));
      // The files kept from earlier sessions keep their MD5 checksums in the new session's tags;
      // a session whose tags do not match is still continued.
      iso_read_opts_set_no_aaip(opts, 0);
      iso_read_opts_set_no_md5(opts, 2);
      TakeMessages(false);
      result = iso_image_import(state_->image, source, opts, &features);
      iso_read_opts_free(opts);
    }
    const HRESULT readFailure = DataOf(source)->failure;
    iso_data_source_unref(source);
    if (result < 0) {
      TakeMessages(false);
      return Failed(readFailure) ? readFailure : HRESULT(result);
    }
    const bool joliet = iso_read_image_features_has_joliet(features) != 0;
    iso_read_image_features_destroy(features);

    // The hidden marks of the earlier session stay on its items.
    const SectorRead read = [&reader](std::int64_t lba, std::uint8_t* sector) {
      return Succeeded(reader->ReadSectors(lba, 1, sector));
    };
    IsoDir* root = iso_image_get_root(state_->image);
    for (const QByteArray& name : ReadHiddenRootNames(read, previousStart)) {
      IsoNode* node = nullptr;
      if (iso_dir_get_node(root, name.constData(), &node) == 1) state_->SetHidden(node, true);
    }

    imported_ = true;
    nextWritable_ = nextWritable;
    rewritesHeader_ = rewritesHeader;
    fileSystems_ = kFsIso9660 | (joliet ? kFsJoliet : kFsNone);
    *importedFileSystems = fileSystems_;
    return S_OK;
  }

  HRESULT PutFreeMediaBlocks(std::int32_t blocks) override {
    if (blocks < 0) return E_INVALIDARG;
    freeBlocks_ = blocks;
    return S_OK;
  }

  HRESULT GetRoot(std::shared_ptr<IFsiDirectory>* root) override {
    if (root == nullptr) return E_POINTER;
    *root = std::make_shared<IsoDirectory>(state_, iso_image_get_root(state_->image));
    return S_OK;
  }

  HRESULT GetFileSystemsToCreate(std::int32_t* fileSystems) override {
    if (fileSystems == nullptr) return E_POINTER;
    *fileSystems = fileSystems_;
    return S_OK;
  }

  HRESULT CreateResultImage(std::shared_ptr<IImageResult>* result) override {
    if (result == nullptr) return E_POINTER;
    WriteSettings settings;
    settings.joliet = (fileSystems_ & kFsJoliet) != 0;
    settings.appendable = imported_;
    settings.startSector = imported_ ? nextWritable_ : firstSession_;
    settings.writeHeader = imported_ ? rewritesHeader_ : firstSession_ > 0;
    IsoDir* root = iso_image_get_root(state_->image);
    for (IsoNode* node : state_->hidden) {
      if (iso_node_get_parent(node) == root) settings.hiddenNames.emplace_back(iso_node_get_name(node));
    }
    auto stream = std::make_shared<IsoImageStream>(state_->image, std::move(settings));
    const HRESULT hr = stream->Start();
    if (Failed(hr)) return hr;
    std::int64_t bytes = 0;
    stream->GetSize(&bytes);
    if (freeBlocks_ != 0 && bytes / iso9660::kSectorBytes > freeBlocks_) return IMAPI_E_IMAGE_TOO_BIG;
    *result = std::make_shared<IsoImageResult>(std::move(stream));
    return S_OK;
  }

 private:
  std::shared_ptr<ImageState> state_;
  std::int32_t fileSystems_ = kFsIso9660 | kFsJoliet;
  std::shared_ptr<IMultisessionInfo> multisession_;
  bool imported_ = false;
  std::int32_t nextWritable_ = 0;
  bool rewritesHeader_ = false;
  std::int32_t firstSession_ = 0;
  std::int32_t freeBlocks_ = kDefaultFreeMediaBlocks;
};

}  // namespace

std::unique_ptr<IFileSystemImage> CreateIsoFileSystemImage() {
  InitLibrary();
  IsoImage* image = nullptr;
  if (iso_image_new("", &image) < 0 || image == nullptr) return nullptr;
  return std::make_unique<IsoFileSystemImage>(image);
}

void SetRecordChecksumTags(bool record) { g_recordChecksumTags = record; }
