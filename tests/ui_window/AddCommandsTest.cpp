// Adding and removing through the window: the context menu, the open and folder dialogs, drops,
// the preamble's recorder and medium checks, and the refusals of the layout.

#include "WindowFixture.h"

#include "core/WindowChannel.h"
#include "layout/FileInfo.h"
#include "resources/ControlTable.h"
#include "ui/LayoutViews.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

#include <functional>

using namespace zel;


namespace {

using namespace controls;

// Boxes and the status line are compared with these texts in full, so a change of wording in the
// window must be made here too. A missing recorder is reported in the same words in both places.
const QString kNoRecorder = QStringLiteral("未选择刻录设备");
const QString kInvalidRecorder = QStringLiteral("无效刻录设备");
const QString kDuplicate = QStringLiteral("文件/目录已被添加到刻录列表，请勿重复添加");

// DropThreeFiles brings three paths on purpose: the number of boxes then shows whether the checks
// run once per drop or once per path.
enum class Action { AddFiles, AddFolder, DropThreeFiles };

// One way of adding with an unusable recorder or medium, and what the user is told. The status
// line and the boxes are separate fields because their texts can differ: with no disc in the drive
// the status line speaks of the recorder and the box of the disc.
struct PreambleCase {
  const char* name;
  const char* recorder;  // null: no recorder at all
  Action action;
  const char* status;
  // The boxes in the order they appear. A drop repeats the checks for each path, so three dropped
  // files give the same text three times.
  QStringList boxes;
};

class PreambleTest : public WindowTest, public testing::WithParamInterface<PreambleCase> {};

// Both dialogs have an answer waiting although neither may open. If a check let the command
// through, the dialog would be counted by the bridge and its answer could become an entry, and the
// last three expectations would notice.
TEST_P(PreambleTest, RecorderAndMediumAreCheckedFirst) {
  const PreambleCase& c = GetParam();
  if (c.recorder != nullptr) AddRecorder(QStringLiteral("dvd"), QString::fromUtf8(c.recorder));
  bridge_->fileAnswers.push_back(QByteArrayList{MakeFile(QStringLiteral("a.txt"))});
  bridge_->folderAnswers.push_back(MakeFolder(QStringLiteral("photos")));
  switch (c.action) {
    case Action::AddFiles:
      Command(kCommandAddFiles);
      break;
    case Action::AddFolder:
      Command(kCommandAddFolder);
      break;
    case Action::DropThreeFiles:
      Drop({MakeFile(QStringLiteral("x")), MakeFile(QStringLiteral("y")), MakeFile(QStringLiteral("z"))});
      break;
  }
  EXPECT_EQ(Status(), QString::fromUtf8(c.status));
  EXPECT_EQ(BoxTexts(), c.boxes);
  for (const RecordedBox& box : bridge_->boxes) {
    EXPECT_EQ(box.caption, QStringLiteral("错误"));
    EXPECT_EQ(box.icon, QStringLiteral("error"));
  }
  // The checks must come before the dialog, so that the user does not pick files only to be
  // refused afterwards.
  EXPECT_TRUE(bridge_->fileDialogs.empty());
  EXPECT_EQ(bridge_->folderDialogs, 0);
  EXPECT_TRUE(Entries().empty());
}

// Box texts for a recorder that is present but has no usable disc. In both situations the status
// line shows the invalid recorder text instead.
const QString kNoMedium = QStringLiteral("未放入光盘");
const QString kDamaged = QStringLiteral("光盘已损坏或格式不兼容");

// The damaged case sets write-protected as well and still expects a single box, the one about
// damage, which fixes which of the two conditions is reported. The names become part of the test
// names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreambleTest,
    testing::Values(
        PreambleCase{"NoRecorderAddFiles", nullptr, Action::AddFiles, "未选择刻录设备", {kNoRecorder}},
        PreambleCase{"NoRecorderAddFolder", nullptr, Action::AddFolder, "未选择刻录设备", {kNoRecorder}},
        PreambleCase{"NoRecorderDrop",
                     nullptr,
                     Action::DropThreeFiles,
                     "未选择刻录设备",
                     {kNoRecorder, kNoRecorder, kNoRecorder}},
        PreambleCase{"NoMediumAddFiles", "state=none", Action::AddFiles, "无效刻录设备", {kNoMedium}},
        PreambleCase{"NoMediumDrop",
                     "state=none",
                     Action::DropThreeFiles,
                     "无效刻录设备",
                     {kNoMedium, kNoMedium, kNoMedium}},
        PreambleCase{"DamagedAddFolder",
                     "state=damaged+write-protected",
                     Action::AddFolder,
                     "无效刻录设备",
                     {kDamaged}}),
    [](const testing::TestParamInfo<PreambleCase>& info) { return std::string(info.param.name); });

