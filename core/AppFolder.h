#pragma once
// The application folder: the directory of the host executable (/proc/self/exe), without a
// trailing "/". Installation data ("Data/Burn"), the burn cache and the run log hang below it.

#include <QString>

#include <string>

namespace zel {

// The host executable's path as the kernel reports it; empty when it cannot be read.
std::string ExecutablePathNative();

// Narrow (file-system bytes) form.
std::string ApplicationFolderNative();
// The same folder as text, decoded with QFile::decodeName.
QString ApplicationFolder();

// Folder part of an executable path: cut at the last "/", the "/" removed; a path without "/"
// stays whole.
std::string FolderOfExecutable(const std::string& exePath);

namespace appfolder_testing {
// Overrides the application folder (tests and the script host); empty restores /proc/self/exe.
void SetApplicationFolder(const std::string& folder);
}  // namespace appfolder_testing

}  // namespace zel
