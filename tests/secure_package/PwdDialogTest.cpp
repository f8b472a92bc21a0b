// The password dialog through its real widgets: layout from template 136, faces and background,
// the checks on OK with their boxes, the three results, the level drop-down, and what leaves it.

#include "common/WidgetTestApp.h"
#include "core/MessageBoxes.h"
#include "resources/BitmapIds.h"
#include "resources/ControlTable.h"
#include "resources/PwdDialogTable.h"
#include "resources/Resources.h"
#include "secure/PasswordCode.h"
#include "secure/PasswordRules.h"
#include "ui/BitmapButton.h"
#include "ui/PasswordPrompt.h"
#include "ui/PwdDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace zel;

using namespace pwdcontrols;

namespace {

// Passwords are typed into the dialog's real edits and OK, Cancel, the close button or a key is
// pressed, then the result, the derived code and the level text are read back. The fixture owns
// the parent window and, through it, the dialog, and it swaps in a message box presenter that
// records requests and answers at once. The last two tests delete that dialog and go through
// AskForPassword, whose nested event loop is driven by timers set beforehand. This constant has
// exactly ten characters, the least the length check accepts, and its code is 867122598.
const QString kGood = QStringLiteral("Abc123!@#x");

class PwdDialogTest : public ::testing::Test {
 protected:
  // The presenter goes in before the dialog exists, and its answer of kBoxOk lets a refused OK
  // click return without waiting for a user. The owner's size matters later, because the dialog is
  // expected at its centre.
  void SetUp() override {
    SetMessageBoxPresenter([this](QObject* owner, const BoxRequest& request) {
      boxes.push_back(request);
      owners.push_back(owner);
      return kBoxOk;
    });
    owner_ = std::make_unique<QWidget>();
    owner_->setGeometry(200, 150, 794, 509);
    owner_->show();
    dialog_ = new CPwdDialog(owner_.get());
  }
  // The presenter's lambda captures this fixture, so it is taken out before the fixture goes.
  // Resetting the owner then deletes the dialogs parented to it.
  void TearDown() override {
    SetMessageBoxPresenter(nullptr);
    owner_.reset();
  }

  // The cast gives null when the id belongs to another kind of widget, so a wrong control type
  // shows up in whichever test uses it.
  QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(dialog_->Control(id)); }
  QComboBox* Level() const { return qobject_cast<QComboBox*>(dialog_->Control(kLevelCombo)); }
  CBitmapButton* Button(int id) const { return qobject_cast<CBitmapButton*>(dialog_->Control(id)); }

  void Type(const QString& password, const QString& confirmation) {
    Edit(kPasswordEdit)->setText(password);
    Edit(kConfirmEdit)->setText(confirmation);
  }

  std::unique_ptr<QWidget> owner_;
  CPwdDialog* dialog_ = nullptr;  // owned by owner_
  std::vector<BoxRequest> boxes;
  std::vector<QObject*> owners;
};

