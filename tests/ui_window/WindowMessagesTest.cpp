// The private messages of the burn window (status, finished, policy, progress), the title and
// the window as it starts: through the window channel and the real widgets.

#include "WindowFixture.h"

#include "core/WindowChannel.h"
#include "resources/ControlTable.h"
#include "ui/BitmapButton.h"
#include "ui/Fonts.h"
#include "ui/HighDpiLayout.h"
#include "ui/XrayEdit.h"
#include "ui/XrayProgressBarCtrl.h"

#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <thread>

using namespace zel;


namespace {

using namespace controls;

// The pointer travels as a plain integer in lParam, so nothing checks its type. wParam carries the
// result code for WM_BURN_FINISHED and is 0 for WM_BURN_STATUS.
std::intptr_t SendText(QObject* window, std::uint32_t message, std::uintptr_t wParam, const char16_t* text) {
  return WindowChannel::Send(window, message, wParam, reinterpret_cast<std::intptr_t>(text));
}

// The action is signed, so -1 is sign-extended into the unsigned wParam and has to be narrowed
// again on the other side. The record goes by address; a temporary passed here lives until the
// calling expression ends, which covers the send.
std::intptr_t SendProgress(QObject* window, std::int32_t action, const WriteProgress& record) {
  return WindowChannel::Send(window, WM_BURN_PROGRESS, static_cast<std::uintptr_t>(action),
                             reinterpret_cast<std::intptr_t>(&record));
}

// Value-initialised, so the fields not set here are zero. The position shown is lastWritten minus
// startLba: (100, 1100, 4000) means 1000 of 4000 sectors, or 25%.
WriteProgress Writing(std::int32_t startLba, std::int32_t lastWritten, std::int32_t sectors) {
  WriteProgress record{};
  record.startLba = startLba;
  record.lastWrittenLba = lastWritten;
  record.sectorCount = sectors;
  return record;
}

TEST_F(WindowTest, StatusLineShowsTheText) {
  EXPECT_EQ(SendText(window_, WM_BURN_STATUS, 0, u"初始化..."), 0);
  EXPECT_EQ(Status(), QStringLiteral("初始化..."));
  EXPECT_TRUE(window_->StatusLine()->isVisible());
  // A null text clears the line here, whereas a null text in WM_BURN_FINISHED leaves it as it was.
  EXPECT_EQ(SendText(window_, WM_BURN_STATUS, 0, nullptr), 0);
  EXPECT_EQ(Status(), QString());
}

TEST_F(WindowTest, FinishedMessages) {
  struct Case {
    // With the top bit set the code counts as a failure and is appended as eight capital hex
    // digits. 0 and 1 both count as success and add nothing.
    std::uint32_t hr;
    const char16_t* text;
    const char* status;  // expected status line; null: unchanged
  } const cases[] = {
      {0x80004005u, u"写数据失败", "写数据失败 - Error:0x80004005"},
      {0xC0AAB100u, u"T", "T - Error:0xC0AAB100"},
      {0, u"刻录完成", "刻录完成"},
      {1, u"T", "T"},
      {0, u"", ""},
      {0x80004005u, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // A known text beforehand lets the null row show that the line was left alone, and the empty
    // row that it was really cleared.
    SendText(window_, WM_BURN_STATUS, 0, u"before");
    // The buttons are put by hand into the opposite of the expected state, so both have to be
    // changed by the message itself.
    window_->StartButton()->setEnabled(false);
    window_->StopButton()->setEnabled(true);
    EXPECT_EQ(SendText(window_, WM_BURN_FINISHED, c.hr, c.text), 0);
    EXPECT_TRUE(window_->StartButton()->isEnabled());
    EXPECT_FALSE(window_->StopButton()->isEnabled());
    EXPECT_EQ(Status(), c.status ? QString::fromUtf8(c.status) : QStringLiteral("before"))
        << std::hex << c.hr;
  }
}

// The finished message does not simply enable Start: it applies the last policy again. While
// burning is forbidden Start stays disabled, and after the policy is lifted the same message
// enables it. Stop ends up disabled either way.
TEST_F(WindowTest, FinishedShowsThePolicyInForce) {
  SendPolicy(1, 0, 0, 0);
  ASSERT_FALSE(window_->StartButton()->isEnabled());
  SendText(window_, WM_BURN_FINISHED, 0, nullptr);
  EXPECT_FALSE(window_->StartButton()->isEnabled());
  EXPECT_FALSE(window_->StopButton()->isEnabled());
  SendPolicy(0, 0, 0, 0);
  SendText(window_, WM_BURN_FINISHED, 0, nullptr);
  EXPECT_TRUE(window_->StartButton()->isEnabled());
  EXPECT_FALSE(window_->StopButton()->isEnabled());
}

TEST_F(WindowTest, PolicyApplied) {
  // The fields are read differently. Any non-zero forbidden (1, -1) disables both buttons and any
  // non-zero close (1, -5) ticks its box, but secure ticks its box for 1 and not for 2. The rows
  // share one window, so the closing row of zeros also shows that the state left by the row before
  // is undone.
  struct Case {
    std::int32_t forbidden, secure, reserved, close;
    bool secureChecked, closeChecked, buttonsEnabled;
  } const cases[] = {
      {0, 1, 0, 0, true, false, true}, {0, 2, 0, 0, false, false, true},  {1, 0, 0, 0, false, false, false},
      {0, 0, 0, 1, false, true, true}, {-1, 1, 7, -5, true, true, false}, {0, 0, 0, 0, false, false, true},
  };
  for (const Case& c : cases) {
    SendPolicy(c.forbidden, c.secure, c.reserved, c.close);
    SCOPED_TRACE(testing::Message() << c.forbidden << "," << c.secure << "," << c.reserved << "," << c.close);
    EXPECT_EQ(window_->SecureBurnCheck()->isChecked(), c.secureChecked);
    EXPECT_EQ(window_->CloseDiscCheck()->isChecked(), c.closeChecked);
    // The flag is normalised to 0 or 1: a close value of -5 is kept as 1.
    EXPECT_EQ(dialog_->CloseDiscFlag(), c.closeChecked ? 1 : 0);
    EXPECT_EQ(window_->StartButton()->isEnabled(), c.buttonsEnabled);
    EXPECT_EQ(window_->StopButton()->isEnabled(), c.buttonsEnabled);
    // A policy enables Stop without showing it, so being enabled and being visible are separate
    // states.
    EXPECT_FALSE(window_->StopButton()->isVisible());
  }
}

TEST_F(WindowTest, TwoPoliciesBackToBackShowTheSecond) {
  // The 16 bytes are four little-endian 32-bit values in the order forbidden, secure, reserved,
  // close. This one sets secure to 1; the second sets forbidden and close to 1 and secure back to
  // 0.
  const unsigned char first[16] = {0, 0, 0, 0, 1, 0, 0, 0};
  const unsigned char second[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  int context = 0;
  PolicyMessageCallback(first, 16, &context);
  PolicyMessageCallback(second, 16, &context);
  // Both callbacks come before the event loop runs, so this also covers messages that are still
  // queued. Were the two mixed or applied in the wrong order, the secure box would be ticked.
  QCoreApplication::processEvents();
  EXPECT_FALSE(window_->SecureBurnCheck()->isChecked());
  EXPECT_TRUE(window_->CloseDiscCheck()->isChecked());
  EXPECT_FALSE(window_->StartButton()->isEnabled());
}

TEST_F(WindowTest, InitialStateOfTheWindow) {
  EXPECT_EQ(window_->size(), QSize(794, 509));
  // The single quotes in the format keep Disc_ as literal text, giving for example
  // Disc_2026_03_05.
  EXPECT_EQ(window_->TitleEdit()->text(), QDate::currentDate().toString(QStringLiteral("'Disc_'yyyy_MM_dd")));
  EXPECT_EQ(Root()->text(0), window_->TitleEdit()->text());
  EXPECT_TRUE(Root()->isExpanded());
  EXPECT_EQ(window_->Tree()->currentItem(), Root());
  EXPECT_TRUE(window_->StartButton()->isVisible());
  EXPECT_TRUE(window_->StartButton()->isEnabled());
  EXPECT_FALSE(window_->StopButton()->isVisible());
  EXPECT_TRUE(window_->StopButton()->isEnabled());  // the policy (all zeros) enables it
  EXPECT_EQ(window_->StartButton()->size(), QSize(75, 22));
  EXPECT_EQ(window_->StopButton()->size(), QSize(75, 22));
  // Both boxes are disabled for the user, yet a policy message can still tick them, as
  // PolicyApplied shows.
  EXPECT_FALSE(window_->CloseDiscCheck()->isEnabled());
  EXPECT_FALSE(window_->SecureBurnCheck()->isEnabled());
  EXPECT_FALSE(window_->SecureBurnCheck()->isChecked());
  EXPECT_EQ(window_->SecureBurnCheck()->text(), QStringLiteral("安全刻录"));
  EXPECT_EQ(window_->List()->headerItem()->text(0), QStringLiteral("名称"));
  EXPECT_EQ(window_->List()->headerItem()->text(1), QStringLiteral("大小"));
  EXPECT_EQ(window_->List()->headerItem()->text(2), QStringLiteral("类型"));
  EXPECT_EQ(window_->List()->headerItem()->text(3), QStringLiteral("路径"));
  const int widths[] = {160, 80, 80, 300};
  for (int column = 0; column < 4; ++column) EXPECT_EQ(window_->List()->columnWidth(column), widths[column]);
  for (int id : {kRecorderLabel, kTitleLabel, kProgressLabel, kStatusLine}) {
    const QPalette colours = window_->Control(id)->palette();
    EXPECT_EQ(colours.color(QPalette::WindowText), QColor(70, 98, 106)) << id;
    EXPECT_EQ(colours.color(QPalette::Window), QColor(220, 238, 242)) << id;
  }
  EXPECT_EQ(window_->Control(kCloseDiscCheck)->palette().color(QPalette::WindowText), QColor(70, 98, 106));
  // Walks the template itself, so a control added there without a widget fails here. The null
  // check is an ASSERT because the next line dereferences the pointer.
  for (const ControlDesc& desc : BurnDialogTemplate().controls) {
    ASSERT_NE(window_->Control(desc.id), nullptr) << desc.id;
    EXPECT_EQ(window_->Control(desc.id)->property("controlId").toInt(), desc.id);
  }
}

TEST_F(WindowTest, RootLabelFollowsTheTitle) {
  window_->TitleEdit()->clear();
  EXPECT_EQ(Root()->text(0), QString());
  // Real key events, not setText, so the root label is shown to follow typing as well as clearing.
  QTest::keyClicks(window_->TitleEdit(), QStringLiteral("Photos 2024"));
  EXPECT_EQ(Root()->text(0), QStringLiteral("Photos 2024"));
}

TEST_F(WindowTest, WriteProgressTexts) {
  // Action 4 is missing because its text depends on the record; WriteProgressArithmetic covers it.
  // Unknown actions leave the text alone but are still answered with 1, the same answer as for the
  // known ones.
  struct Case {
    std::int32_t action;
    const char* text;  // null: the text stays as it was
  } const cases[] = {
      {0, "正在验证磁盘..."},
      {1, "正在格式化磁盘..."},
      {2, "正在初始化硬件..."},
      {3, "正在优化..."},
      {5, "正在完成刻录..."},
      {6, "完成!"},
      {7, nullptr},
      {-1, nullptr},
      {42, nullptr},
  };
  CXrayProgressBarCtrl* bar = window_->ProgressBar();
  for (const Case& c : cases) {
    bar->SetText(QStringLiteral("before"));
    EXPECT_EQ(SendProgress(window_, c.action, WriteProgress{}), 1) << c.action;
    EXPECT_EQ(bar->text(), c.text ? QString::fromUtf8(c.text) : QStringLiteral("before")) << c.action;
  }
}

TEST_F(WindowTest, WriteProgressArithmetic) {
  // The order of the rows matters: they share one bar, and the row with no sectors expects the
  // maximum of 4000 left by the rows before it. The percentage is cut, not rounded: 999 of 4000 is
  // 24.975 and shows 24%. With nothing written or no sector count, the text has no percentage. The
  // large rows need more than 32 bits: 21474837 * 100 is 2147483700, just above the signed limit
  // of 2147483647.
  struct Case {
    WriteProgress record;
    int minimum, maximum, position;
    const char* text;
  } const cases[] = {
      {Writing(100, 1100, 4000), 0, 4000, 1000, "进度: 25%"},
      {Writing(100, 100, 4000), 0, 4000, 0, "进度"},
      {Writing(100, 1100, 0), 0, 4000, 1000, "进度"},  // no sector count: the range stays
      {Writing(0, 30000000, 40000000), 0, 40000000, 30000000, "进度: 75%"},
      {Writing(0, 21474837, 21474837), 0, 21474837, 21474837, "进度: 100%"},
      {Writing(0, 2000000000, 2100000000), 0, 2100000000, 2000000000, "进度: 95%"},
      {Writing(1000, 1999, 4000), 0, 4000, 999, "进度: 24%"},
  };
  CXrayProgressBarCtrl* bar = window_->ProgressBar();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SendProgress(window_, 4, c.record), 1);
    EXPECT_EQ(bar->minimum(), c.minimum);
    EXPECT_EQ(bar->maximum(), c.maximum);
    EXPECT_EQ(bar->value(), c.position);
    EXPECT_EQ(bar->text(), QString::fromUtf8(c.text));
  }
}

TEST_F(WindowTest, ProgressRangeIsSetOnlyWhenTheSectorCountChanges) {
  CXrayProgressBarCtrl* bar = window_->ProgressBar();
  SendProgress(window_, 4, Writing(0, 10, 5000));
  ASSERT_EQ(bar->maximum(), 5000);
  EXPECT_EQ(dialog_->ProgressView().RememberedSectorCount(), 5000);
  // A range set behind the view's back works as a marker: the next record repeats 5000 sectors and
  // must leave 100 in place, while the position still moves to 20. Only the change to 6000 sets
  // the range again.
  bar->setRange(0, 100);
  SendProgress(window_, 4, Writing(0, 20, 5000));
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 20);
  SendProgress(window_, 4, Writing(0, 20, 6000));
  EXPECT_EQ(bar->maximum(), 6000);
}

