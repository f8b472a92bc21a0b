// The window as a user meets it: recorder entries told apart, cells that fit, one size
// convention, the hints and tooltips, the capacity meter, the write figures, a drive the user may
// not open, and Qt's own texts in the user's language. Through the real widgets and recorders.

#include "WindowFixture.h"

#include "burn/BurnWorker.h"
#include "core/ScriptBridge.h"
#include "core/WindowChannel.h"
#include "layout/FileInfo.h"
#include "platform/DeviceNodes.h"
#include "platform/virtual/VirtualRecorders.h"
#include "resources/ControlTable.h"
#include "ui/XrayComboBox.h"
#include "ui/XrayProgressBarCtrl.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHelpEvent>
#include <QIcon>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolTip>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace zel;


namespace {

using namespace controls;

const QString kClosedDriveText =
    QStringLiteral("发现刻录设备 %1，但当前用户无权访问：请将用户加入 cdrom 组后重新登录");

// The default locale for one test, back to C afterwards.
class LocaleScope {
 public:
  explicit LocaleScope(const char* name) { QLocale::setDefault(QLocale(QLatin1String(name))); }
  ~LocaleScope() { QLocale::setDefault(QLocale::c()); }
};

class WindowGuidanceTest : public WindowTest {
 protected:
  QString Medium(const QString& name) const { return temp_->filePath(name + QStringLiteral(".iso")); }

