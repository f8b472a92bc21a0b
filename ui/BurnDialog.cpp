#include "ui/BurnDialog.h"

#include "burn/DeviceWatch.h"
#include "core/MessageBoxes.h"
#include "core/PolicyChannel.h"
#include "resources/BitmapIds.h"
#include "resources/ControlTable.h"
#include "ui/BitmapButton.h"
#include "ui/BurnWindowSkin.h"
#include "ui/DesktopIntegration.h"
#include "ui/LayoutViews.h"
#include "ui/PasswordPrompt.h"
#include "ui/WindowDialogs.h"
#include "ui/XrayComboBox.h"
#include "ui/XrayEdit.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <optional>

namespace zel {

namespace {

using namespace controls;

constexpr int kStopWaitMs = 5000;
constexpr int kStopPollMs = 10;

// The image's Joliet volume name keeps 16 UTF-16 units (its ISO 9660 name, 32 bytes, takes all 16
// as d-characters), so the edit takes no more than the disc keeps.
constexpr int kDiscTitleMaxLength = 16;
const QString kDiscTitleTip = QStringLiteral("光盘标题，最多 %1 个字符").arg(kDiscTitleMaxLength);

const QString kEmptyLayoutText = QStringLiteral("还未添加刻录文件!");
const QString kErrorCaption = QStringLiteral("错误");

// Posted to the window when a burn has ended and the layout may change again: the meter returns.
constexpr std::uint32_t kMeterUpdate = WM_BURN_PROGRESS + 1;

QString TextOf(const char16_t* text) { return text == nullptr ? QString() : QString::fromUtf16(text); }

}  // namespace

CBurnDialog::CBurnDialog()
    : layoutView_(layout_, recorders_),
      progressView_(layout_, gate_, recorders_),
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
  auto* window = new BurnWindow(*this, parent);
  // Both pointers are set before InitDialog, because the steps it calls, such as RebuildViews,
  // reach the tree and the list through `window_`.
  window_ = window;
  windowObject_ = window;
  AttachChannel(window);
  InitDialog(window);
  return window;
}

BurnWindow* CBurnDialog::Widget() const { return window_.data(); }

// An atomic copy of the window pointer, so that code on another thread can find the target of a
// message without reading the QPointer, which belongs to the window's thread.
QObject* CBurnDialog::Window() const { return windowObject_.load(); }

void CBurnDialog::InitDialog(BurnWindow* window) {
  ApplyBurnWindowSkin(*window);

  layoutView_.Attach(window);
  commands_.ForgetDialogFolder();
  window->TitleEdit()->setMaxLength(kDiscTitleMaxLength);
  window->TitleEdit()->setToolTip(kDiscTitleTip);
  window->TitleEdit()->setText(QDate::currentDate().toString(QStringLiteral("'Disc_'yyyy_MM_dd")));

  // Recorder list, filled by the device watch.
  recorders_.Attach(window->RecorderBox());
  progressView_.Attach(window);
  recorders_.SetOnScanListed([this](const QString& stale) { progressView_.ClearStaleStatus(stale); });
  deviceWatch_ = std::make_unique<DeviceWatch>(window, &recorders_);
  deviceWatch_->Start();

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
  progressView_.Detach();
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
      progressView_.UpdateMeter();
      // A policy that came while the burn ended found it still running.
      if (window_ && !gate_.IsBurning()) {
        ShowIdleButtons();
        progressView_.ShowPolicy(CurrentPolicy().burnForbidden != 0);
      }
      return 0;
    default:
      return 0;
  }
}

std::intptr_t CBurnDialog::OnStatus(const char16_t* text) {
  progressView_.ShowStatus(TextOf(text));
  return 0;
}

std::intptr_t CBurnDialog::OnFinished(std::int32_t hr, const char16_t* text) {
  if (!window_) return 0;
  ShowIdleButtons();
  QPointer<BurnWindow> window = window_;
  emit window->burnFinished(hr, TextOf(text));
  if (text != nullptr && window) progressView_.ShowFinished(hr, TextOf(text));
  return 0;
}

