#pragma once
// Message boxes for code below ui/: the box is always shown on the owner window's thread, the
// caller waits until it is closed (as a modal box would make it wait). The ui layer installs the
// presenter that draws the box; the script host installs one that records and answers it.

#include <QObject>
#include <QString>

#include <functional>

namespace zel {

enum class BoxIcon { None, Information, Warning, Error, Question };

// The answer codes follow the usual dialog results.
constexpr int kBoxOk = 1;
constexpr int kBoxCancel = 2;

struct BoxRequest {
  QString text;
  QString caption;
  BoxIcon icon = BoxIcon::None;
};

// Runs on the owner's thread; returns the button pressed.
using BoxPresenter = std::function<int(QObject* owner, const BoxRequest& request)>;

// Installs the presenter (nullptr removes it). Boxes without a presenter are written to the run log
// and answered with kBoxOk.
void SetMessageBoxPresenter(BoxPresenter presenter);

// Shows a box owned by `owner` and waits for it; any thread. Returns 0 when the owner is gone.
int ShowMessageBox(QObject* owner, const QString& text, const QString& caption, BoxIcon icon);

}  // namespace zel
