#include "ui/BurnDialog.h"

#include "burn/DeviceWatch.h"
#include "burn/DiscFormatData.h"
#include "burn/DiscRecorder.h"
#include "burn/RecorderDiscovery.h"
#include "core/MessageBoxes.h"
#include "core/PolicyChannel.h"
#include "core/RunLog.h"
#include "platform/HResult.h"
#include "resources/BitmapIds.h"
#include "resources/ControlTable.h"
#include "resources/Resources.h"
#include "resources/SkinColors.h"
#include "resources/SongTi.h"
#include "ui/BitmapButton.h"
#include "ui/DesktopIntegration.h"
#include "ui/Fonts.h"
#include "ui/HighDpiLayout.h"
#include "ui/LayoutViews.h"
#include "ui/PasswordPrompt.h"
#include "ui/StatusLabel.h"
#include "ui/WindowDialogs.h"
#include "ui/XrayComboBox.h"
#include "ui/XrayEdit.h"
#include "ui/XrayProgressBarCtrl.h"
#include "ui/XrayStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDate>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace {

using namespace controls;

constexpr int kStopWaitMs = 5000;
constexpr int kStopPollMs = 10;
constexpr int kButtonImageWidth = 75;
constexpr int kButtonImageHeight = 22;

// Image lists of the two buttons, in the order their pictures are added.
constexpr std::array<int, 5> kStartImages{kBitmapStartNormal, kBitmapStartPushed, kBitmapStartFocus,
                                          kBitmapStartBurning, kBitmapStartDisabled};
constexpr std::array<int, 4> kStopImages{kBitmapStopNormal, kBitmapStopPushed, kBitmapStopFocus,
                                         kBitmapStopDisabled};

const QString kEmptyLayoutText = QStringLiteral("还未添加刻录文件!");
const QString kErrorCaption = QStringLiteral("错误");
const QString kCloseDiscTip = QStringLiteral(
    "关闭光盘：勾选时，刻录后光盘被关闭，不能再追加数据。此项由管理策略设置，不能在这里更改。");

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

int ImageIndex(const int* ids, std::size_t count, int bitmapId) {
  for (std::size_t i = 0; i < count; ++i) {
    if (ids[i] == bitmapId) return static_cast<int>(i);
  }
  return -1;
}

QList<int> ToList(const int* ids, std::size_t count) { return QList<int>(ids, ids + count); }

void FitCaption(QCheckBox* box) {
  QFont font = box->font();
  int size = QFontInfo(font).pixelSize();
  while (box->sizeHint().width() > box->width() && size > StatusLabel::kMinimumPixelSize) {
    font.setPixelSize(--size);
    box->setFont(font);
  }
}

void ColourStatic(QWidget* control) {
  QPalette colours = control->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::WindowText, QColor::fromRgb(skin::kStaticText));
    colours.setColor(group, QPalette::ButtonText, QColor::fromRgb(skin::kStaticText));
    colours.setColor(group, QPalette::Text, QColor::fromRgb(skin::kStaticText));
    colours.setBrush(group, QPalette::Window, QColor::fromRgb(skin::kStaticBackground));
  }
  control->setPalette(colours);
  control->setAutoFillBackground(true);
}

QString TextOf(const char16_t* text) { return text == nullptr ? QString() : QString::fromUtf16(text); }

