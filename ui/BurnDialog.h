#pragma once
// The burn window. CBurnDialog is the one object per process: the stored state, the cancel lock,
// the layout and the device watch live in it until the library goes. Each time the host asks
// for the window, it creates a BurnWindow widget as a child of the host's frame; the widget dies
// with its parent, the object stays.
//
// Every handler runs on the GUI thread. Other threads reach the window through the window
// channel (core/WindowChannel.h) with the private messages WM_BURN_STATUS, WM_BURN_FINISHED,
// WM_BURN_POLICY and WM_BURN_PROGRESS, and the burn worker through IBurnWindow.

#include "burn/BurnJob.h"
#include "core/WindowChannel.h"
#include "layout/AddCommands.h"
#include "layout/BurnGate.h"
#include "layout/DiscLayout.h"
#include "ui/RecorderCombo.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class BurnWindow;
class CBitmapButton;
class CXrayComboBox;
class CXrayEdit;
class CXrayProgressBarCtrl;
class DeviceWatch;
class LayoutList;
class LayoutTree;
class QCheckBox;
class QLabel;
class QTreeWidgetItem;

// Message number of a device change and its arrival event code.
constexpr std::uint32_t WM_DEVICECHANGE = 0x0219;
constexpr std::uintptr_t DBT_DEVICEARRIVAL = 0x8000;

class CBurnDialog final : public MessageWindow,
                          public LayoutViewSteps,
                          public IBurnWindow,
                          private AddCommandHost {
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

  // Commands, as the window's controls and menu send them (control or command id).
  void OnCommand(int id);
  void OnStart();
  void OnStop();
  void OnDrop(const QPoint& pos, const std::vector<QByteArray>& paths);
  void OnContextMenu(QWidget* clicked, const QPoint& globalPos);

  // State other parts read.
  bool IsCancelRequested() const override;
  void SetCancelRequested(bool cancel);
  QString DiscTitle() const;
  int CloseDiscFlag() const;
  bool IsWorkerRunning() const;
  const BurnGate& Gate() const { return gate_; }

  // IBurnWindow
  QObject* Window() const override;
  const IRecorderListBox* RecorderListBox() const override { return &recorders_; }
  const BurnJobSettings& Settings() const override { return settings_; }
  DiscLayout& Layout() override { return layout_; }
  void SetMediaType(std::int32_t type) override { mediaType_ = type; }
  std::int32_t MediaType() const override { return mediaType_; }
  void SetRunningJob(CDiscFormatData* job) override { runningJob_ = job; }
  void SetStartDisabledImage(int bitmapId) override;
  void ResetProgress() override;

  // LayoutViewSteps
  void AddFolderNode(const LayoutEntry& entry) override;
  void AddFileRow(const LayoutEntry& entry) override;
  void ClearNodesAndRows() override;

  // The screen resolution read when the last window initialised (96 until then).
  static int DpiX();
  static int DpiY();

 private:
  friend class BurnWindow;

  // Initialisation of a new window, in order.
  void InitDialog(BurnWindow* window);
  void OnWindowDestroyed(BurnWindow* window);

  // Message handlers.
  std::intptr_t OnStatus(const char16_t* text);
  std::intptr_t OnFinished(std::int32_t hr, const char16_t* text);
  std::intptr_t OnApplyPolicy();
  std::intptr_t OnProgress(std::int32_t action, const WriteProgress* progress);
  std::intptr_t OnDeviceChange(std::uintptr_t event);

  void ApplyPolicyButtons(const BurnPolicy& policy);
  void SetStatusText(const QString& text);
  void OnTitleChanged(const QString& text);
  void OnTreeSelectionChanged(QTreeWidgetItem* current);
  void OnTreeItemExpanded(QTreeWidgetItem* item);
  void ShowRootView();
  void ShowFolderView(QTreeWidgetItem* node);
  void RebuildViews();
  PointerTarget TargetUnderPointer() const;

  // AddCommandHost (Window() is shared with IBurnWindow)
  MediumCheck CheckSelectedMedium() override;
  bool IsRootSelected() const override;
  std::optional<std::vector<QByteArray>> ChooseFiles(const QString& title, const QString& folder) override;
  std::optional<QByteArray> ChooseFolder() override;
  std::optional<std::optional<LayoutEntry>> SelectedFirstLevelNode() const override;
  void DeleteSelectedNode() override;
  std::optional<std::optional<LayoutEntry>> SelectedRow() const override;
  void DeleteSelectedRow() override;

  // The controls of the living window (null without one).
  LayoutTree* Tree() const;
  LayoutList* List() const;
  CXrayProgressBarCtrl* Progress() const;

  QPointer<BurnWindow> window_;
  std::atomic<QObject*> windowObject_{nullptr};

  int closeDisc_ = 0;
  QString discTitle_;
  mutable std::recursive_mutex cancelLock_;  // taken after the policy lock, never before it
  bool cancel_ = false;

  // The running burn: its thread, and whether its body is still running.
  struct WorkerState {
    std::mutex lock;
    bool running = false;
  };
  std::thread worker_;
  std::shared_ptr<WorkerState> workerState_;
  BurnJobSettings settings_;
  std::atomic<std::int32_t> mediaType_{0};
  std::atomic<CDiscFormatData*> runningJob_{nullptr};
  std::uint32_t passwordCode_ = 0;
  QString levelText_;

  DiscLayout layout_;
  BurnGate gate_;
  AddCommands commands_;
  RecorderCombo recorders_;
  std::unique_ptr<DeviceWatch> deviceWatch_;
};

