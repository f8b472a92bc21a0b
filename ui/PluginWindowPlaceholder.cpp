// Stand-in for the burn window until CBurnDialog implements ui/PluginWindow.h: an empty child
// widget of the window's size that takes part in the window channel and the policy channel the way
// the real window does (policy channel opened with the window object, subscription at
// initialisation), so the host and the plug-in run end to end.

#include "ui/PluginWindow.h"

#include "plugin/MessageBoxes.h"
#include "plugin/PolicyChannel.h"
#include "plugin/WindowChannel.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>

namespace {

constexpr int kWindowWidth = 794;
constexpr int kWindowHeight = 509;

class PlaceholderWindow final : public QWidget, public MessageWindow {
 public:
  explicit PlaceholderWindow(QWidget* parent) : QWidget(parent) {
    setFixedSize(kWindowWidth, kWindowHeight);
    AttachChannel(this);
    SubscribePolicy(this);
  }
  ~PlaceholderWindow() override {
    DetachChannel();
    ReleasePolicyWindow(this);
  }
  std::intptr_t HandleMessage(std::uint32_t, std::uintptr_t, std::intptr_t) override { return 0; }
};

QMessageBox::Icon ToQtIcon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Question: return QMessageBox::Question;
    case BoxIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

struct WindowObject {
  WindowObject() {
    OpenPolicyChannel();
    SetMessageBoxPresenter([](QObject* owner, const BoxRequest& request) {
      QMessageBox box(ToQtIcon(request.icon), request.caption, request.text, QMessageBox::Ok,
                      qobject_cast<QWidget*>(owner));
      box.exec();
      return kBoxOk;
    });
  }
  QPointer<QWidget> parent;
  QPointer<PlaceholderWindow> window;
};

WindowObject* g_object = nullptr;

QWidget* LiveWidget(std::intptr_t handle) {
  if (handle == 0) return nullptr;
  for (QWidget* w : QApplication::allWidgets()) {
    if (reinterpret_cast<std::intptr_t>(w) == handle) return w;
  }
  return nullptr;
}

}  // namespace

std::intptr_t BurnWindowSetParent(std::intptr_t parentHwnd) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return 0;
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) return 0;
  if (g_object == nullptr) g_object = new WindowObject;
  QWidget* parent = LiveWidget(parentHwnd);
  g_object->parent = parent;
  if (parent == nullptr) return 0;
  g_object->window = new PlaceholderWindow(parent);
  return reinterpret_cast<std::intptr_t>(g_object->window.data());
}

bool BurnWindowParentAlive() { return g_object != nullptr && !g_object->parent.isNull(); }

std::intptr_t BurnWindowHandle() {
  if (g_object == nullptr) return 0;
  return reinterpret_cast<std::intptr_t>(g_object->window.data());
}

void BurnWindowLibraryUnloading() {
  SetMessageBoxPresenter(nullptr);
  delete g_object;
  g_object = nullptr;
}
