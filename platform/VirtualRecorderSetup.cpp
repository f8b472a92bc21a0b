#include "platform/VirtualRecorderSetup.h"

#include "platform/PlatformBackend.h"
#include "platform/VirtualRecorders.h"
#include "platform/VirtualRegistry.h"

#include <QtGlobal>

QStringList ApplyVirtualRecordersFromEnvironment() {
  QStringList problems;
  const QString descriptions = qEnvironmentVariable(kVirtualRecordersVariable);
  for (const QString& description : descriptions.split(u'\n', Qt::SkipEmptyParts)) {
    QString error;
    if (!ConfigureVirtualRecorderFromText(description, &error))
      problems << description + QStringLiteral(": ") + error;
  }
  if (qEnvironmentVariable(kDefaultVirtualRecorderVariable) == QLatin1String("1")) {
    QString error;
    if (!EnsureDefaultVirtualRecorder(&error)) problems << QStringLiteral("default recorder: ") + error;
  }
  return problems;
}

bool EnsureDefaultVirtualRecorder(QString* error) {
  if (!ListVirtualRecorders().empty()) return true;
  QStringList drives;
  if (Succeeded(MmcRecorderBackend().ListIds(&drives)) && !drives.isEmpty()) return true;
  return AddDefaultVirtualRecorder(error);
}