// The file-system bytes of a dropped URL; empty when it is not a local file.
QByteArray DroppedPath(const QUrl& url) {
  if (!url.isLocalFile()) return QByteArray();
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CBurnDialog

CBurnDialog::CBurnDialog()
    : commands_(layout_, gate_, *this),
      runner_(*this, gate_, [this] { WindowChannel::Post(Window(), kMeterUpdate, 0, 0); }) {
  OpenPolicyChannel();
  InstallWindowMessageBoxes();
  layout_.SetViewSteps(this);
  layout_.SetBurnGate(&gate_);
}

CBurnDialog::~CBurnDialog() {
  runner_.RequestCancel();
  if (window_ && QCoreApplication::instance() != nullptr) delete window_.data();
  DetachChannel();
  deviceWatch_.reset();
  runner_.Stop();
  layout_.SetViewSteps(nullptr);
}

BurnWindow* CBurnDialog::Create(QWidget* parent) {
  // One window per object: the host only asks again once the old parent (and with it the old
  // window) is gone.
  if (window_) delete window_.data();
  AdoptDesktopLanguageAndIcons();
  auto* window = new BurnWindow(*this, parent);
  window_ = window;
  windowObject_ = window;
  AttachChannel(window);
  InitDialog(window);
  return window;
}

BurnWindow* CBurnDialog::Widget() const { return window_.data(); }

QObject* CBurnDialog::Window() const { return windowObject_.load(); }

LayoutTree* CBurnDialog::Tree() const { return window_ ? window_->Tree() : nullptr; }
LayoutList* CBurnDialog::List() const { return window_ ? window_->List() : nullptr; }
CXrayProgressBarCtrl* CBurnDialog::Progress() const { return window_ ? window_->ProgressBar() : nullptr; }

void CBurnDialog::InitDialog(BurnWindow* window) {
  // Resolution and the layout for it.
  int dpiX = kNormalDpi;
  int dpiY = kNormalDpi;
  ReadScreenResolution(window, &dpiX, &dpiY);
  WriteRunLog(QString::asprintf("DPI: X[%d] , Y[%d]", dpiX, dpiY));
  if (NeedsHighDpiLayout(dpiX)) ApplyHighDpiLayout(window, dpiX, dpiY);
  // The moved check box keeps its whole caption: a smaller font where the scaled one is too wide.
  FitCaption(window->SecureBurnCheck());

  // Background.
  const QImage background = LoadBitmapResource(kBitmapWindowBackground);
  QPalette colours = window->palette();
  if (!background.isNull())
    colours.setBrush(QPalette::Window, QBrush(QPixmap::fromImage(background)));
  else
    colours.setColor(QPalette::Window, QColor::fromRgb(skin::kStaticBackground));
  window->setPalette(colours);
  window->setAutoFillBackground(true);

  // The two buttons, each sized to its pictures.
  const QSize imageSize(kButtonImageWidth, kButtonImageHeight);
  CBitmapButton* start = window->StartButton();
  start->SetImageList(LoadImageList(ToList(kStartImages.data(), kStartImages.size())), imageSize);
  start->SetImages(ImageIndex(kStartImages.data(), kStartImages.size(), kBitmapStartNormal),
                   ImageIndex(kStartImages.data(), kStartImages.size(), kBitmapStartPushed),
                   ImageIndex(kStartImages.data(), kStartImages.size(), kBitmapStartFocus),
                   ImageIndex(kStartImages.data(), kStartImages.size(), kBitmapStartDisabled));
  start->SizeToImage();
  CBitmapButton* stop = window->StopButton();
  stop->SetImageList(LoadImageList(ToList(kStopImages.data(), kStopImages.size())), imageSize);
  stop->SetImages(ImageIndex(kStopImages.data(), kStopImages.size(), kBitmapStopNormal),
                  ImageIndex(kStopImages.data(), kStopImages.size(), kBitmapStopPushed),
                  ImageIndex(kStopImages.data(), kStopImages.size(), kBitmapStopFocus),
                  ImageIndex(kStopImages.data(), kStopImages.size(), kBitmapStopDisabled));
  stop->SizeToImage();

  // Labels.
  const QFont labelFont = LabelFont(dpiX, dpiY);
  for (int id : {kRecorderLabel, kTitleLabel, kProgressLabel}) window->Control(id)->setFont(labelFont);

  // File list.
  LayoutList* list = window->List();
  list->setColumnCount(4);
  list->setHeaderLabels(
      {QStringLiteral("名称"), QStringLiteral("大小"), QStringLiteral("类型"), QStringLiteral("路径")});
  for (int column = 0; column < 4; ++column) {
    list->headerItem()->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
  }
  list->setColumnWidth(LayoutRowItem::kName, 160);
  list->setColumnWidth(LayoutRowItem::kSize, 80);
  list->setColumnWidth(LayoutRowItem::kType, 80);
  list->setColumnWidth(LayoutRowItem::kPath, 300);
  ApplyFileListStyle(list, dpiX, dpiY);

  // Layout tree with its root, the disc.
  LayoutTree* tree = window->Tree();
  ApplyLayoutTreeStyle(tree, dpiX, dpiY);
  auto* root = new QTreeWidgetItem();
  root->setIcon(0, LayoutRootIcon());
  root->setFlags(root->flags() | Qt::ItemIsEditable);
  tree->addTopLevelItem(root);
  tree->SetRoot(root);
  root->setExpanded(true);
  tree->setCurrentItem(root);
  QObject::connect(tree, &QTreeWidget::currentItemChanged, window,
                   [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnTreeSelectionChanged(current); });
  QObject::connect(tree, &QTreeWidget::itemExpanded, window,
                   [this](QTreeWidgetItem* item) { OnTreeItemExpanded(item); });
  RebuildViews();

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

  // Title, which the root's label follows.
  CXrayEdit* title = window->TitleEdit();
  QObject::connect(title, &QLineEdit::textChanged, window,
                   [this](const QString& text) { OnTitleChanged(text); });
  title->setText(QDate::currentDate().toString(QStringLiteral("'Disc_'yyyy_MM_dd")));

  ApplyProgressBarStyle(window->ProgressBar(), dpiX, dpiY);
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
  if (deviceWatch_) deviceWatch_->Stop();
  deviceWatch_.reset();
  recorders_.Attach(nullptr);
  window_ = nullptr;
  // A burn still running finds no window from now on (its messages answer 0, so its write is
  // cancelled); it ends here while the host's application, which it still uses, exists.
  runner_.Stop();
}

void CBurnDialog::RebuildViews() {
  // A window created again shows the layout that outlived the one before.
  for (const LayoutEntry& entry : layout_.Entries(kRootNodeKey)) {
    if (entry.kind == EntryKind::Folder) AddFolderNode(entry);
  }
  ShowRootView();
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

void CBurnDialog::OnTitleChanged(const QString& text) {
  LayoutTree* tree = Tree();
  if (tree != nullptr && tree->Root() != nullptr) tree->Root()->setText(0, text);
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
      commands_.Remove(TargetUnderPointer());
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
  if (!window_) return;
  LayoutTree* tree = window_->Tree();
  LayoutList* list = window_->List();
  if (clicked == tree) {
    if (tree->ItemLabelAt(tree->viewport()->mapFromGlobal(globalPos)) == nullptr) return;
  } else if (clicked != list) {
    return;
  }
  QMenu menu;
  menu.setObjectName(QString::number(kLayoutMenuId));
  for (const MenuItemDesc& item : LayoutMenuItems()) {
    menu.addAction(QString::fromUtf16(item.text))->setData(item.command);
  }
  QPointer<BurnWindow> window = window_;
  QAction* chosen = menu.exec(globalPos);
  if (chosen != nullptr && window) OnCommand(chosen->data().toInt());
}

PointerTarget CBurnDialog::TargetUnderPointer() const {
  if (!window_) return PointerTarget::Elsewhere;
  const QPoint pos = QCursor::pos();
  auto over = [&pos](const QWidget* view) {
    return view->isVisible() && QRect(view->mapToGlobal(QPoint(0, 0)), view->size()).contains(pos);
  };
  if (over(window_->Tree())) return PointerTarget::Tree;
  if (over(window_->List())) return PointerTarget::List;
  return PointerTarget::Elsewhere;
}

void CBurnDialog::OnTreeSelectionChanged(QTreeWidgetItem* current) {
  LayoutTree* tree = Tree();
  if (tree == nullptr || current == nullptr) return;
  if (current == tree->Root()) {
    ShowRootView();
  } else {
    ShowFolderView(current);
  }
}

void CBurnDialog::ShowRootView() {
  LayoutList* list = List();
  if (list == nullptr) return;
  list->clear();
  for (const LayoutEntry& entry : layout_.Entries(kRootNodeKey)) {
    if (entry.kind == EntryKind::File) AddFileRow(entry);
  }
}

void CBurnDialog::ShowFolderView(QTreeWidgetItem* node) {
  LayoutList* list = List();
  auto* folder = static_cast<LayoutNodeItem*>(node);
  if (list == nullptr || !IsFolderPath(folder->NativePath())) return;
  list->clear();
  const auto items = ListFolder(folder->NativePath());
  if (!items) return;
  for (const FileInfoItem& item : *items) list->addTopLevelItem(new LayoutRowItem(item));
}

void CBurnDialog::OnTreeItemExpanded(QTreeWidgetItem* item) {
  LayoutTree* tree = Tree();
  if (tree == nullptr || item == tree->Root()) return;
  auto* node = static_cast<LayoutNodeItem*>(item);
  if (node->Filled()) return;
  node->SetFilled();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FillSubfolders(node);
  QApplication::restoreOverrideCursor();
}

void CBurnDialog::AddFolderNode(const LayoutEntry& entry) {
  LayoutTree* tree = Tree();
  if (tree == nullptr) return;
  LayoutNodeItem* node = MakeFolderNode(entry);
  if (node == nullptr) return;
  QTreeWidgetItem* root = tree->Root();
  root->addChild(node);
  root->setExpanded(true);
  tree->setCurrentItem(root);
}

void CBurnDialog::AddFileRow(const LayoutEntry& entry) {
  LayoutList* list = List();
  if (list == nullptr) return;
  if (!CanExamine(entry.NativePath())) return;
  list->addTopLevelItem(new LayoutRowItem(entry.NativePath(), entry));
}

void CBurnDialog::ClearNodesAndRows() {
  WindowChannel::RunOnWindowThread(Window(), [this]() -> std::intptr_t {
    if (LayoutTree* tree = Tree(); tree != nullptr && tree->Root() != nullptr) {
      // No view refresh in between: the entries are still in the layout until this returns.
      const QSignalBlocker quiet(tree);
      qDeleteAll(tree->Root()->takeChildren());
      // The next additions go to the disc again.
      tree->setCurrentItem(tree->Root());
    }
    if (LayoutList* list = List()) list->clear();
    return 0;
  });
}

void CBurnDialog::BurningStarted() { SetStartDisabledPicture(kBitmapStartBurning); }

void CBurnDialog::BurningEnded() { SetStartDisabledPicture(kBitmapStartDisabled); }

void CBurnDialog::SetStartDisabledPicture(int bitmapId) {
  WindowChannel::RunOnWindowThread(Window(), [this, bitmapId]() -> std::intptr_t {
    if (!window_) return 0;
    const int index = ImageIndex(kStartImages.data(), kStartImages.size(), bitmapId);
    if (index < 0) return 0;
    window_->StartButton()->SetImages(
        ImageIndex(kStartImages.data(), kStartImages.size(), kBitmapStartNormal),
        ImageIndex(kStartImages.data(), kStartImages.size(), kBitmapStartPushed),
        ImageIndex(kStartImages.data(), kStartImages.size(), kBitmapStartFocus), index);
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

MediumCheck CBurnDialog::CheckSelectedMedium() {
  MediumCheck check;
  const std::shared_ptr<CDiscRecorder> recorder = GetSelectedRecorder(recorders_);
  if (!recorder) return check;
  QString error;
  if (!CheckMedia(recorder.get(), &error)) {
    check.state = MediumCheck::State::Invalid;
    check.errorText = error;
    return check;
  }
  check.state = MediumCheck::State::Ready;
  check.freeBytes = GetFreeBytes(recorder.get());
  return check;
}

bool CBurnDialog::IsRootSelected() const {
  LayoutTree* tree = Tree();
  return tree != nullptr && tree->Root() != nullptr && tree->SelectedNode() == tree->Root();
}

std::optional<std::vector<QByteArray>> CBurnDialog::ChooseFiles(const QString& title, const QString& folder) {
  if (!window_) return std::nullopt;
  return ChooseFilesToAdd(window_, title, folder);
}

std::optional<QByteArray> CBurnDialog::ChooseFolder() {
  if (!window_) return std::nullopt;
  return ChooseFolderToAdd(window_);
}

std::optional<std::optional<LayoutEntry>> CBurnDialog::SelectedFirstLevelNode() const {
  LayoutTree* tree = Tree();
  if (tree == nullptr) return std::nullopt;
  QTreeWidgetItem* node = tree->SelectedNode();
  if (node == nullptr || tree->Root() == nullptr || node->parent() != tree->Root()) return std::nullopt;
  return static_cast<LayoutNodeItem*>(node)->Entry();
}

void CBurnDialog::DeleteSelectedNode() {
  if (LayoutTree* tree = Tree()) delete tree->SelectedNode();
}

std::optional<std::optional<LayoutEntry>> CBurnDialog::SelectedRow() const {
  LayoutList* list = List();
  LayoutRowItem* row = list != nullptr ? list->SelectedRow() : nullptr;
  if (row == nullptr) return std::nullopt;
  return row->Entry();
}

void CBurnDialog::DeleteSelectedRow() {
  if (LayoutList* list = List()) delete list->SelectedRow();
}

// ---------------------------------------------------------------------------------------------
// BurnWindow

BurnWindow::BurnWindow(CBurnDialog& dialog, QWidget* parent) : WindowAutomation(parent), dialog_(dialog) {
  // A new progress bar has no range yet: the next burn must set it even for the sector count
  // the previous window was given.
  g_rememberedSectors = 0;
  const DialogDesc& description = BurnDialogTemplate();
  setObjectName(QString::number(description.id));
  setProperty("controlId", description.id);
  setFixedSize(DialogSizeInPixels(description));
  setAcceptDrops(description.acceptsFiles);
  QFont font = this->font();
  font.setPixelSize(FontPixelHeight(description.fontPoints, logicalDpiY()));
  setFont(font);
  hide();
  CreateControls();
}

BurnWindow::~BurnWindow() { dialog_.OnWindowDestroyed(this); }

void BurnWindow::CreateControls() {
  for (const ControlDesc& desc : BurnDialogTemplate().controls) {
    QWidget* control = nullptr;
    const QString caption = QString::fromUtf16(desc.caption);
    switch (desc.id) {
      case kStopButton:
        control = stop_ = new CBitmapButton(this);
        break;
      case kStartButton:
        control = start_ = new CBitmapButton(this);
        break;
      case kLayoutTree:
        control = tree_ = new LayoutTree(this);
        break;
      case kLayoutList:
        control = list_ = new LayoutList(this);
        break;
      case kTitleEdit:
        control = title_ = new CXrayEdit(this);
        break;
      case kRecorderCombo:
        control = recorders_ = new CXrayComboBox(this);
        break;
      case kProgressBar:
        control = progress_ = new CXrayProgressBarCtrl(this);
        break;
      case kCloseDiscCheck:
        control = closeDisc_ = new QCheckBox(caption, this);
        closeDisc_->setToolTip(kCloseDiscTip);
        break;
      case kSecureBurnCheck:
        control = secureBurn_ = new QCheckBox(caption, this);
        break;
      case kStatusLine:
        control = status_ = new StatusLabel(StatusLabel::Kind::StatusLine, caption, this);
        break;
      default:
        control = new StatusLabel(StatusLabel::Kind::Caption, caption, this);
        break;
    }
    if (desc.kind == ControlKind::Static || desc.kind == ControlKind::CheckBox) ColourStatic(control);
    if (auto* button = qobject_cast<QAbstractButton*>(control);
        button && desc.kind == ControlKind::BitmapButton) {
      button->setText(caption);
      const int id = desc.id;
      connect(button, &QAbstractButton::clicked, this, [this, id] { dialog_.OnCommand(id); });
    }
    control->setObjectName(QString::number(desc.id));
    control->setProperty("controlId", desc.id);
    QRect geometry = DialogUnitsToPixels(desc.dialogUnits);
    if (desc.kind == ControlKind::ComboBox)
      geometry.setHeight(qMin(geometry.height(), control->sizeHint().height()));
    control->setGeometry(geometry);
    control->setVisible((desc.styles & kStyleHidden) == 0);
    control->setEnabled((desc.styles & kStyleDisabled) == 0);
  }
  connect(tree_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { dialog_.OnContextMenu(tree_, tree_->viewport()->mapToGlobal(pos)); });
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { dialog_.OnContextMenu(list_, list_->viewport()->mapToGlobal(pos)); });
}

QWidget* BurnWindow::Control(int id) const {
  return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void BurnWindow::command(int id) { dialog_.OnCommand(id); }

bool BurnWindow::workerRunning() const { return dialog_.IsWorkerRunning(); }

void BurnWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void BurnWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void BurnWindow::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasUrls()) return;
  std::vector<QByteArray> paths;
  for (const QUrl& url : event->mimeData()->urls()) paths.push_back(DroppedPath(url));
  event->acceptProposedAction();
  dialog_.OnDrop(event->position().toPoint(), paths);
}

namespace burn_dialog_testing {
std::int32_t RememberedSectorCount() { return g_rememberedSectors; }
}  // namespace burn_dialog_testing
