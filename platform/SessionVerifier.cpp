#include "platform/SessionVerifier.h"

#include "platform/SessionHeader.h"
#include "core/UsableCores.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace zel {

namespace {

constexpr std::int64_t kBlockBytes = kVerifyBlockSectors * kSectorSize;
constexpr int kSampleBlocks = 16;
// Blocks read back at once by a full verification.
constexpr std::int64_t kReadBlocks = 16;
// A tree of more directories than this is not walked further: what was walked is still checked.
constexpr std::size_t kMaxDirectories = 1 << 20;
// A full read-back from a medium that takes concurrent reads uses up to this many threads (beyond
// it the copy from the page cache gains little), and one thread per this many reads at least, so a
// small session is not worth a thread.
constexpr int kMaxReadBackThreads = 8;
constexpr std::int64_t kReadsPerThread = 8;

// ISO 9660 fields the walk reads.
constexpr int kRootRecordOffset = 156;  // in the primary volume descriptor
constexpr int kRecordLengthOffset = 0;
constexpr int kRecordExtentOffset = 2;  // both-endian 32-bit: little-endian half first
constexpr int kRecordSizeOffset = 10;   // likewise
constexpr int kRecordFlagsOffset = 25;
constexpr int kRecordNameLengthOffset = 32;
// 33 fixed bytes and at least one byte of name, so the name itself starts at kRecordMinimumLength
// - 1.
constexpr int kRecordMinimumLength = 34;
constexpr std::uint8_t kFlagDirectory = 0x02;

// The mixing of a well-known 64-bit hash (four lanes of multiply-rotate rounds): several
// gigabytes a second, so a full verification costs little beside the write.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;

// r must lie in 1 to 63, since a shift by 64 is undefined.
constexpr std::uint64_t Rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
constexpr std::uint64_t Round(std::uint64_t acc, std::uint64_t lane) {
  return Rotl(acc + lane * kPrime2, 31) * kPrime1;
}

// memcpy permits any alignment. The value is in host byte order, which suffices because both
// hashes being compared come from this same function.
std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Each byte is widened before its shift; as a plain int, p[3] << 24 could run into the sign bit.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

std::atomic<std::int32_t> g_level{-1};

// What reading back one run of blocks found, before it is accounted for.
struct RunOutcome {
  enum class Kind { kPending, kMatched, kUnreadable, kDiffers };
  Kind kind = Kind::kPending;
  std::int64_t block = 0;  // the first block that differs
};

// Reads back blocks of the session and compares them, each at most once.
class BlockChecker {
 public:
  BlockChecker(const SessionDigest& digest, ISectorReader& reader, IWriteMonitor& monitor, WriteFacts facts,
               QString* why)
      : digest_(digest), reader_(reader), monitor_(monitor), facts_(facts), why_(why) {}

  // Checks blocks [first, first + count), reading them into `data` (count blocks' room) when given.
  HRESULT Check(std::int64_t first, std::int64_t count, std::vector<std::uint8_t>* data = nullptr) {
    std::vector<std::uint8_t> local;
    return Account(first, count, ReadAndCompare(first, count, data != nullptr ? *data : local));
  }

  // Reads blocks [first, first + count) into `buffer` and compares them; changes nothing else, so
  // several threads may call it at once when the reader allows.
  RunOutcome ReadAndCompare(std::int64_t first, std::int64_t count, std::vector<std::uint8_t>& buffer) const {
    const std::int64_t sectors = std::min(count * kVerifyBlockSectors, SectorsFrom(first));
    buffer.resize(std::size_t(sectors * kSectorSize));
    const std::int64_t lba = digest_.StartSector() + first * kVerifyBlockSectors;
    if (Failed(reader_.ReadSectors(lba, std::int32_t(sectors), buffer.data()))) {
      return {RunOutcome::Kind::kUnreadable, first};
    }
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t block = first + i;
      const std::int64_t bytes = std::min(kBlockBytes, SectorsFrom(block) * kSectorSize);
      if (SessionDigest::Of(buffer.data() + i * kBlockBytes, bytes) != digest_.Block(block)) {
        return {RunOutcome::Kind::kDiffers, block};
      }
    }
    return {RunOutcome::Kind::kMatched, first};
  }

