/*
 * Builds the file system image for a burn and hands back its stream. BuildImage prepares an image
 * for a blank or an already written medium, fills its root, either through the secure package
 * callback or with AddLayoutToImage, and then creates the result. AddLayoutToImage walks the
 * layout, opens the sources and notes in the manifest what went in and what was left out. Problems
 * go to the window as messages and mostly to the run log as well; a source that cannot be opened
 * does not by itself end the build, but running out of descriptors or a cancel does.
 */
#include "burn/ImageBuilder.h"

#include "burn/FileSource.h"
#include "core/MessageBoxes.h"
#include "core/RunLog.h"
#include "core/WindowChannel.h"
#include "layout/BurnManifest.h"
#include "layout/DiscLayout.h"

#include <QFile>

#include <cstring>

namespace zel {

namespace {

const QString kImageNotCreated = QStringLiteral("创建文件系统对象失败");
const QString kCreatingFileSystem = QStringLiteral("正在创建文件系统...");
const QString kMultisessionFailed = QStringLiteral("设置多段session失败");
const QString kImportFailed = QStringLiteral("Windows不支持这种格式。请另换一张盘。");
const QString kFreeSpaceNotRead = QStringLiteral("获取光盘剩余空间失败");
const QString kFreeSpaceNotSet = QStringLiteral("设置媒体剩余空间失败");
const QString kRootNotAvailable = QStringLiteral("获取根目录失败");
const QString kFileSystemsNotRead = QStringLiteral("获取根刻录镜像文件系统失败");
const QString kResultNotCreated = QStringLiteral("Failed IFileSystemImage->CreateResultImage!");
const QString kStreamNotAvailable = QStringLiteral("获取刻录镜像流失败!");
const QString kFolderNotAdded = QStringLiteral("添加目录失败, 该目录可能已经存在(%1)!");
const QString kFileNotOpened = QStringLiteral("添加文件失败(%1)!");
const QString kFileNotAdded = QStringLiteral("添加文件失败, 该文件可能已经存在(%1)!");
const QString kUserCancelled = QStringLiteral("用户退出!");

// The name a layout file gets in the root: its path after the last separator.
QByteArray LastComponent(const QByteArray& path) {
  // For "/data/a/b.txt" the last slash is at 7, so the name is "b.txt"; a path without a slash is
  // returned whole.
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? path : path.mid(slash + 1);
}

void LogFileSystems(std::int32_t fileSystems) {
  WriteRunLog("Supported file systems: ");
  if (fileSystems & kFsIso9660) WriteRunLog("ISO9660 ");
  if (fileSystems & kFsJoliet) WriteRunLog("Joliet ");
  if (fileSystems & kFsUdf) WriteRunLog("UDF ");
  WriteRunLog("\n");
}

// A reason for the burn's report: the text and what the system said.
QString WithErrno(const QString& text, int error) {
  if (error == 0) return text;
  return text + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(error)) + u')';
}

// A call that succeeded without giving the object it is for counts as failed.
HRESULT NoObject(HRESULT hr, bool present) { return Succeeded(hr) && !present ? E_POINTER : hr; }

}  // namespace