// The remembered sector count must not outlive the window. If 4000 were still remembered, the
// second record would look unchanged and the new bar would keep its starting range.
TEST_F(WindowTest, ARecreatedWindowSetsTheRangeForTheSameSectorCount) {
  SendProgress(window_, 4, Writing(0, 10, 4000));
  ASSERT_EQ(window_->ProgressBar()->maximum(), 4000);
  CloseWindow();
  OpenWindow();
  SendProgress(window_, 4, Writing(100, 1100, 4000));
  EXPECT_EQ(window_->ProgressBar()->maximum(), 4000);
  EXPECT_EQ(window_->ProgressBar()->value(), 1000);
  EXPECT_EQ(window_->ProgressBar()->text(), QString("进度: 25%"));
}

TEST_F(WindowTest, ProgressAnswersZeroOnceCancelled) {
  // -1 is neither of the two answers, so it marks a message that has not been answered yet.
  std::intptr_t before = -1;
  std::intptr_t after = -1;
  std::thread sink([&] {
    before = SendProgress(window_, 7, WriteProgress{});
    dialog_->Runner().RequestCancel();
    after = SendProgress(window_, 4, Writing(0, 1, 2));
  });
  // The wait comes before the join because the window lives on this thread; joining first would
  // block it while the other thread is still waiting for its answers.
  ASSERT_TRUE(WaitFor([&] { return after != -1; }));
  sink.join();
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 0);
  // The answer of 0 reports the cancel, but the record is still shown: 1 of 2 sectors gives 50%.
  EXPECT_EQ(window_->ProgressBar()->text(), QStringLiteral("进度: 50%"));
}