// An answer of nullopt is a cancelled dialog. The recorded pair holds the title and the folder the
// dialog started in, and cancelling leaves no entry and shows no box.
TEST_F(WindowTest, OpenDialogTitleAndFolder) {
  AddRecorder(QStringLiteral("dvd"));
  bridge_->fileAnswers.push_back(std::nullopt);
  Command(kCommandAddFiles);
  ASSERT_EQ(bridge_->fileDialogs.size(), 1u);
  EXPECT_EQ(bridge_->fileDialogs[0].first, QStringLiteral("选择需要添加的文件及文件夹"));
  EXPECT_EQ(bridge_->fileDialogs[0].second, QDir::homePath());
  EXPECT_TRUE(Entries().empty());
  EXPECT_TRUE(bridge_->boxes.empty());
}

const QString kTopLevelOnly = QStringLiteral("文件只能添加到光盘根目录，请先选择光盘");

// Both dialogs share one remembered folder, so a file choice decides where the folder dialog
// starts and the other way round. The file dialogs start in home, home and music, the folder
// dialogs in src and src.
TEST_F(WindowTest, TheDialogsStartInTheFolderUsedLastWhileTheWindowLasts) {
  AddRecorder(QStringLiteral("dvd"));
  const QString home = QDir::homePath();
  const QString src = QFile::decodeName(MakeFolder(QStringLiteral("src")));
  const QString music = QFile::decodeName(MakeFolder(QStringLiteral("music")));
  MakeFolder(QStringLiteral("music/live"));
  // Each step: how it is answered, then where each dialog of the step started.
  bridge_->fileAnswers.push_back(std::nullopt);  // cancelled: remembers nothing
  Command(kCommandAddFiles);
  // The two files lie in different folders so that the first can be told from the last: src must
  // be remembered, not other.
  bridge_->fileAnswers.push_back(
      QByteArrayList{MakeFile(QStringLiteral("src/a.txt")), MakeFile(QStringLiteral("other/b.txt"))});
  Command(kCommandAddFiles);  // the folder of the first chosen file
  // Cancelled again, this time with src already remembered. The next folder dialog must still
  // start in src, so cancelling neither clears nor changes the memory.
  bridge_->folderAnswers.push_back(std::nullopt);
  Command(kCommandAddFolder);
  bridge_->folderAnswers.push_back(Path(QStringLiteral("music/live")));
  Command(kCommandAddFolder);  // the folder holding the chosen folder
  bridge_->fileAnswers.push_back(std::nullopt);
  Command(kCommandAddFiles);
  ASSERT_EQ(bridge_->fileDialogs.size(), 3u);
  EXPECT_EQ(bridge_->fileDialogs[0].second, home);
  EXPECT_EQ(bridge_->fileDialogs[1].second, home);
  EXPECT_EQ(bridge_->fileDialogs[2].second, music);
  EXPECT_EQ(bridge_->folderDialogFolders, (QStringList{src, src}));
  // a.txt, b.txt and the folder live; the three cancelled dialogs added nothing.
  EXPECT_EQ(Entries().size(), 3u);

  // A folder that is gone is not a place to start.
  ASSERT_TRUE(QDir(music).removeRecursively());
  // The remembered folder is still music, because the last file dialog was cancelled. Since it no
  // longer exists, the dialog must fall back to home.
  bridge_->folderAnswers.push_back(std::nullopt);
  Command(kCommandAddFolder);
  EXPECT_EQ(bridge_->folderDialogFolders.last(), home);

  // A new window starts at home again.
  bridge_->fileAnswers.push_back(QByteArrayList{MakeFile(QStringLiteral("src/c.txt"))});
  // This makes src, which exists, the remembered folder. Home in the next window then proves that
  // the memory went with the old window and is not the fallback for a missing folder.
  Command(kCommandAddFiles);
  CloseWindow();
  OpenWindow();
  AddRecorder(QStringLiteral("dvd"));
  bridge_->fileAnswers.push_back(std::nullopt);
  Command(kCommandAddFiles);
  EXPECT_EQ(bridge_->fileDialogs.back().second, home);
}

