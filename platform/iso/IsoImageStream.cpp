#include "platform/iso/IsoImageStream.h"

#include "platform/iso/IsoFileSystemImage.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zel {

namespace {

// The 64 KiB at the start of a medium that keeps one volume descriptor set: system area and
// descriptors of the newest session.
constexpr std::size_t kHeaderOverwriteBytes = 64 * 1024;

// Largest piece asked of the image generator at once, and the piece kept for small reads.
constexpr std::int64_t kMaxGeneratorRead = 1 << 20;
constexpr std::int64_t kChunkBytes = 64 * 1024;

// iso_ring_buffer_get_status: input and consumption are active.
constexpr int kRingActive = 1;
constexpr useconds_t kRingPollMicroseconds = 200;

// iso_write_opts_set_no_force_dots: bit 1, Joliet names.
constexpr int kNoForcedDotInJoliet = 1 << 1;
// iso_write_opts_set_dir_rec_mtime: bit 0 the ISO 9660 tree, bit 1 the Joliet tree.
constexpr int kRecordTimeIso9660 = 1 << 0;
constexpr int kRecordTimeJoliet = 1 << 1;

std::atomic<bool> g_recordChecksumTags{false};

// The small files of `image`, in the order libisofs writes their data: the image tree depth first,
// each directory's entries in their order there. A file stored under several names is written
// once; its other names are read ahead for nothing, which only narrows the window.
std::vector<IAheadFile*> ReadAheadOrder(IsoImage* image) {
  std::vector<IAheadFile*> files;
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
    // A Joliet twin shares its item's data, which is read ahead for the item.
    if (iso_node_get_hidden(node) & LIBISO_HIDE_ON_RR) continue;
    if (iso_node_get_type(node) == LIBISO_DIR) {
      IsoDirIter* it = nullptr;
      if (iso_dir_get_children(reinterpret_cast<IsoDir*>(node), &it) >= 0) open.push_back(it);
      continue;
    }
    if (iso_node_get_type(node) != LIBISO_FILE) continue;
    FileData* data = FileDataOfStream(iso_file_get_stream(reinterpret_cast<IsoFile*>(node)));
    if (data == nullptr) continue;
    if (data->Size() > 0 && data->Size() <= std::int64_t(FileData::kFileBufferBytes)) files.push_back(data);
  }
  // Kept for the whole write, one entry per small file.
  files.shrink_to_fit();
  return files;
}

}  // namespace

void SetRecordChecksumTags(bool record) { g_recordChecksumTags = record; }

IsoImageStream::IsoImageStream(IsoImage* image, WriteSettings settings)
    : image_(image), settings_(std::move(settings)) {
  iso_image_ref(image_);
}

IsoImageStream::~IsoImageStream() {
  Stop();
  iso_image_unref(image_);
}

HRESULT IsoImageStream::Start() {
  TakeIsoMessages(false);
  IsoWriteOpts* opts = nullptr;
  int result = iso_write_opts_new(&opts, 0);
  if (result < 0) return HRESULT(result);
  iso_write_opts_set_iso_level(opts, 3);
  iso_write_opts_set_rockridge(opts, 1);
  iso_write_opts_set_joliet(opts, settings_.joliet ? 1 : 0);
  iso_write_opts_set_joliet_long_names(opts, 1);
  iso_write_opts_set_joliet_longer_paths(opts, 1);
  iso_write_opts_set_joliet_utf16(opts, 1);
  // A Joliet name keeps the form it is given (IsoJolietNames.h): libisofs' dot after a file name
  // without one is a trailing dot, which Windows' file functions take away.
  iso_write_opts_set_no_force_dots(opts, kNoForcedDotInJoliet);
  // Every directory record carries its item's modification time, as Rock Ridge does; an item
  // kept from an earlier session has the time it was burned with.
  iso_write_opts_set_dir_rec_mtime(opts, kRecordTimeIso9660 | kRecordTimeJoliet);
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
  patcher_ = std::make_unique<HiddenFlagPatcher>(settings_.startSector, settings_.hiddenNames,
                                                 settings_.hiddenJolietNames);
  repair_ = patcher_->Active() ? std::make_unique<ChecksumRepair>(settings_.startSector) : nullptr;
  return S_OK;
}

HRESULT IsoImageStream::GetSize(std::int64_t* bytes) {
  if (bytes == nullptr) return E_POINTER;
  *bytes = size_;
  return S_OK;
}

HRESULT IsoImageStream::Read(void* buffer, std::int64_t max, std::int64_t* read) {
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

HRESULT IsoImageStream::Rewind() {
  if (position_ == 0 && chunkFill_ == 0 && source_ != nullptr) return S_OK;
  Stop();
  return Start();
}

HRESULT IsoImageStream::Pull(std::uint8_t* into, std::int64_t bytes) {
  WaitForData(bytes);
  const int got = source_->read_xt(source_, into, int(bytes));
  if (got != bytes) {
    // An early end is the generator giving up as well, mostly over a source that cannot be
    // read as it was when added; its messages say which.
    TakeIsoMessages(true);
    failure_ = HRESULT(ISO_FILE_READ_ERROR);
    return failure_;
  }
  position_ += bytes;
  return S_OK;
}

void IsoImageStream::WaitForData(std::int64_t bytes) const {
  for (;;) {
    size_t ring = 0;
    size_t free = 0;
    if (iso_ring_buffer_get_status(source_, &ring, &free) != kRingActive) return;
    if (std::int64_t(ring - free) >= std::min<std::int64_t>(bytes, std::int64_t(ring) / 2)) return;
    ::usleep(kRingPollMicroseconds);
  }
}

HRESULT IsoImageStream::PullRegion() {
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

void IsoImageStream::Stop() {
  if (source_ == nullptr) return;
  source_->cancel(source_);
  // Returns once the generator's thread has ended.
  source_->free_data(source_);
  std::free(source_);
  source_ = nullptr;
  StopReadAhead();
}

void IsoImageStream::StartReadAhead() {
  ahead_ = std::make_unique<ReadAhead>(ReadAheadOrder(image_));
  const std::vector<IAheadFile*>& files = ahead_->Files();
  for (std::size_t i = 0; i < files.size(); ++i) static_cast<FileData*>(files[i])->SetReadAhead(ahead_.get(), i);
}

void IsoImageStream::StopReadAhead() {
  if (!ahead_) return;
  for (IAheadFile* file : ahead_->Files()) static_cast<FileData*>(file)->SetReadAhead(nullptr, 0);
  ahead_.reset();
}

}  // namespace zel