// Adds the layout's entries to the root one by one. The return value is that of the last add,
// unless a cancel or a lack of descriptors replaced it with a failure; an empty layout gives S_OK.
HRESULT AddLayoutToImage(IFsiDirectory* root, QObject* window, const DiscLayout& layout,
                         const CancelCheck& cancelRequested, BurnManifest* manifest,
                         const std::shared_ptr<SourceWatch>& sourceWatch) {
  // Stands in when the caller wants no manifest, so the code below can record entries without
  // testing for null.
  BurnManifest unrecorded;
  BurnManifest& files = manifest != nullptr ? *manifest : unrecorded;
  const auto cancelled = [&cancelRequested] { return cancelRequested && cancelRequested(); };
  // A file left out for want of a descriptor would be missing from a disc it could have been on:
  // the build stops instead, before anything is written.
  bool outOfDescriptors = false;
  // The path of the file before, whose folder the next file of that folder shares.
  SharedPath lastPath;
  // The files of a folder: each opened as it goes in; one that cannot be opened is left out.
  const TreeFileOpener openTreeFile = [&](const TreeFile& file, std::shared_ptr<IByteStream>* data) {
    // A folder of very many files takes long to add: a stop is not kept waiting for its end.
    if (cancelled()) return E_ABORT;
    FileSource source;
    QString error;
    lastPath = SharedPath(lastPath, file.sourcePath);
    // A file found by a folder walk is opened by name relative to the walk's open folder; without
    // a walk status the full path is used.
    const bool opened = file.walked != nullptr ? source.OpenInFolder(file.folderFd, file.name, *file.walked,
                                                                     lastPath, &error, sourceWatch)
                                               : source.Open(file.sourcePath, &error, sourceWatch);
    if (!opened) {
      const QString text = kFileNotOpened.arg(QFile::decodeName(file.sourcePath));
      WriteRunLog(text);
      WindowChannel::SendFinished(window, HResultFromErrno(source.ErrorNumber(), kReadFault), text);
      // Not entered as missing, because this error ends the whole build rather than leaving out
      // one file.
      if (source.OutOfDescriptors()) {
        outOfDescriptors = true;
        return kTooManyOpenFiles;
      }
      files.AddMissing(file.imagePath, lastPath, WithErrno(text, source.ErrorNumber()));
      // S_FALSE is a success code, so Failed() does not see it: it marks a skipped file, while the
      // failure codes above stand for a stop.
      return S_FALSE;
    }
    *data = source.Stream();
    files.AddWritten(file.imagePath, lastPath, std::uint64_t(source.Size()));
    return S_OK;
  };

  HRESULT result = S_OK;
  layout.ForEachEntry([&](const LayoutEntry& entry) {
    const QByteArray path = entry.NativePath();
    if (entry.kind == EntryKind::Folder) {
      // Remembers where this folder's entries begin, since the opener records files as written
      // before the tree as a whole has been accepted. With 5 entries before and 3 added by the
      // folder, a failure marks as missing from 5 on.
      const std::size_t first = files.Size();
      result = root->AddTreeFromOpener(path, true, openTreeFile);
      // Also catches the case where the tree walk itself, not the opener, ran out of descriptors.
      outOfDescriptors = outOfDescriptors || result == kTooManyOpenFiles;
      // A cancel makes the opener return E_ABORT, which must not be reported as a folder that
      // could not be added; the check after the entry handles it.
      if (Failed(result) && !cancelled()) {
        const QString text = kFolderNotAdded.arg(entry.path);
        WriteRunLog(text);
        WindowChannel::SendFinished(window, result, text);
        // The tree is taken out whole: none of its files are on the disc.
        files.MarkMissingFrom(first, text);
        // With no file recorded there is nothing to mark, so the folder itself is entered;
        // otherwise its failure would not show in the manifest.
        if (files.Size() == first) files.AddMissingFolder(LastComponent(path), path, text);
      }
    } else if (entry.kind == EntryKind::File) {
      FileSource source;
      QString error;
      if (!source.Open(path, &error, sourceWatch)) {
        const QString text = kFileNotOpened.arg(error);
        WindowChannel::SendFinished(window, result, text);
        WriteRunLog(text);
        outOfDescriptors = source.OutOfDescriptors();
        if (!outOfDescriptors) files.AddMissing(LastComponent(path), path, WithErrno(text, source.ErrorNumber()));
      } else {
        result = root->AddFileNative(LastComponent(path), source.Stream());
        if (Failed(result)) {
          const QString text = kFileNotAdded.arg(entry.path);
          WindowChannel::SendFinished(window, result, text);
          WriteRunLog(text);
          files.AddMissing(LastComponent(path), path, text, std::uint64_t(source.Size()));
        } else {
          files.AddWritten(LastComponent(path), path, std::uint64_t(source.Size()));
        }
        source.Close();
      }
    }
    // Tested before the cancel so that this cause wins when both apply. The code is set here
    // because a single file that failed to open leaves result untouched.
    if (outOfDescriptors) {
      result = kTooManyOpenFiles;
      return false;
    }
    if (cancelled()) {
      WindowChannel::SendFinished(window, S_OK, kUserCancelled);
      // The window is told S_OK with the cancel text, but the caller needs a failure code: with a
      // success BuildImage would go on and create an image from a partly added layout.
      result = IMAPI_E_FSI_INTERNAL_ERROR;
      return false;
    }
    return true;
  });
  return result;
}

