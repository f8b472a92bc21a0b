/*
 * Builds the password dialog from a control table and turns a confirmed password into a numeric
 * code. CreateControls makes each widget, names it by its control id and connects the buttons,
 * whose ids also serve as dialog results. OnOk checks both entries, derives the code, clears and
 * wipes the texts, and only then stores the code and level and closes with kResultOk. A refused
 * password or a failed derivation leaves the dialog open and the stored results unchanged.
 */
#include "ui/PwdDialog.h"

#include "core/MessageBoxes.h"
#include "core/RunLog.h"
#include "resources/BitmapIds.h"
#include "resources/ControlTable.h"
#include "resources/PwdDialogTable.h"
#include "resources/Resources.h"
#include "resources/SongTi.h"
#include "secure/PasswordCode.h"
#include "secure/PasswordRules.h"
#include "ui/BitmapButton.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>

namespace zel {

using namespace pwdcontrols;

namespace {

const QSize kDialogButtonImageSize(75, 22);
const QSize kCloseButtonImageSize(33, 20);
// Faces in the order normal, pushed, focused, disabled.
const QList<int> kDialogButtonFaces{kBitmapDialogButtonNormal, kBitmapDialogButtonPushed,
                                    kBitmapDialogButtonFocus, kBitmapDialogButtonNormal};
const QList<int> kCloseButtonFaces{kBitmapCloseButtonNormal, kBitmapCloseButtonPushed,
                                   kBitmapCloseButtonPushed, kBitmapCloseButtonNormal};

void AttachFaces(CBitmapButton* button, const QList<int>& faces, const QSize& size) {
  button->SetImageList(LoadImageList(faces), size);
  // Positions in the face list, not bitmap ids, so every list must keep the order normal, pushed,
  // focused, disabled.
  button->SetImages(0, 1, 2, 3);
  button->SizeToImage();
}

// Overwrites the text's code units once no widget shares them any more.
void WipeText(QString& text) {
  if (text.isEmpty()) return;
  // The non-const data() detaches a string that is still shared; the wipe would then hit a fresh
  // copy and leave the original in memory. The length is in bytes: 8 code units make 16.
  WipeSecret(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
  text.clear();
}

}  // namespace

CPwdDialog::CPwdDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  const PwdDialogDesc& description = PwdDialogTemplate();
  setObjectName(QString::number(description.id));
  setProperty("controlId", description.id);
  setModal(true);

