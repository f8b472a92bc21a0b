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
#include "layout/DiscLayout.h"
#include "secure/BurnCache.h"
#include "secure/SecurePackage.h"

#include <unistd.h>

namespace {

// The audit of a burn that reached the write, with the selection as the window shows it now.
void AuditBurn(IBurnWindow& window, bool success) {
  const SelectedRecorderEntry selected = ReadSelectedEntry(window.Window(), window.RecorderListBox());
  std::optional<QString> text;
  if (selected.position != kNoListEntry) text = selected.text;
  const std::unique_ptr<IAuditSink> sink = MakeHostAuditSink(ResolveHostAuditFunction());
  WriteBurnAudit({text, MediaTypeName(window.MediaType()), &window.Layout(), sink.get()}, success);
}

// The image, the write, its audit and its result box. False when the image could not be built:
// the builder has reported why, and the burn ends at once with the layout and the medium as they
// are.
bool WriteAndReport(IBurnWindow& window, CDiscFormatData& format) {
  QObject* win = window.Window();
  std::int32_t mediaType = 0;
  if (Failed(format.GetInterface()->GetCurrentPhysicalMediaType(&mediaType))) mediaType = 0;
  window.SetMediaType(mediaType);

  const BurnJobSettings& settings = window.Settings();
  ImageBuildInput input;
  input.discTitle = settings.discTitle;
  input.secureBurn = settings.policy.secureBurn == 1;
  input.layout = &window.Layout();
  input.cancelRequested = [&window] { return window.IsCancelRequested(); };
  if (input.secureBurn) {
    SecurePackageInput package;
    package.window = win;
    package.layout = &window.Layout();
    package.cancelRequested = input.cancelRequested;
    package.passwordCode = settings.passwordCode;
    package.levelText = settings.levelText;
    package.openFile = [](const QByteArray& nativePath, QString* error) -> std::shared_ptr<IByteStream> {
      FileSource source;
      if (!source.Open(nativePath, error)) return nullptr;
      return source.Stream();
    };
    input.addSecurePackage = [package](IFsiDirectory* root) {
      return AddSecurePackageToImage(root, package);
    };
  }
  std::shared_ptr<IImageStream> stream;
  if (!BuildImage(format.GetInterface(), win, input, &stream)) {
    window.BurningEnded();
    window.SetRunningJob(nullptr);
    return false;
  }

  format.SetCloseMedia(settings.closeDisc);
  const bool written = format.Burn(win, stream);
  AuditBurn(window, written);
  if (written) {
    ShowMessageBox(win, QStringLiteral("刻录成功"), QStringLiteral("提示"), BoxIcon::None);
  } else {
    ShowMessageBox(win, QStringLiteral("刻录失败"), QStringLiteral("提示"), BoxIcon::None);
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
    CDiscFormatData format;
    window.SetRunningJob(&format);
    if (format.Initialize(&recorder, kBurnClientName)) {
      if (!WriteAndReport(window, format)) return;
    }
    recorder.EjectMedia();
    window.ResetProgress();
    WindowChannel::SendFinished(win, format.GetLastHResult(), format.GetErrorText());
    window.SetRunningJob(nullptr);
  }
  window.BurningEnded();

  const QByteArray archive = BurnCacheArchiveNativePath();
  if (!archive.isEmpty()) ::unlink(archive.constData());
  window.Layout().ClearLayout();
}