// Returns true only with a stream in `stream`; on false a non-null `stream` has been reset. The
// steps depend on their order: earlier sessions are imported before files are added, and the
// result is created last.
bool BuildImage(IDataWriter* format, QObject* window, const ImageBuildInput& input,
                std::shared_ptr<IImageStream>* stream) {
  if (stream != nullptr) stream->reset();
  std::unique_ptr<IFileSystemImage> image;
  HRESULT hr = BurnPlatform().CreateFileSystemImage(&image);
  // Overrides even a successful creation, so a null argument leaves through the same failure path
  // before either pointer is used.
  if (format == nullptr || stream == nullptr) hr = E_POINTER;
  hr = NoObject(hr, image != nullptr);
  if (Failed(hr)) {
    WindowChannel::SendFinished(window, hr, kImageNotCreated);
    WriteRunLog(kImageNotCreated);
    return false;
  }

  WindowChannel::SendStatus(window, kCreatingFileSystem);

  bool blank = false;
  // An unreadable state counts as not blank, which leads to the import of existing sessions
  // instead of treating the medium as empty.
  if (Failed(format->GetMediaHeuristicallyBlank(&blank))) blank = false;

  bool ready = false;
  if (blank) {
    std::shared_ptr<IRecorder> recorder;
    hr = format->GetRecorder(&recorder);
    image->ChooseImageDefaults(recorder.get());
    image->PutVolumeName(input.discTitle);
    ready = true;
  } else {
    std::shared_ptr<IMultisessionInfo> multisession;
    hr = format->GetMultisessionInterfaces(&multisession);
    hr = NoObject(hr, multisession != nullptr);
    if (Failed(hr)) {
      WindowChannel::SendFinished(window, hr, kMultisessionFailed);
    } else {
      // The import works on the sessions these interfaces describe, so they have to be set first.
      image->PutMultisessionInterfaces(multisession);
      std::int32_t imported = kFsNone;
      hr = image->ImportFileSystem(&imported);
      if (Failed(hr)) {
        WriteRunLog("Failed image->put_MultisessionInterfaces\n");
        multisession.reset();
        WindowChannel::SendFinished(window, hr, kImportFailed);
        return false;
      }
      // Put after the import so that the burn's own title is the last one set.
      image->PutVolumeName(input.discTitle);
      ready = true;
    }
  }

  // hr still comes from the branch above. A blank medium whose recorder could not be fetched skips
  // this step, yet the build continues because ready is set.
  if (Succeeded(hr)) {
    std::int32_t freeSectors = 0;
    // Kept in its own variable: a failure here is logged and reported but does not stop the build.
    HRESULT space = format->GetFreeSectorsOnMedia(&freeSectors);
    if (Failed(space)) {
      WriteRunLog("Failed to get Free Media Blocks\n");
      WindowChannel::SendFinished(window, space, kFreeSpaceNotRead);
    } else {
      space = image->PutFreeMediaBlocks(freeSectors);
      if (Failed(space)) {
        WriteRunLog("Failed to put Free Media Blocks\n");
        WindowChannel::SendFinished(window, space, kFreeSpaceNotSet);
      }
    }
  }

  // Reached with ready false when the multisession interfaces were not available; the window has
  // already been told.
  if (!ready) return false;

  std::shared_ptr<IFsiDirectory> root;
  hr = image->GetRoot(&root);
  hr = NoObject(hr, root != nullptr);
  if (Failed(hr)) {
    WindowChannel::SendFinished(window, hr, kRootNotAvailable);
    return false;
  }

  // A secure burn takes its content from the callback alone and does not look at the layout. A
  // missing callback yields E_NOTIMPL, so the build fails instead of producing an image without
  // the package.
  if (input.secureBurn) {
    if (input.addSecurePackage) {
      hr = input.addSecurePackage(root.get());
    } else {
      WriteRunLog("No secure package step for a secure burn\n");
      hr = E_NOTIMPL;
    }
  } else {
    // No layout means nothing to add, which counts as success.
    hr = input.layout != nullptr ? AddLayoutToImage(root.get(), window, *input.layout, input.cancelRequested,
                                                    input.manifest, input.sourceWatch)
                                 : S_OK;
  }
  if (Failed(hr)) return false;

  std::int32_t fileSystems = kFsNone;
  hr = image->GetFileSystemsToCreate(&fileSystems);
  if (Failed(hr)) {
    WriteRunLog("Failed image->get_FileSystemsToCreate\n");
    WindowChannel::SendFinished(window, hr, kFileSystemsNotRead);
    return false;
  }
  LogFileSystems(fileSystems);

  std::shared_ptr<IImageResult> result;
  hr = image->CreateResultImage(&result);
  hr = NoObject(hr, result != nullptr);
  // Has to come before the general failure test, which would otherwise report this case with the
  // generic text and show no message box.
  if (hr == IMAPI_E_IMAGE_TOO_BIG) {
    // A smaller medium chosen after adding: the same refusal as when adding, before any write.
    const OutcomeMessage refusal = MessageForOutcome(AddOutcome::OverCapacity);
    WriteRunLog(refusal.text);
    WindowChannel::SendFinished(window, hr, refusal.text);
    ShowMessageBox(window, refusal.text, refusal.caption,
                   refusal.icon == OutcomeIcon::Error ? BoxIcon::Error : BoxIcon::None);
    return false;
  }
  if (Failed(hr)) {
    WindowChannel::SendFinished(window, hr, kResultNotCreated);
    return false;
  }
  hr = result->GetImageStream(stream);
  hr = NoObject(hr, *stream != nullptr);
  if (Failed(hr)) {
    // The call writes straight into the caller's pointer, so it is cleared in case something was
    // stored before the failure.
    stream->reset();
    WindowChannel::SendFinished(window, hr, kStreamNotAvailable);
    return false;
  }
  return true;
}

}  // namespace zel