TEST_F(PwdDialogTest, ControlsComeFromTheTemplate) {
  EXPECT_EQ(dialog_->objectName(), "136");
  EXPECT_EQ(dialog_->size(), QSize(340, 240));
  EXPECT_TRUE(dialog_->windowFlags() & Qt::FramelessWindowHint);
  // The edits and the combo box take their whole rectangle from the template units, while the
  // buttons take just the top left corner from there and their size from the picture.
  const struct {
    int id;
    QRect pixels;
  } expected[] = {
      {kPasswordEdit, DialogUnitsToPixels(QRect(77, 54, 114, 12))},
      {kConfirmEdit, DialogUnitsToPixels(QRect(77, 76, 114, 12))},
      {kLevelCombo, DialogUnitsToPixels(QRect(77, 98, 114, 12))},
      // Bitmap buttons take the size of their faces.
      {kOkButton, QRect(DialogUnitsToPixels(QRect(61, 127, 50, 14)).topLeft(), QSize(75, 22))},
      {kCancelButton, QRect(DialogUnitsToPixels(QRect(137, 127, 50, 14)).topLeft(), QSize(75, 22))},
      {kCloseButton, QRect(DialogUnitsToPixels(QRect(197, 3, 27, 14)).topLeft(), QSize(33, 20))},
  };
  for (const auto& e : expected) {
    QWidget* control = dialog_->Control(e.id);
    ASSERT_NE(control, nullptr) << e.id;
    EXPECT_EQ(control->geometry(), e.pixels) << e.id;
    EXPECT_EQ(control->property("controlId").toInt(), e.id);
  }
  // The table above uses the conversion itself for its expected values, so an error in it could
  // cancel out on both sides. These literal numbers pin it: x 77 becomes 116, y 54 becomes 88, and
  // the size 114 by 12 becomes 171 by 19.
  EXPECT_EQ(DialogUnitsToPixels(QRect(77, 54, 114, 12)), QRect(116, 88, 171, 19));
  for (int id : {kPasswordEdit, kConfirmEdit}) {
    EXPECT_EQ(Edit(id)->echoMode(), QLineEdit::Password) << id;
    EXPECT_TRUE(Edit(id)->text().isEmpty());
  }
  EXPECT_EQ(Button(kOkButton)->text(), QStringLiteral("确定"));
  EXPECT_EQ(Button(kCancelButton)->text(), QStringLiteral("取消"));
  EXPECT_EQ(Button(kCloseButton)->text(), QString());
  EXPECT_NE(qobject_cast<CXBitmapButton*>(Button(kOkButton)), nullptr);
  EXPECT_NE(qobject_cast<CXBitmapButton*>(Button(kCancelButton)), nullptr);
  // The close button is a plain CBitmapButton, and its click focus keeps it out of the Tab order.
  EXPECT_EQ(qobject_cast<CXBitmapButton*>(Button(kCloseButton)), nullptr);
  EXPECT_EQ(Button(kCloseButton)->focusPolicy(), Qt::ClickFocus);
}

TEST_F(PwdDialogTest, FacesBackgroundAndPlacement) {
  const auto faces = [](const QList<int>& ids) { return LoadImageList(ids); };
  EXPECT_EQ(Button(kOkButton)->ImageList(), faces({108, 107, 109, 108}));
  EXPECT_EQ(Button(kCancelButton)->ImageList(), faces({108, 107, 109, 108}));
  EXPECT_EQ(Button(kCloseButton)->ImageList(), faces({145, 144, 144, 145}));
  EXPECT_EQ(Button(kOkButton)->ImageSize(), QSize(75, 22));
  EXPECT_EQ(Button(kCloseButton)->ImageSize(), QSize(33, 20));
  EXPECT_EQ(Button(kOkButton)->CurrentImageIndex(), 0);

  const QImage background = LoadBitmapResource(kBitmapPasswordBackground);
  ASSERT_FALSE(background.isNull());
  // QImage comparison also compares the pixel format, so both sides are brought to RGB32 first.
  EXPECT_EQ(dialog_->palette().brush(QPalette::Window).textureImage().convertToFormat(QImage::Format_RGB32),
            background.convertToFormat(QImage::Format_RGB32));
  dialog_->show();
  // For a 794 by 509 owner and a 340 by 240 dialog the offset is 227, 134; the odd height
  // difference of 269 rounds down.
  EXPECT_EQ(dialog_->mapToGlobal(QPoint(0, 0)),
            owner_->mapToGlobal(QPoint((794 - 340) / 2, (509 - 240) / 2)));
  // The picture shows where no control covers it (the title band's corner).
  const QImage shot = dialog_->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shot.pixel(3, 20), background.convertToFormat(QImage::Format_RGB32).pixel(3, 20));
  EXPECT_EQ(dialog_->focusWidget(), Edit(kPasswordEdit));
}

