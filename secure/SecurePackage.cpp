#include "secure/SecurePackage.h"

#include "secure/BurnCache.h"

#include "core/AppFolder.h"
#include "core/FsWalk.h"
#include "core/MessageBoxes.h"
#include "core/RunLog.h"
#include "core/WindowChannel.h"
#include "layout/BurnManifest.h"
#include "layout/DiscLayout.h"
#include "secure/ArchiveNames.h"
#include "secure/ArchiveWriter.h"
#include "secure/PasswordCode.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace zel {

namespace {

const QString kFileNotAdded = QStringLiteral("添加文件失败(%1)!");
const QString kPackageOnDisc = QStringLiteral("光盘上已有安全刻录包，不能再次追加安全刻录");
const QString kErrorCaption = QStringLiteral("错误");
const QString kUserCancelled = QStringLiteral("用户退出!");
const QString kSourceChanged = QStringLiteral("文件在读取时被修改");
constexpr char kDataFolder[] = "/Data";
constexpr char kSeparator = '/';
constexpr mode_t kFolderMode = 0777;  // narrowed by the umask

constexpr HRESULT kEntryNotRead = HResultFrom(0x8007001Eu);  // read fault

QByteArray Bytes(std::string_view text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString NameOf(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string_view UnitsOf(const QString& text) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                             static_cast<std::size_t>(text.size()));
}

void Report(QObject* window, HRESULT hr, const QString& text) {
  WriteRunLog(text);
  WindowChannel::SendFinished(window, hr, text);
}

HRESULT ResultOfEntry(ZipStatus status) {
  switch (status) {
    case ZipStatus::Ok:
      return S_OK;
    case ZipStatus::InvalidName:
      return E_INVALIDARG;
    case ZipStatus::SourceUnavailable:
      return kPackageFileNotOpened;
    case ZipStatus::SourceReadFailed:
      return kEntryNotRead;
    case ZipStatus::WriteFailed:
      return kPackageArchiveWriteFailed;
    case ZipStatus::Closed:
    case ZipStatus::CreateFailed:
    case ZipStatus::RandomFailed:
      return E_FAIL;
  }
  return E_FAIL;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// One archive being filled: reports what cannot be packed and records what is packed. Names are
// the file-system bytes in the archive's reversible text, so two files never share a name and a
// "\\" stays part of its name.
class PackWriter {
 public:
  PackWriter(ArchiveWriter& archive, QObject* window, BurnManifest* manifest)
      : archive_(archive), window_(window), manifest_(manifest) {}

  bool WriteFailed() const { return writeFailed_; }
  // A source that changed while it was packed: its entry may mix old and new data.
  bool SourceChanged() const { return !changedPath_.isEmpty(); }
  const QByteArray& ChangedPath() const { return changedPath_; }
  bool Failed() const { return writeFailed_ || SourceChanged(); }

  void AddFile(const QString& prefix, const QByteArray& relative, const QByteArray& source) {
    const QString name = NameFor(prefix, relative);
    // The file as it is before and after the archive reads it: the same file, size and time, or
    // the entry cannot be trusted.
    struct stat before {};
    const bool known = fswalk::StatPath(source.toStdString(), before) == 0;
    const ZipResult result = archive_.AddEntryFromNativeFile(name, source);
    if (!Settled(result)) {
      ReportMissing(ResultOfEntry(result.status), source, name, result.error, false,
                    known ? std::uint64_t(before.st_size) : 0);
    }
    if (!result.ok()) return;
    struct stat after {};
    if (!known || fswalk::StatPath(source.toStdString(), after) != 0 || !SameFile(before, after)) {
      changedPath_ = source;
      WriteRunLog(kFileNotAdded.arg(QFile::decodeName(source)) + QStringLiteral(": ") + kSourceChanged);
      return;
    }
    if (manifest_ != nullptr) manifest_->AddWritten(name.toUtf8(), source, std::uint64_t(before.st_size));
  }

  void AddFolder(const QString& name, const QByteArray& source) {
    const ZipResult result = archive_.AddFolderEntry(name);
    if (!Settled(result))
      Report(window_, ResultOfEntry(result.status), kFileNotAdded.arg(QFile::decodeName(source)));
  }

  static QString NameFor(const QString& prefix, const QByteArray& relative) {
    const QString name = ArchiveNameOfNative(relative);
    return prefix.isEmpty() ? name : prefix + QLatin1Char(kSeparator) + name;
  }

  // Reports a file or folder that is left out; a file (or a folder whose content is unknown) is
  // recorded with the reason.
  void ReportMissing(HRESULT hr, const QByteArray& source, const QString& name, const QString& reason,
                     bool folder = false, std::uint64_t size = 0) {
    const QString text = kFileNotAdded.arg(QFile::decodeName(source));
    Report(window_, hr, text);
    if (manifest_ == nullptr) return;
    const QString why = reason.isEmpty() ? text : text + QStringLiteral(": ") + reason;
    if (folder) {
      manifest_->AddMissingFolder(name.toUtf8(), source, why);
    } else {
      manifest_->AddMissing(name.toUtf8(), source, why, size);
    }
  }

 private:
  // Logs a refusal; true when nothing more is to be said (accepted, or the archive has failed).
  bool Settled(const ZipResult& result) {
    if (result.ok() || writeFailed_) return true;
    WriteRunLog(result.error);
    if (result.status != ZipStatus::WriteFailed) return false;
    writeFailed_ = true;
    return true;
  }

  ArchiveWriter& archive_;
  QObject* window_;
  BurnManifest* manifest_;
  bool writeFailed_ = false;
  QByteArray changedPath_;
};

// Packs one layout folder: its own entry first, then everything below it as the walk finds it.
class FolderPacker : public fswalk::WalkVisitor {
 public:
  // `root` has no trailing "/" unless it is "/". The walk stops once `cancelRequested` says so.
  FolderPacker(PackWriter& writer, const std::string& root, QString prefix,
               const std::function<bool()>& cancelRequested)
      : writer_(writer),
        prefix_(std::move(prefix)),
        relativeStart_(root == "/" ? 1 : root.size() + 1),
        cancelRequested_(cancelRequested) {}

  fswalk::WalkStep OnFile(const fswalk::WalkItem& file) override {
    writer_.AddFile(prefix_, Bytes(file.relative), QByteArray::fromStdString(file.path));
    return Next();
  }

  fswalk::WalkStep OnEnterFolder(const fswalk::WalkItem& folder) override {
    AddFolder(Bytes(folder.relative), QByteArray::fromStdString(folder.path));
    return Next();
  }

  // A folder that cannot be listed still gets its entry, as an empty folder does; its content is
  // reported missing, like anything else that cannot be read. Vanished items, loops and special
  // files are left out as every walk leaves them out.
  fswalk::WalkStep OnProblem(std::string_view path, fswalk::WalkProblem problem, int error) override {
    if (problem != fswalk::WalkProblem::Unreadable) return Next();
    struct stat st;
    const std::string full(path);
    const QByteArray source = QByteArray::fromStdString(full);
    const QByteArray relative =
        full.size() > relativeStart_ ? QByteArray::fromStdString(full.substr(relativeStart_)) : QByteArray();
    const bool folder = fswalk::StatPath(full, st) == 0 && S_ISDIR(st.st_mode);
    if (folder && !relative.isEmpty()) AddFolder(relative, source);
    writer_.ReportMissing(kPackageFileNotOpened, source,
                          relative.isEmpty() ? prefix_ : PackWriter::NameFor(prefix_, relative),
                          QString::fromLocal8Bit(std::strerror(error)), folder);
    return Next();
  }

  bool Cancelled() const { return cancelled_; }

 private:
  void AddFolder(const QByteArray& relative, const QByteArray& source) {
    writer_.AddFolder(PackWriter::NameFor(prefix_, relative), source);
  }

  // A folder of very many files takes long to pack: a stop is not kept waiting for its end.
  fswalk::WalkStep Next() {
    if (writer_.Failed()) return fswalk::WalkStep::Stop;
    cancelled_ = cancelRequested_ && cancelRequested_();
    return cancelled_ ? fswalk::WalkStep::Stop : fswalk::WalkStep::Continue;
  }

  PackWriter& writer_;
  QString prefix_;
  std::size_t relativeStart_;
  const std::function<bool()>& cancelRequested_;
  bool cancelled_ = false;
};

// True when the cancel request stopped the walk.
bool PackFolder(PackWriter& writer, QByteArray folderPath, const QString& parentName,
                const std::function<bool()>& cancelRequested) {
  while (folderPath.size() > 1 && folderPath.endsWith(kSeparator)) folderPath.chop(1);
  const qsizetype slash = folderPath.lastIndexOf(kSeparator);
  if (slash < 0) return false;
  const QByteArray component = folderPath.mid(slash + 1);
  QString name = parentName;
  if (!component.isEmpty()) {
    name = PackWriter::NameFor(parentName, component);
    writer.AddFolder(name, folderPath);
    if (writer.Failed()) return false;
  }
  FolderPacker packer(writer, folderPath.toStdString(), name, cancelRequested);
  const fswalk::WalkResult walked = fswalk::WalkFolder(folderPath.toStdString(), packer);
  if (walked.status == fswalk::WalkStatus::RootFailed) {
    writer.ReportMissing(kPackageFileNotOpened, folderPath, name,
                         QString::fromLocal8Bit(std::strerror(walked.error)), true);
  }
  return packer.Cancelled();
}

HRESULT CloseArchive(std::unique_ptr<ArchiveWriter> archive, bool writeFailed, HRESULT result) {
  const ZipResult closed = archive->Close();
  archive.reset();
  if (!writeFailed && closed.ok()) return result;
  if (!closed.ok()) WriteRunLog(closed.error);
  return kPackageArchiveWriteFailed;
}

// The unpacking tool's data with read and execute bits for everyone, whatever mode the installed
// copy has: a reader who copies the disc must be able to start it.
class ExecutableStream : public IByteStream {
 public:
  explicit ExecutableStream(std::shared_ptr<IByteStream> inner) : inner_(std::move(inner)) {}
  HRESULT GetSize(std::int64_t* bytes) override { return inner_->GetSize(bytes); }
  HRESULT Read(void* buffer, std::int64_t max, std::int64_t* read) override {
    return inner_->Read(buffer, max, read);
  }
  HRESULT Rewind() override { return inner_->Rewind(); }
  HRESULT GetModificationTime(std::int64_t* seconds) override { return inner_->GetModificationTime(seconds); }
  HRESULT GetPermissions(std::uint32_t* mode) override {
    if (mode == nullptr) return E_POINTER;
    std::uint32_t source = 0;
    *mode = (Succeeded(inner_->GetPermissions(&source)) ? source : kToolMode) | kToolMode;
    return S_OK;
  }

 private:
  static constexpr std::uint32_t kToolMode = 0755;
  std::shared_ptr<IByteStream> inner_;
};

// A package step that stops the build: the status line and a box say why.
HRESULT Stop(QObject* window, HRESULT hr, const QString& text) {
  Report(window, hr, text);
  ShowMessageBox(window, text, kErrorCaption, BoxIcon::Error);
  return hr;
}

// One of the files the package carries beside its archive, opened before anything is packed: a
// disc whose autorun starts a tool that is not there is no package.
struct PackageFile {
  QByteArray source;
  QString name;
  std::shared_ptr<IByteStream> stream;
};

HRESULT OpenPackageFile(const SecurePackageInput& input, PackageFile* file, bool executable) {
  QString error;
  file->stream = input.openFile ? input.openFile(file->source, &error) : nullptr;
  if (!file->stream) {
    WriteRunLog(kFileNotAdded.arg(QFile::decodeName(file->source)) + QStringLiteral(": ") + error);
    return Stop(input.window, kPackageFileNotOpened, kFileNotAdded.arg(QFile::decodeName(file->source)));
  }
  if (executable) file->stream = std::make_shared<ExecutableStream>(std::move(file->stream));
  return S_OK;
}

HRESULT AddPackageFile(IFsiDirectory* root, const SecurePackageInput& input, PackageFile& file) {
  const HRESULT hr = root->AddFile(file.name, std::move(file.stream));
  if (Succeeded(hr)) return hr;
  // The tool's name is taken on a continued disc only by the package of an earlier burn.
  std::shared_ptr<IFsiItem> taken;
  if (file.name == NameOf(kUnpackToolName) && Succeeded(root->GetItem(file.name, &taken)) && taken)
    return Stop(input.window, hr, kPackageOnDisc);
  return Stop(input.window, hr, kFileNotAdded.arg(QFile::decodeName(file.source)));
}

}  // namespace

PackageFiles PackageFilesForLevel(const QString& levelText, const QByteArray& applicationFolder) {
  const QByteArray folder = Bytes(PackageFolderOfLevel(UnitsOf(levelText)));
  const QByteArray burnData = applicationFolder + kSeparator + Bytes(kBurnDataFolder) + kSeparator;
  PackageFiles files;
  files.unpackTool = burnData + Bytes(kUnpackToolName);
  files.iconName = QString::fromLatin1(folder) + NameOf(kIconSuffix);
  files.icon = burnData + folder + kSeparator + QFile::encodeName(files.iconName);
  files.autorun = burnData + folder + kSeparator + Bytes(kAutorunName);
  return files;
}

HRESULT FillPackageArchive(std::unique_ptr<ArchiveWriter> archive, const SecurePackageInput& input) {
  if (!archive) return kPackageArchiveNotCreated;
  PackWriter writer(*archive, input.window, input.manifest);
  HRESULT result = S_OK;
  if (input.layout != nullptr) {
    input.layout->ForEachEntry([&](const LayoutEntry& entry) {
      const QByteArray path = entry.NativePath();
      bool walkCancelled = false;
      if (entry.kind == EntryKind::File) {
        const qsizetype slash = path.lastIndexOf(kSeparator);
        if (slash >= 0) writer.AddFile(QString(), path.mid(slash + 1), path);
      } else if (entry.kind == EntryKind::Folder) {
        walkCancelled = PackFolder(writer, path, QString(), input.cancelRequested);
      }
      if (writer.Failed()) return false;
      if (walkCancelled || (input.cancelRequested && input.cancelRequested())) {
        WindowChannel::SendFinished(input.window, S_OK, kUserCancelled);
        result = IMAPI_E_FSI_INTERNAL_ERROR;
        return false;
      }
      return true;
    });
  }
  const QString archivePath = QFile::decodeName(BurnCacheArchiveNativePath());
  const HRESULT closed = CloseArchive(std::move(archive), writer.WriteFailed(), result);
  if (closed == kPackageArchiveWriteFailed && result != IMAPI_E_FSI_INTERNAL_ERROR) {
    Report(input.window, closed, kFileNotAdded.arg(archivePath));
    return closed;
  }
  if (writer.SourceChanged() && result != IMAPI_E_FSI_INTERNAL_ERROR) {
    Report(input.window, kPackageSourceChanged, kFileNotAdded.arg(QFile::decodeName(writer.ChangedPath())));
    return kPackageSourceChanged;
  }
  return result;
}

HRESULT AddSecurePackageToImage(IFsiDirectory* root, const SecurePackageInput& input) {
  if (root == nullptr) return E_POINTER;
  const QByteArray app = QByteArray::fromStdString(ApplicationFolderNative());
  if (app.isEmpty()) {
    Report(input.window, kPackageNoApplicationFolder, kFileNotAdded.arg(NameOf(kArchiveName)));
    return kPackageNoApplicationFolder;
  }
  const PackageFiles files = PackageFilesForLevel(input.levelText, app);
  PackageFile tool{files.unpackTool, NameOf(kUnpackToolName), nullptr};
  PackageFile icon{files.icon, files.iconName, nullptr};
  PackageFile autorun{files.autorun, NameOf(kAutorunName), nullptr};
  for (PackageFile* file : {&tool, &icon, &autorun}) {
    const HRESULT opened = OpenPackageFile(input, file, file == &tool);
    if (Failed(opened)) return opened;
  }
  const QByteArray cache = BurnCacheNativePath();
  ::mkdir((app + kDataFolder).constData(), kFolderMode);
  ::mkdir(cache.constData(), kFolderMode);
  const QByteArray archivePath = BurnCacheArchiveNativePath();
  // Whatever an earlier burn left there is replaced, not written through.
  ::unlink(archivePath.constData());

  char password[kArchivePasswordBufferBytes];
  const std::size_t passwordLength = FormatArchivePassword(input.passwordCode, password);
  QString error;
  std::unique_ptr<ArchiveWriter> archive = ArchiveWriter::CreateAtNativePath(
      archivePath, QByteArray::fromRawData(password, static_cast<qsizetype>(passwordLength)), &error);
  WipeSecret(password, sizeof password);

  HRESULT result = S_OK;
  if (!archive) {
    WriteRunLog(error);
    Report(input.window, kPackageArchiveNotCreated, kFileNotAdded.arg(QFile::decodeName(archivePath)));
    result = kPackageArchiveNotCreated;
  } else {
    result = FillPackageArchive(std::move(archive), input);
  }
  for (PackageFile* file : {&tool, &icon, &autorun}) {
    if (Succeeded(result)) result = AddPackageFile(root, input, *file);
  }
  if (Succeeded(result)) {
    std::shared_ptr<IFsiItem> hidden;
    if (Succeeded(root->GetItem(NameOf(kAutorunName), &hidden)) && hidden) hidden->PutIsHidden(true);
    PackageFile archiveFile{archivePath, NameOf(kArchiveName), nullptr};
    result = OpenPackageFile(input, &archiveFile, false);
    if (Succeeded(result)) result = AddPackageFile(root, input, archiveFile);
  }
  // A package that is not burned is of no further use, and a partial one may fill the disk.
  if (Failed(result)) ::unlink(archivePath.constData());
  // Succeeds only once the archive is gone again; while it is there the folder stays.
  ::rmdir(cache.constData());
  return result;
}

}  // namespace zel
