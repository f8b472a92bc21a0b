// The window's second pass as a user meets it: the chosen recorder after a burn, the states the
// status line and the meter say, the disc title's limit, and the keys of the tree and the list.
// Through the real widgets, the real worker and virtual recorders.

#include "WindowFixture.h"

#include "host/script/WidgetDriver.h"
#include "resources/ControlTable.h"
#include "ui/BitmapButton.h"
#include "ui/XrayComboBox.h"
#include "ui/XrayEdit.h"
#include "ui/XrayProgressBarCtrl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTest>
#include <QTimer>

using namespace zel;

namespace {

using namespace controls;

const QString kForbidden = QStringLiteral("刻录已被管理策略禁止");

class WindowStatesTest : public WindowTest {
 protected:
  QString Tip(int index) const { return window_->RecorderBox()->itemData(index, Qt::ToolTipRole).toString(); }
  int IndexOf(const QString& name) const {
    QComboBox* combo = window_->RecorderBox();
    for (int i = 0; i < combo->count(); ++i)
      if (combo->itemText(i).startsWith(name + QLatin1Char(' '))) return i;
    return -1;
  }
  // Starts a burn of what is laid out and waits for its box.
  void Burn() {
    bridge_->boxes.clear();
    Command(kStartButton);
    ASSERT_TRUE(WaitFor([this] { return !bridge_->boxes.empty(); }, 30000));
    ASSERT_TRUE(WaitFor([this] { return !dialog_->IsWorkerRunning(); }));
  }
  // The menu a key opens in `view`: its items and which are enabled; none when no menu opened.
  std::optional<std::vector<std::pair<QString, bool>>> MenuFromKey(QWidget* view, int key,
                                                                   Qt::KeyboardModifiers modifiers) {
    std::optional<std::vector<std::pair<QString, bool>>> seen;
    QObject guard;
    QTimer::singleShot(0, &guard, [&seen] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      seen.emplace();
      for (QAction* action : menu->actions()) seen->push_back({action->text(), action->isEnabled()});
      menu->close();
    });
    view->setFocus();
    QTest::keyClick(view, static_cast<Qt::Key>(key), modifiers);
    QCoreApplication::processEvents();
    return seen;
  }
};

// Mended fault: the rescan after a burn selected the first recorder again, and left the list
// empty while it ran.
TEST_F(WindowStatesTest, TheChosenRecorderStaysAfterABurn) {
  AddRecorder(QStringLiteral("first"));
  AddRecorder(QStringLiteral("second"));
  QComboBox* combo = window_->RecorderBox();
  ASSERT_EQ(combo->count(), 2);
  combo->setCurrentIndex(IndexOf(QStringLiteral("second")));
  Drop({MakeFile(QStringLiteral("a.txt"), 3000)});

  int emptySeen = 0;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] { emptySeen += combo->count() == 0; });
  look.start(0);
  Burn();
  EXPECT_EQ(BoxTexts(), QStringList{QStringLiteral("刻录成功")});
  // The medium comes back appendable: the rescan that lists it has run.
  ASSERT_TRUE(
      WaitFor([&] { return Tip(IndexOf(QStringLiteral("second"))).contains(QStringLiteral("可追加")); }));
  look.stop();
  EXPECT_EQ(emptySeen, 0);
  EXPECT_EQ(combo->currentText(), QStringLiteral("second [Virtual DVD+R]"));
  EXPECT_TRUE(
      Tip(IndexOf(QStringLiteral("second"))).endsWith(QStringLiteral("\nDVD+R，可追加，已用 131.1 kB")))
      << Tip(IndexOf(QStringLiteral("second"))).toStdString();

  // The next add goes on at once, to the same recorder.
  Drop({MakeFile(QStringLiteral("b.txt"))});
  EXPECT_EQ(Status(), QString());
  EXPECT_TRUE(RowNames().contains(QStringLiteral("b.txt")));
}

