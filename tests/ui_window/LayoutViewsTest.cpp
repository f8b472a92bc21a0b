// The two views of the layout: lazy expansion of the tree, the folder and root views of the list
// with their four columns, in-place label editing, and a window created again over a layout
// that outlived the one before.

#include "WindowFixture.h"

#include "layout/FileInfo.h"
#include "resources/ControlTable.h"
#include "ui/LayoutViews.h"
#include "ui/XrayEdit.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTest>

using namespace zel;


namespace {

using namespace controls;

// Drives the folder tree and the file list of a burn window through simulated clicks and keys,
// then compares what they show with files made on disk. Each test starts from the same drop of two
// files and one folder, so the expected labels, row order and space used follow from that setup.
// The tree shows folders and the list shows the contents of the selected node. Several tests also
// read the layout behind the views, to tell a change of display from a change of data.
class LayoutViewsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    AddRecorder(QStringLiteral("dvd"));
    MakeFolder(QStringLiteral("photos/raw/2023"));
    MakeFolder(QStringLiteral("photos/old"));
    MakeFolder(QStringLiteral("photos/.cache"));
    MakeFile(QStringLiteral("photos/1.jpg"), 2048);
    MakeFile(QStringLiteral("photos/.hidden.jpg"));
    MakeFile(QStringLiteral("photos/raw/2.nef"), 5);
    // The drop order b.txt, photos, a.txt is deliberately not alphabetical, so a sorted root view
    // would be noticed.
    Drop({MakeFile(QStringLiteral("b.txt")), Path(QStringLiteral("photos")),
          MakeFile(QStringLiteral("a.txt"))});
    photos_ = Node(QStringLiteral("photos"));
    // A fatal failure in SetUp keeps the test body from running, so the tests may use photos_
    // without checking it.
    ASSERT_NE(photos_, nullptr);
  }

  // The click makes the node current first, because the arrow key acts on the tree's current item.
  void Expand(QTreeWidgetItem* node) {
    ClickNode(node);
    QTest::keyClick(window_->Tree(), Qt::Key_Right);
  }
  void Collapse(QTreeWidgetItem* node) {
    ClickNode(node);
    QTest::keyClick(window_->Tree(), Qt::Key_Left);
  }

  QTreeWidgetItem* photos_ = nullptr;
};

