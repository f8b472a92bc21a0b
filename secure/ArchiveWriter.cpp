// The archive writer's face: creating it, adding entries, and the state its stages share.

#include "secure/ArchiveWriter.h"

#include "secure/ArchiveEntries.h"
#include "secure/ArchiveNames.h"
#include "secure/ArchiveWriterImpl.h"
#include "secure/ZipFormat.h"

#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <system_error>

namespace zel {

using namespace zipfmt;
using zipwrite::Failure;

namespace {

// Qt puts this character where bytes could not be decoded, so a path that holds it may not encode
// back to the same bytes.
constexpr char16_t kReplacementCharacter = 0xFFFD;

}  // namespace

// Takes the lock, which is not recursive, so it must not be called with `m` held.
ZipResult ArchiveWriter::Impl::StickyFailure() {
  std::lock_guard<std::mutex> lock(m);
  return Failure(ZipStatus::WriteFailed, failure);
}

// Does nothing once a failure is recorded, so the text of the earlier cause is kept.
void ArchiveWriter::Impl::NoteOutputFailure() {
  if (!out.failed() || failed.load()) return;
  SetFailure(out.error());
}

void ArchiveWriter::Impl::SetFailure(const QString& text) {
  {
    // Text and flag change under the lock that AcquireSlot waits with; otherwise a producer could
    // test the flag, miss the change and sleep through the notification.
    std::lock_guard<std::mutex> lock(m);
    failure = text;
    failed.store(true);
  }
  // A producer waiting for room must learn that there will be none.
  slotsCv.notify_all();
}

ZipResult ArchiveWriter::Impl::CheckOpen() {
  if (closed) return Failure(ZipStatus::Closed, QStringLiteral("the archive is already closed"));
  if (failed.load()) return StickyFailure();
  return {};
}

ZipResult ArchiveWriter::Impl::Drain() {
  // Small files still in the batch already have queued entries, and the wait below would never end
  // if they were not handed over first.
  SubmitSmallFiles();
  std::unique_lock<std::mutex> lock(m);
  idleCv.wait(lock, [&] { return entries.empty(); });
  // Built here and not through StickyFailure, which would lock `m` a second time.
  if (failed.load()) return Failure(ZipStatus::WriteFailed, failure);
  return {};
}

ArchiveWriter::ArchiveWriter(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}

// The result of this Close is lost; a caller who needs to know whether the archive is complete has
// to call Close itself.
ArchiveWriter::~ArchiveWriter() {
  if (!d_->closed) Close();
}

std::unique_ptr<ArchiveWriter> ArchiveWriter::Create(const QString& path, const QByteArray& password,
                                                     QString* error, const ArchiveOptions& options) {
  if (path.contains(QChar(kReplacementCharacter))) {
    if (error)
      *error =
          QStringLiteral("the archive path \"%1\" holds U+FFFD and may not name the intended file").arg(path);
    return nullptr;
  }
  return CreateAtNativePath(QFile::encodeName(path), password, error, options);
}

std::unique_ptr<ArchiveWriter> ArchiveWriter::CreateAtNativePath(const QByteArray& nativePath,
                                                                 const QByteArray& password, QString* error,
                                                                 const ArchiveOptions& options) {
  const int threads = options.threads > 0
                          ? options.threads
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  auto impl = std::make_unique<Impl>(threads);
  // The compressors are made before the output is opened, so running out of memory here leaves no
  // file behind.
  for (int i = 0; i < threads; ++i) {
    impl->deflaters.push_back(std::make_unique<deflate_pieces::PieceDeflater>(kDeflateLevel));
    if (!impl->deflaters.back()->ok()) {
      if (error) *error = QStringLiteral("cannot set up the compressor: out of memory");
      return nullptr;
    }
  }
  // The password ends at its first NUL: "ab\0cd" counts as "ab". If no text remains, the cipher
  // stays null and AddFile creates unencrypted entries.
  const qsizetype end = password.indexOf('\0');
  const QByteArray text = end < 0 ? password : password.left(end);
  if (!text.isEmpty())
    impl->cipher = std::make_unique<PkwareCipher>(std::string_view(text.constData(), text.size()));
  if (!impl->out.Open(nativePath, error)) return nullptr;
  try {
    // Comes last because the threads use the compressors, the cipher and the output as soon as
    // they run.
    impl->Start(threads);
  } catch (const std::system_error& e) {
    if (error)
      *error =
          QStringLiteral("cannot start the compression threads: %1").arg(QString::fromLocal8Bit(e.what()));
    // Threads that did start must be joined before `impl` is destroyed, and before the output they
    // write to is closed and removed.
    impl->Stop();
    impl->out.Close();
    ::unlink(nativePath.constData());
    return nullptr;
  }
  return std::unique_ptr<ArchiveWriter>(new ArchiveWriter(std::move(impl)));
}

ZipResult ArchiveWriter::AddEntryFromFile(const QString& name, const QString& sourcePath) {
  // Checked before the path so that a closed or failed archive is reported first.
  if (ZipResult r = d_->CheckOpen(); !r.ok()) return r;
  if (sourcePath.contains(QChar(kReplacementCharacter)))
    return Failure(ZipStatus::SourceUnavailable,
                   QStringLiteral("the source path \"%1\" holds U+FFFD and may not name the intended file")
                       .arg(sourcePath));
  return d_->AddFile(name, QFile::encodeName(sourcePath));
}

ZipResult ArchiveWriter::AddEntryFromNativeFile(const QString& name, const QByteArray& nativeSourcePath) {
  return d_->AddFile(name, nativeSourcePath);
}

ZipResult ArchiveWriter::AddFolderEntry(const QString& name) {
  if (ZipResult r = d_->CheckOpen(); !r.ok()) return r;
  QByteArray storedName;
  if (ZipResult r = zipwrite::StoredEntryName(name, true, &storedName); !r.ok()) return r;
  auto entry = std::make_unique<zipwrite::PendingEntry>();
  entry->record = zipwrite::FolderRecord(storedName, std::time(nullptr));
  entry->folder = true;
  // A folder has no pieces and its header is final as first written, so the writer needs nothing
  // more from the producer.
  entry->inputComplete = true;
  d_->Enqueue(std::move(entry));
  return {};
}

// Waits until the queued entries are written and leaves the archive open for more. After a failure
// it still waits before reporting it.
ZipResult ArchiveWriter::Flush() {
  if (d_->closed) return Failure(ZipStatus::Closed, QStringLiteral("the archive is already closed"));
  return d_->Drain();
}

// The order matters: `closed` is set first so that a second call is refused, the queue is emptied
// before the threads stop, and the central directory is written only after they are joined, when
// nothing else uses `central` or the output.
ZipResult ArchiveWriter::Close() {
  if (d_->closed) return Failure(ZipStatus::Closed, QStringLiteral("the archive is already closed"));
  d_->closed = true;
  d_->Drain();
  d_->Stop();
  if (!d_->failed.load()) d_->WriteCentralDirectory();
  d_->out.Close();
  // Looked at after the output is closed, so that an error from closing counts too.
  d_->NoteOutputFailure();
  // Swapping with an empty vector frees the memory, which clear() would keep.
  std::vector<ZipEntryRecord>().swap(d_->central);
  if (d_->failed.load()) return d_->StickyFailure();
  return {};
}

}  // namespace zel
