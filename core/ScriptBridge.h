#pragma once
// The automation bridge between the host's script mode and the plug-in. The plug-in is a
// separate library with hidden symbols, so the two meet only through Qt's object model: the host
// puts a QObject named kScriptBridgeName below the application object, and the plug-in's window
// asks it, by method name, instead of showing a message box or a file dialog. Without the bridge
// the window shows its real boxes and dialogs.
//
// Bridge methods (Q_INVOKABLE on the host's object, called on the GUI thread):
//   int messageBox(QString text, QString caption, QString icon)  -> the button pressed
//   QVariant openFiles(QString title, QString folder)  -> QByteArrayList of paths, or invalid
//   QVariant openFolder(QString folder)                -> QByteArray path, or invalid
//
// Window methods the host calls (on the widget GetWindowHandle returns):
//   Q_INVOKABLE void command(int id)     the command message of a control or menu command
//   Q_INVOKABLE bool workerRunning()     whether a burn worker thread is running
//   Q_INVOKABLE QString configureVirtualRecorder(QString description), removeVirtualRecorder(QString),
//     ejectVirtualMedium(QString), insertVirtualMedium(QString)   empty text on success
//   Q_INVOKABLE QVariantList virtualRecorders()
//   signal burnFinished(int hr, QString text)   after every finished message
//   signal statusChanged(QString text)           after every status text
//   signal progressChanged(int action, QString text, int position, int maximum)

#include <QObject>

namespace zel {

inline constexpr char kScriptBridgeName[] = "ZelBurnScriptBridge";

// The bridge, when the host has one.
inline QObject* FindScriptBridge(QObject* application) {
  return application ? application->findChild<QObject*>(QLatin1StringView(kScriptBridgeName),
                                                        Qt::FindDirectChildrenOnly)
                     : nullptr;
}

}  // namespace zel
