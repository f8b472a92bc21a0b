#include "core/MessageBoxes.h"

#include "core/RunLog.h"
#include "core/WindowChannel.h"

#include <mutex>

namespace zel {

namespace {

BoxPresenter& Presenter() {
  static BoxPresenter presenter;
  return presenter;
}
std::mutex& PresenterLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void SetMessageBoxPresenter(BoxPresenter presenter) {
  std::lock_guard<std::mutex> hold(PresenterLock());
  Presenter() = std::move(presenter);
}

int ShowMessageBox(QObject* owner, const QString& text, const QString& caption, BoxIcon icon) {
  BoxRequest request{text, caption, icon};
  return static_cast<int>(WindowChannel::RunOnWindowThread(owner, [owner, request]() -> std::intptr_t {
    BoxPresenter presenter;
    {
      // Copied out so that the lock is free while the box is open.
      std::lock_guard<std::mutex> hold(PresenterLock());
      presenter = Presenter();
    }
    if (!presenter) {
      WriteRunLog(request.caption + QStringLiteral(": ") + request.text);
      return kBoxOk;
    }
    return presenter(owner, request);
  }));
}

}  // namespace zel