TEST_F(WindowTest, DeviceChangeIsAlwaysAnsweredTrue) {
  EXPECT_EQ(WindowChannel::Send(window_, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0), 1);
  EXPECT_EQ(WindowChannel::Send(window_, WM_DEVICECHANGE, 0x8004, 0), 1);
}

TEST_F(WindowTest, MessagesToAWindowThatIsGoneAnswerZero) {
  // The old pointer is kept only to be passed to the channel as a handle; the test never
  // dereferences it after the close.
  QObject* gone = window_;
  CloseWindow();
  EXPECT_FALSE(WindowChannel::IsWindow(gone));
  EXPECT_EQ(WindowChannel::Send(gone, WM_BURN_PROGRESS, 4, 0), 0);
  OpenWindow();
  EXPECT_EQ(SendProgress(window_, 6, WriteProgress{}), 1);
}

struct DpiCase {
  int dpi;
  // Whether the table's offsets apply at this resolution; at 96 dpi the controls stay where their
  // descriptions put them.
  bool moved;
};

class WindowDpiTest : public WindowTest, public testing::WithParamInterface<DpiCase> {};

TEST_P(WindowDpiTest, LayoutFontsAndRunLogAtTheResolution) {
  const DpiCase c = GetParam();
  // The fixture has already opened a window, so it is closed and a new one is built at the
  // resolution under test.
  CloseWindow();
  OpenWindow(c.dpi, c.dpi);
  EXPECT_EQ(ScreenDpiX(), c.dpi);
  EXPECT_EQ(ScreenDpiY(), c.dpi);
  const QFont labels = LabelFont(c.dpi, c.dpi);
  EXPECT_EQ(labels.weight(), QFont::Bold);
  // Above 96 dpi the labels start from a size of 7 instead of 9 before scaling.
  EXPECT_EQ(labels.pixelSize(), FontPixelHeight(c.dpi > 96 ? 7 : 9, c.dpi));
  for (int id : {kRecorderLabel, kTitleLabel, kProgressLabel})
    EXPECT_EQ(window_->Control(id)->font(), labels) << id;

  // Every control of the table at its description's place, or moved by the table.
  for (const DpiOffsets& offsets : HighDpiTable()) {
    SCOPED_TRACE(offsets.controlId);
    const QRect original = DialogUnitsToPixels(FindBurnDialogControl(offsets.controlId)->dialogUnits);
    QRect expected = original;
    if (c.moved) {
      // EdgeRect has exclusive right and bottom edges, while QRect::right() is left + width - 1.
      // Hence the sums: left 10 and width 75 give right 85, and 85 - 10 gives the width back.
      const EdgeRect moved =
          HighDpiRect(EdgeRect{original.left(), original.top(), original.left() + original.width(),
                               original.top() + original.height()},
                      c.dpi, c.dpi, offsets);
      expected = QRect(moved.left, moved.top, moved.right - moved.left, moved.bottom - moved.top);
    }
    const QRect got = window_->Control(offsets.controlId)->geometry();
    EXPECT_EQ(got.topLeft(), expected.topLeft());
    if (offsets.controlId == kStartButton || offsets.controlId == kStopButton) {
      EXPECT_EQ(got.size(), QSize(75, 22));  // sized to their pictures after the move
    } else if (offsets.controlId != kRecorderCombo) {
      // For the recorder combo only the corner is compared, not the size.
      EXPECT_EQ(got.size(), expected.size());
    }
  }
  // Above 96 dpi the moved controls get a font scaled from the height of "中" in the dialog font;
  // the status line and the title keep it (later steps replace it on labels, views and the bar).
  const int textHeight =
      QFontMetrics(window_->font()).size(Qt::TextSingleLine, QStringLiteral("中")).height();
  for (int id : {kStatusLine, kTitleEdit}) {
    if (c.moved) {
      // The helper returns a negative height while pixelSize is positive, hence the minus sign.
      EXPECT_EQ(window_->Control(id)->font().pixelSize(), -HighDpiFontHeight(c.dpi, textHeight)) << id;
    } else {
      EXPECT_EQ(window_->Control(id)->font(), window_->font()) << id;
    }
  }
  // The close-disc box never moves.
  EXPECT_EQ(window_->Control(kCloseDiscCheck)->geometry(),
            DialogUnitsToPixels(FindBurnDialogControl(kCloseDiscCheck)->dialogUnits));

  QFile log(temp_->filePath(QStringLiteral("app/log/ZelBurnCd_log%1.txt")
                                .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains(QStringLiteral(" DPI: X[%1] , Y[%1]\n").arg(c.dpi).toUtf8()));
}

INSTANTIATE_TEST_SUITE_P(Resolutions, WindowDpiTest,
                         testing::Values(DpiCase{96, false}, DpiCase{120, true}, DpiCase{144, true}),
                         [](const testing::TestParamInfo<DpiCase>& info) {
                           // The resolution becomes the test's name suffix, so a failure reads as
                           // 120 rather than as an index.
                           return std::to_string(info.param.dpi);
                         });

}  // namespace
