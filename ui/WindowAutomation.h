#pragma once
// The burn window's automation surface, the part the host's script mode drives by name through
// Qt's object model (core/ScriptBridge.h lists it): the command message, the worker query, the
// virtual-recorder commands and the signals after each status, progress and finished message.
// BurnWindow derives from it, so these are methods and signals of the window widget itself.
// GUI thread.

#include <QString>
#include <QVariantList>
#include <QWidget>

namespace zel {

class WindowAutomation : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

  // The command message of a control or menu command, as another program could send it.
  Q_INVOKABLE virtual void command(int id) = 0;
  Q_INVOKABLE virtual bool workerRunning() const = 0;
  // The plug-in's virtual recorders (platform/virtual/VirtualRecorders.h): an empty text on success,
  // else why it failed.
  Q_INVOKABLE QString configureVirtualRecorder(const QString& description);
  Q_INVOKABLE QString removeVirtualRecorder(const QString& name);
  Q_INVOKABLE QString ejectVirtualMedium(const QString& name);
  Q_INVOKABLE QString insertVirtualMedium(const QString& name);
  // One map per recorder: name, uniqueId, product, mediumFile, mediaType, capacitySectors,
  // freeSectors, mediaStateBits, trayOpen, writing, sessions.
  Q_INVOKABLE QVariantList virtualRecorders() const;

 signals:
  // After every finished message, with its result and text (empty for none).
  void burnFinished(int hr, const QString& text);
  // After every status message.
  void statusChanged(const QString& text);
  // After every progress message, with the bar as it then shows.
  void progressChanged(int action, const QString& text, int position, int maximum);
};

}  // namespace zel
