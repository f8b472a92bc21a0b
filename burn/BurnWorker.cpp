#include "burn/BurnWorker.h"

#include "audit/BurnAudit.h"
#include "burn/DiscFormatData.h"
#include "burn/DiscRecorder.h"
#include "burn/FileSource.h"
#include "burn/ImageBuilder.h"
#include "burn/RecorderDiscovery.h"
#include "core/MessageBoxes.h"
#include "core/RunLog.h"
#include "core/WindowChannel.h"
#include "layout/BurnManifest.h"
#include "layout/DiscLayout.h"
#include "secure/BurnCache.h"
#include "secure/SecurePackage.h"

#include <QFile>

#include <malloc.h>
#include <unistd.h>

#include <thread>

namespace zel {

namespace {

const QString kBurnSucceeded = QStringLiteral("刻录成功");
const QString kBurnFailed = QStringLiteral("刻录失败");
const QString kBurnIncomplete = QStringLiteral("刻录完成，但有%1个文件未能刻录");
const QString kFileNotBurned = QStringLiteral("未能刻录的文件(%1): %2");
const QString kSourceFailed = QStringLiteral("%1(%2)");
const QString kCaption = QStringLiteral("提示");

// The audit of a burn that reached the write, with the selection as the window shows it now.
void AuditBurn(IBurnWindow& window, const BurnManifest& manifest, const AuditTypeTexts& typeTexts,
               bool success) {
  const SelectedRecorderEntry selected = ReadSelectedEntry(window.Window(), window.RecorderListBox());
  std::optional<QString> text;
  if (selected.position != kNoListEntry) text = selected.text;
  const std::unique_ptr<IAuditSink> sink = MakeHostAuditSink(ResolveHostAuditFunction());
  WriteBurnAudit({text, MediaTypeName(window.MediaType()), &manifest, sink.get(), &typeTexts}, success);
}

// The package of a secure burn that will not be burned (any more): gone at once, so a partial one
// does not keep the disk full.
void RemovePackageArchive() {
  const QByteArray archive = BurnCacheArchiveNativePath();
  // The result is ignored, so calling this again after the archive is gone does no harm;
  // BurnWorker relies on that at its end.
  if (!archive.isEmpty()) ::unlink(archive.constData());
}

// The image, the write, its audit and its result box. False when the image could not be built:
// the builder has reported why, and the burn ends at once with the layout and the medium as they
// are. `*finishedText` is the text the burn's end shows in the status line.
bool WriteAndReport(IBurnWindow& window, CDiscFormatData& format, QString* finishedText) {
  QObject* win = window.Window();
  std::int32_t mediaType = 0;
  if (Failed(format.GetInterface()->GetCurrentPhysicalMediaType(&mediaType))) mediaType = 0;
  window.SetMediaType(mediaType);

  BurnManifest manifest;
  const auto watch = std::make_shared<SourceWatch>();
  const BurnJobSettings& settings = window.Settings();
  ImageBuildInput input;
  input.discTitle = settings.discTitle;
  input.secureBurn = settings.policy.secureBurn == 1;
  input.layout = &window.Layout();
  input.cancelRequested = [&window] { return window.IsCancelRequested(); };
  input.manifest = &manifest;
  input.sourceWatch = watch;
  if (input.secureBurn) {
    SecurePackageInput package;
    package.window = win;
    package.layout = &window.Layout();
    package.cancelRequested = input.cancelRequested;
    package.passwordCode = settings.passwordCode;
    package.levelText = settings.levelText;
    package.manifest = &manifest;
    package.openFile = [watch](const QByteArray& nativePath, QString* error) -> std::shared_ptr<IByteStream> {
      FileSource source;
      if (!source.Open(nativePath, error, watch)) return nullptr;
      return source.Stream();
    };
    input.addSecurePackage = [package](IFsiDirectory* root) {
      return AddSecurePackageToImage(root, package);
    };
  }
  std::shared_ptr<IImageStream> stream;
  if (!BuildImage(format.GetInterface(), win, input, &stream)) {
    if (input.secureBurn) RemovePackageArchive();
    window.BurningEnded();
    window.SetRunningJob(nullptr);
    return false;
  }

  format.SetCloseMedia(settings.closeDisc);
  // The audit's type texts are looked up while the write runs, so the records follow it sooner.
  AuditTypeTexts typeTexts;
  std::thread lookUp([&] { typeTexts.LookUp(manifest, input.cancelRequested); });
  const bool written = format.Burn(win, stream);
  lookUp.join();
  stream.reset();
  // The image's trees were freed into the worker's malloc arena; the audit's threads allocate in
  // another, so unless the freed pages go back first the audit adds to the image's peak.
  ::malloc_trim(0);
  if (input.secureBurn) RemovePackageArchive();
  AuditBurn(window, manifest, typeTexts, written);
  *finishedText = format.GetErrorText();
  const std::size_t missing = manifest.MissingCount();
  if (written && missing == 0) {
    ShowMessageBox(win, kBurnSucceeded, kCaption, BoxIcon::None);
  } else if (written) {
    *finishedText = kBurnIncomplete.arg(missing);
    for (const ManifestFile& file : manifest.Files()) {
      if (!file.written) WriteRunLog(kFileNotBurned.arg(QFile::decodeName(file.SourcePath()), file.Reason()));
    }
    ShowMessageBox(win, *finishedText, kCaption, BoxIcon::Warning);
  } else {
    if (watch->HasFailure()) {
      const QString source = kSourceFailed.arg(watch->Reason(), QFile::decodeName(watch->FailedPath()));
      WriteRunLog(source);
      *finishedText += QLatin1Char(' ') + source;
    }
    ShowMessageBox(win, kBurnFailed, kCaption, BoxIcon::None);
    WriteRunLog(format.GetErrorText());
  }
  return true;
}

}  // namespace

void BurnWorker(IBurnWindow& window) {
  QObject* win = window.Window();
  window.BurningStarted();

  std::shared_ptr<CDiscRecorder> selected;
  {
    // The entry lives only in this block; its recorder is moved out, so the reset further down
    // drops the worker's last reference to it.
    SelectedRecorderEntry entry = ReadSelectedEntry(win, window.RecorderListBox());
    if (entry.position == kNoListEntry) {
      WindowChannel::SendFinished(win, S_OK, QStringLiteral("没有选择刻录设备"));
      window.BurningEnded();
      return;
    }
    selected = std::move(entry.recorder);
  }
  if (!selected) {
    WindowChannel::SendFinished(win, S_OK, QStringLiteral("Error: No Data for selected device"));
    window.BurningEnded();
    return;
  }
  // Last check before the drive is opened; from here on a cancel is noticed through the build's
  // cancelRequested or by the write itself.
  if (window.IsCancelRequested()) {
    WindowChannel::SendFinished(win, S_OK, QStringLiteral("用户退出!"));
    window.BurningEnded();
    return;
  }
  WindowChannel::SendStatus(win, QStringLiteral("初始化..."));

  // The list's recorder is not used past this point: a rescan may replace it at any time.
  const QString uniqueId = selected->GetUniqueId();
  selected.reset();

  CDiscRecorder recorder;
  if (!recorder.Initialize(uniqueId)) {
    WindowChannel::SendFinished(win, recorder.GetLastHResult(),
                                QStringLiteral("Failed to initialize recorder - Unique ID:%1").arg(uniqueId));
  } else {
    // Declared after the recorder and so destroyed before it. The pointer given to SetRunningJob
    // must be cleared before this scope ends.
    CDiscFormatData format;
    window.SetRunningJob(&format);
    QString finishedText;
    if (format.Initialize(&recorder, kBurnClientName)) {
      if (!WriteAndReport(window, format, &finishedText)) return;
    } else {
      finishedText = format.GetErrorText();
    }
    recorder.EjectMedia();
    window.ResetProgress();
    WindowChannel::SendFinished(win, format.GetLastHResult(), finishedText);
    window.SetRunningJob(nullptr);
  }
  window.BurningEnded();

  // Reached after a success, a failed write or a failed set-up. The early returns above and a
  // failed image build skip it and keep the layout for another try.
  RemovePackageArchive();
  window.Layout().ClearLayout();
}

}  // namespace zel
