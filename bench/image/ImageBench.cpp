// Building and streaming the image of a generated tree to a virtual medium (the burn path: the
// image builder over libisofs, then the virtual recorder's write) against the faster of
// `xorriso -as mkisofs -J -R -o` and `genisoimage -J -R -o` on the same tree, in alternating
// rounds of one run. The builder's stream is also written to a plain file the way the peers
// write theirs. Prints each round side by side, the median of each with its minimum and maximum,
// the throughput ratios of the medians (synced against synced, unsynced against unsynced) and the
// peak resident size of every side.
//
//   bench_image_build [folder]
//
// The folder (default: the system temporary folder) holds the tree, the medium and the peers'
// images. The tree: ZEL_BENCH_SMALL_FILES small files (default 20,000, 1 to 50 KB, 100 to a
// folder) and ZEL_BENCH_LARGE_FILES large ones (default 4 of 256 MiB), about 1.5 GB. It is kept
// between runs in <folder>/image-bench-tree. ZEL_BENCH_ROUNDS sets the rounds (default 3).
// The virtual write ends with fdatasync, so each peer's image is synced before its clock stops.
// Needs /usr/bin/time (Debian package "time") for the peers' peak resident size.

#include "burn/ImageBuilder.h"
#include "core/RunLog.h"
#include "layout/DiscLayout.h"
#include "platform/BurnPlatform.h"
#include "platform/virtual/VirtualRecorders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace zel;


extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kDefaultSmallFiles = 20000;
constexpr std::int64_t kDefaultLargeFiles = 4;
constexpr std::int64_t kLargeFileBytes = std::int64_t(256) << 20;
constexpr std::int64_t kSmallFilesPerFolder = 100;
constexpr std::int64_t kSmallMin = 1000;
constexpr std::int64_t kSmallMax = 50000;
constexpr int kDefaultRounds = 3;
constexpr std::int64_t kMediumSectors = 4173824;  // a DVD+R DL
constexpr char kTreeDone[] = ".complete";

std::int64_t EnvNumber(const char* name, std::int64_t fallback) {
  bool ok = false;
  const qlonglong n = qgetenv(name).toLongLong(&ok);
  return ok && n >= 0 ? n : fallback;
}

struct Random {
  std::uint32_t x = 2463534242u;
  std::uint32_t Next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
  void Fill(std::vector<char>& block) {
    auto* words = reinterpret_cast<std::uint32_t*>(block.data());
    for (std::size_t i = 0; i < block.size() / sizeof(std::uint32_t); ++i) words[i] = Next();
  }
};

bool WriteData(const QString& path, std::int64_t bytes, Random& random, std::vector<char>& block) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  for (std::int64_t done = 0; done < bytes;) {
    random.Fill(block);
    const qint64 n = std::min<std::int64_t>(std::int64_t(block.size()), bytes - done);
    if (file.write(block.data(), n) != n) return false;
    done += n;
  }
  return true;
}

std::int64_t ReadTreeBytes(const QString& marker) {
  QFile file(marker);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toLongLong() : -1;
}

// Makes the tree once; returns its total bytes.
std::int64_t MakeTree(const QString& tree, std::int64_t smallFiles, std::int64_t largeFiles) {
  const QString done = tree + "/" + kTreeDone;
  if (QFile::exists(done)) return ReadTreeBytes(done);
  QDir(tree).removeRecursively();
  Random random;
  std::vector<char> block(1 << 20);
  std::int64_t total = 0;
  for (std::int64_t i = 0; i < smallFiles; ++i) {
    const QString folder =
        QStringLiteral("%1/docs/set%2/part%3").arg(tree).arg(i / 1000).arg(i / kSmallFilesPerFolder % 10);
    QDir().mkpath(folder);
    const std::int64_t bytes = kSmallMin + random.Next() % (kSmallMax - kSmallMin);
    if (!WriteData(QStringLiteral("%1/file%2.dat").arg(folder).arg(i), bytes, random, block)) return -1;
    total += bytes;
  }
  QDir().mkpath(tree + "/media");
  for (std::int64_t i = 0; i < largeFiles; ++i) {
    if (!WriteData(QStringLiteral("%1/media/video%2.bin").arg(tree).arg(i), kLargeFileBytes, random, block))
      return -1;
    total += kLargeFileBytes;
  }
  QFile marker(done);
  if (!marker.open(QIODevice::WriteOnly) || marker.write(QByteArray::number(total)) <= 0) return -1;
  return total;
}

