/*
 * Gives the image tests their plumbing: it runs external programs, copies image streams into
 * sparse files, serves bytes from memory and imitates an appendable disc in an ordinary file. The
 * disc works as a cycle: the recorded end of the last session yields the next start address, a
 * stream is accepted only if it starts exactly there, and a successful write moves the end. Sector
 * readers handed out for the disc share one failure result with it, so a read error set later
 * reaches readers that already exist.
 */
#include "ImageTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace imagetest {

ToolRun RunTool(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  ToolRun run;
  // The default exit code of -1 stands when the program cannot start, so a missing tool does not
  // pass for a success.
  if (!process.waitForStarted(10000)) return run;
  // With its input at end of file, a tool that asks a question cannot sit waiting for an answer.
  process.closeWriteChannel();
  process.waitForFinished(300000);
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  return run;
}

namespace {

// Compares against one shared 64 KiB block of zeros, so 77777 bytes take two steps: 65536, then
// 12241. Zero bytes count as zero data.
bool IsZero(const char* data, std::int64_t bytes) {
  static const std::vector<char> zeros(64 * 1024, 0);
  for (std::int64_t done = 0; done < bytes;) {
    const std::size_t n = std::size_t(std::min<std::int64_t>(bytes - done, std::int64_t(zeros.size())));
    if (std::memcmp(data + done, zeros.data(), n) != 0) return false;
    done += std::int64_t(n);
  }
  return true;
}

}  // namespace

bool WriteStream(IImageStream& stream, const QString& path, std::int64_t start, HRESULT* hr) {
  // There is no O_TRUNC because a later session goes into the same file and must leave the earlier
  // ones in place.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Uneven read sizes cross sector and chunk boundaries of the stream.
  static constexpr std::int64_t kSizes[] = {3000, 2048, 1 << 20, 77777, 512, 4 << 20, 1};
  // Must hold the largest entry of kSizes, which is 4 << 20.
  std::vector<char> buffer(4 << 20);
  std::int64_t offset = start;
  bool ok = true;
  for (std::size_t i = 0;; ++i) {
    std::int64_t got = 0;
    // A read may give less than it was asked for, so the offset moves by `got`.
    const HRESULT result = stream.Read(buffer.data(), kSizes[i % std::size(kSizes)], &got);
    if (Failed(result)) {
      if (hr != nullptr) *hr = result;
      ok = false;
      break;
    }
    // Success with zero bytes is the end of the stream.
    if (got == 0) break;
    const bool zero = IsZero(buffer.data(), got);
    if (!zero && ::pwrite(fd, buffer.data(), std::size_t(got), offset) != got) {
      ok = false;
      break;
    }
    offset += got;
  }
  struct stat st;
  // Skipped zeros at the end leave the file too short, so it is extended to the full length. A
  // file that is already longer is not cut.
  if (ok && ::fstat(fd, &st) == 0 && st.st_size < offset) ok = ::ftruncate(fd, offset) == 0;
  ::close(fd);
  return ok;
}

std::ostream& operator<<(std::ostream& os, const Message& m) {
  return os << (m.id == WM_BURN_STATUS ? "STATUS" : "FINISHED") << "(0x" << std::hex << std::uint32_t(m.hr)
            << std::dec << ", " << m.text.toStdString() << ")";
}

// The low 32 bits of wParam carry the result and lParam points to zero-terminated UTF-16 text, or
// is null for none. The text is copied, so the record does not depend on the sender's buffer.
std::intptr_t RecordingWindow::HandleMessage(std::uint32_t message, std::uintptr_t wParam,
                                             std::intptr_t lParam) {
  const auto* text = reinterpret_cast<const char16_t*>(lParam);
  messages_.push_back({message, HRESULT(std::uint32_t(wParam)), text ? QString::fromUtf16(text) : QString()});
  return 1;
}

void WriteFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(data);
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

HRESULT MemoryStream::GetSize(std::int64_t* bytes) {
  *bytes = data_.size();
  return S_OK;
}

HRESULT MemoryStream::Read(void* buffer, std::int64_t max, std::int64_t* read) {
  // At the end of the data this comes to 0, which readers take as the end.
  const qsizetype n = qsizetype(std::min<std::int64_t>(max, data_.size() - position_));
  std::memcpy(buffer, data_.constData() + position_, std::size_t(n));
  position_ += n;
  *read = n;
  return S_OK;
}

HRESULT MemoryStream::Rewind() {
  position_ = 0;
  return S_OK;
}

