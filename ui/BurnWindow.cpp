#include "ui/BurnWindow.h"

#include "resources/ControlTable.h"
#include "resources/SongTi.h"
#include "ui/BitmapButton.h"
#include "ui/BurnWindowSkin.h"
#include "ui/LayoutViews.h"
#include "ui/XrayComboBox.h"
#include "ui/XrayEdit.h"
#include "ui/XrayProgressBarCtrl.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

namespace zel {

namespace {

using namespace controls;

const QString kCloseDiscTip = QStringLiteral(
    "关闭光盘：勾选时，刻录后光盘被关闭，不能再追加数据。此项由管理策略设置，不能在这里更改。");

// The file-system bytes of a dropped URL; empty when it is not a local file.
QByteArray DroppedPath(const QUrl& url) {
  if (!url.isLocalFile()) return QByteArray();
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

}  // namespace

BurnWindow::BurnWindow(BurnWindowOwner& owner, QWidget* parent) : WindowAutomation(parent), owner_(owner) {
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

BurnWindow::~BurnWindow() { owner_.OnWindowDestroyed(this); }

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
    if (desc.kind == ControlKind::Static || desc.kind == ControlKind::CheckBox) ColourStaticControl(control);
    if (auto* button = qobject_cast<QAbstractButton*>(control);
        button && desc.kind == ControlKind::BitmapButton) {
      button->setText(caption);
      const int id = desc.id;
      connect(button, &QAbstractButton::clicked, this, [this, id] { owner_.OnCommand(id); });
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
  tree_->installEventFilter(this);
  list_->installEventFilter(this);
  connect(tree_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { owner_.OnContextMenu(tree_, tree_->viewport()->mapToGlobal(pos)); });
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { owner_.OnContextMenu(list_, list_->viewport()->mapToGlobal(pos)); });
}

bool BurnWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || (watched != tree_ && watched != list_))
    return WindowAutomation::eventFilter(watched, event);
  auto* view = static_cast<QWidget*>(watched);
  const auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  if (key->key() == Qt::Key_Delete && modifiers == Qt::NoModifier) {
    owner_.OnRemoveKey(view);
    return true;
  }
  if ((key->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
      (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
    owner_.OnContextMenu(view, KeyboardMenuPoint(view));
    return true;
  }
  return WindowAutomation::eventFilter(watched, event);
}

QPoint BurnWindow::KeyboardMenuPoint(QWidget* view) const {
  if (view == tree_) {
    QTreeWidgetItem* item = tree_->currentItem() != nullptr ? tree_->currentItem() : tree_->Root();
    const QRect row = item != nullptr ? tree_->visualItemRect(item) : QRect();
    // The tree's menu belongs to a label: the first point of the row that is on it.
    for (int x = row.left(); x <= row.right(); x += 2) {
      const QPoint at(x, row.center().y());
      if (tree_->ItemLabelAt(at) == item) return tree_->viewport()->mapToGlobal(at);
    }
    return tree_->viewport()->mapToGlobal(row.center());
  }
  QTreeWidgetItem* row = list_->currentItem();
  const QRect rect = row != nullptr ? list_->visualItemRect(row) : QRect();
  const QPoint at = rect.isValid() ? rect.center() : list_->viewport()->rect().center();
  return list_->viewport()->mapToGlobal(at);
}

QWidget* BurnWindow::Control(int id) const {
  return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void BurnWindow::command(int id) { owner_.OnCommand(id); }

bool BurnWindow::workerRunning() const { return owner_.IsWorkerRunning(); }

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
  owner_.OnDrop(event->position().toPoint(), paths);
}

}  // namespace zel
