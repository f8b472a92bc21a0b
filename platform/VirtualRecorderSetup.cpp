#include "platform/VirtualRecorderSetup.h"

#include "platform/VirtualRecorders.h"

#include <QtGlobal>

QStringList ApplyVirtualRecordersFromEnvironment() {
  QStringList problems;
  const QString specs = qEnvironmentVariable(kVirtualRecordersVariable);
  for (const QString& spec : specs.split(u'\n', Qt::SkipEmptyParts)) {
    QString error;
    if (!ConfigureVirtualRecorderFromText(spec, &error)) problems << spec + QStringLiteral(": ") + error;
  }
  if (qEnvironmentVariable(kDefaultVirtualRecorderVariable) == QLatin1String("1")) {
    QString error;
    if (!EnsureDefaultVirtualRecorder(&error)) problems << QStringLiteral("default recorder: ") + error;
  }
  return problems;
}
