#include "ui/PasswordPrompt.h"

#include <utility>

namespace {

PasswordPrompt& Installed() {
  static PasswordPrompt prompt;
  return prompt;
}

// Until the password dialog is built in, a secure burn cannot be confirmed.
PasswordAnswer DefaultPrompt(QWidget*) { return PasswordAnswer{}; }

}  // namespace

void SetPasswordPrompt(PasswordPrompt prompt) { Installed() = std::move(prompt); }

PasswordAnswer AskForPassword(QWidget* parent) {
  const PasswordPrompt prompt = Installed();
  return prompt ? prompt(parent) : DefaultPrompt(parent);
}
