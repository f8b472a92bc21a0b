// Throughput of a session written to a virtual medium against dd bs=1M copying the same image
// file to the same folder, measured in alternating rounds in one run.
//
//   bench_platform_virtual_write [folder]
//
// The folder (default: the system temporary folder) holds the image, the medium and dd's copy;
// ZEL_BENCH_BYTES sets the image size (default 1 GiB), ZEL_BENCH_ROUNDS the rounds (default 3).
// The virtual write ends with fdatasync, so dd is run both plain and with conv=fsync; the medians
// of the rounds are compared.

#include "core/RunLog.h"
#include "platform/BurnPlatform.h"
#include "platform/virtual/VirtualRecorders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace zel;


namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kDefaultBytes = std::int64_t(1) << 30;
constexpr int kDefaultRounds = 3;
constexpr std::int64_t kBlock = 1 << 20;

// Falls back when the variable is unset, is not a whole number, or is zero or negative, so callers
// get a positive number as long as their fallback is one.
std::int64_t EnvNumber(const char* name, std::int64_t fallback) {
  const QByteArray value = qgetenv(name);
  bool ok = false;
  const qlonglong n = value.toLongLong(&ok);
  return ok && n > 0 ? n : fallback;
}

// The image file read block by block, as the image stream of a burn.
class FileImageStream : public IImageStream {
 public:
  // Owns the descriptor until destruction, so the object must not be copied. If the open fails,
  // fd_ is -1 and the first Read reports E_FAIL.
  explicit FileImageStream(const QString& path)
      : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)),
        size_(QFileInfo(path).size()) {}
  ~FileImageStream() override {
    if (fd_ >= 0) ::close(fd_);
  }
  HRESULT GetSize(std::int64_t* bytes) override {
    *bytes = size_;
    return S_OK;
  }
  HRESULT Read(void* buffer, std::int64_t max, std::int64_t* read) override {
    // One read call per request: a short count is passed on as it is, and the end of the file
    // shows as S_OK with a count of 0.
    const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(max));
    if (n < 0) return E_FAIL;
    *read = n;
    return S_OK;
  }
  HRESULT Rewind() override { return ::lseek(fd_, 0, SEEK_SET) == 0 ? S_OK : E_FAIL; }
  std::int32_t StartSector() const override { return 0; }
  QByteArray HeaderOverwrite() const override { return {}; }

 private:
  int fd_;
  std::int64_t size_;
};

// Fills the file with generated noise, which a compressing file system can hardly shrink, unlike
// zeros. An image of 0 bytes gives an empty file and still succeeds.
bool MakeImage(const QString& path, std::int64_t bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QByteArray block(kBlock, '\0');
  // The xorshift state has to start nonzero, because zero would stay zero through every step. It
  // lives outside the loop so that each block continues the sequence and differs from the one
  // before.
  std::uint32_t x = 2463534242u;
  for (std::int64_t written = 0; written < bytes; written += block.size()) {
    auto* words = reinterpret_cast<std::uint32_t*>(block.data());
    for (std::size_t i = 0; i < block.size() / sizeof(std::uint32_t); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      words[i] = x;
    }
    // A full block is always generated, but the last write is cut to what is left: 2.5 MiB is
    // written as 1, 1 and 0.5 MiB.
    const qint64 want = std::min<std::int64_t>(block.size(), bytes - written);
    if (file.write(block.constData(), want) != want) return false;
  }
  // Hands Qt's buffer to the system and catches late write errors; it does not force the data onto
  // the disk.
  return file.flush();
}

// Returns the seconds taken, or -1 on failure, a value no real time can have. The time includes
// starting the process. With fsync, dd flushes its output to the disk before it exits, so that
// flush is measured too.
double RunDd(const QString& image, const QString& target, bool fsync) {
  QFile::remove(target);
  QStringList args{"if=" + image, "of=" + target, "bs=1M"};
  if (fsync) args << "conv=fsync";
  QProcess dd;
  const auto began = Clock::now();
  dd.start(QStringLiteral("dd"), args);
  // The argument -1 turns off the default limit of 30 seconds, which a large image on a slow disk
  // could exceed. The call also returns false when dd could not be started.
  if (!dd.waitForFinished(-1) || dd.exitCode() != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - began).count();
}

