#include "platform/mmc/MmcLibrary.h"

#include <QStringList>

#include <cstring>
#include <vector>

namespace zel {

// libburn declares its C API inside namespace burn for C++ callers.
using namespace burn;

namespace {

// libburn message codes (libdax_msgs.h) the backend waits for.
constexpr int kWriteThreadEnded = 0x00020178;

bool g_started = false;
// Drained from libburn's message queue: the texts of errors not yet reported, and how many
// write threads have ended.
QStringList g_errorTexts;
std::uint64_t g_writeThreadsEnded = 0;
std::uint64_t g_failures = 0;

// Severities at which libburn gives up on what it was doing, unlike SORRY, which it may retry.
bool IsFailureSeverity(const char* severity) {
  for (const char* failure : {"FAILURE", "FATAL", "ABORT"}) {
    if (std::strcmp(severity, failure) == 0) return true;
  }
  return false;
}

bool IsErrorSeverity(const char* severity) {
  for (const char* error : {"SORRY", "FAILURE", "FATAL", "ABORT"}) {
    if (std::strcmp(severity, error) == 0) return true;
  }
  return false;
}

}  // namespace

std::recursive_mutex& LibburnLock() {
  static std::recursive_mutex lock;
  return lock;
}

bool StartLibburnLocked() {
  if (g_started) return true;
  if (burn_initialize() == 0) return false;
  char queue[] = "DEBUG";
  char print[] = "NEVER";
  char prefix[] = "libburn: ";
  burn_msgs_set_severities(queue, print, prefix);
  // Read-only files become write-protected media instead of failing on write.
  burn_allow_drive_role_4(1 | 2);
  g_started = true;
  return true;
}

void DrainLibburnMessagesLocked() {
  char all[] = "ALL";
  char severity[80];
  std::vector<char> text(BURN_MSGS_MESSAGE_LEN);
  int code = 0, osErrno = 0;
  while (burn_msgs_obtain(all, &code, text.data(), &osErrno, severity) > 0) {
    if (code == kWriteThreadEnded) ++g_writeThreadsEnded;
    if (IsErrorSeverity(severity)) g_errorTexts.append(QString::fromLocal8Bit(text.data()));
    if (IsFailureSeverity(severity)) ++g_failures;
  }
}

QString TakeLibburnMessagesLocked() {
  DrainLibburnMessagesLocked();
  const QString texts = g_errorTexts.join(QStringLiteral("; "));
  g_errorTexts.clear();
  return texts;
}

std::uint64_t WriteThreadsEndedLocked() { return g_writeThreadsEnded; }

std::uint64_t LibburnFailuresLocked() { return g_failures; }

}  // namespace zel
