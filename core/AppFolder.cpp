/*
 * Finds the executable's folder through /proc/self/exe, unless an override is set under the lock.
 */
#include "core/AppFolder.h"

#include <QFile>

#include <unistd.h>
#include <mutex>

namespace zel {

namespace {
std::mutex g_lock;
std::string g_override;

}  // namespace

std::string ExecutablePathNative() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  // readlink adds no terminating NUL and returns the length, so the buffer is cut to exactly that
  // many bytes.
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::string FolderOfExecutable(const std::string& exePath) {
  const auto slash = exePath.rfind('/');
  if (slash == std::string::npos) return exePath;
  return exePath.substr(0, slash);
}

std::string ApplicationFolderNative() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_override.empty()) return g_override;
  }
  // Worked out once, on the first call without an override; later overrides still win because they
  // are checked first.
  static const std::string folder = FolderOfExecutable(ExecutablePathNative());
  return folder;
}

QString ApplicationFolder() {
  return QFile::decodeName(QByteArray::fromStdString(ApplicationFolderNative()));
}

namespace appfolder_testing {
void SetApplicationFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_override = folder;
}
}  // namespace appfolder_testing

}  // namespace zel