TEST_F(LayoutViewsTest, ExpandingFillsSubfoldersOnce) {
  // No children exist before the first expansion; they are created when the node is opened.
  EXPECT_EQ(photos_->childCount(), 0);
  Expand(photos_);
  ASSERT_TRUE(photos_->isExpanded());
  // The files and the hidden .cache are left out, which leaves two of the five items in photos.
  EXPECT_EQ(NodeLabels(photos_), (QStringList{QStringLiteral("old"), QStringLiteral("raw")}));
  // raw contains 2023 and so offers an expander before it is filled; old is empty and offers none.
  EXPECT_EQ(Node(QStringLiteral("raw"), photos_)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  EXPECT_EQ(Node(QStringLiteral("old"), photos_)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
  Collapse(photos_);
  EXPECT_FALSE(photos_->isExpanded());
  Expand(photos_);
  // The second expansion must not append the subfolders again, so the same two labels are expected
  // rather than four.
  EXPECT_EQ(NodeLabels(photos_), (QStringList{QStringLiteral("old"), QStringLiteral("raw")}));

  // Deeper nodes fill the same way; a double click expands as well.
  QTreeWidgetItem* raw = Node(QStringLiteral("raw"), photos_);
  ClickNode(raw);
  QTest::mouseDClick(window_->Tree()->viewport(), Qt::LeftButton, Qt::NoModifier,
                     window_->Tree()->visualItemRect(raw).center());
  EXPECT_TRUE(raw->isExpanded());
  EXPECT_EQ(NodeLabels(raw), QStringList{QStringLiteral("2023")});
  // The root fills nothing.
  EXPECT_EQ(NodeLabels(), QStringList{QStringLiteral("photos")});
}

TEST_F(LayoutViewsTest, FolderViewListsTheFolderWithoutHiddenItems) {
  ClickNode(photos_);
  // Folders come before files here, and .hidden.jpg is absent.
  EXPECT_EQ(RowNames(), (QStringList{QStringLiteral("old"), QStringLiteral("raw"), QStringLiteral("1.jpg")}));
  const QString folder = QFile::decodeName(Path(QStringLiteral("photos")));
  EXPECT_EQ(RowColumn(LayoutRowItem::kPath),
            (QStringList{folder + QStringLiteral("/old"), folder + QStringLiteral("/raw"),
                         folder + QStringLiteral("/1.jpg")}));
  // Folders have an empty size text; only 1.jpg shows one, for its 2048 bytes.
  EXPECT_EQ(RowColumn(LayoutRowItem::kSize), (QStringList{QString(), QString(), SizeTextFor(2048)}));
  EXPECT_EQ(RowColumn(LayoutRowItem::kType),
            (QStringList{TypeTextFor(QStringLiteral("old"), true), TypeTextFor(QStringLiteral("raw"), true),
                         TypeTextFor(QStringLiteral("1.jpg"), false)}));
  for (int i = 0; i < window_->List()->topLevelItemCount(); ++i) {
    // Rows of a folder view are plain directory contents, not items added to the layout, so they
    // carry no entry.
    EXPECT_FALSE(static_cast<LayoutRowItem*>(window_->List()->topLevelItem(i))->Entry().has_value());
  }
}

TEST_F(LayoutViewsTest, RootViewComesBackInInsertionOrder) {
  // Taken before the views switch, to show that rebuilding the root rows does not count their
  // sizes a second time.
  const double used = dialog_->Layout().Ledger().Used();
  ClickNode(photos_);
  ClickNode(Root());
  EXPECT_EQ(RowNames(), (QStringList{QStringLiteral("b.txt"), QStringLiteral("a.txt")}));
  const QString a = QFile::decodeName(Path(QStringLiteral("a.txt")));
  EXPECT_EQ(RowColumn(LayoutRowItem::kPath),
            (QStringList{QFile::decodeName(Path(QStringLiteral("b.txt"))), a}));
  EXPECT_EQ(RowColumn(LayoutRowItem::kSize), (QStringList{SizeTextFor(10), SizeTextFor(10)}));
  EXPECT_EQ(RowColumn(LayoutRowItem::kType).at(1), TypeTextFor(QStringLiteral("a.txt"), false));
  EXPECT_EQ(dialog_->Layout().Ledger().Used(), used);
  // A click on a heading sorts nothing.
  QHeaderView* header = window_->List()->header();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(header->sectionPosition(0) + 10, header->height() / 2));
  EXPECT_EQ(RowNames(), (QStringList{QStringLiteral("b.txt"), QStringLiteral("a.txt")}));
}

TEST_F(LayoutViewsTest, RowTextsAreComputedOnceAndKept) {
  LayoutRowItem* row = window_->List()->Row(0);
  ASSERT_NE(row, nullptr);
  const QString size = row->text(LayoutRowItem::kSize);
  // Grows the file on disk after the text was read; a row that looked at the file again would now
  // show 4096 bytes.
  QFile::resize(QFile::decodeName(Path(QStringLiteral("b.txt"))), 4096);
  EXPECT_EQ(row->text(LayoutRowItem::kSize), size);
}

TEST_F(LayoutViewsTest, LabelEditingChangesOnlyTheLabel) {
  LayoutTree* tree = window_->Tree();
  struct Case {
    QTreeWidgetItem* node;
    const char* label;
  } const cases[] = {{photos_, "Holiday"}, {Root(), "My Disc"}};
  // Renaming the root node must not reach the disc title field, so its text is kept for
  // comparison.
  const QString title = window_->TitleEdit()->text();
  for (const Case& c : cases) {
    ClickNode(c.node);
    QTest::keyClick(tree, Qt::Key_F2);
    // Qt places the in-place editor inside the viewport, so it is found there as a child.
    auto* editor = tree->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QString::fromUtf8(c.label));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the view commits the edit from its queue
    // Removes the closed editor now; otherwise the next pass could find it instead of the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(c.node->text(0), QString::fromUtf8(c.label));
  }
  EXPECT_EQ(window_->TitleEdit()->text(), title);
  const std::vector<LayoutEntry> entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  // Index 1 is photos, the second item dropped; its path still names the folder on disk and not
  // "Holiday".
  EXPECT_EQ(entries[1].path, QFile::decodeName(Path(QStringLiteral("photos"))));
  EXPECT_EQ(static_cast<LayoutNodeItem*>(photos_)->Entry()->path, entries[1].path);
}

TEST_F(LayoutViewsTest, RemovingAFolderNodeRemovesItsSubtree) {
  Expand(photos_);
  ASSERT_EQ(photos_->childCount(), 2);
  PointerOver(window_->Tree());
  Command(kCommandRemove);
  EXPECT_TRUE(NodeLabels().isEmpty());
  EXPECT_EQ(Entries().size(), 2u);
  // Two files of 10 bytes remain, so the folder's 2048 + 5 bytes must have been given back.
  EXPECT_EQ(dialog_->Layout().Ledger().Used(), 20.0);
}

TEST_F(LayoutViewsTest, ANewWindowShowsTheLayoutThatOutlivedTheOldOne) {
  CloseWindow();
  OpenWindow();
  EXPECT_EQ(NodeLabels(), QStringList{QStringLiteral("photos")});
  EXPECT_EQ(RowNames(), (QStringList{QStringLiteral("b.txt"), QStringLiteral("a.txt")}));
  // The new tree starts with the root selected, which is why the list shows the two files.
  EXPECT_EQ(window_->Tree()->currentItem(), Root());
}

}  // namespace