struct Outcome {
  double seconds = -1;
  double unsyncedSeconds = -1;  // a peer's time before its image was synced
  std::int64_t imageBytes = 0;
  long peakKiB = 0;
};

// Resets the peak resident size of this process so the next reading covers only what follows.
void ResetPeakResident() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

long PeakResidentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
  }
  return -1;
}

// Where the image builder's stream goes: the virtual recorder's write (the burn path), or a plain
// file written as the peers write theirs.
enum class Target { VirtualMedium, PlainFile };

bool StreamToFile(IImageStream& stream, const QString& path, Outcome* outcome, Clock::time_point began) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    std::int64_t got = 0;
    if (Failed(stream.Read(buffer.data(), std::int64_t(buffer.size()), &got))) ok = false;
    if (!ok || got == 0) break;
    for (std::int64_t done = 0; ok && done < got;) {
      const ssize_t n = ::write(fd, buffer.data() + done, std::size_t(got - done));
      ok = n > 0;
      done += n;
    }
  }
  outcome->unsyncedSeconds = std::chrono::duration<double>(Clock::now() - began).count();
  ok = ok && ::fdatasync(fd) == 0;
  ::close(fd);
  return ok;
}

Outcome RunOurs(const QString& tree, const QString& medium, Target target) {
  Outcome outcome;
  RemoveAllVirtualRecorders();
  QFile::remove(medium);
  QFile::remove(medium + ".state");
  VirtualRecorderSettings settings;
  settings.mediumFile = medium;
  settings.state = VirtualMediumState::kBlank;
  settings.mediaType = kMediaTypeDvdPlusRDualLayer;
  settings.capacitySectors = kMediumSectors;
  QString error;
  if (!AddVirtualRecorder(QStringLiteral("bench"), settings, &error)) {
    std::fprintf(stderr, "cannot add the recorder: %s\n", qPrintable(error));
    return outcome;
  }
  DiscLayout layout;
  layout.Ledger().SetCapacity(std::uint64_t(kMediumSectors) * kSectorSize);
  LayoutEntry entry;
  entry.path = tree;
  entry.kind = EntryKind::Folder;
  if (layout.AddEntry(kRootNodeKey, entry) != AddOutcome::Added) {
    std::fprintf(stderr, "the tree does not fit the layout\n");
    return outcome;
  }

  ResetPeakResident();
  const auto began = Clock::now();
  std::shared_ptr<IRecorder> recorder;
  std::unique_ptr<IDataWriter> writer;
  BurnPlatform().CreateRecorder(&recorder);
  recorder->InitializeDiscRecorder(QStringLiteral("virtual:bench"));
  BurnPlatform().CreateDataWriter(&writer);
  writer->PutRecorder(recorder);
  writer->PutClientName(QStringLiteral("BurnCD"));
  ImageBuildInput input;
  input.discTitle = QStringLiteral("Bench");
  input.layout = &layout;
  std::shared_ptr<IImageStream> stream;
  if (!BuildImage(writer.get(), nullptr, input, &stream)) {
    std::fprintf(stderr, "the image could not be built\n");
    return outcome;
  }
  stream->GetSize(&outcome.imageBytes);
  const HRESULT hr = target == Target::VirtualMedium                             ? writer->Write(stream)
                     : StreamToFile(*stream, medium + ".plain", &outcome, began) ? S_OK
                                                                                 : E_FAIL;
  stream.reset();
  QFile::remove(medium + ".plain");
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  outcome.peakKiB = PeakResidentKiB();
  if (Failed(hr)) {
    std::fprintf(stderr, "the write failed: 0x%08x\n", unsigned(hr));
    return outcome;
  }
  outcome.seconds = seconds;
  return outcome;
}

