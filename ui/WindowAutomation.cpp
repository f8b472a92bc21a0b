#include "ui/WindowAutomation.h"

#include "platform/virtual/VirtualRecorders.h"

#include <QVariantMap>

namespace zel {

QString WindowAutomation::configureVirtualRecorder(const QString& description) {
  QString error;
  return ConfigureVirtualRecorderFromText(description, &error) ? QString() : error;
}

QString WindowAutomation::removeVirtualRecorder(const QString& name) {
  QString error;
  return RemoveVirtualRecorder(name, &error) ? QString() : error;
}

QString WindowAutomation::ejectVirtualMedium(const QString& name) {
  QString error;
  return EjectVirtualMedium(name, &error) ? QString() : error;
}

QString WindowAutomation::insertVirtualMedium(const QString& name) {
  QString error;
  return InsertVirtualMedium(name, &error) ? QString() : error;
}

QVariantList WindowAutomation::virtualRecorders() const {
  QVariantList list;
  for (const VirtualRecorderInfo& info : ListVirtualRecorders()) {
    QVariantMap recorder;
    // The keys are looked up as strings, so renaming one breaks its readers without a compile
    // error.
    recorder.insert(QStringLiteral("name"), info.name);
    recorder.insert(QStringLiteral("uniqueId"), info.uniqueId);
    recorder.insert(QStringLiteral("product"), info.product);
    recorder.insert(QStringLiteral("mediumFile"), info.mediumFile);
    recorder.insert(QStringLiteral("mediaType"), info.mediaType);
    recorder.insert(QStringLiteral("capacitySectors"), static_cast<qint64>(info.capacitySectors));
    recorder.insert(QStringLiteral("freeSectors"), static_cast<qint64>(info.freeSectors));
    recorder.insert(QStringLiteral("mediaStateBits"), info.mediaStateBits);
    recorder.insert(QStringLiteral("trayOpen"), info.trayOpen);
    recorder.insert(QStringLiteral("writing"), info.writing);
    // The number of sessions goes out, not the sessions themselves.
    recorder.insert(QStringLiteral("sessions"), static_cast<int>(info.sessions.size()));
    list.append(recorder);
  }
  return list;
}

}  // namespace zel