// The window widget: the controls of the window description, found by id (object name "1003"
// and so on; property "controlId").
class BurnWindow final : public QWidget {
  Q_OBJECT

 public:
  BurnWindow(CBurnDialog& dialog, QWidget* parent);
  ~BurnWindow() override;

  QWidget* Control(int id) const;
  LayoutTree* Tree() const { return tree_; }
  LayoutList* List() const { return list_; }
  CXrayEdit* TitleEdit() const { return title_; }
  CXrayComboBox* RecorderBox() const { return recorders_; }
  CXrayProgressBarCtrl* ProgressBar() const { return progress_; }
  QLabel* StatusLine() const { return status_; }
  CBitmapButton* StartButton() const { return start_; }
  CBitmapButton* StopButton() const { return stop_; }
  QCheckBox* CloseDiscCheck() const { return closeDisc_; }
  QCheckBox* SecureBurnCheck() const { return secureBurn_; }

  // The command message of a control or menu command, as another program could send it.
  Q_INVOKABLE void command(int id);
  Q_INVOKABLE bool workerRunning() const;
  // The plug-in's virtual recorders (platform/VirtualRecorders.h), for the host's script
  // mode: an empty text on success, else why it failed.
  Q_INVOKABLE QString configureVirtualRecorder(const QString& description);
  Q_INVOKABLE QString removeVirtualRecorder(const QString& name);
  Q_INVOKABLE QString ejectVirtualMedium(const QString& name);
  Q_INVOKABLE QString insertVirtualMedium(const QString& name);
  // One map per recorder: name, uniqueId, product, mediumFile, mediaType, capacitySectors,
  // freeSectors, mediaStateBits, trayOpen, writing, sessions.
  Q_INVOKABLE QVariantList virtualRecorders() const;

 signals:
  // After every finished message, with its result and text (empty for none).
  void burnFinished(int hr, const QString& text);
  // After every status message.
  void statusChanged(const QString& text);
  // After every progress message, with the bar as it then shows.
  void progressChanged(int action, const QString& text, int position, int maximum);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateControls();

  CBurnDialog& dialog_;
  CBitmapButton* stop_ = nullptr;
  CBitmapButton* start_ = nullptr;
  LayoutTree* tree_ = nullptr;
  LayoutList* list_ = nullptr;
  CXrayEdit* title_ = nullptr;
  CXrayComboBox* recorders_ = nullptr;
  CXrayProgressBarCtrl* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QCheckBox* closeDisc_ = nullptr;
  QCheckBox* secureBurn_ = nullptr;
};

namespace burn_dialog_testing {
// Replaces the screen resolution the next window initialises with (0, 0 reads the screen).
void SetScreenResolution(int dpiX, int dpiY);
// The process-wide sector count the progress handler remembered last.
std::int32_t RememberedSectorCount();
}  // namespace burn_dialog_testing