  // Takes the outcome of blocks [first, first + count): the failure it names, or the progress.
  HRESULT Account(std::int64_t first, std::int64_t count, const RunOutcome& outcome) {
    if (outcome.kind == RunOutcome::Kind::kUnreadable) {
      const std::int64_t lba = digest_.StartSector() + first * kVerifyBlockSectors;
      const std::int64_t sectors = std::min(count * kVerifyBlockSectors, SectorsFrom(first));
      return Fail(QStringLiteral("sectors %1 to %2 cannot be read back").arg(lba).arg(lba + sectors - 1));
    }
    if (outcome.kind == RunOutcome::Kind::kDiffers) return Mismatch(outcome.block);
    for (std::int64_t block = first; block < first + count; ++block) {
      if (checked_.insert(block).second) {
        const std::int64_t bytes = std::min(kBlockBytes, SectorsFrom(block) * kSectorSize);
        facts_.sectorsRead = std::min(digest_.Sectors(), facts_.sectorsRead + bytes / kSectorSize);
      }
    }
    if (!monitor_.Report(facts_)) return E_IMAPI_REQUEST_CANCELLED;
    return S_OK;
  }

  bool Checked(std::int64_t block) const { return checked_.count(block) != 0; }
  bool ReadsConcurrently() const { return reader_.ReadsConcurrently(); }

 private:
  std::int64_t SectorsFrom(std::int64_t block) const {
    return digest_.Sectors() - block * kVerifyBlockSectors;
  }
  HRESULT Fail(const QString& text) {
    *why_ = text;
    return E_BURN_VERIFICATION_FAILED;
  }
  HRESULT Mismatch(std::int64_t block) {
    const std::int64_t lba = digest_.StartSector() + block * kVerifyBlockSectors;
    return Fail(QStringLiteral("the data read back from sectors %1 to %2 differs from what was written")
                    .arg(lba)
                    .arg(lba + std::min(kVerifyBlockSectors, SectorsFrom(block)) - 1));
  }

  const SessionDigest& digest_;
  ISectorReader& reader_;
  IWriteMonitor& monitor_;
  WriteFacts facts_;
  QString* why_;
  std::set<std::int64_t> checked_;
};

// A full read-back on several threads: each reads and compares the next run not yet taken, and
// the calling thread accounts for the runs in their order, so progress rises in order and the
// first failure named is the first in sector order, as on one thread.
class ParallelReadBack {
 public:
  ParallelReadBack(BlockChecker& checker, std::int64_t blocks)
      : checker_(checker), blocks_(blocks), outcomes_(std::size_t((blocks + kReadBlocks - 1) / kReadBlocks)) {}
  ParallelReadBack(const ParallelReadBack&) = delete;
  ParallelReadBack& operator=(const ParallelReadBack&) = delete;
  ~ParallelReadBack() { StopAndJoin(); }