namespace {

constexpr std::int32_t kSessionAlignment = 32;

// Opens the file anew for each call, so it also sees sessions written after it was made.
class FileSectorReader : public ISectorReader {
 public:
  FileSectorReader(QString path, std::shared_ptr<HRESULT> failure)
      : path_(std::move(path)), failure_(std::move(failure)) {}
  HRESULT ReadSectors(std::int64_t lba, std::int32_t count, std::uint8_t* buffer) override {
    if (Failed(*failure_)) return *failure_;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(lba * kSectorSize)) return E_FAIL;
    const qint64 bytes = qint64(count) * kSectorSize;
    // A range reaching past the end of the file is an error, not a short read.
    return file.read(reinterpret_cast<char*>(buffer), bytes) == bytes ? S_OK : E_FAIL;
  }

 private:
  QString path_;
  std::shared_ptr<HRESULT> failure_;
};

// The four addresses are a snapshot from the moment Info() was called; after another session a new
// object is needed.
class FileMultisession : public IMultisessionInfo {
 public:
  FileMultisession(std::int32_t previous, std::int32_t last, std::int32_t next, std::int32_t free,
                   std::shared_ptr<ISectorReader> reader)
      : previous_(previous), last_(last), next_(next), free_(free), reader_(std::move(reader)) {}
  HRESULT GetStartAddressOfPreviousSession(std::int32_t* lba) override {
    *lba = previous_;
    return S_OK;
  }
  HRESULT GetLastWrittenAddressOfPreviousSession(std::int32_t* lba) override {
    *lba = last_;
    return S_OK;
  }
  HRESULT GetNextWritableAddress(std::int32_t* lba) override {
    *lba = next_;
    return S_OK;
  }
  HRESULT GetFreeSectorsOnMedia(std::int32_t* sectors) override {
    *sectors = free_;
    return S_OK;
  }
  HRESULT GetRewritesHeader(bool* rewrites) override {
    *rewrites = true;
    return S_OK;
  }
  HRESULT GetSectorReader(std::shared_ptr<ISectorReader>* reader) override {
    *reader = reader_;
    return S_OK;
  }

 private:
  std::int32_t previous_, last_, next_, free_;
  std::shared_ptr<ISectorReader> reader_;
};

}  // namespace

std::int32_t FileMedium::NextWritable() const {
  if (sessions_.empty()) return 0;
  // Rounds up to a multiple of 32: an end of 100 gives 128, and an end of 128 stays 128.
  return (end_ + kSessionAlignment - 1) / kSessionAlignment * kSessionAlignment;
}

// The address and capacity checks come before the first write, and the session is recorded only
// once the stream and header are both in the file.
bool FileMedium::WriteSession(IImageStream& stream) {
  const std::int32_t start = stream.StartSector();
  if (start != NextWritable()) return false;
  std::int64_t size = 0;
  if (Failed(stream.GetSize(&size)) || start + size / kSectorSize > capacity_) return false;
  if (!WriteStream(stream, path_, std::int64_t(start) * kSectorSize)) return false;
  const QByteArray header = stream.HeaderOverwrite();
  if (!header.isEmpty()) {
    QFile file(path_);
    // ReadWrite does not truncate, so this replaces just the first bytes of the medium.
    if (!file.open(QIODevice::ReadWrite) || file.write(header) != header.size()) return false;
  }
  sessions_.push_back(start);
  end_ = start + std::int32_t(size / kSectorSize);
  return true;
}

std::shared_ptr<IMultisessionInfo> FileMedium::Info() {
  // A blank medium reports previous 0, last written -1 and next writable 0.
  const std::int32_t previous = sessions_.empty() ? 0 : sessions_.back();
  return std::make_shared<FileMultisession>(previous, end_ - 1, NextWritable(), FreeSectors(),
                                            std::make_shared<FileSectorReader>(path_, readFailure_));
}

int RunUnprivileged(const std::function<int()>& work) {
  if (::geteuid() != 0) return work();
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // The user id goes last, since without root's rights the process could no longer change its
    // groups. Exit code 255 marks a failed drop, so `work` should not use that value itself.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(255);
    ::_exit(work() & 0xff);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

QStringList FindPaths(const QString& image, const QString& readFs) {
  const ToolRun run =
      RunTool(QStringLiteral("xorriso"),
              {QStringLiteral("-abort_on"), QStringLiteral("NEVER"), QStringLiteral("-read_fs"), readFs,
               QStringLiteral("-indev"), image, QStringLiteral("-find"), QStringLiteral("/")});
  QStringList paths;
  for (const QByteArray& line : run.out.split('\n')) {
    // The paths come one to a line in single quotes; other output is skipped. The size check keeps
    // a lone quote from matching as both ends.
    if (line.size() >= 2 && line.startsWith('\'') && line.endsWith('\'')) {
      paths << QString::fromUtf8(line.mid(1, line.size() - 2));
    }
  }
  paths.sort();
  return paths;
}

}  // namespace imagetest
