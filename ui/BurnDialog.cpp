#include "ui/BurnDialog.h"

#include "burn/DeviceWatch.h"
#include "burn/DiscFormatData.h"
#include "burn/DiscRecorder.h"
#include "core/MessageBoxes.h"
#include "core/PolicyChannel.h"
#include "platform/HResult.h"
#include "resources/BitmapIds.h"
#include "resources/ControlTable.h"
#include "ui/BitmapButton.h"
#include "ui/BurnWindowSkin.h"
#include "ui/DesktopIntegration.h"
#include "ui/PasswordPrompt.h"
#include "ui/WindowDialogs.h"
#include "ui/XrayComboBox.h"
#include "ui/XrayEdit.h"
#include "ui/XrayProgressBarCtrl.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using namespace controls;

constexpr int kStopWaitMs = 5000;
constexpr int kStopPollMs = 10;

const QString kEmptyLayoutText = QStringLiteral("还未添加刻录文件!");
const QString kErrorCaption = QStringLiteral("错误");

// Texts the progress bar shows for the write actions other than writing data.
const QString kActionTexts[] = {
    QStringLiteral("正在验证磁盘..."),
    QStringLiteral("正在格式化磁盘..."),
    QStringLiteral("正在初始化硬件..."),
    QStringLiteral("正在优化..."),
    QString(),
    QStringLiteral("正在完成刻录..."),
    QStringLiteral("完成!"),
};
constexpr std::int32_t kActionWritingData = 4;

// Posted to the window when a burn has ended and the layout may change again: the meter returns.
constexpr std::uint32_t kMeterUpdate = WM_BURN_PROGRESS + 1;
// The meter's range; the bar's position is the filled share of it.
constexpr int kMeterScale = 10000;

// The sector count the progress range was last set for, shared by every window of the process.
std::int32_t g_rememberedSectors = 0;

QString TextOf(const char16_t* text) { return text == nullptr ? QString() : QString::fromUtf16(text); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// CBurnDialog

CBurnDialog::CBurnDialog()
    : layoutView_(layout_, recorders_),
      commands_(layout_, gate_, layoutView_),
      runner_(*this, gate_, [this] { WindowChannel::Post(Window(), kMeterUpdate, 0, 0); }) {
  OpenPolicyChannel();
  InstallWindowMessageBoxes();
  layout_.SetBurnGate(&gate_);
}

CBurnDialog::~CBurnDialog() {
  runner_.RequestCancel();
  if (window_ && QCoreApplication::instance() != nullptr) delete window_.data();
  DetachChannel();
  deviceWatch_.reset();
  runner_.Stop();
}

BurnWindow* CBurnDialog::Create(QWidget* parent) {
  // One window per object: the host only asks again once the old parent (and with it the old
  // window) is gone.
  if (window_) delete window_.data();
  AdoptDesktopLanguageAndIcons();
  // A new progress bar has no range yet: the next burn must set it even for the sector count
  // the previous window was given.
  g_rememberedSectors = 0;
  auto* window = new BurnWindow(*this, parent);
  window_ = window;
  windowObject_ = window;
  AttachChannel(window);
  InitDialog(window);
  return window;
}

BurnWindow* CBurnDialog::Widget() const { return window_.data(); }

QObject* CBurnDialog::Window() const { return windowObject_.load(); }

CXrayProgressBarCtrl* CBurnDialog::Progress() const { return window_ ? window_->ProgressBar() : nullptr; }

void CBurnDialog::InitDialog(BurnWindow* window) {
  ApplyBurnWindowSkin(*window);

  layoutView_.Attach(window);
  window->TitleEdit()->setText(QDate::currentDate().toString(QStringLiteral("'Disc_'yyyy_MM_dd")));

  // Recorder list, filled by the device watch.
  recorders_.Attach(window->RecorderBox());
  QObject::connect(
      window->RecorderBox(), &QComboBox::currentIndexChanged, window, [this] { UpdateMeter(); },
      Qt::QueuedConnection);
  recorders_.SetOnScanListed([this](const QString& stale) {
    if (window_ && !stale.isEmpty() && window_->StatusLine()->text() == stale) SetStatusText(QString());
  });
  deviceWatch_ = std::make_unique<DeviceWatch>(window, &recorders_);
  deviceWatch_->Start();

  window->ProgressBar()->setRange(0, 100);
  window->ProgressBar()->SetPos(0);

  SubscribePolicy(window);
  BurnPolicy policy;
  {
    std::lock_guard<std::recursive_mutex> hold(PolicyLock());
    policy = CurrentPolicy();
  }
  ApplyPolicyButtons(policy);
}

void CBurnDialog::OnWindowDestroyed(BurnWindow* window) {
  if (window_ != window && window_) return;
  DetachChannel();
  ReleasePolicyWindow(window);
  windowObject_ = nullptr;
  layoutView_.Detach();
  if (deviceWatch_) deviceWatch_->Stop();
  deviceWatch_.reset();
  recorders_.Attach(nullptr);
  window_ = nullptr;
  // A burn still running finds no window from now on (its messages answer 0, so its write is
  // cancelled); it ends here while the host's application, which it still uses, exists.
  runner_.Stop();
}

std::intptr_t CBurnDialog::HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (message) {
    case WM_BURN_STATUS:
      return OnStatus(reinterpret_cast<const char16_t*>(lParam));
    case WM_BURN_FINISHED:
      return OnFinished(static_cast<std::int32_t>(static_cast<std::uint32_t>(wParam)),
                        reinterpret_cast<const char16_t*>(lParam));
    case WM_BURN_POLICY:
      return OnApplyPolicy();
    case WM_BURN_PROGRESS:
      return OnProgress(static_cast<std::int32_t>(wParam), reinterpret_cast<const WriteProgress*>(lParam));
    case WM_DEVICECHANGE:
      return OnDeviceChange(wParam);
    case kMeterUpdate:
      UpdateMeter();
      return 0;
    default:
      return 0;
  }
}