TEST_F(PwdDialogTest, RefusedPasswordsShowTheirBoxAndLeaveTheEdits) {
  // The rows also fix which check wins. An empty confirmation counts as not entered rather than as
  // a mismatch, and "abc" against "abd" reports the mismatch although both are too short. The
  // comparison is case sensitive, nine characters fail the length check, and ten without a special
  // character fail the complexity check.
  const struct {
    QString password;
    QString confirmation;
    QString text;
  } cases[] = {
      {"", "", QStringLiteral("你还未输入密码")},
      {kGood, "", QStringLiteral("你还未输入密码")},
      {"abc", "abd", QStringLiteral("两次输入密码不匹配")},
      {kGood, "aBC123!@#X", QStringLiteral("两次输入密码不匹配")},
      {"Abc123!@#", "Abc123!@#", QStringLiteral("输入密码长度不足，至少10位")},
      {"Abcdef1234", "Abcdef1234", QStringLiteral("输入密码不满足密码复杂度，数字、字母和特殊字符")},
      {QStringLiteral("密Abcdef123!"), QStringLiteral("密Abcdef123!"),
       QStringLiteral("密码只能包含英文字母、数字和英文符号")},
      {QStringLiteral("Abcdef123!密"), QStringLiteral("Abcdef123!密"),
       QStringLiteral("密码只能包含英文字母、数字和英文符号")},
      {QStringLiteral("中文密码口令123！。"), QStringLiteral("中文密码口令123！。"),
       QStringLiteral("密码只能包含英文字母、数字和英文符号")},
  };
  dialog_->show();
  for (const auto& c : cases) {
    // Clearing per row makes the size check below mean exactly one box for this click. The owners
    // list keeps growing, which is why its last element is the one compared.
    boxes.clear();
    Type(c.password, c.confirmation);
    QTest::mouseClick(Button(kOkButton), Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u) << c.text.toStdString();
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(boxes[0].icon, BoxIcon::Question);
    EXPECT_EQ(owners.back(), dialog_);
    EXPECT_TRUE(dialog_->isVisible());
    // Zero is the result of a QDialog that has not finished, so together with the visibility check
    // it shows that the refusal left the dialog running.
    EXPECT_EQ(dialog_->result(), 0);
    EXPECT_EQ(Edit(kPasswordEdit)->text(), c.password);
    EXPECT_EQ(Edit(kConfirmEdit)->text(), c.confirmation);
  }
}

TEST_F(PwdDialogTest, AcceptedPasswordGivesTheCodeAndTheLevel) {
  ASSERT_EQ(Level()->count(), 5);
  const QStringList shown{QStringLiteral("默认"), QStringLiteral("非密"), QStringLiteral("秘密"),
                          QStringLiteral("机密"), QStringLiteral("绝密")};
  // The item data, not the shown text, is the level. They differ at index 0, where the entry shown
  // as the default carries an empty level.
  const QStringList levels{"", QStringLiteral("非密"), QStringLiteral("秘密"), QStringLiteral("机密"),
                           QStringLiteral("绝密")};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Level()->itemText(i), shown[i]);
    EXPECT_EQ(Level()->itemData(i).toString(), levels[i]);
  }
  EXPECT_EQ(Level()->currentIndex(), 0);
  dialog_->show();
  Type(kGood, kGood);
  Level()->setCurrentIndex(3);
  QTest::mouseClick(Button(kOkButton), Qt::LeftButton);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(dialog_->result(), 1);
  EXPECT_FALSE(dialog_->isVisible());
  // The code and level are read after the dialog has closed, so both have to outlive the clearing
  // of the edits checked below.
  EXPECT_EQ(dialog_->PasswordCode(), 867122598u);
  EXPECT_EQ(dialog_->LevelText(), QStringLiteral("机密"));
  // The password does not stay behind in the dialog.
  EXPECT_TRUE(Edit(kPasswordEdit)->text().isEmpty());
  EXPECT_TRUE(Edit(kConfirmEdit)->text().isEmpty());
}

// Latin-1 letters are letters to the complexity rule and bytes to the code.
TEST_F(PwdDialogTest, LatinOnePasswordIsAccepted) {
  dialog_->show();
  const QString password = QStringLiteral("Pässwörd#2026");
  Type(password, password);
  QTest::mouseClick(Button(kOkButton), Qt::LeftButton);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(dialog_->result(), 1);
  EXPECT_EQ(dialog_->PasswordCode(), 2138228517u);  // SHA-1 of its Latin-1 bytes (Python hashlib)
}

