/*
 * Turns environment variables into recorder and writer settings, gathering a text for each request
 * that is refused instead of stopping at it. Described recorders are configured before the default
 * one is considered, because that step first looks at the recorders already listed. Notices go
 * back through the environment, problems through the result.
 */
#include "platform/VirtualRecorderSetup.h"

#include "platform/SessionVerifier.h"
#include "platform/iso/IsoFileSystemImage.h"
#include "platform/mmc/MmcBackend.h"
#include "platform/virtual/VirtualRecorders.h"
#include "platform/virtual/VirtualRegistry.h"

#include <QtGlobal>

namespace zel {

QStringList ApplyVirtualRecordersFromEnvironment() {
  QStringList problems;
  const QString descriptions = qEnvironmentVariable(kVirtualRecordersVariable);
  for (const QString& description : descriptions.split(u'\n', Qt::SkipEmptyParts)) {
    QString error;
    if (!ConfigureVirtualRecorderFromText(description, &error))
      problems << description + QStringLiteral(": ") + error;
  }
  const QString verification = qEnvironmentVariable(kVerificationVariable);
  // An unset or empty variable leaves the level untouched, and so does an unknown text, which is
  // reported.
  if (!verification.isEmpty()) {
    const std::optional<VerificationLevel> level = VerificationLevelFromText(verification);
    if (level) {
      SetVerificationLevel(level);
    } else {
      problems << QStringLiteral("verification: unknown level \"%1\"").arg(verification);
    }
  }
  SetRecordChecksumTags(qEnvironmentVariable(kChecksumTagsVariable) == QLatin1String("1"));
  QStringList notices;
  if (qEnvironmentVariable(kDefaultVirtualRecorderVariable) == QLatin1String("1")) {
    QString error;
    if (!EnsureDefaultVirtualRecorder(&error, &notices))
      problems << QStringLiteral("default recorder: ") + error;
  }
  // Set even with no notices, so that text from an earlier call does not linger.
  qputenv(kVirtualRecorderNoticesVariable, notices.join(u'\n').toUtf8());
  return problems;
}

bool EnsureDefaultVirtualRecorder(QString* error, QStringList* notices) {
  if (!ListVirtualRecorders().empty()) return true;
  QStringList drives;
  // A failed drive listing counts as no drive, so the default recorder is still tried.
  if (Succeeded(MmcRecorderBackend().ListIds(&drives)) && !drives.isEmpty()) return true;
  QStringList ignored;
  return AddDefaultVirtualRecorder(notices != nullptr ? notices : &ignored, error);
}

}  // namespace zel