// Sets up a recorder with a blank medium for each round and times the Write call alone, so
// creating the objects and opening the image do not count. Returns the seconds or -1, as RunDd
// does.
double RunVirtual(const QString& image, const QString& medium, std::int64_t bytes) {
  // The recorder of the previous round goes first, since the same name is registered again below.
  // The medium and its .state file are then deleted together so that nothing of the last session
  // is left.
  RemoveAllVirtualRecorders();
  QFile::remove(medium);
  QFile::remove(medium + ".state");
  VirtualRecorderSettings settings;
  settings.mediumFile = medium;
  settings.state = VirtualMediumState::kBlank;
  // The capacity follows the image size, with 1024 sectors to spare. If a sector has 2,048 bytes,
  // 1 GiB comes to 524,288 + 1,024 = 525,312 sectors.
  settings.capacitySectors = bytes / kSectorSize + 1024;
  QString error;
  if (!AddVirtualRecorder(QStringLiteral("bench"), settings, &error)) {
    std::fprintf(stderr, "cannot add the recorder: %s\n", qPrintable(error));
    return -1;
  }
  std::shared_ptr<IRecorder> recorder;
  std::unique_ptr<IDataWriter> writer;
  BurnPlatform().CreateRecorder(&recorder);
  // The part after the colon has to match the name given to AddVirtualRecorder above.
  recorder->InitializeDiscRecorder(QStringLiteral("virtual:bench"));
  BurnPlatform().CreateDataWriter(&writer);
  writer->PutRecorder(recorder);
  writer->PutClientName(QStringLiteral("BurnCD"));
  auto stream = std::make_shared<FileImageStream>(image);
  const auto began = Clock::now();
  const HRESULT hr = writer->Write(stream);
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  if (Failed(hr)) {
    std::fprintf(stderr, "the write failed: 0x%08x\n", static_cast<unsigned>(hr));
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  runlog_testing::SetEchoToStdout(false);
  // Rounds down to whole sectors, so the division in RunVirtual leaves no remainder. A request
  // below one sector becomes 0.
  const std::int64_t bytes = EnvNumber("ZEL_BENCH_BYTES", kDefaultBytes) / kSectorSize * kSectorSize;
  const int rounds = static_cast<int>(EnvNumber("ZEL_BENCH_ROUNDS", kDefaultRounds));
  // The folder is deleted with its contents when dir goes out of scope, which covers the early
  // returns below as well.
  QTemporaryDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) + "/virtual-write-XXXXXX"
                             : QDir::tempPath() + "/virtual-write-XXXXXX");
  if (!dir.isValid()) {
    std::fprintf(stderr, "cannot make a folder for the benchmark\n");
    return 1;
  }
  runlog_testing::SetExecutablePath(dir.filePath("host").toStdString());
  const QString image = dir.filePath("image.iso");
  const QString medium = dir.filePath("medium.iso");
  const QString copy = dir.filePath("dd.iso");
  if (!MakeImage(image, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(image));
    return 1;
  }
  std::vector<double> dds, ddSyncs, virtuals;
  for (int round = 0; round < rounds; ++round) {
    const double dd = RunDd(image, copy, false);
    // Each output is deleted before the next run, so the disk needs room for the image and about
    // one copy, not three.
    QFile::remove(copy);
    const double ddSync = RunDd(image, copy, true);
    QFile::remove(copy);
    const double virt = RunVirtual(image, medium, bytes);
    QFile::remove(medium);
    // A single failed run ends the benchmark without medians, because -1 must not enter the lists
    // as a time.
    if (dd < 0 || ddSync < 0 || virt < 0) return 1;
    std::printf("round %d: dd %.3f s, dd conv=fsync %.3f s, virtual medium %.3f s\n", round + 1, dd, ddSync,
                virt);
    dds.push_back(dd);
    ddSyncs.push_back(ddSync);
    virtuals.push_back(virt);
  }
  // An even count takes the upper of the two middle values: {1, 2, 3, 4} gives 3.
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 1e300 : v[v.size() / 2];
  };
  const double bestDd = median(dds), bestDdSync = median(ddSyncs), bestVirtual = median(virtuals);
  std::printf("medians of %d rounds\n", rounds);
  const double mib = double(bytes) / double(1 << 20);
  std::printf("image %.0f MiB in %s\n", mib, qPrintable(dir.path()));
  std::printf("dd bs=1M              %8.1f MiB/s\n", mib / bestDd);
  std::printf("dd bs=1M conv=fsync   %8.1f MiB/s\n", mib / bestDdSync);
  std::printf("virtual medium        %8.1f MiB/s\n", mib / bestVirtual);
  // Both sides move the same bytes, so the ratio of speeds is the inverse ratio of times. With dd
  // at 2 s and the virtual write at 4 s it is 0.50; above 1 the virtual medium is faster.
  std::printf("ratio virtual / dd bs=1M:             %.2f\n", bestDd / bestVirtual);
  std::printf("ratio virtual / dd bs=1M conv=fsync:  %.2f\n", bestDdSync / bestVirtual);
  // Runs before dir is destroyed, so no recorder is still registered for a medium file that is
  // being deleted.
  RemoveAllVirtualRecorders();
  return 0;
}