TEST_F(WindowStatesTest, TheMeterAndTheTipSayWhatIsInTheRecorder) {
  struct Case {
    const char* name;
    const char* settings;
    const char* meter;
    const char* tip;
  } const cases[] = {
      {"closed", "state=closed", "光盘已关闭，不能追加", "DVD+R，已关闭"},
      {"protected", "state=blank+write-protected", "光盘已写保护", "DVD+R，已写保护"},
      {"empty", "state=none", "未放入光盘", "未放入光盘"},
      {"blank", "state=blank,type=DVD-R", "已用 0 bytes / 可用 4.7 GB", "DVD-R，空白，可用 4.7 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    CloseWindow();
    OpenWindow();
    const QString name = QString::fromUtf8(c.name);
    AddRecorder(name, QString::fromUtf8(c.settings));
    const int index = IndexOf(name);
    ASSERT_TRUE(WaitFor([&] { return Tip(index).endsWith(QString::fromUtf8(c.tip)); }))
        << Tip(index).toStdString();
    window_->RecorderBox()->setCurrentIndex(index);
    dialog_->HandleMessage(WM_BURN_PROGRESS + 1, 0, 0);
    EXPECT_EQ(window_->ProgressBar()->text(), QString::fromUtf8(c.meter));
  }
}

TEST_F(WindowStatesTest, TheStatusLineSaysWhileTheDiscIsVerified) {
  AddRecorder(QStringLiteral("dvd"));
  Drop({MakeFile(QStringLiteral("a.txt"), 3000)});
  QStringList statuses;
  QObject::connect(window_, &BurnWindow::statusChanged, window_,
                   [&](const QString& text) { statuses << text; });
  Burn();
  const qsizetype verifying = statuses.indexOf(QStringLiteral("正在校验光盘..."));
  ASSERT_GE(verifying, 0) << statuses.join(QLatin1Char('|')).toStdString();
  // Then the success, which says nothing in the status line (its box says it).
  EXPECT_EQ(statuses.mid(verifying + 1), QStringList{QString()});
  EXPECT_EQ(statuses.count(QStringLiteral("正在校验光盘...")), 1);
}

TEST_F(WindowStatesTest, ThePolicyIsSaidAndStaleTextsGo) {
  // A write failure's text gives way to the forbidden state, which goes when it is lifted.
  dialog_->HandleMessage(WM_BURN_FINISHED, static_cast<std::uint32_t>(0x80004005),
                         reinterpret_cast<std::intptr_t>(u"写数据失败"));
  EXPECT_EQ(Status(), QStringLiteral("写数据失败 - Error:0x80004005"));
  SendPolicy(1, 0, 0, 0);
  EXPECT_EQ(Status(), kForbidden);
  EXPECT_FALSE(window_->StartButton()->isEnabled());
  SendPolicy(1, 1, 0, 0);
  EXPECT_EQ(Status(), kForbidden);
  SendPolicy(0, 0, 0, 0);
  EXPECT_EQ(Status(), QString());
  EXPECT_TRUE(window_->StartButton()->isEnabled());

  // "无效刻录设备" goes once a working recorder is chosen.
  AddRecorder(QStringLiteral("empty"), QStringLiteral("state=none"));
  Drop({MakeFile(QStringLiteral("a.txt"))});
  EXPECT_EQ(Status(), QStringLiteral("无效刻录设备"));
  AddRecorder(QStringLiteral("working"));
  window_->RecorderBox()->setCurrentIndex(IndexOf(QStringLiteral("working")));
  ASSERT_TRUE(WaitFor([this] { return Status().isEmpty(); }));
  Drop({MakeFile(QStringLiteral("a.txt"))});
  EXPECT_EQ(Status(), QString());
  EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(WindowStatesTest, TheTitleTakesWhatTheDiscKeepsAndWaitsDuringABurn) {
  CXrayEdit* title = window_->TitleEdit();
  EXPECT_EQ(title->maxLength(), 16);
  EXPECT_EQ(title->toolTip(), QStringLiteral("光盘标题，最多 16 个字符"));
  struct Case {
    const char* typed;
    const char* kept;
  } const cases[] = {
      {"Holiday_Photos_2026_Summer", "Holiday_Photos_2"},
      {"家庭照片二零二六年夏天的旅行记录光盘", "家庭照片二零二六年夏天的旅行记录"},
      {"Short", "Short"},
  };
  for (const Case& c : cases) {
    widgetdriver::TypeInto(title, QString::fromUtf8(c.typed));
    EXPECT_EQ(title->text(), QString::fromUtf8(c.kept)) << c.typed;
    EXPECT_EQ(Root()->text(0), QString::fromUtf8(c.kept));
  }

  AddRecorder(QStringLiteral("slow"), QStringLiteral("type=DVD+R,state=blank,speed=1000"));
  Drop({MakeFile(QStringLiteral("big.bin"), 3000000)});
  Command(kStartButton);
  ASSERT_TRUE(dialog_->IsWorkerRunning());
  EXPECT_TRUE(title->isReadOnly());
  title->setFocus();
  QTest::keyClicks(title, QStringLiteral("X"));
  EXPECT_EQ(title->text(), QStringLiteral("Short"));
  EXPECT_EQ(Root()->text(0), QStringLiteral("Short"));
  ASSERT_TRUE(WaitFor([this] { return !bridge_->boxes.empty(); }, 30000));
  ASSERT_TRUE(WaitFor([&] { return !dialog_->IsWorkerRunning() && !title->isReadOnly(); }));
}

TEST_F(WindowStatesTest, TheKeysOfTheTreeAndTheList) {
  AddRecorder(QStringLiteral("dvd"));
  MakeFile(QStringLiteral("dir/c.txt"));
  Drop({MakeFile(QStringLiteral("a.txt")), MakeFile(QStringLiteral("b.txt")), Path(QStringLiteral("dir"))});
  ASSERT_EQ(RowNames(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
  ASSERT_EQ(NodeLabels(), QStringList{QStringLiteral("dir")});
  LayoutList* list = window_->List();
  LayoutTree* tree = window_->Tree();
  const std::vector<std::pair<QString, bool>> nothingToRemove{{QStringLiteral("添加文件"), true},
                                                              {QStringLiteral("添加文件夹"), true},
                                                              {QStringLiteral("移除"), false}};

  // Nothing selected in the list: the menu opens from either key, "移除" disabled.
  list->clearSelection();
  for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers(Qt::NoModifier)},
                                       std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
    const auto menu = MenuFromKey(list, key, modifiers);
    ASSERT_TRUE(menu.has_value()) << key;
    EXPECT_EQ(*menu, nothingToRemove) << key;
  }

  // Delete removes the selected row, as "移除" does.
  ClickRow(RowNames().indexOf(QStringLiteral("a.txt")));
  const auto menu = MenuFromKey(list, Qt::Key_Menu, Qt::NoModifier);
  ASSERT_TRUE(menu.has_value());
  EXPECT_TRUE(menu->back().second);
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(RowNames(), QStringList{QStringLiteral("b.txt")});

  // In the tree Delete removes the selected folder node.
  ClickNode(Node(QStringLiteral("dir")));
  tree->setFocus();
  QTest::keyClick(tree, Qt::Key_Delete);
  EXPECT_EQ(NodeLabels(), QStringList());
  EXPECT_EQ(Entries().size(), 1u);
  // The disc itself is no folder to remove.
  ClickNode(Root());
  const auto rootMenu = MenuFromKey(tree, Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_TRUE(rootMenu.has_value());
  EXPECT_EQ(*rootMenu, nothingToRemove);
}

TEST_F(WindowStatesTest, TheFocusFrameShowsInTheSkinnedControls) {
  AddRecorder(QStringLiteral("dvd"));
  for (QWidget* view :
       std::initializer_list<QWidget*>{window_->RecorderBox(), window_->Tree(), window_->List()}) {
    SCOPED_TRACE(view->objectName().toStdString());
    window_->TitleEdit()->setFocus();
    QCoreApplication::processEvents();
    const QImage without = view->grab().toImage();
    view->setFocus();
    QCoreApplication::processEvents();
    const QImage with = view->grab().toImage();
    EXPECT_NE(without, with);
  }
}

}  // namespace
