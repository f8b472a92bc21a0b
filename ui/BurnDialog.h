#pragma once
// The burn window's object. CBurnDialog is the one object per process: the stored state, the
// layout, the burn runner (which owns the worker's thread and the cancel lock) and the device
// watch live in it until the library goes. Each time the host asks for the window, it creates a
// BurnWindow widget (ui/BurnWindow.h) as a child of the host's frame, dresses it
// (ui/BurnWindowSkin.h) and attaches the two presenters to it: the layout's views
// (ui/LayoutPresenter.h) and the status line, bar and meter (ui/ProgressPresenter.h). The widget
// dies with its parent, the object stays. What is left here is the message dispatch, the
// commands, the burn's start and stop and the policy.
//
// Every handler runs on the GUI thread. Other threads reach the window through the window
// channel (core/WindowChannel.h) with the private messages WM_BURN_STATUS, WM_BURN_FINISHED,
// WM_BURN_POLICY and WM_BURN_PROGRESS, and the burn worker through IBurnView, which says what
// happens; the window picks the pictures.

#include "burn/BurnJob.h"
#include "burn/BurnRunner.h"
#include "core/WindowChannel.h"
#include "layout/AddCommands.h"
#include "layout/BurnGate.h"
#include "layout/DiscLayout.h"
#include "ui/BurnWindow.h"
#include "ui/LayoutPresenter.h"
#include "ui/ProgressPresenter.h"
#include "ui/RecorderCombo.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zel {

class DeviceWatch;

// Message number of a device change and its arrival event code.
constexpr std::uint32_t WM_DEVICECHANGE = 0x0219;
constexpr std::uintptr_t DBT_DEVICEARRIVAL = 0x8000;

class CBurnDialog final : public MessageWindow, public IBurnView, public BurnWindowOwner {
 public:
  CBurnDialog();
  CBurnDialog(const CBurnDialog&) = delete;
  CBurnDialog& operator=(const CBurnDialog&) = delete;
  ~CBurnDialog() override;

  // Creates and initialises a new window as a child of `parent` (not shown). Null on failure.
  BurnWindow* Create(QWidget* parent);
  // The living window, or null.
  BurnWindow* Widget() const;

  // The window's message handler: the private messages and WM_DEVICECHANGE.
  std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

  // BurnWindowOwner
  void OnCommand(int id) override;
  void OnContextMenu(QWidget* clicked, const QPoint& globalPos) override;
  void OnRemoveKey(QWidget* view) override;
  void OnDrop(const QPoint& pos, const std::vector<QByteArray>& paths) override;
  bool IsWorkerRunning() const override { return runner_.IsRunning(); }
  void OnWindowDestroyed(BurnWindow* window) override;

  void OnStart();
  void OnStop();

  // State other parts read.
  QString DiscTitle() const;
  int CloseDiscFlag() const;
  const BurnGate& Gate() const { return gate_; }
  BurnRunner& Runner() { return runner_; }
  const BurnRunner& Runner() const { return runner_; }
  const ProgressPresenter& ProgressView() const { return progressView_; }

  // IBurnView
  QObject* Window() const override;
  const IRecorderListBox* RecorderListBox() const override { return &recorders_; }
  DiscLayout& Layout() override { return layout_; }
  void BurningStarted() override;
  void BurningEnded() override;
  void ResetProgress() override;

 private:
  // Initialisation of a new window, in order.
  void InitDialog(BurnWindow* window);
  // The start button's disabled face, from any thread.
  void ShowStartDisabledPicture(int bitmapId);

  // Message handlers.
  std::intptr_t OnStatus(const char16_t* text);
  std::intptr_t OnFinished(std::int32_t hr, const char16_t* text);
  std::intptr_t OnApplyPolicy();
  std::intptr_t OnProgress(std::int32_t action, const WriteProgress* progress);
  std::intptr_t OnDeviceChange(std::uintptr_t event);

  void ApplyPolicyButtons(const BurnPolicy& policy);
  // Start as the policy in force allows, Stop disabled, the title editable again.
  void ShowIdleButtons();

  QPointer<BurnWindow> window_;
  std::atomic<QObject*> windowObject_{nullptr};

  int closeDisc_ = 0;
  QString discTitle_;
  std::uint32_t passwordCode_ = 0;
  QString levelText_;

  DiscLayout layout_;
  BurnGate gate_;
  RecorderCombo recorders_;
  LayoutPresenter layoutView_;  // after the layout and the recorder list it shows
  ProgressPresenter progressView_;
  AddCommands commands_;
  std::unique_ptr<DeviceWatch> deviceWatch_;
  BurnRunner runner_;  // after the layout and the gate, which its worker uses
};

}  // namespace zel