void CBurnDialog::ShowIdleButtons() {
  // A policy that arrived during the burn is the one in force now.
  window_->StartButton()->setEnabled(CurrentPolicy().burnForbidden == 0);
  window_->StopButton()->setEnabled(false);
  window_->TitleEdit()->setReadOnly(false);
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
  // A burn under way keeps its buttons (Stop above all) and its status line; its end shows the
  // policy then in force.
  if (gate_.IsBurning()) return;
  const bool allowed = policy.burnForbidden == 0;
  window_->StartButton()->setEnabled(allowed);
  window_->StopButton()->setEnabled(allowed);
  progressView_.ShowPolicy(!allowed);
}

std::intptr_t CBurnDialog::OnProgress(std::int32_t action, const WriteProgress* progress) {
  progressView_.ShowProgress(action, progress);
  return runner_.IsCancelRequested() ? 0 : 1;
}

// Only an arrival wakes the device watch, but each event is answered with 1, the value that grants
// a device request.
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
      commands_.AddFiles();
      progressView_.UpdateMeter();
      return;
    case kCommandAddFolder:
      commands_.AddFolder();
      progressView_.UpdateMeter();
      return;
    case kCommandRemove:
      commands_.Remove(layoutView_.TargetUnderPointer());
      progressView_.UpdateMeter();
      return;
    default:
      return;
  }
}

void CBurnDialog::OnStart() {
  if (!window_) return;
  QPointer<BurnWindow> window = window_;
  discTitle_ = window->TitleEdit()->text();

  BurnPolicy policy = CurrentPolicy();
  if (IsWorkerRunning() || policy.burnForbidden != 0) return;
  if (!layout_.HasEntries()) {
    ShowMessageBox(window, kEmptyLayoutText, kErrorCaption, BoxIcon::Error);
    return;
  }
  if (policy.secureBurn == 1) {
    // No lock across the dialog: a policy that arrives meanwhile is stored and shown at once.
    const PasswordAnswer answer = AskForPassword(window);
    if (answer.result != 1 || !window) return;
    passwordCode_ = answer.passwordCode;
    levelText_ = answer.levelText;
  }
  // Held from the last reading of the policy until the burn has started with it.
  std::lock_guard<std::recursive_mutex> policyHold(PolicyLock());
  policy = CurrentPolicy();
  if (IsWorkerRunning() || policy.burnForbidden != 0) return;
  BurnJobSettings settings;
  settings.policy = policy;
  settings.closeDisc = closeDisc_ != 0;
  settings.discTitle = discTitle_;
  settings.passwordCode = passwordCode_;
  settings.levelText = levelText_;
  if (!runner_.Start(settings)) return;
  progressView_.ResetBar();  // the bar is the burn's from now on
  window->StartButton()->setEnabled(false);
  window->StopButton()->setEnabled(true);
  window->TitleEdit()->setReadOnly(true);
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
  ShowIdleButtons();
}

void CBurnDialog::OnDrop(const QPoint& pos, const std::vector<QByteArray>& paths) {
  if (!window_ || !window_->rect().contains(pos)) return;
  commands_.Drop(paths);
  progressView_.UpdateMeter();
}

void CBurnDialog::OnContextMenu(QWidget* clicked, const QPoint& globalPos) {
  if (const std::optional<int> command = layoutView_.ChooseFromContextMenu(clicked, globalPos))
    OnCommand(*command);
}

void CBurnDialog::OnRemoveKey(QWidget* view) {
  if (!window_) return;
  if (view == window_->Tree()) {
    commands_.Remove(PointerTarget::Tree);
  } else if (view == window_->List()) {
    commands_.Remove(PointerTarget::List);
  } else {
    return;
  }
  progressView_.UpdateMeter();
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
    progressView_.ResetBar();
    return 0;
  });
}

}  // namespace zel