  background_ = LoadBitmapResource(description.backgroundBitmap);
  for (const BitmapInfo& info : kPluginBitmaps) {
    // The size comes from the bitmap table rather than the loaded picture, so it holds even when
    // loading the background fails.
    if (info.id == description.backgroundBitmap) setFixedSize(info.width, info.height);
  }
  // The pattern brush of the background: the dialog and every control without a brush of its
  // own show the picture.
  if (!background_.isNull()) {
    QPalette palette = this->palette();
    palette.setBrush(QPalette::Window, QBrush(QPixmap::fromImage(background_)));
    setPalette(palette);
    setAutoFillBackground(true);
  }
  setFont(SongTiFont(description.fontPoints, logicalDpiY()));
  CreateControls();
  AttachChannel(this);
}

CPwdDialog::~CPwdDialog() { DetachChannel(); }

void CPwdDialog::CreateControls() {
  QWidget* previous = nullptr;
  for (const PwdControlDesc& desc : PwdDialogTemplate().controls) {
    QWidget* control = nullptr;
    const QRect geometry = DialogUnitsToPixels(desc.dialogUnits);
    switch (desc.kind) {
      case PwdControlKind::MaskedEdit: {
        auto* edit = new QLineEdit(this);
        edit->setEchoMode(QLineEdit::Password);
        edit->setContextMenuPolicy(Qt::NoContextMenu);
        (desc.id == kPasswordEdit ? password_ : confirmation_) = edit;
        control = edit;
        control->setGeometry(geometry);
        break;
      }
      case PwdControlKind::DropDownList: {
        level_ = new QComboBox(this);
        level_->setEditable(false);
        for (const PwdLevelChoice& choice : PwdLevelChoices()) {
          // The shown text is only for the user; the level travels as item data, which OnOk reads
          // back.
          level_->addItem(QString::fromUtf16(choice.shown), QString::fromUtf16(choice.level));
        }
        level_->setCurrentIndex(0);
        control = level_;
        control->setGeometry(geometry);
        break;
      }
      case PwdControlKind::OwnerDrawButton: {
        CBitmapButton* button = nullptr;
        if (desc.id == kCloseButton) {
          button = close_ = new CBitmapButton(this);
          AttachFaces(button, kCloseButtonFaces, kCloseButtonImageSize);
        } else {
          auto* captioned = new CXBitmapButton(this);
          (desc.id == kOkButton ? ok_ : cancel_) = captioned;
          button = captioned;
          AttachFaces(button, kDialogButtonFaces, kDialogButtonImageSize);
        }
        button->setText(QString::fromUtf16(desc.caption));
        button->move(geometry.topLeft());
        // Copied because the handler outlives the loop's desc. Every button except OK closes the
        // dialog with its own id, which lets the caller tell cancelling from closing.
        const int id = desc.id;
        connect(button, &QAbstractButton::clicked, this, [this, id] {
          if (id == kOkButton) {
            OnOk();
          } else {
            done(id);
          }
        });
        control = button;
        break;
      }
    }
    control->setObjectName(QString::number(desc.id));
    control->setProperty("controlId", desc.id);
    if (!desc.tabStop) {
      // Leaves the control out of the Tab chain while a click can still focus it. The others are
      // chained in table order.
      control->setFocusPolicy(Qt::ClickFocus);
    } else {
      if (previous != nullptr) setTabOrder(previous, control);
      previous = control;
    }
  }
  // Relies on the table holding an OK button and a password edit; without them these pointers
  // would not be set. OnOk needs the confirmation edit and the level list in the same way.
  ok_->setDefault(true);
  password_->setFocus(Qt::OtherFocusReason);
}

QWidget* CPwdDialog::Control(int id) const {
  // Matches the object names given in CreateControls. The search stays with direct children, so
  // widgets inside a control, such as the parts of the combo box, cannot match.
  return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CPwdDialog::showEvent(QShowEvent* event) {
  if (QWidget* owner = parentWidget()) {
    const QPoint origin = owner->mapToGlobal(QPoint(0, 0));
    // Centres the dialog over its owner at each show: an owner 800 wide and a dialog 300 wide give
    // an offset of 250. Without an owner the placement is left to Qt.
    move(origin + QPoint((owner->width() - width()) / 2, (owner->height() - height()) / 2));
  }
  QDialog::showEvent(event);
}

// Qt calls this for Escape too. The base version would finish with 0, so the override makes it
// report the same result as the cancel button.
void CPwdDialog::reject() { done(kResultCancel); }

void CPwdDialog::OnOk() {
  QString password = password_->text();
  QString confirmation = confirmation_->text();
  const PasswordVerdict verdict = CheckPassword(password, confirmation);
  if (verdict != PasswordVerdict::Accepted) {
    password.clear();
    confirmation.clear();
    ShowMessageBox(this, PasswordVerdictText(verdict), PasswordBoxCaption(), BoxIcon::Question);
    return;
  }
  std::uint32_t code = 0;
  if (!DerivePasswordCode(Utf16Units(password), &code)) {
    password.clear();
    confirmation.clear();
    WriteRunLog("The password code cannot be derived: SHA-1 is not available\n");
    ShowMessageBox(this, QStringLiteral("口令处理失败"), QStringLiteral("错误"), BoxIcon::Error);
    return;
  }
  // The edits let go of their text first, so the wipe reaches the only copy left.
  password_->clear();
  confirmation_->clear();
  WipeText(password);
  WipeText(confirmation);
  // Stored before done() ends the modal loop, because the caller reads both values once exec()
  // returns.
  passwordCode_ = code;
  levelText_ = level_->currentData().toString();
  done(kResultOk);
}

}  // namespace zel