void CBurnDialog::SetStatusText(const QString& text) {
  if (!window_) return;
  partStatus_ = text;
  figures_.End();
  QLabel* status = window_->StatusLine();
  status->hide();
  status->setText(text);
  status->show();
  emit window_->statusChanged(text);
}

void CBurnDialog::ShowStatusLine(const QString& text) {
  if (window_) window_->StatusLine()->setText(text);
}

void CBurnDialog::UpdateMeter() {
  CXrayProgressBarCtrl* bar = Progress();
  if (bar == nullptr || gate_.IsBurning()) return;
  const int selection = recorders_.GetCurSel();
  const std::shared_ptr<CDiscRecorder> recorder =
      selection >= 0 ? recorders_.GetItemData(selection) : nullptr;
  const std::optional<std::uint64_t> free = recorder ? ReadFreeBytes(recorder.get()) : std::nullopt;
  if (!free) {
    // Nothing to measure against: an empty meter, and the burn's own texts left alone.
    if (bar->IsMeter()) {
      bar->SetMeter(QString(), false);
      bar->SetPos(0);
    }
    return;
  }
  const LedgerFill fill = layout_.Ledger().FillOf(*free);
  // The progress handler sets the burn's range again for any sector count.
  g_rememberedSectors = 0;
  bar->setRange(0, kMeterScale);
  bar->SetPos(static_cast<int>(std::lround(fill.share * kMeterScale)));
  bar->SetMeter(MeterText(fill.used, *free), fill.overflow);
}

std::intptr_t CBurnDialog::OnStatus(const char16_t* text) {
  SetStatusText(TextOf(text));
  return 0;
}

std::intptr_t CBurnDialog::OnFinished(std::int32_t hr, const char16_t* text) {
  if (!window_) return 0;
  window_->StartButton()->setEnabled(true);
  window_->StopButton()->setEnabled(false);
  QPointer<BurnWindow> window = window_;
  emit window->burnFinished(hr, TextOf(text));
  if (text == nullptr || !window) return 0;
  if (hr >= 0) {
    SetStatusText(TextOf(text));
  } else {
    SetStatusText(QStringLiteral("%1 - Error:%2").arg(TextOf(text), HResultHexUpper(hr)));
  }
  return 0;
}

std::intptr_t CBurnDialog::OnApplyPolicy() {
  BurnPolicy policy;
  {
    std::lock_guard<std::recursive_mutex> hold(PolicyLock());
    policy = CurrentPolicy();
  }
  if (window_) window_->SecureBurnCheck()->setChecked(policy.secureBurn == 1);
  ApplyPolicyButtons(policy);
  return 0;
}

void CBurnDialog::ApplyPolicyButtons(const BurnPolicy& policy) {
  closeDisc_ = policy.closeDisc != 0 ? 1 : 0;
  if (!window_) return;
  window_->CloseDiscCheck()->setChecked(closeDisc_ != 0);
  const bool allowed = policy.burnForbidden == 0;
  window_->StartButton()->setEnabled(allowed);
  window_->StopButton()->setEnabled(allowed);
}

std::intptr_t CBurnDialog::OnProgress(std::int32_t action, const WriteProgress* progress) {
  CXrayProgressBarCtrl* bar = Progress();
  if (bar != nullptr) {
    if (action >= 0 && action < static_cast<std::int32_t>(std::size(kActionTexts)) &&
        action != kActionWritingData) {
      bar->SetText(kActionTexts[action]);
    } else if (action == kActionWritingData) {
      const WriteProgress record = progress != nullptr ? *progress : WriteProgress{};
      const std::int64_t written = std::int64_t{record.lastWrittenLba} - record.startLba;
      const std::int32_t total = record.sectorCount;
      if (total != 0 && total != g_rememberedSectors) {
        bar->setRange(0, total);
        g_rememberedSectors = total;
      }
      bar->SetPos(static_cast<int>(std::clamp<std::int64_t>(written, INT32_MIN, INT32_MAX)));
      if (written != 0 && total != 0) {
        bar->SetText(QStringLiteral("进度: %1%").arg(written * 100 / total));
      } else {
        bar->SetText(QStringLiteral("进度"));
      }
      if (const std::optional<QString> figures = figures_.Update(written, total)) ShowStatusLine(*figures);
    }
    if (action != kActionWritingData && figures_.Active()) {
      // The write is over: the status line shows what the burn said last.
      figures_.End();
      ShowStatusLine(partStatus_);
    }
    bar->repaint();
    emit window_->progressChanged(action, bar->text(), bar->value(), bar->maximum());
  }
  return runner_.IsCancelRequested() ? 0 : 1;
}

