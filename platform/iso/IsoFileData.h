#pragma once
// The data of one file of the image, as a libisofs stream of our own class. libisofs asks for it
// a block at a time while it writes the file out; it is read from its source in large pieces
// into a buffer that exists only while the file is open (libisofs writes one file at a time). A
// small file may have been read whole ahead of the generator (IsoReadAhead.h); its open then
// hands over those bytes. The sources are IsoByteStreamData.h and IsoLocalFileData.h.

#include "platform/iso/IsoLibrary.h"
#include "platform/iso/IsoReadAhead.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace zel {

// Identify the data streams this room adds, for libisofs' comparison of file contents.
inline constexpr unsigned int kByteStreamFsId = 0x7a656c31;
inline constexpr unsigned int kLocalFileFsId = 0x7a656c32;

class FileData : public IAheadFile {
 public:
  static constexpr std::size_t kFileBufferBytes = 256 * 1024;

  explicit FileData(std::int64_t size) : size_(size) {}
  ~FileData() override = default;
  FileData(const FileData&) = delete;
  FileData& operator=(const FileData&) = delete;

  std::int64_t Size() const { return size_; }

  // Reads ahead take this file's data from `ahead`, at `index` of its order; null: none.
  void SetReadAhead(ReadAhead* ahead, std::size_t index) {
    ahead_ = ahead;
    aheadIndex_ = std::uint32_t(index);
  }

  int Open();
  void Close();
  // Fills `count` bytes unless the data ends first; a libisofs error code on failure.
  int Read(char* out, std::size_t count);
  virtual void Id(unsigned int* fsId, dev_t* devId, ino_t* inoId) const = 0;

  std::int64_t AheadSize() const override { return size_; }
  void ReadWhole(AheadData* out) override;

 protected:
  // libisofs' open results: 1, 2 (larger than announced), 3 (smaller), or an error code.
  virtual int OpenSource() = 0;
  virtual void CloseSource() = 0;
  // Up to `max` bytes, 0 at the end, or a libisofs error code.
  virtual std::int64_t ReadSource(char* into, std::int64_t max) = 0;

 private:
  // What a file needs only while libisofs has it open; kept apart, so the many files of a large
  // image that wait for their turn cost less.
  struct OpenState {
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    std::size_t pos = 0;
    std::size_t fill = 0;
    int aheadError = 0;
    bool fromAhead = false;
  };

  std::int64_t size_;
  std::unique_ptr<OpenState> open_;
  ReadAhead* ahead_ = nullptr;
  std::uint32_t aheadIndex_ = 0;
};

namespace filedata_detail {
// A stream of this room's class with `bytes` of room for its data after it, aligned to
// `alignment` (at most max_align_t's), at `*room`; null when out of memory. Given its data, or
// freed without one.
IsoStream* AllocateStream(std::size_t bytes, std::size_t alignment, void** room);
void AttachData(IsoStream* stream, FileData* data);
void FreeUnattached(IsoStream* stream);
}  // namespace filedata_detail

// A libisofs stream of this room's class whose file data, a `Data` made from `args`, lives in the
// same allocation: one per file of the image rather than two. Null when out of memory. libisofs
// frees the block with free() once the stream's free callback has destroyed the data.
template <typename Data, typename... Args>
IsoStream* NewIsoStream(Args&&... args) {
  static_assert(alignof(Data) <= alignof(std::max_align_t));
  void* room = nullptr;
  IsoStream* stream = filedata_detail::AllocateStream(sizeof(Data), alignof(Data), &room);
  if (stream == nullptr) return nullptr;
  try {
    filedata_detail::AttachData(stream, new (room) Data(std::forward<Args>(args)...));
  } catch (const std::bad_alloc&) {
    filedata_detail::FreeUnattached(stream);
    return nullptr;
  }
  return stream;
}

// The file data behind `stream` when it is a stream of this room's class, else null.
FileData* FileDataOfStream(IsoStream* stream);

}  // namespace zel
