#include "ui/PasswordPrompt.h"

#include "resources/PwdDialogTable.h"
#include "ui/PwdDialog.h"

#include <QPointer>

#include <utility>

namespace zel {

namespace {

PasswordPrompt& Installed() {
  static PasswordPrompt prompt;
  return prompt;
}

// The password dialog, on the heap: the burn window may be destroyed while it runs, and takes the
// dialog with it.
PasswordAnswer DefaultPrompt(QWidget* parent) {
  QPointer<CPwdDialog> dialog = new CPwdDialog(parent);
  PasswordAnswer answer;
  const int result = dialog->exec();
  if (!dialog) return answer;
  answer.result = result;
  if (result == pwdcontrols::kResultOk) {
    answer.passwordCode = dialog->PasswordCode();
    answer.levelText = dialog->LevelText();
  }
  delete dialog;
  return answer;
}

}  // namespace

void SetPasswordPrompt(PasswordPrompt prompt) { Installed() = std::move(prompt); }

PasswordAnswer AskForPassword(QWidget* parent) {
  const PasswordPrompt prompt = Installed();
  return prompt ? prompt(parent) : DefaultPrompt(parent);
}

}  // namespace zel