TEST_F(PwdDialogTest, CancelCloseAndEscapeDeriveNothing) {
  // The actions look up their controls through dialog_ when they run, so they reach the dialog
  // created for their own row. Cancel and Escape both give 2, not QDialog's usual rejected value
  // of 0, and the close button gives its own 1014.
  const struct {
    const char* what;
    std::function<void()> act;
    int result;
  } cases[] = {
      {"cancel", [this] { QTest::mouseClick(Button(kCancelButton), Qt::LeftButton); }, 2},
      {"close", [this] { QTest::mouseClick(Button(kCloseButton), Qt::LeftButton); }, 1014},
      {"escape", [this] { QTest::keyClick(Edit(kPasswordEdit), Qt::Key_Escape); }, 2},
  };
  for (const auto& c : cases) {
    // A fresh dialog per row keeps one row's result from satisfying the next. The earlier ones
    // stay children of the owner until TearDown.
    dialog_ = new CPwdDialog(owner_.get());
    dialog_->show();
    Type(kGood, kGood);
    c.act();
    EXPECT_EQ(dialog_->result(), c.result) << c.what;
    EXPECT_EQ(dialog_->PasswordCode(), 0u) << c.what;
    EXPECT_TRUE(boxes.empty()) << c.what;
    // Unlike an accepted password, a cancelled one leaves the edits as they were; what must not
    // exist is a derived code.
    EXPECT_EQ(Edit(kPasswordEdit)->text(), kGood) << c.what;
  }
}

TEST_F(PwdDialogTest, EnterInTheEditPressesOk) {
  dialog_->show();
  Type(kGood, kGood);
  // Focus is on the second edit, not on the button, so the Return key has to reach OK through the
  // dialog.
  Edit(kConfirmEdit)->setFocus();
  QTest::keyClick(Edit(kConfirmEdit), Qt::Key_Return);
  EXPECT_EQ(dialog_->result(), 1);
  EXPECT_EQ(dialog_->PasswordCode(), 867122598u);
}

// The start command's prompt: the dialog shown modally over the window, answered as automation
// would answer it, by finding the shown dialog's controls by id.
TEST_F(PwdDialogTest, PromptShowsTheDialogModally) {
  // AskForPassword brings up its own dialog, so the fixture's one is removed and its pointer
  // cleared.
  delete dialog_;
  dialog_ = nullptr;
  // Has to be called before AskForPassword, which blocks until the dialog ends. The zero timer
  // fires once the dialog's event loop runs, and the values are captured by copy because this call
  // has returned by then.
  const auto answerWith = [](int level, int button) {
    QTimer::singleShot(0, [level, button] {
      auto* shown = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(shown, nullptr);
      ASSERT_EQ(shown->objectName(), "136");
      // The object names are the control ids as decimal text, which lets code without access to
      // the dialog class find the widgets.
      shown->findChild<QLineEdit*>("1005")->setText(kGood);
      shown->findChild<QLineEdit*>("1006")->setText(kGood);
      shown->findChild<QComboBox*>("1015")->setCurrentIndex(level);
      shown->findChild<QAbstractButton*>(QString::number(button))->click();
    });
  };
  answerWith(4, kOkButton);
  const PasswordAnswer accepted = AskForPassword(owner_.get());
  EXPECT_EQ(accepted.result, 1);
  EXPECT_EQ(accepted.passwordCode, 867122598u);
  EXPECT_EQ(accepted.levelText, QStringLiteral("绝密"));

  // A valid password and a level are filled in before closing, so the empty answer below shows
  // that closing discards them.
  answerWith(1, kCloseButton);
  const PasswordAnswer closed = AskForPassword(owner_.get());
  EXPECT_EQ(closed.result, 1014);
  EXPECT_EQ(closed.passwordCode, 0u);
  EXPECT_EQ(closed.levelText, QString());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The window may go while the dialog is up (the host closes its frame); the prompt returns and
// nothing is left behind.
TEST_F(PwdDialogTest, OwnerDestroyedWhileTheDialogRuns) {
  delete dialog_;
  dialog_ = nullptr;
  QTimer::singleShot(0, [this] { owner_.reset(); });
  // The timer cannot fire before an event loop runs, so the pointer is still valid when it is
  // passed in. The owner then dies inside the call and takes its child dialog along, and the
  // caller gets the same result as for Cancel.
  QWidget* owner = owner_.get();
  const PasswordAnswer answer = AskForPassword(owner);
  EXPECT_EQ(answer.result, 2);
  EXPECT_EQ(answer.passwordCode, 0u);
}

}  // namespace