// Entries can only be added while the disc node is selected. With a folder node selected, all
// three ways of adding are refused in the status line alone, without a box and before a dialog
// opens.
TEST_F(WindowTest, FolderNodeSelectedAddsNothingAndTheStatusLineSaysWhy) {
  AddRecorder(QStringLiteral("dvd"));
  Drop({MakeFolder(QStringLiteral("photos"))});
  bridge_->fileAnswers.push_back(QByteArrayList{MakeFile(QStringLiteral("a.txt"))});
  bridge_->folderAnswers.push_back(MakeFolder(QStringLiteral("music")));
  const std::vector<std::pair<const char*, std::function<void()>>> adds{
      {"add files", [&] { Command(kCommandAddFiles); }},
      {"add folder", [&] { Command(kCommandAddFolder); }},
      {"drop",
       [&] {
         Drop({MakeFile(QStringLiteral("b.txt")), MakeFolder(QStringLiteral("docs"))});
       }},
  };
  for (const auto& [what, add] : adds) {
    SCOPED_TRACE(what);
    ClickNode(Root());
    // The status line is blanked in each round, otherwise the text left by the previous way of
    // adding would satisfy the check for this one.
    WindowChannel::SendStatus(window_, QString());
    ClickNode(Node(QStringLiteral("photos")));
    add();
    EXPECT_EQ(Status(), kTopLevelOnly);
  }
  EXPECT_TRUE(bridge_->fileDialogs.empty());
  EXPECT_EQ(bridge_->folderDialogs, 0);
  EXPECT_TRUE(bridge_->boxes.empty());
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].path, QFile::decodeName(Path(QStringLiteral("photos"))));

  // With the disc selected again the same add goes in.
  ClickNode(Root());
  // The answer queued at the start was never used. Both name a.txt, so it makes no difference
  // which of the two the dialog takes.
  bridge_->fileAnswers.push_back(QByteArrayList{MakeFile(QStringLiteral("a.txt"))});
  Command(kCommandAddFiles);
  EXPECT_EQ(RowNames(), QStringList{QStringLiteral("a.txt")});
}

// One file or folder, one entry, however its path is spelled. `first` and `second` follow the
// temporary folder's path; "via" is a link to the temporary folder, "photos-link" one to photos.
struct SpellingCase {
  const char* name;
  // Chooses the dialog that is answered and whether the result is looked for in the tree or in the
  // list.
  EntryKind kind;
  const char* first;
  // Added after `first` and expected to be refused as a duplicate of it.
  const char* second;
  // The first spelling without its doubled, trailing and dot parts, but with links left as they
  // are: "/photos//" is kept as "/photos", while "/via/a.txt" stays "/via/a.txt".
  const char* shown;  // the entry's path after the temporary folder
};

class SpellingTest : public WindowTest, public testing::WithParamInterface<SpellingCase> {};

// Two rules are checked together: paths are compared by the file or folder they lead to, but the
// entry keeps the path by which it was first added.
TEST_P(SpellingTest, AnotherSpellingOfAnAddedPathIsADuplicate) {
  const SpellingCase& c = GetParam();
  AddRecorder(QStringLiteral("dvd"));
  MakeFolder(QStringLiteral("photos/raw"));
  MakeFile(QStringLiteral("a.txt"));
  // The spellings are appended to plain bytes, because a path helper could tidy away the very
  // slashes and dots under test before the window sees them.
  const QByteArray temp = QFile::encodeName(temp_->path());
  ASSERT_EQ(::symlink(temp.constData(), Path(QStringLiteral("via")).constData()), 0);
  // The relative target is resolved from the folder holding the link, so this leads to photos
  // inside the temporary folder.
  ASSERT_EQ(::symlink("photos", Path(QStringLiteral("photos-link")).constData()), 0);
  for (const char* spelling : {c.first, c.second}) {
    if (c.kind == EntryKind::Folder) {
      bridge_->folderAnswers.push_back(temp + spelling);
      Command(kCommandAddFolder);
    } else {
      bridge_->fileAnswers.push_back(QByteArrayList{temp + spelling});
      Command(kCommandAddFiles);
    }
  }
  // Exactly one box: the first spelling must go in silently and only the second may be refused.
  EXPECT_EQ(BoxTexts(), QStringList{kDuplicate});
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].path, QFile::decodeName(temp + c.shown));
  if (c.kind == EntryKind::Folder) {
    // Dropping the leading slash of `shown` gives the label, so a folder added through photos-link
    // is labelled photos-link and not photos.
    EXPECT_EQ(NodeLabels(), QStringList{QFile::decodeName(QByteArray(c.shown).mid(1))});
    EXPECT_TRUE(RowNames().isEmpty());
  } else {
    EXPECT_EQ(RowNames(), QStringList{QStringLiteral("a.txt")});
  }
}

