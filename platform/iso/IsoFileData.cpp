/*
 * Connects libisofs' C stream callbacks to FileData objects and buffers what they read. The
 * callbacks in kFileDataClass find their object through the stream's data pointer. Open either
 * takes over bytes read ahead or opens the source, Read copies from the buffer and refills it, and
 * Close drops both. ReadWhole reads the source into an AheadData instead and leaves the open state
 * alone.
 */
#include "platform/iso/IsoFileData.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zel {

namespace {

// The C++ header hides struct iso_stream (its member is named "class"); this has its layout.
struct IsoStreamObject {
  IsoStreamIface* iface;
  int refcount;
  void* data;
};

// Valid from AttachData until FileDataFree. AttachData stores a FileData pointer, so the cast back
// from void* yields the same type.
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
// Tells libisofs that the data can be read more than once; each Open starts with a fresh
// OpenState.
int FileDataRepeatable(IsoStream*) { return 1; }
void FileDataId(IsoStream* stream, unsigned int* fsId, dev_t* devId, ino_t* inoId) {
  DataOf(stream)->Id(fsId, devId, inoId);
}
// The data lives in its stream's allocation (NewIsoStream), which libisofs frees after this.
void FileDataFree(IsoStream* stream) { DataOf(stream)->~FileData(); }

// Version 0 makes libisofs ignore the members after the free callback, so they may be null. The
// table's address also serves as the mark by which FileDataOfStream knows our streams.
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

}  // namespace

int FileData::Open() {
  open_ = std::make_unique<OpenState>();
  AheadData taken;
  if (ahead_ != nullptr && ahead_->Take(aheadIndex_, &taken)) {
    if (taken.openResult < 0) {
      open_.reset();
      return taken.openResult;
    }
    open_->fromAhead = true;
    open_->aheadError = taken.readResult;
    open_->buffer = std::move(taken.bytes);
    // With pos at 0 and fill at the byte count, Read serves these bytes at once and never asks the
    // source for more.
    open_->capacity = open_->fill = std::size_t(taken.fill);
    return taken.openResult;
  }
  const int result = OpenSource();
  // Without an open state, a later Read reports ISO_FILE_NOT_OPENED and Close does not close a
  // source that never opened.
  if (result < 0) open_.reset();
  return result;
}

void FileData::Close() {
  if (open_ && !open_->fromAhead) CloseSource();  // a file read ahead was closed right after its read
  open_.reset();
}

int FileData::Read(char* out, std::size_t count) {
  if (!open_) return int(ISO_FILE_NOT_OPENED);
  OpenState& o = *open_;
  std::size_t done = 0;
  while (done < count) {
    if (o.pos == o.fill) {
      if (o.fromAhead) {
        // The error of a read ahead waits until the buffered bytes are used up; the call that
        // needs more gets it in place of a count.
        if (o.aheadError != 0) return o.aheadError;
        break;
      }
      if (!o.buffer) {
        // Uninitialised and no larger than the file: a small file costs neither a large
        // allocation nor clearing it.
        o.capacity = std::size_t(std::clamp<std::int64_t>(size_, 1, kFileBufferBytes));
        o.buffer.reset(new char[o.capacity]);
      }
      const std::int64_t got = ReadSource(o.buffer.get(), std::int64_t(o.capacity));
      if (got < 0) return int(got);
      if (got == 0) break;
      // Set only after a successful read: at the end or on failure pos still equals fill, and the
      // next call asks the source again.
      o.pos = 0;
      o.fill = std::size_t(got);
    }
    // One request may span refills: for 2048 bytes with 500 left, it copies 500, refills, then
    // copies up to 1548.
    const std::size_t n = std::min(count - done, o.fill - o.pos);
    std::memcpy(out + done, o.buffer.get() + o.pos, n);
    o.pos += n;
    done += n;
  }
  return int(done);
}

void FileData::ReadWhole(AheadData* out) {
  out->openResult = OpenSource();
  if (out->openResult < 0) return;
  out->bytes.reset(new char[std::size_t(std::max<std::int64_t>(size_, 1))]);
  // The source may return less than asked, so this goes on until the announced size. Data that
  // ends early leaves `fill` below size_ with no error set.
  while (out->fill < size_) {
    const std::int64_t got = ReadSource(out->bytes.get() + out->fill, size_ - out->fill);
    if (got < 0) {
      out->readResult = int(got);
      break;
    }
    if (got == 0) break;
    out->fill += got;
  }
  // Reached after a failed read as well; only a failed open returns without closing.
  CloseSource();
}

namespace filedata_detail {

// The offset is rounded up to the alignment: a 24-byte header with alignment 16 puts the data at
// byte 32.
IsoStream* AllocateStream(std::size_t bytes, std::size_t alignment, void** room) {
  // Right after the stream's own fields: a large image has one per file, and malloc's blocks are
  // aligned for anything.
  const std::size_t offset = (sizeof(IsoStreamObject) + alignment - 1) / alignment * alignment;
  void* block = std::malloc(offset + bytes);  // libisofs frees it
  if (block == nullptr) return nullptr;
  auto* object = static_cast<IsoStreamObject*>(block);
  object->iface = &kFileDataClass;
  // The first reference belongs to whoever receives the stream.
  object->refcount = 1;
  object->data = nullptr;
  *room = static_cast<char*>(block) + offset;
  return reinterpret_cast<IsoStream*>(object);
}

void AttachData(IsoStream* stream, FileData* data) {
  reinterpret_cast<IsoStreamObject*>(stream)->data = data;
}

// For a stream whose data was never constructed; there is no destructor to run, only memory to
// give back.
void FreeUnattached(IsoStream* stream) { std::free(stream); }

}  // namespace filedata_detail

FileData* FileDataOfStream(IsoStream* stream) {
  if (stream == nullptr || reinterpret_cast<IsoStreamObject*>(stream)->iface != &kFileDataClass)
    return nullptr;
  return DataOf(stream);
}

}  // namespace zel