  // Starts up to `threads` readers; false when none could be started.
  bool Start(int threads) {
    for (int i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { ReadRuns(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return !workers_.empty();
  }

  HRESULT Account() {
    HRESULT hr = S_OK;
    for (std::size_t run = 0; run < outcomes_.size() && Succeeded(hr); ++run) {
      RunOutcome outcome;
      {
        std::unique_lock hold(lock_);
        ready_.wait(hold, [&] { return outcomes_[run].kind != RunOutcome::Kind::kPending; });
        outcome = outcomes_[run];
      }
      const std::int64_t first = std::int64_t(run) * kReadBlocks;
      hr = checker_.Account(first, std::min(kReadBlocks, blocks_ - first), outcome);
    }
    StopAndJoin();
    return hr;
  }

 private:
  void ReadRuns() {
    std::vector<std::uint8_t> buffer;
    while (!stop_.load(std::memory_order_relaxed)) {
      const std::size_t run = next_.fetch_add(1);
      if (run >= outcomes_.size()) return;
      const std::int64_t first = std::int64_t(run) * kReadBlocks;
      const RunOutcome outcome = checker_.ReadAndCompare(first, std::min(kReadBlocks, blocks_ - first), buffer);
      {
        std::lock_guard hold(lock_);
        outcomes_[run] = outcome;
      }
      ready_.notify_one();
    }
  }

  void StopAndJoin() {
    stop_ = true;
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

  BlockChecker& checker_;
  const std::int64_t blocks_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::vector<RunOutcome> outcomes_;  // by run, under lock_
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

HRESULT VerifyFull(const SessionDigest& digest, BlockChecker& checker) {
  const std::int64_t reads = (digest.Blocks() + kReadBlocks - 1) / kReadBlocks;
  const std::int64_t threads =
      checker.ReadsConcurrently()
          ? std::min<std::int64_t>({UsableCores(), kMaxReadBackThreads, reads / kReadsPerThread})
          : 1;
  if (threads > 1) {
    ParallelReadBack readBack(checker, digest.Blocks());
    if (readBack.Start(int(threads))) return readBack.Account();
  }
  for (std::int64_t block = 0; block < digest.Blocks(); block += kReadBlocks) {
    const HRESULT hr = checker.Check(block, std::min(kReadBlocks, digest.Blocks() - block));
    if (Failed(hr)) return hr;
  }
  return S_OK;
}

// The first sector of file data the session holds, found by walking its primary tree from blocks
// that were checked before they are parsed; the session's end when it holds no file data.
HRESULT FirstFileSector(const SessionDigest& digest, BlockChecker& checker, std::int64_t* first) {
  const std::int64_t start = digest.StartSector();
  const std::int64_t end = start + digest.Sectors();
  *first = end;
  std::vector<std::uint8_t> block;
  HRESULT hr = checker.Check(0, 1, &block);
  if (Failed(hr)) return hr;
  // A session too short for sector 16, or without a primary descriptor there, leaves *first at the
  // session's end. VerifyQuick then checks every block instead of a sample.
  if (block.size() < std::size_t((kFirstDescriptorSector + 1) * kSectorSize)) return S_OK;
  const std::uint8_t* pvd = block.data() + kFirstDescriptorSector * kSectorSize;
  if (pvd[kDescriptorTypeOffset] != kDescriptorTypePrimary) return S_OK;
  const std::uint8_t* root = pvd + kRootRecordOffset;
  std::deque<std::pair<std::int64_t, std::int64_t>> pending{
      {Le32(root + kRecordExtentOffset), Le32(root + kRecordSizeOffset)}};
  std::set<std::int64_t> seen;
  std::vector<std::uint8_t> data;
  while (!pending.empty() && seen.size() < kMaxDirectories) {
    const auto [extent, size] = pending.front();
    pending.pop_front();
    // Directories outside this session, such as those of earlier sessions on a grown medium, are
    // not covered by the digest. The set of seen extents also ends the walk on a tree that loops
    // back on itself.
    if (extent < start || extent >= end || !seen.insert(extent).second) continue;
    // The size is rounded up to sectors and cut at the session's end, which keeps the block
    // indexes below within the digest.
    const std::int64_t sectors = std::min((size + kSectorSize - 1) / kSectorSize, end - extent);
    const std::int64_t firstBlock = (extent - start) / kVerifyBlockSectors;
    const std::int64_t lastBlock = (extent + sectors - 1 - start) / kVerifyBlockSectors;
    hr = checker.Check(firstBlock, lastBlock - firstBlock + 1, &data);
    if (Failed(hr)) return hr;
    // `data` begins at a block boundary, not at the extent. With start 0, extent 40 and size 6000,
    // 3 sectors are wanted, block 1 is read, and the records begin 8 sectors into it.
    const std::int64_t offset = (extent - start - firstBlock * kVerifyBlockSectors) * kSectorSize;
    for (std::int64_t at = offset; at < offset + sectors * kSectorSize;) {
      const std::uint8_t* record = data.data() + at;
      const int length = record[kRecordLengthOffset];
      const std::int64_t sectorEnd = (at / kSectorSize + 1) * kSectorSize;
      if (length < kRecordMinimumLength || at + length > sectorEnd) {
        at = sectorEnd;  // records never cross a sector; the rest of this one is padding
        continue;
      }
      const std::int64_t childExtent = Le32(record + kRecordExtentOffset);
      const std::int64_t childSize = Le32(record + kRecordSizeOffset);
      // The first two records of a directory have the one-byte names 0 and 1, for itself and its
      // parent, and lead to nothing new.
      const bool self = record[kRecordNameLengthOffset] == 1 && record[kRecordMinimumLength - 1] <= 1;
      if (!self) {
        // An empty file holds no data, so its extent must not pull the start of the file data
        // forward.
        if (record[kRecordFlagsOffset] & kFlagDirectory) {
          pending.emplace_back(childExtent, childSize);
        } else if (childSize > 0 && childExtent >= start && childExtent < end) {
          *first = std::min(*first, childExtent);
        }
      }
      at += length;
    }
  }
  return S_OK;
}

HRESULT VerifyQuick(const SessionDigest& digest, BlockChecker& checker) {
  std::int64_t firstFile = 0;
  HRESULT hr = FirstFileSector(digest, checker, &firstFile);
  if (Failed(hr)) return hr;
  // Rounded up, so the block where directories end and files begin is included: file data at
  // sector 100 of the session gives 4 blocks, 0 to 3.
  const std::int64_t metaBlocks = std::min(
      digest.Blocks(), (firstFile - digest.StartSector() + kVerifyBlockSectors - 1) / kVerifyBlockSectors);
  for (std::int64_t block = 0; block < metaBlocks; ++block) {
    if (checker.Checked(block)) continue;
    hr = checker.Check(block, 1);
    if (Failed(hr)) return hr;
  }
  const std::int64_t rest = digest.Blocks() - metaBlocks;
  for (int i = 1; i <= kSampleBlocks && rest > 0; ++i) {
    // Takes the last block of each sixteenth of the rest. With 5 metadata blocks and 160 others, i
    // = 1 gives block 14 and i = 16 the last one, 164. With only 8 others, i = 1 gives block 4,
    // which is already checked and skipped.
    const std::int64_t block = metaBlocks + (rest * i) / kSampleBlocks - 1;
    if (checker.Checked(block)) continue;
    hr = checker.Check(block, 1);
    if (Failed(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

std::optional<VerificationLevel> VerificationLevelFromText(const QString& text) {
  if (text == QLatin1String("none")) return VerificationLevel::kNone;
  if (text == QLatin1String("quick")) return VerificationLevel::kQuick;
  if (text == QLatin1String("full")) return VerificationLevel::kFull;
  return std::nullopt;
}

void SetVerificationLevel(std::optional<VerificationLevel> level) {
  g_level = level ? static_cast<std::int32_t>(*level) : -1;
}

VerificationLevel VerificationLevelOr(VerificationLevel backendDefault) {
  // Loaded once, so the test and the cast see the same value even if another thread changes the
  // level in between.
  const std::int32_t level = g_level;
  return level < 0 ? backendDefault : static_cast<VerificationLevel>(level);
}

SessionDigest::SessionDigest(std::int64_t startSector, std::int64_t sectors)
    : start_(startSector), sectors_(sectors) {
  blocks_.reserve(std::size_t((sectors + kVerifyBlockSectors - 1) / kVerifyBlockSectors));
}

std::uint64_t SessionDigest::Of(const std::uint8_t* data, std::int64_t bytes) {
  std::uint64_t v1 = kPrime1 + kPrime2;
  std::uint64_t v2 = kPrime2;
  std::uint64_t v3 = 0;
  std::uint64_t v4 = 0 - kPrime1;
  std::int64_t at = 0;
  for (; at + 32 <= bytes; at += 32) {
    v1 = Round(v1, Load64(data + at));
    v2 = Round(v2, Load64(data + at + 8));
    v3 = Round(v3, Load64(data + at + 16));
    v4 = Round(v4, Load64(data + at + 24));
  }
  // The length goes into the hash, so inputs of different sizes start the final mixing from
  // different sums.
  std::uint64_t h = Rotl(v1, 1) + Rotl(v2, 7) + Rotl(v3, 12) + Rotl(v4, 18) + std::uint64_t(bytes);
  // Blocks are whole sectors, so no tail is left; any remainder is folded in byte by byte.
  for (; at < bytes; ++at) h = Rotl(h ^ (data[at] * kPrime3), 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime4;
  h ^= h >> 32;
  return h;
}

void SessionDigest::Add(const void* data, std::int64_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  const std::int64_t total = sectors_ * kSectorSize;
  // Bytes beyond the session's declared size are dropped, which keeps the number of hashes equal
  // to the number of blocks.
  bytes = std::min(bytes, total - fed_);
  while (bytes > 0) {
    const std::int64_t blockEnd = std::min(total, (fed_ / kBlockBytes + 1) * kBlockBytes);
    const std::int64_t n = std::min(bytes, blockEnd - fed_);
    // A whole block that lies in the caller's memory is hashed in place; other pieces collect in
    // partial_. After 100000 bytes one block is hashed and 34464 bytes wait; the next 31072 bytes
    // complete the second block.
    if (partial_.empty() && n == blockEnd - fed_ && fed_ % kBlockBytes == 0) {
      blocks_.push_back(Of(p, n));
    } else {
      partial_.insert(partial_.end(), p, p + n);
      if (fed_ + n == blockEnd) {
        blocks_.push_back(Of(partial_.data(), std::int64_t(partial_.size())));
        partial_.clear();
      }
    }
    fed_ += n;
    p += n;
    bytes -= n;
  }
}

void SessionDigest::PadToEnd() {
  static const std::vector<std::uint8_t> zeros(std::size_t(kBlockBytes), 0);
  while (!Complete()) Add(zeros.data(), std::min(kBlockBytes, sectors_ * kSectorSize - fed_));
}

HRESULT VerifySession(VerificationLevel level, const SessionDigest& digest, ISectorReader& reader,
                      IWriteMonitor& monitor, WriteFacts facts, QString* why) {
  if (level == VerificationLevel::kNone) return S_OK;
  // Block() does not check its index, so reading back may start only when each block has its hash.
  if (!digest.Complete()) {
    *why = QStringLiteral("the session was not written whole");
    return E_BURN_VERIFICATION_FAILED;
  }
  facts.action = kWriteVerifying;
  facts.sectorsRead = 0;
  // Reported before the first read, so the monitor sees the change of action and can cancel before
  // the medium is touched.
  if (!monitor.Report(facts)) return E_IMAPI_REQUEST_CANCELLED;
  BlockChecker checker(digest, reader, monitor, facts, why);
  return level == VerificationLevel::kFull ? VerifyFull(digest, checker) : VerifyQuick(digest, checker);
}

}  // namespace zel