// A link is tried both as a parent in the path (via) and as the added folder itself (photos-link),
// since resolving only the parent would miss the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpellingTest,
    testing::Values(
        SpellingCase{"TrailingSlash", EntryKind::Folder, "/photos", "/photos/", "/photos"},
        SpellingCase{"TrailingSlashFirst", EntryKind::Folder, "/photos//", "/photos", "/photos"},
        SpellingCase{"DotInside", EntryKind::Folder, "/photos", "/./photos/.", "/photos"},
        SpellingCase{"DoubledSlash", EntryKind::Folder, "//photos", "/photos", "/photos"},
        SpellingCase{"ParentThroughALink", EntryKind::Folder, "/photos", "/via/photos", "/photos"},
        SpellingCase{"FolderThroughALink", EntryKind::Folder, "/photos-link", "/photos", "/photos-link"},
        SpellingCase{"FileDotInside", EntryKind::File, "/a.txt", "/./a.txt", "/a.txt"},
        SpellingCase{"FileParentThroughALink", EntryKind::File, "/via/a.txt", "/a.txt", "/via/a.txt"}),
    [](const testing::TestParamInfo<SpellingCase>& info) { return std::string(info.param.name); });

// The text after the last slash of "photos/" is empty, so the slash has to go before the node is
// named. The second drop shows that the tidied path is also the one used to find duplicates.
TEST_F(WindowTest, ADroppedFolderWithATrailingSlashIsNamedAfterTheFolder) {
  AddRecorder(QStringLiteral("dvd"));
  const QByteArray photos = MakeFolder(QStringLiteral("photos"));
  Drop({photos + "/"});
  Drop({photos});
  EXPECT_EQ(BoxTexts(), QStringList{kDuplicate});
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].path, QFile::decodeName(photos));
  EXPECT_EQ(NodeLabels(), QStringList{QStringLiteral("photos")});
}

