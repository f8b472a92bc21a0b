#pragma once
// The boxes and dialogs the burn window shows: message boxes (the presenter of
// core/MessageBoxes.h), the open dialog for files and the folder dialog. When the host runs a
// script, each is answered by its script bridge (core/ScriptBridge.h) instead of being shown.
// Window thread.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace zel {

// Makes ShowMessageBox draw a QMessageBox owned by the window (or ask the script bridge).
void InstallWindowMessageBoxes();

// The filter of the open dialog, in the product's language (Qt's own says "All Files (*)").
inline const QString kAllFilesFilter = QStringLiteral("所有文件 (*)");

// The multi-file open dialog, starting in `folder`; paths as file-system bytes, nullopt when not
// confirmed.
std::optional<std::vector<QByteArray>> ChooseFilesToAdd(QWidget* parent, const QString& title,
                                                        const QString& folder);

// The folder dialog (existing folders only), starting in `folder`; nullopt when cancelled.
std::optional<QByteArray> ChooseFolderToAdd(QWidget* parent, const QString& folder);

}  // namespace zel
