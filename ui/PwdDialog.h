#pragma once
// The password dialog of a secure burn (template 136): the package password typed twice into two
// masked edits, and the classification level chosen from a drop-down. OK checks the password
// rules (secure/PasswordRules.h) and, when they hold, derives the password code and ends with 1;
// Cancel ends with 2, the close button with 1014. A refused password shows its box (caption
// "提示", question icon) through the message-box seam and leaves both edits as they were.
//
// Only the password code and the level text leave the dialog. Accepting clears both edits and
// wipes the dialog's copies of the password.
//
// Every control carries its id as object name and as the "controlId" property, so automation
// finds the edits, the drop-down and the buttons of the shown dialog (object name "136").

#include "core/WindowChannel.h"

#include <QDialog>
#include <QImage>

#include <cstdint>

class QComboBox;
class QLineEdit;

namespace zel {

class CBitmapButton;
class CXBitmapButton;

// A channel window only so that it can own its message boxes; it takes no messages.
class CPwdDialog : public QDialog, public MessageWindow {
  Q_OBJECT

 public:
  explicit CPwdDialog(QWidget* parent = nullptr);
  ~CPwdDialog() override;

  std::intptr_t HandleMessage(std::uint32_t, std::uintptr_t, std::intptr_t) override { return 0; }

  // Valid once the dialog has ended with 1.
  std::uint32_t PasswordCode() const { return passwordCode_; }
  QString LevelText() const { return levelText_; }

  // The control with this id of template 136, or nullptr.
  QWidget* Control(int id) const;

 protected:
  void showEvent(QShowEvent* event) override;
  // Escape, like Cancel, ends with 2.
  void reject() override;

 private:
  void CreateControls();
  void OnOk();

  QImage background_;
  CBitmapButton* close_ = nullptr;
  CXBitmapButton* ok_ = nullptr;
  CXBitmapButton* cancel_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* confirmation_ = nullptr;
  QComboBox* level_ = nullptr;
  std::uint32_t passwordCode_ = 0;
  QString levelText_;
};

}  // namespace zel