// A duplicate ends the whole batch but keeps what went in before it. With c.txt present, choosing
// a, b, c, d, e adds a and b, stops at c with one box, and never reaches d and e.
TEST_F(WindowTest, FiveFilesWithTheThirdADuplicateAddTwo) {
  AddRecorder(QStringLiteral("dvd"));
  const QByteArray c = MakeFile(QStringLiteral("c.txt"));
  bridge_->fileAnswers.push_back(QByteArrayList{c});
  Command(kCommandAddFiles);
  ASSERT_EQ(RowNames(), QStringList{QStringLiteral("c.txt")});
  bridge_->fileAnswers.push_back(
      QByteArrayList{MakeFile(QStringLiteral("a.txt")), MakeFile(QStringLiteral("b.txt")), c,
                     MakeFile(QStringLiteral("d.txt")), MakeFile(QStringLiteral("e.txt"))});
  Command(kCommandAddFiles);
  EXPECT_EQ(RowNames(),
            (QStringList{QStringLiteral("c.txt"), QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
  ASSERT_EQ(bridge_->boxes.size(), 1u);
  EXPECT_EQ(bridge_->boxes[0].text, kDuplicate);
  // A duplicate is a notice without an icon, unlike the refusals captioned as errors.
  EXPECT_EQ(bridge_->boxes[0].caption, QStringLiteral("提示"));
  EXPECT_EQ(bridge_->boxes[0].icon, QStringLiteral("none"));
  EXPECT_EQ(Entries().size(), 3u);
  // The total covers c, a and b only; neither the second c nor the files after it may be charged.
  EXPECT_EQ(dialog_->Layout().Ledger().Used(), 30.0);
}

struct RefusalCase {
  // Also selects the refused path in the test body, so a renamed or new case needs a matching line
  // there, or `refused` stays empty.
  const char* name;
  const char* recorderSettings;
  const char* text;
  const char* caption;
};

class RefusalTest : public WindowTest, public testing::WithParamInterface<RefusalCase> {};

// A path refused by the layout ends the drop with one box, whereas a missing recorder or medium is
// reported again for each path of a drop.
TEST_P(RefusalTest, DropStopsAtTheFirstRefusal) {
  const RefusalCase& c = GetParam();
  AddRecorder(QStringLiteral("dvd"), QString::fromUtf8(c.recorderSettings));
  const QByteArray first = MakeFile(QStringLiteral("one/x.txt"), 1000);
  QByteArray refused;
  const QString name = QString::fromUtf8(c.name);
  // Names on the disc are compared without regard to case, so X.TXT clashes with the x.txt already
  // added, although the two come from different folders.
  if (name == QLatin1String("NameTaken")) refused = MakeFile(QStringLiteral("two/X.TXT"));
  // The file would fit on its own; it is the sum, 1000 + 2000 = 3000 bytes, that exceeds the 2048
  // available.
  if (name == QLatin1String("OverCapacity")) refused = MakeFile(QStringLiteral("big.bin"), 2000);
  // Only the path is formed and nothing is created there.
  if (name == QLatin1String("Vanished")) refused = Path(QStringLiteral("gone"));
  // after.txt could be added by itself, so its absence from the rows shows that the drop ended at
  // the refused path.
  Drop({first, refused, MakeFile(QStringLiteral("after.txt"))});
  EXPECT_EQ(RowNames(), QStringList{QStringLiteral("x.txt")});
  ASSERT_EQ(bridge_->boxes.size(), 1u);
  EXPECT_EQ(bridge_->boxes[0].text, QString::fromUtf8(c.text));
  EXPECT_EQ(bridge_->boxes[0].caption, QString::fromUtf8(c.caption));
  // Only the first file is charged, and by its length in bytes, not rounded up to a sector.
  EXPECT_EQ(dialog_->Layout().Ledger().Used(), 1000.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    testing::Values(RefusalCase{"NameTaken", "state=blank",
                                "此目录下已存在相同文件/目录名称, 请修改名称后重新添加", "错误"},
                    // One free sector: 2048 bytes.
                    RefusalCase{"OverCapacity", "state=blank,capacity=1", "添加文件/目录超过光盘容量",
                                "错误"},
                    // A path that cannot be examined counts as a folder, whose size cannot be read.
                    RefusalCase{"Vanished", "state=blank", "添加文件失败(Open File Failed!)!", "错误"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, DroppedFolderBecomesANodeAndDroppedFileARow) {
  AddRecorder(QStringLiteral("dvd"));
  const QByteArray folder = MakeFolder(QStringLiteral("photos"));
  const QByteArray file = MakeFile(QStringLiteral("notes.txt"));
  Drop({folder, file});
  EXPECT_EQ(NodeLabels(), QStringList{QStringLiteral("photos")});
  EXPECT_EQ(RowNames(), QStringList{QStringLiteral("notes.txt")});
  const std::vector<LayoutEntry> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, EntryKind::Folder);
  EXPECT_EQ(entries[1].kind, EntryKind::File);
  // The disc node must stay selected after a drop. Were the new folder selected instead, the next
  // add would be refused.
  EXPECT_EQ(window_->Tree()->currentItem(), Root());
  EXPECT_TRUE(Root()->isExpanded());
  // The folder is empty, yet its node must offer the expander, which ShowIndicator does even for a
  // node without children.
  EXPECT_EQ(Node(QStringLiteral("photos"))->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);

  // Each dropped path is a line of the run log.
  QFile log(temp_->filePath(QStringLiteral("app/log/ZelBurnCd_log%1.txt")
                                .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray lines = log.readAll();
  // The space before and the line break after the path make sure that the path ends its line and
  // is not merely part of a longer one.
  EXPECT_TRUE(lines.contains(" " + folder + "\n"));
  EXPECT_TRUE(lines.contains(" " + file + "\n"));
}

// The bytes ff fe are not valid UTF-8 and would not survive a plain conversion to text and back.
// Both the entry and its row must therefore hand out the original bytes, or the file could not be
// opened by its name.
TEST_F(WindowTest, FileNameThatIsNotUtf8KeepsItsBytes) {
  AddRecorder(QStringLiteral("dvd"));
  const QByteArray path = Path(QStringLiteral("x")) + "\xff\xfe.bin";
  {
    // Created with fopen because it takes the name as bytes, where QFile would take a QString.
    FILE* f = std::fopen(path.constData(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("data", f);
    std::fclose(f);
  }
  Drop({path});
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].NativePath(), path);
  ASSERT_EQ(window_->List()->topLevelItemCount(), 1);
  EXPECT_EQ(static_cast<LayoutRowItem*>(window_->List()->topLevelItem(0))->NativePath(), path);
}

TEST_F(WindowTest, AddFolderThroughTheMenu) {
  AddRecorder(QStringLiteral("dvd"));
  bridge_->folderAnswers.push_back(std::nullopt);
  bridge_->folderAnswers.push_back(MakeFolder(QStringLiteral("music")));
  // Near the bottom of the list, clear of any row, so the menu is that of the empty space.
  const QPoint empty(20, window_->List()->viewport()->height() - 10);
  ASSERT_TRUE(ContextMenu(window_->List(), empty, QStringLiteral("添加文件夹")));
  EXPECT_TRUE(NodeLabels().isEmpty());  // cancelled
  ASSERT_TRUE(ContextMenu(window_->List(), empty, QStringLiteral("添加文件夹")));
  EXPECT_EQ(NodeLabels(), QStringList{QStringLiteral("music")});
  EXPECT_EQ(bridge_->folderDialogs, 2);
  EXPECT_TRUE(bridge_->boxes.empty());
}

// In the tree the menu belongs to a node's label only, while in the list it also opens on empty
// space. ContextMenu gives no value when no menu appears, and otherwise the item texts, which are
// the same in both views.
TEST_F(WindowTest, ContextMenuWhereItIsShown) {
  AddRecorder(QStringLiteral("dvd"));
  Drop({MakeFolder(QStringLiteral("photos")), MakeFile(QStringLiteral("a.txt"))});
  LayoutTree* tree = window_->Tree();
  const QRect node = tree->visualItemRect(Node(QStringLiteral("photos")));
  const QStringList items{QStringLiteral("添加文件"), QStringLiteral("添加文件夹"), QStringLiteral("移除")};
  // The x offsets decide what is hit: icon width plus 8 lands on the label's text, and 3 pixels
  // from the right edge lies on the node's row but beyond its label.
  struct Case {
    const char* name;
    QWidget* view;
    QPoint pos;
    bool shown;
  } const cases[] = {
      {"empty tree space", tree, QPoint(20, tree->viewport()->height() - 10), false},
      {"tree node label", tree, QPoint(node.left() + tree->iconSize().width() + 8, node.center().y()), true},
      {"tree node, right of its label", tree, QPoint(tree->viewport()->width() - 3, node.center().y()),
       false},
      {"empty list space", window_->List(), QPoint(20, window_->List()->viewport()->height() - 10), true},
      {"list row", window_->List(),
       window_->List()->visualItemRect(window_->List()->topLevelItem(0)).center(), true},
  };
  for (const Case& c : cases) {
    const auto shown = ContextMenu(c.view, c.pos);
    EXPECT_EQ(shown.has_value(), c.shown) << c.name;
    if (shown) {
      EXPECT_EQ(*shown, items) << c.name;
    }
  }
  // A right-click does not select.
  QTest::mouseClick(tree->viewport(), Qt::RightButton, Qt::NoModifier, node.center());
  // The click was on photos, so the disc node being current shows that the selection did not move.
  EXPECT_EQ(tree->currentItem(), Root());
}

struct RemoveCase {
  const char* name;
  const char* select;  // node to select first: "" root, else a label
  // Clicks the first row of the list as it stands after `select`, so with photos selected this is
  // an item inside photos, not an added entry.
  bool selectRow;
  const char* pointer;  // "tree", "list", "elsewhere"
  QStringList nodes;    // what stays
  QStringList rows;     // rows of the root view afterwards
  int entries;
};

class RemoveTest : public WindowTest, public testing::WithParamInterface<RemoveCase> {};

// The command is sent without a menu, so only the pointer's place tells which view is meant. Over
// the tree the selected first-level node goes, over the list the selected row of the disc view;
// anything else removes nothing and shows no box.
TEST_P(RemoveTest, RemoveActsOnTheViewUnderThePointer) {
  const RemoveCase& c = GetParam();
  AddRecorder(QStringLiteral("dvd"));
  MakeFolder(QStringLiteral("photos/raw"));
  MakeFile(QStringLiteral("photos/1.jpg"));
  Drop({Path(QStringLiteral("photos")), MakeFolder(QStringLiteral("music")),
        MakeFile(QStringLiteral("a.txt")), MakeFile(QStringLiteral("b.txt"))});
  const double usedBefore = dialog_->Layout().Ledger().Used();
  if (*c.select != '\0') ClickNode(Node(QString::fromUtf8(c.select)));
  if (c.selectRow) ClickRow(0);
  const QString pointer = QString::fromUtf8(c.pointer);
  if (pointer == QLatin1String("tree")) PointerOver(window_->Tree());
  if (pointer == QLatin1String("list")) PointerOver(window_->List());
  if (pointer == QLatin1String("elsewhere")) PointerOver(window_->StatusLine());
  Command(kCommandRemove);
  EXPECT_EQ(NodeLabels(), c.nodes);
  // The list follows the selected node, so the disc is selected first to compare its rows and not
  // those of photos.
  ClickNode(Root());
  EXPECT_EQ(RowNames(), c.rows);
  EXPECT_EQ(static_cast<int>(Entries().size()), c.entries);
  // Four entries were dropped, so four left means nothing was removed and the total must be
  // unchanged. Otherwise it must fall, which holds for photos too because it contains 1.jpg.
  if (static_cast<int>(Entries().size()) == 4) {
    EXPECT_EQ(dialog_->Layout().Ledger().Used(), usedBefore);
  } else {
    EXPECT_LT(dialog_->Layout().Ledger().Used(), usedBefore);
  }
  EXPECT_TRUE(bridge_->boxes.empty());
}

const QStringList kBothNodes{QStringLiteral("photos"), QStringLiteral("music")};
const QStringList kBothRows{QStringLiteral("a.txt"), QStringLiteral("b.txt")};

// Each view is also tried with nothing removable in it: the disc node for the tree, no row or a
// row inside photos for the list. With the pointer elsewhere even a selected first-level node
// stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveTest,
    testing::Values(
        RemoveCase{"TreeWithRootSelected", "", false, "tree", kBothNodes, kBothRows, 4},
        RemoveCase{
            "TreeWithFirstLevelNode", "photos", false, "tree", {QStringLiteral("music")}, kBothRows, 3},
        RemoveCase{"ListWithFolderNodeAndRow", "photos", true, "list", kBothNodes, kBothRows, 4},
        RemoveCase{"ListWithoutSelectedRow", "", false, "list", kBothNodes, kBothRows, 4},
        RemoveCase{"ListWithRootAndRow", "", true, "list", kBothNodes, {QStringLiteral("b.txt")}, 3},
        RemoveCase{"PointerElsewhere", "photos", false, "elsewhere", kBothNodes, kBothRows, 4}),
    [](const testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.name); });

// raw is shown only as part of photos and is no entry of its own, so it cannot be taken out alone.
// The menu still opens on it and its remove item can be chosen, without effect.
TEST_F(WindowTest, RemoveFromTheMenuOfASubfolderNodeDoesNothing) {
  AddRecorder(QStringLiteral("dvd"));
  MakeFolder(QStringLiteral("photos/raw"));
  Drop({Path(QStringLiteral("photos"))});
  QTreeWidgetItem* photos = Node(QStringLiteral("photos"));
  // Must come before the click on raw, since a node under a collapsed parent has no visible place
  // to click.
  photos->setExpanded(true);
  QTreeWidgetItem* raw = Node(QStringLiteral("raw"), photos);
  ASSERT_NE(raw, nullptr);
  ClickNode(raw);
  PointerOver(window_->Tree());
  const QRect label = window_->Tree()->visualItemRect(raw);
  ASSERT_TRUE(ContextMenu(window_->Tree(),
                          QPoint(label.left() + window_->Tree()->iconSize().width() + 8, label.center().y()),
                          QStringLiteral("移除")));
  EXPECT_EQ(NodeLabels(photos), QStringList{QStringLiteral("raw")});
  EXPECT_EQ(Entries().size(), 1u);
}

}  // namespace
