#pragma once
// How the start command asks for the package password of a secure burn. The password dialog is
// shown modally over the burn window; only its result, the password code and the level text come
// back (the password itself never leaves the dialog).

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

namespace zel {

struct PasswordAnswer {
  int result = 2;  // 1 when a valid password was confirmed; 2 cancelled, 1014 closed
  std::uint32_t passwordCode = 0;
  QString levelText;
};

using PasswordPrompt = std::function<PasswordAnswer(QWidget* parent)>;

// Replaces the prompt (nullptr restores the password dialog). Window thread.
void SetPasswordPrompt(PasswordPrompt prompt);

// Shows the prompt modally over `parent` and returns its answer. Window thread.
PasswordAnswer AskForPassword(QWidget* parent);

}  // namespace zel
