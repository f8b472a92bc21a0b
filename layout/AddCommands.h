#pragma once
// The commands that fill and empty the disc layout: add files, add a folder, drop, remove. They
// check the selected recorder and its medium first (the layout's capacity is that medium's free
// space), act only while the tree's root node is selected (else the status line says so), and
// stop at the first refusal. While a burn runs they change nothing and say so in the status
// line. Paths the file system cannot hold (a NUL byte; inside a folder, a path longer than the
// system's limit) are refused where they enter, so nothing fails in the middle of a write.
//
// The window supplies the recorder check, its views' selection and the file dialogs through
// AddCommandHost; boxes and status texts go to the window through the window channel.
// Window thread only.

#include "layout/DiscLayout.h"
#include "layout/LayoutEntry.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zel {

// The selected recorder and its medium, as the preamble needs them.
struct MediumCheck {
  enum class State {
    NoRecorder,  // no entry selected, or the entry carries no recorder
    Invalid,     // the medium cannot be written; errorText says why (may be empty)
    Ready,
  };
  State state = State::NoRecorder;
  QString errorText;
  std::uint64_t freeBytes = 0;
};

// Which view the pointer is over when "remove" is handled.
enum class PointerTarget { Tree, List, Elsewhere };

class AddCommandHost {
 public:
  virtual ~AddCommandHost() = default;
  // Owner of the boxes and receiver of the status texts.
  virtual QObject* Window() const = 0;
  virtual MediumCheck CheckSelectedMedium() = 0;
  virtual bool IsRootSelected() const = 0;
  // The open dialog for files, starting in `folder`; nullopt when the user does not confirm.
  // Paths are file-system bytes.
  virtual std::optional<std::vector<QByteArray>> ChooseFiles(const QString& title, const QString& folder) = 0;
  // The folder dialog, starting in `folder`; nullopt when cancelled or the choice has no
  // file-system path.
  virtual std::optional<QByteArray> ChooseFolder(const QString& folder) = 0;

  // The tree's selected node when it is a first-level node, with the entry it stands for (a node
  // without an entry gives an empty optional inside).
  virtual std::optional<std::optional<LayoutEntry>> SelectedFirstLevelNode() const = 0;
  virtual void DeleteSelectedNode() = 0;
  // The list's first selected row, with its entry when it has one.
  virtual std::optional<std::optional<LayoutEntry>> SelectedRow() const = 0;
  virtual void DeleteSelectedRow() = 0;
};

namespace addtexts {
inline const QString kOpenFilesTitle = QStringLiteral("选择需要添加的文件及文件夹");
inline const QString kNoRecorder = QStringLiteral("未选择刻录设备");
inline const QString kInvalidRecorder = QStringLiteral("无效刻录设备");
inline const QString kMediumUnusable = QStringLiteral("设备不支持刻录或没放入光盘");
inline const QString kErrorCaption = QStringLiteral("错误");
// The status line's text for an add while a folder of the disc, not the disc, is selected.
inline const QString kTopLevelOnly = QStringLiteral("文件只能添加到光盘根目录，请先选择光盘");
// The status line's text for a folder that holds a path too long for the system.
inline const QString kPathTooLong = QStringLiteral("路径超过系统长度限制(%1)");
}  // namespace addtexts

class AddCommands {
 public:
  enum class Preamble {
    Proceed,
    NoRecorder,     // message shown
    InvalidMedium,  // message shown
    NotRoot,        // status line says so
  };

  AddCommands(DiscLayout& layout, const BurnGate& gate, AddCommandHost& host);

  // Recorder, medium, capacity, root selection, in that order.
  Preamble RunPreamble();

  // The commands of the context menu. Both dialogs start in DialogFolder().
  void AddFiles();
  void AddFolder();
  void Remove(PointerTarget target);
  // Paths dropped on the window, in drop order. Returns after the first refusal.
  void Drop(const std::vector<QByteArray>& paths);

  // True (and the status line says why) while a burn runs.
  bool RefuseWhileBurning();

  // Where the next dialog starts: the folder a dialog last chose from (the folder holding the
  // chosen files, or the chosen folder's parent) while it still is a folder, else the home
  // folder. Kept in memory only; a new window starts at home again (ForgetDialogFolder).
  QString DialogFolder() const;
  void ForgetDialogFolder() { dialogFolder_.clear(); }

 private:
  // Shows the refusal's box; false for every outcome but Added.
  bool Accepted(AddOutcome outcome);
  // A path holding a NUL byte cannot name a file: it is refused before it enters the layout,
  // with the unreadable-file box. True when refused.
  bool Refused(const QByteArray& path);
  // Adds to the top of the disc, under the path's plain spelling (no "//", "./" or trailing "/");
  // a folder holding a path longer than the system's limit gets the unreadable-file box and the
  // status line names that path. False unless added.
  bool AddToRoot(const QByteArray& path, EntryKind kind);

  // Remembers the folder holding `chosen` for the next dialog.
  void RememberDialogFolder(const QByteArray& chosen);

  DiscLayout& layout_;
  const BurnGate& gate_;
  AddCommandHost& host_;
  QByteArray dialogFolder_;
};

// The kind a dropped path is added as: a folder when its status says directory or cannot be
// read (the add then reports why), else a file.
EntryKind DroppedKind(const QByteArray& nativePath);

}  // namespace zel