// Runs a peer under /usr/bin/time, which reports the peer's own peak resident size (a child
// spawned straight from here would count this process's as well).
Outcome RunPeer(const std::vector<std::string>& command, const QString& image, const QString& timeReport) {
  Outcome outcome;
  QFile::remove(image);
  QFile::remove(timeReport);
  std::vector<std::string> wrapped{"/usr/bin/time", "-f", "%M", "-o",
                                   QFile::encodeName(timeReport).toStdString()};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (const std::string& arg : wrapped) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto began = Clock::now();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return outcome;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return outcome;
  const double unsynced = std::chrono::duration<double>(Clock::now() - began).count();
  const int fd = ::open(QFile::encodeName(image).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return outcome;
  ::fdatasync(fd);
  ::close(fd);
  outcome.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  outcome.unsyncedSeconds = unsynced;
  outcome.imageBytes = QFileInfo(image).size();
  QFile report(timeReport);
  if (report.open(QIODevice::ReadOnly))
    outcome.peakKiB = report.readAll().trimmed().split('\n').last().toLong();
  return outcome;
}

double MiBps(const Outcome& o, bool unsynced = false) {
  const double seconds = unsynced && o.unsyncedSeconds > 0 ? o.unsyncedSeconds : o.seconds;
  return seconds > 0 ? double(o.imageBytes) / (1 << 20) / seconds : 0;
}

void PrintRow(const char* label, const Outcome& o) {
  std::printf("  %-26s %8.2f s %9.1f MiB/s", label, o.seconds, MiBps(o));
  if (o.unsyncedSeconds > 0) {
    std::printf(" (unsynced %6.2f s %7.1f MiB/s)", o.unsyncedSeconds, MiBps(o, true));
  } else {
    std::printf("%34s", "");
  }
  std::printf(" %8.1f MiB image %7.1f MiB peak RSS\n", double(o.imageBytes) / (1 << 20),
              double(o.peakKiB) / 1024);
}

// The median round (synced and unsynced times each, with their minimum and maximum), with the
// largest peak of all rounds.
struct Summary {
  Outcome median;
  double minSeconds = -1, maxSeconds = -1;
};

Summary Median(const std::vector<Outcome>& runs) {
  Summary out;
  std::vector<double> synced, unsynced;
  for (const Outcome& o : runs) {
    if (o.seconds > 0) {
      synced.push_back(o.seconds);
      out.median.imageBytes = o.imageBytes;
    }
    if (o.unsyncedSeconds > 0) unsynced.push_back(o.unsyncedSeconds);
    out.median.peakKiB = std::max(out.median.peakKiB, o.peakKiB);
  }
  std::sort(synced.begin(), synced.end());
  std::sort(unsynced.begin(), unsynced.end());
  if (!synced.empty()) {
    out.median.seconds = synced[synced.size() / 2];
    out.minSeconds = synced.front();
    out.maxSeconds = synced.back();
  }
  if (!unsynced.empty()) out.median.unsyncedSeconds = unsynced[unsynced.size() / 2];
  return out;
}

void PrintSummary(const char* label, const Summary& s) {
  PrintRow(label, s.median);
  std::printf("  %-26s   (min %.2f s, max %.2f s)\n", "", s.minSeconds, s.maxSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  runlog_testing::SetEchoToStdout(false);
  const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
  const QString tree = base + "/image-bench-tree";
  const QString work = base + "/image-bench-work";
  QDir().mkpath(work);
  runlog_testing::SetExecutablePath(QFile::encodeName(work + "/host").toStdString());
  const int rounds = int(std::max<std::int64_t>(1, EnvNumber("ZEL_BENCH_ROUNDS", kDefaultRounds)));

  std::printf("making the tree in %s ...\n", qPrintable(tree));
  std::fflush(stdout);
  const std::int64_t treeBytes = MakeTree(tree, EnvNumber("ZEL_BENCH_SMALL_FILES", kDefaultSmallFiles),
                                          EnvNumber("ZEL_BENCH_LARGE_FILES", kDefaultLargeFiles));
  if (treeBytes < 0) {
    std::fprintf(stderr, "cannot make the tree\n");
    return 1;
  }
  std::printf("tree: %.1f MiB\n", double(treeBytes) / (1 << 20));

  const std::string treeArg = QFile::encodeName(tree).toStdString();
  const QString xorrisoImage = work + "/xorriso.iso";
  const QString genisoImage = work + "/genisoimage.iso";
  const std::vector<std::string> xorriso{
      "xorriso", "-as", "mkisofs", "-J", "-R", "-o", QFile::encodeName(xorrisoImage).toStdString(), treeArg};
  const std::vector<std::string> genisoimage{
      "genisoimage", "-J", "-R", "-o", QFile::encodeName(genisoImage).toStdString(), treeArg};

  std::vector<Outcome> ours, oursPlain, xorrisoRuns, genisoRuns;
  for (int round = 1; round <= rounds; ++round) {
    ours.push_back(RunOurs(tree, work + "/medium.iso", Target::VirtualMedium));
    oursPlain.push_back(RunOurs(tree, work + "/medium.iso", Target::PlainFile));
    xorrisoRuns.push_back(RunPeer(xorriso, xorrisoImage, work + "/time.txt"));
    genisoRuns.push_back(RunPeer(genisoimage, genisoImage, work + "/time.txt"));
    std::printf("round %d\n", round);
    PrintRow("image builder + virtual", ours.back());
    PrintRow("image builder + plain file", oursPlain.back());
    PrintRow("xorriso -as mkisofs", xorrisoRuns.back());
    PrintRow("genisoimage", genisoRuns.back());
    std::fflush(stdout);
  }
  QFile::remove(work + "/medium.iso");
  QFile::remove(xorrisoImage);
  QFile::remove(genisoImage);
  QFile::remove(work + "/time.txt");

  const Summary sumOurs = Median(ours);
  const Summary sumPlain = Median(oursPlain);
  const Summary sumXorriso = Median(xorrisoRuns);
  const Summary sumGeniso = Median(genisoRuns);
  const Outcome& medOurs = sumOurs.median;
  const Outcome& medPlain = sumPlain.median;
  const Outcome& medXorriso = sumXorriso.median;
  const Outcome& medGeniso = sumGeniso.median;
  const Outcome& peer = MiBps(medXorriso) >= MiBps(medGeniso) ? medXorriso : medGeniso;
  const Outcome& unsyncedPeer = MiBps(medXorriso, true) >= MiBps(medGeniso, true) ? medXorriso : medGeniso;
  std::printf("medians of %d rounds\n", rounds);
  PrintSummary("image builder + virtual", sumOurs);
  PrintSummary("image builder + plain file", sumPlain);
  PrintSummary("xorriso -as mkisofs", sumXorriso);
  PrintSummary("genisoimage", sumGeniso);
  if (medOurs.seconds <= 0 || medPlain.seconds <= 0 || peer.seconds <= 0) {
    std::fprintf(stderr, "a side did not finish\n");
    return 1;
  }
  const char* peerName = &peer == &medXorriso ? "xorriso" : "genisoimage";
  const char* unsyncedName = &unsyncedPeer == &medXorriso ? "xorriso" : "genisoimage";
  std::printf("throughput ratio, image on the medium and synced (virtual medium / faster peer, %s): %.2f\n",
              peerName, MiBps(medOurs) / MiBps(peer));
  std::printf("throughput ratio, image written, not synced (plain file / faster peer, %s): %.2f\n",
              unsyncedName, MiBps(medPlain, true) / MiBps(unsyncedPeer, true));
  std::printf("peak RSS ours: %.1f MiB for %.1f MiB of data\n", double(medOurs.peakKiB) / 1024,
              double(treeBytes) / (1 << 20));
  return 0;
}