  // The tooltip the list shows for a cell, empty when it shows none.
  QString CellTip(int row, int column) {
    LayoutList* list = window_->List();
    QToolTip::hideText();
    WaitFor([] { return !QToolTip::isVisible(); });
    const QRect rect = list->visualRect(list->model()->index(row, column));
    QHelpEvent help(QEvent::ToolTip, rect.center(), list->viewport()->mapToGlobal(rect.center()));
    QCoreApplication::sendEvent(list->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  }

  CXrayProgressBarCtrl* Bar() const { return window_->ProgressBar(); }

  // Today's run log (the window wrote its first line when it opened).
  QString LogPath() const {
    return temp_->filePath(QStringLiteral("app/log/ZelBurnCd_log%1.txt")
                               .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
  }
};

TEST_F(WindowGuidanceTest, RecorderEntriesNameTheRecorderAndTipTheMedium) {
  AddRecorder(QStringLiteral("dvd"));
  AddRecorder(QStringLiteral("archive-writer-in-the-second-room"),
              QStringLiteral("type=BD-R,state=blank,product=Blu-ray Archive Writer BDR-XD07"));
  CXrayComboBox* combo = window_->RecorderBox();
  ASSERT_EQ(combo->count(), 2);
  // Sorted by text; the product between the brackets is the audit's, unchanged.
  EXPECT_EQ(combo->itemText(0),
            QStringLiteral("archive-writer-in-the-second-room [Blu-ray Archive Writer BDR-XD07]"));
  EXPECT_EQ(combo->itemText(1), QStringLiteral("dvd [Virtual DVD+R]"));
  const QString dvdTip = Medium(QStringLiteral("dvd")) + QStringLiteral("\nDVD+R，空白，可用 4.7 GB");
  EXPECT_EQ(combo->itemData(0, Qt::ToolTipRole).toString(),
            Medium(QStringLiteral("archive-writer-in-the-second-room")) +
                QStringLiteral("\nBlu-ray media，空白，可用 25.0 GB"));
  EXPECT_EQ(combo->itemData(1, Qt::ToolTipRole).toString(), dvdTip);
  EXPECT_EQ(combo->toolTip(), combo->itemData(combo->currentIndex(), Qt::ToolTipRole).toString());
  combo->setCurrentIndex(1);
  EXPECT_EQ(combo->toolTip(), dvdTip);

  // The open list is as wide as its longest entry, wider than the field.
  const int longest = combo->fontMetrics().horizontalAdvance(combo->itemText(0));
  EXPECT_GT(longest, combo->width());
  EXPECT_GE(combo->PopupWidth(), longest + combo->ItemIconSide());
  combo->showPopup();
  EXPECT_GE(combo->view()->width(), longest);
  combo->hidePopup();
}

TEST_F(WindowGuidanceTest, CellsThatDoNotFitAreShortenedWithTheWholeTextAsTooltip) {
  struct Case {
    const char* locale;
    QString name;
    int column;
    QString text;  // the cell's whole text
  };
  const QString longName = QStringLiteral("2026年第一季度销售数据汇总与分析报告（最终版，已审核）.txt");
  std::vector<Case> cases;
  {
    LocaleScope locale("C");
    cases.push_back({"C", longName, LayoutRowItem::kName, longName});
    cases.push_back({"C", QStringLiteral("slides.odp"), LayoutRowItem::kType,
                     TypeTextFor(QStringLiteral("slides.odp"), false)});
  }
  {
    LocaleScope locale("zh_CN");
    cases.push_back({"zh_CN", QStringLiteral("backup.tar.gz"), LayoutRowItem::kType,
                     TypeTextFor(QStringLiteral("backup.tar.gz"), false)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    LocaleScope locale(c.locale);
    CloseWindow();
    dialog_.reset();
    OpenWindow();
    if (window_->RecorderBox()->count() == 0) AddRecorder(QStringLiteral("dvd"));
    Drop({MakeFile(QStringLiteral("%1/%2").arg(QLatin1String(c.locale), c.name), 100)});
    ASSERT_EQ(RowNames().size(), 1);
    ASSERT_EQ(window_->List()->topLevelItem(0)->text(c.column), c.text);
    const QString shown = window_->List()->ShownText(0, c.column);
    ASSERT_NE(shown, c.text) << "the text fits; the case shows nothing";
    ASSERT_TRUE(shown.contains(QChar(0x2026)));
    // Whole characters only: the parts around the ellipsis are the text's own start and end.
    const QStringList parts = shown.split(QChar(0x2026));
    ASSERT_EQ(parts.size(), 2);
    EXPECT_TRUE(c.text.startsWith(parts[0]));
    EXPECT_TRUE(c.text.endsWith(parts[1]));
    if (c.column == LayoutRowItem::kType) {
      EXPECT_TRUE(parts[1].isEmpty());  // shortened at the end
    } else {
      EXPECT_FALSE(parts[1].isEmpty());  // in the middle
    }
    EXPECT_LE(window_->List()->fontMetrics().horizontalAdvance(shown),
              window_->List()->columnWidth(c.column));
    EXPECT_EQ(CellTip(0, c.column), c.text);
    // A text that fits shows as it is, without a tooltip.
    EXPECT_EQ(window_->List()->ShownText(0, LayoutRowItem::kSize), SizeTextFor(100));
    EXPECT_EQ(CellTip(0, LayoutRowItem::kSize), QString());
  }
}

TEST_F(WindowGuidanceTest, SizeTextsInTheList) {
  struct Case {
    std::uint64_t bytes;
    const char* c;
    const char* zh;
  };
  const Case cases[] = {
      {0, "0 bytes", "0 字节"},
      {1, "1 byte", "1 字节"},
      {999, "999 bytes", "999 字节"},
      {1000, "1.0 kB", "1.0 kB"},
      {5000, "5.0 kB", "5.0 kB"},
      {123456, "123.5 kB", "123.5 kB"},
      {2500000000ull, "2.5 GB", "2.5 GB"},
  };
  for (const char* name : {"C", "zh_CN"}) {
    SCOPED_TRACE(name);
    LocaleScope locale(name);
    CloseWindow();
    dialog_.reset();
    OpenWindow();
    AddRecorder(QStringLiteral("bd"), QStringLiteral("type=BD-R,state=blank"));
    QList<QByteArray> files;
    QStringList expected;
    for (const Case& c : cases) {
      const QByteArray path = Path(QStringLiteral("%1/%2.bin").arg(QLatin1String(name)).arg(c.bytes));
      files << MakeFile(QStringLiteral("%1/%2.bin").arg(QLatin1String(name)).arg(c.bytes), 0);
      ASSERT_EQ(::truncate(path.constData(), off_t(c.bytes)), 0);  // sparse
      expected << QString::fromUtf8(std::string(name) == "C" ? c.c : c.zh);
    }
    Drop(files);
    EXPECT_EQ(RowColumn(LayoutRowItem::kSize), expected);
  }
}

TEST_F(WindowGuidanceTest, HintsWhereTheUserLooks) {
  EXPECT_EQ(window_->List()->HintShown(), QStringLiteral("拖放文件或文件夹到这里，或单击右键添加"));
  AddRecorder(QStringLiteral("dvd"));
  Drop({MakeFile(QStringLiteral("a.txt"))});
  EXPECT_EQ(window_->List()->HintShown(), QString());
  ClickNode(Root());
  EXPECT_EQ(window_->CloseDiscCheck()->toolTip(),
            QStringLiteral(
                "关闭光盘：勾选时，刻录后光盘被关闭，不能再追加数据。此项由管理策略设置，不能在这里更改。"));
}

TEST_F(WindowGuidanceTest, AScanTextGoesOnceARecorderIsListed) {
  // No recorder at all: the scan says so.
  ASSERT_TRUE(WaitFor([this] { return Status() == QStringLiteral("没有可以刻录的设备被检测!"); }));
  AddRecorder(QStringLiteral("dvd"));
  EXPECT_EQ(Status(), QString());
  // A text that is not the scan's stays.
  WindowChannel::SendStatus(window_, QStringLiteral("刻录成功"));
  AddRecorder(QStringLiteral("cd"), QStringLiteral("type=CD-R,state=blank"));
  EXPECT_EQ(Status(), QStringLiteral("刻录成功"));
}

TEST_F(WindowGuidanceTest, TheMeterShowsHowMuchOfTheMediumTheLayoutFills) {
  // 1,000 sectors: 2,048,000 bytes free.
  AddRecorder(QStringLiteral("small"), QStringLiteral("type=DVD+R,state=blank,capacity=1000"));
  ASSERT_TRUE(WaitFor([this] { return Bar()->IsMeter(); }));
  EXPECT_EQ(Bar()->text(), QStringLiteral("已用 0 bytes / 可用 2.0 MB"));
  EXPECT_EQ(Bar()->value(), 0);

  Drop({MakeFile(QStringLiteral("a.bin"), 512000)});
  EXPECT_EQ(Bar()->text(), QStringLiteral("已用 512.0 kB / 可用 2.0 MB"));
  EXPECT_EQ(Bar()->value(), Bar()->maximum() / 4);
  EXPECT_FALSE(Bar()->IsOverflowing());
  Drop({MakeFile(QStringLiteral("b.bin"), 1024000)});
  EXPECT_EQ(Bar()->text(), QStringLiteral("已用 1.5 MB / 可用 2.0 MB"));
  EXPECT_EQ(Bar()->value(), Bar()->maximum() * 3 / 4);

  // Removed again.
  ClickRow(1);
  PointerOver(window_->List());
  Command(kCommandRemove);
  EXPECT_EQ(Bar()->text(), QStringLiteral("已用 512.0 kB / 可用 2.0 MB"));

  // Another recorder whose medium is too small for the layout: the meter shows it overflowing.
  AddRecorder(QStringLiteral("tiny"), QStringLiteral("type=CD-R,state=blank,capacity=100"));
  QComboBox* combo = window_->RecorderBox();
  combo->setCurrentIndex(combo->findText(QStringLiteral("tiny"), Qt::MatchStartsWith));
  ASSERT_TRUE(WaitFor([this] { return Bar()->text() == QStringLiteral("已用 512.0 kB / 可用 204.8 kB"); }));
  EXPECT_TRUE(Bar()->IsOverflowing());
  EXPECT_EQ(Bar()->value(), Bar()->maximum());
  combo->setCurrentIndex(combo->findText(QStringLiteral("small"), Qt::MatchStartsWith));
  ASSERT_TRUE(WaitFor([this] { return !Bar()->IsOverflowing(); }));
  EXPECT_EQ(Bar()->text(), QStringLiteral("已用 512.0 kB / 可用 2.0 MB"));

  // The medium taken out: the meter says so; put back, the meter returns with the arrival.
  QString error;
  ASSERT_TRUE(ConfigureVirtualRecorderFromText(QStringLiteral("name=small,tray=manual"), &error));
  ASSERT_TRUE(EjectVirtualMedium(QStringLiteral("small"), &error)) << error.toStdString();
  WindowChannel::Send(window_, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  ASSERT_TRUE(WaitFor([this] { return Bar()->text() == QStringLiteral("未放入光盘"); }))
      << Bar()->text().toStdString();
  EXPECT_EQ(Bar()->value(), 0);
  ASSERT_TRUE(InsertVirtualMedium(QStringLiteral("small"), &error)) << error.toStdString();
  ASSERT_TRUE(WaitFor([this] { return Bar()->text() == QStringLiteral("已用 512.0 kB / 可用 2.0 MB"); }))
      << Bar()->text().toStdString();
}

TEST_F(WindowGuidanceTest, RowsShowTheIconThemesPictures) {
  // The window names the desktop's icon theme where the platform names none.
  EXPECT_FALSE(QIcon::themeName().isEmpty());
  EXPECT_TRUE(QIcon::hasThemeIcon(QStringLiteral("text-x-generic")));
  AddRecorder(QStringLiteral("dvd"));
  Drop({MakeFile(QStringLiteral("notes.txt"))});
  const QIcon icon = window_->List()->topLevelItem(0)->icon(LayoutRowItem::kName);
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.pixmap(16).toImage(),
            QIcon::fromTheme(QStringLiteral("text-x-generic")).pixmap(16).toImage());
}

TEST_F(WindowGuidanceTest, LiveWriteFiguresWhileASlowRecorderWrites) {
  // 1,000 sectors a second: about 2 MB/s, so 6 MB take three seconds.
  AddRecorder(QStringLiteral("slow"), QStringLiteral("type=DVD+R,state=blank,speed=1000"));
  Drop({MakeFile(QStringLiteral("big.bin"), 6000000)});
  struct Seen {
    qint64 ms;
    QString text;
  };
  std::vector<Seen> seen;
  QElapsedTimer clock;
  clock.start();
  Command(kStartButton);
  const QRegularExpression figures(
      QStringLiteral("^正在写入 \\d+(\\.\\d)? (bytes|kB|MB) / 6\\.\\d MB(, \\d+(\\.\\d)? (kB|MB)/s, 剩余 "
                     "(\\d+ 分 )?\\d+ 秒)?$"));
  ASSERT_TRUE(WaitFor(
      [&] {
        if (seen.empty() || seen.back().text != Status()) seen.push_back({clock.elapsed(), Status()});
        return !bridge_->boxes.empty();
      },
      30000));
  EXPECT_EQ(BoxTexts(), QStringList{QStringLiteral("刻录成功")});
  std::vector<Seen> live;
  for (const Seen& s : seen) {
    if (s.text.startsWith(QStringLiteral("正在写入"))) {
      EXPECT_TRUE(figures.match(s.text).hasMatch()) << s.text.toStdString();
      live.push_back(s);
    }
  }
  ASSERT_GE(live.size(), 3u);
  // At most twice a second.
  for (std::size_t i = 1; i < live.size(); ++i) EXPECT_GE(live[i].ms - live[i - 1].ms, 400) << i;
  // Once a speed is known the text has all three figures.
  EXPECT_TRUE(live.back().text.contains(QStringLiteral("/s, 剩余 ")));
  // The write's end brings the burn's own texts back.
  ASSERT_TRUE(WaitFor([this] { return !dialog_->IsWorkerRunning(); }));
  EXPECT_FALSE(Status().startsWith(QStringLiteral("正在写入")));
}

TEST_F(WindowGuidanceTest, ADriveTheUserMayNotOpenIsNamed) {
  // A folder of stand-in device nodes: sr0 closed to the user, a disk and a folder that are not
  // optical drives.
  const QString dev = temp_->filePath(QStringLiteral("dev"));
  ASSERT_TRUE(QDir().mkpath(dev + QStringLiteral("/sr9")));
  const QByteArray node = QFile::encodeName(dev + QStringLiteral("/sr0"));
  MakeFile(QStringLiteral("dev/sr0"), 0);
  MakeFile(QStringLiteral("dev/sda"), 0);
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(node.constData(), root ? 0600 : 0000), 0);
  device_nodes_testing::SetDeviceFolder(QFile::encodeName(dev));
  // Root opens every file: the scan runs as an ordinary user, who may still write the run log.
  if (root) {
    for (const QString& folder : {temp_->path(), temp_->filePath(QStringLiteral("app")),
                                  temp_->filePath(QStringLiteral("app/log"))}) {
      QDir().mkpath(folder);
      ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(LogPath()).constData(), 0666), 0);
    ASSERT_EQ(::seteuid(65534), 0);
  }
  WindowChannel::Send(window_, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  const bool shown = WaitFor([&] { return Status() == kClosedDriveText.arg(QFile::decodeName(node)); });
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  device_nodes_testing::SetDeviceFolder(QByteArray());
  ASSERT_TRUE(shown) << Status().toStdString();

  QFile log(LogPath());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(log.readAll());
  EXPECT_TRUE(text.contains(
      QStringLiteral("Optical drive not accessible to this user: %1 (owner ").arg(QFile::decodeName(node))))
      << text.toStdString();
  EXPECT_TRUE(text.contains(root ? QStringLiteral("(owner root, group root, mode 0600)")
                                 : QStringLiteral(", mode 0000)")))
      << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("sda")));
  EXPECT_FALSE(text.contains(QStringLiteral("sr9")));
}

TEST_F(WindowGuidanceTest, QtSpeaksTheUsersLanguage) {
  LocaleScope locale("zh_CN");
  CloseWindow();
  OpenWindow();
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
}

// The real open dialog the window shows (no script bridge to answer it), under zh_CN.
TEST_F(WindowGuidanceTest, TheOpenDialogStartsInTheLastFolderAndSpeaksTheUsersLanguage) {
  LocaleScope locale("zh_CN");
  CloseWindow();
  OpenWindow();
  AddRecorder(QStringLiteral("dvd"));
  MakeFolder(QStringLiteral("src/sub"));
  bridge_->fileAnswers.push_back(QByteArrayList{MakeFile(QStringLiteral("src/a.txt"))});
  Command(kCommandAddFiles);
  ASSERT_EQ(RowNames(), QStringList{QStringLiteral("a.txt")});

  bridge_->setObjectName(QString());  // the window shows its own dialog now
  struct Seen {
    bool shown = false;
    QString folder;
    QStringList filters;
    QStringList columns;
    QString folderType;
  } seen;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    seen.shown = true;
    seen.folder = dialog->directory().absolutePath();
    seen.filters = dialog->nameFilters();
    auto* model = dialog->findChild<QFileSystemModel*>();
    if (model != nullptr) {
      for (int column = 0; column < model->columnCount(); ++column)
        seen.columns << model->headerData(column, Qt::Horizontal).toString();
      const QModelIndex sub = model->index(QFile::decodeName(Path(QStringLiteral("src/sub"))));
      WaitFor([&] { return !model->type(sub).isEmpty(); });
      seen.folderType = model->type(sub);
    }
    dialog->reject();
  });
  Command(kCommandAddFiles);
  bridge_->setObjectName(QLatin1String(kScriptBridgeName));
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.folder, QFile::decodeName(Path(QStringLiteral("src"))));
  EXPECT_EQ(seen.filters, QStringList{QStringLiteral("所有文件 (*)")});
  EXPECT_EQ(seen.columns, (QStringList{QStringLiteral("名称"), QStringLiteral("体积"), QStringLiteral("类型"),
                                       QStringLiteral("修改日期")}));
  EXPECT_EQ(seen.folderType, QStringLiteral("文件夹"));
  EXPECT_EQ(RowNames(), QStringList{QStringLiteral("a.txt")});
}

}  // namespace
