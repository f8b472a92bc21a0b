/*
 * Keeps one burn window object for the whole process and converts between the host's integer
 * handles and live widgets. BurnWindowSetParent builds the object on first use and asks its dialog
 * for a new window, while the other entry points read the same global pointer and answer false or
 * 0 as long as it is null.
 */
#include "ui/PluginWindow.h"

#include "burn/DeviceWatch.h"
#include "ui/BurnDialog.h"
#include "ui/DesktopIntegration.h"

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>

namespace zel {

namespace {

struct WindowObject {
  CBurnDialog dialog;
  QPointer<QWidget> parent;
};

WindowObject* g_object = nullptr;

// The widget of this process with that address, found without dereferencing the handle.
QWidget* LiveWidget(std::intptr_t handle) {
  if (handle == 0) return nullptr;
  for (QWidget* widget : QApplication::allWidgets()) {
    if (reinterpret_cast<std::intptr_t>(widget) == handle) return widget;
  }
  return nullptr;
}

}  // namespace

std::intptr_t BurnWindowSetParent(std::intptr_t parentHwnd) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return 0;
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) return 0;
  if (g_object == nullptr) g_object = new WindowObject;
  QWidget* parent = LiveWidget(parentHwnd);
  // Stored even when null, so after a call with a dead handle BurnWindowParentAlive answers false
  // instead of vouching for the previous parent.
  g_object->parent = parent;
  if (parent == nullptr) return 0;
  return reinterpret_cast<std::intptr_t>(g_object->dialog.Create(parent));
}

bool BurnWindowParentAlive() { return g_object != nullptr && !g_object->parent.isNull(); }

std::intptr_t BurnWindowHandle() {
  if (g_object == nullptr) return 0;
  return reinterpret_cast<std::intptr_t>(g_object->dialog.Widget());
}

void BurnWindowLibraryUnloading() {
  StopAllDeviceWatches();
  delete g_object;
  g_object = nullptr;
  ReleaseDesktopLanguage();
}

}  // namespace zel