std::intptr_t CBurnDialog::OnDeviceChange(std::uintptr_t event) {
  if (event == DBT_DEVICEARRIVAL && deviceWatch_) deviceWatch_->SignalArrival();
  return 1;
}

QString CBurnDialog::DiscTitle() const { return discTitle_; }

int CBurnDialog::CloseDiscFlag() const { return closeDisc_; }

void CBurnDialog::OnCommand(int id) {
  switch (id) {
    case kStartButton:
      OnStart();
      return;
    case kStopButton:
      OnStop();
      return;
    case kCommandAddFiles:
      commands_.AddFiles(QDir::homePath());
      UpdateMeter();
      return;
    case kCommandAddFolder:
      commands_.AddFolder();
      UpdateMeter();
      return;
    case kCommandRemove:
      commands_.Remove(layoutView_.TargetUnderPointer());
      UpdateMeter();
      return;
    default:
      return;
  }
}

void CBurnDialog::OnStart() {
  if (!window_) return;
  QPointer<BurnWindow> window = window_;
  discTitle_ = window->TitleEdit()->text();

  std::unique_lock<std::recursive_mutex> policyHold(PolicyLock());
  const BurnPolicy policy = CurrentPolicy();
  if (IsWorkerRunning() || policy.burnForbidden != 0) return;
  if (!layout_.HasEntries()) {
    ShowMessageBox(window, kEmptyLayoutText, kErrorCaption, BoxIcon::Error);
    return;
  }
  if (policy.secureBurn == 1) {
    const PasswordAnswer answer = AskForPassword(window);
    if (answer.result != 1 || !window) return;
    passwordCode_ = answer.passwordCode;
    levelText_ = answer.levelText;
  }
  BurnJobSettings settings;
  settings.policy = policy;
  settings.closeDisc = closeDisc_ != 0;
  settings.discTitle = discTitle_;
  settings.passwordCode = passwordCode_;
  settings.levelText = levelText_;
  if (!runner_.Start(settings)) return;
  window->ProgressBar()->SetText(QString());  // the bar is the burn's from now on
  window->ProgressBar()->SetPos(0);
  window->StartButton()->setEnabled(false);
  window->StopButton()->setEnabled(true);
}

void CBurnDialog::OnStop() {
  if (!runner_.HasStarted()) return;
  runner_.RequestCancel();
  if (IsWorkerRunning()) {
    // The worker may be waiting for this thread to answer its messages: keep dispatching.
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer poll;
    poll.setInterval(kStopPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (!IsWorkerRunning() || elapsed.elapsed() >= kStopWaitMs) loop.quit();
    });
    poll.start();
    loop.exec();
  }
  if (!window_) return;
  window_->StartButton()->setEnabled(true);
  window_->StopButton()->setEnabled(false);
}

void CBurnDialog::OnDrop(const QPoint& pos, const std::vector<QByteArray>& paths) {
  if (!window_ || !window_->rect().contains(pos)) return;
  commands_.Drop(paths);
  UpdateMeter();
}

void CBurnDialog::OnContextMenu(QWidget* clicked, const QPoint& globalPos) {
  if (const std::optional<int> command = layoutView_.ChooseFromContextMenu(clicked, globalPos)) OnCommand(*command);
}

void CBurnDialog::BurningStarted() { ShowStartDisabledPicture(kBitmapStartBurning); }

void CBurnDialog::BurningEnded() { ShowStartDisabledPicture(kBitmapStartDisabled); }

void CBurnDialog::ShowStartDisabledPicture(int bitmapId) {
  WindowChannel::RunOnWindowThread(Window(), [this, bitmapId]() -> std::intptr_t {
    if (window_) SetStartDisabledPicture(*window_->StartButton(), bitmapId);
    return 0;
  });
}

void CBurnDialog::ResetProgress() {
  WindowChannel::RunOnWindowThread(Window(), [this]() -> std::intptr_t {
    if (CXrayProgressBarCtrl* bar = Progress()) {
      bar->SetText(QString());
      bar->SetPos(0);
    }
    return 0;
  });
}

namespace burn_dialog_testing {
std::int32_t RememberedSectorCount() { return g_rememberedSectors; }
}  // namespace burn_dialog_testing
