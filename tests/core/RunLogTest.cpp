// The daily run log and the application folder it hangs below.

#include "core/AppFolder.h"
#include "core/RunLog.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <clocale>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

using namespace zel;


namespace {

// Builds the time in the local zone, because the log's file names and times are local. std::tm
// counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out whether daylight saving time applies; a fixed value could shift the hour
  // in some zones.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Binary mode keeps line ends as they are. A file that cannot be opened gives empty text, so a
// missing log fails the comparison without an error of its own.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The log folder is worked out from this path's text alone, so no such program has to exist.
    exe_ = dir_.path().toStdString() + "/zelburn-host";
    runlog_testing::SetExecutablePath(exe_);
    runlog_testing::SetEchoToStdout(false);
    // Reads now_ at each call, so a test moves the log's time just by assigning the member.
    runlog_testing::SetClock([this] { return now_; });
  }
  // The clock refers to this fixture and must be taken out before the fixture is destroyed. The
  // path and the echo are global as well and would carry over into later tests.
  void TearDown() override {
    runlog_testing::SetClock(nullptr);
    runlog_testing::SetExecutablePath("");
    runlog_testing::SetEchoToStdout(true);
  }
  std::string Folder() const { return dir_.path().toStdString() + "/log/"; }
  std::string LogOf(const char* date) const { return Folder() + "ZelBurnCd_log" + date + ".txt"; }

  QTemporaryDir dir_;
  std::string exe_;
  // Single-digit parts throughout, so the expected "2024-03-09" and "08:07:06" also show the
  // padding with zeros.
  std::chrono::system_clock::time_point now_ = LocalTime(2024, 3, 9, 8, 7, 6);
};

TEST_F(RunLogTest, FolderIsLogBelowTheExecutablesFolder) { EXPECT_EQ(runlog_testing::LogFolder(), Folder()); }

TEST_F(RunLogTest, LineIsTimeBlankTextLineFeedInTheDaysFile) {
  WriteRunLog("burn started");
  WriteRunLog(std::string("second line").c_str());
  EXPECT_EQ(ReadFile(LogOf("2024-03-09")), "08:07:06 burn started\n08:07:06 second line\n");
}

TEST_F(RunLogTest, NextDayStartsANewFile) {
  // Two seconds lie between the two lines, but day, month and year all change, so each part of the
  // file name has to be taken from the time of the line.
  now_ = LocalTime(2024, 12, 31, 23, 59, 59);
  WriteRunLog("last of the year");
  now_ = LocalTime(2025, 1, 1, 0, 0, 1);
  WriteRunLog("first of the year");
  EXPECT_EQ(ReadFile(LogOf("2024-12-31")), "23:59:59 last of the year\n");
  EXPECT_EQ(ReadFile(LogOf("2025-01-01")), "00:00:01 first of the year\n");
}

TEST_F(RunLogTest, TextIsWrittenLiterallyNeverAsAFormat) {
  // Given to printf as a format, these texts would read arguments that are not there, and "%%"
  // would shrink to "%". Each must come out character for character.
  const char* texts[] = {"%s", "%d", "100%% done %n %x %", "DPI: X[%d] , Y[%d]"};
  std::string expected;
  for (const char* text : texts) {
    WriteRunLog(text);
    expected += std::string("08:07:06 ") + text + "\n";
  }
  EXPECT_EQ(ReadFile(LogOf("2024-03-09")), expected);
}

TEST_F(RunLogTest, EmptyTextWritesTimeAndBlankNullWritesNothing) {
  WriteRunLog(static_cast<const char*>(nullptr));
  // Null must not even create the day's file, while the empty text below still leaves a line with
  // its time and the blank.
  EXPECT_FALSE(std::filesystem::exists(LogOf("2024-03-09")));
  WriteRunLog("");
  EXPECT_EQ(ReadFile(LogOf("2024-03-09")), "08:07:06 \n");
}

TEST_F(RunLogTest, Utf16TextsAreWrittenInTheLocaleEncoding) {
  WriteRunLog(QStringLiteral("刻录成功"));
  WriteRunLog(std::u16string(u"光盘"));
  // Lone surrogates have no narrow form: the replacement character stands for each.
  QString lone = QStringLiteral("a");
  // A low surrogate with no high one before it, then a high one with nothing after it: the two
  // ways in which half a pair can stand alone.
  lone.append(QChar(0xDC00));
  lone.append(QLatin1Char('b'));
  lone.append(QChar(0xD800));
  WriteRunLog(lone);
  // Each EF BF BD is the replacement character in UTF-8, so these bytes hold for a UTF-8 locale.
  // The literal is split before the "b", which would otherwise be read as another digit of the hex
  // escape.
  EXPECT_EQ(ReadFile(LogOf("2024-03-09")),
            "08:07:06 刻录成功\n08:07:06 光盘\n08:07:06 a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\n");
  EXPECT_EQ(RunLogNarrow(QStringLiteral("é")), "\xC3\xA9");
}

TEST_F(RunLogTest, TextIsCopiedToStandardOutputOneLineEachWithoutTime) {
  const struct {
    const char* text;
    const char* copy;
  } cases[] = {
      {"to the console", "to the console\n"},
      {"DPI: X[96] , Y[96]", "DPI: X[96] , Y[96]\n"},
      {"brings its own line end\n", "brings its own line end\n"},
      {"", "\n"},
  };
  runlog_testing::SetEchoToStdout(true);
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    WriteRunLog(c.text);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.copy) << c.text;
  }
}

// The locale's own time format is "%H时%M分%S秒" there, and the process runs in the user's locale.
TEST_F(RunLogTest, UnderAChineseLocaleTheTimeIsStillDigitsAndTheFileUtf8) {
  const std::string previous = std::setlocale(LC_TIME, nullptr);
  ASSERT_NE(std::setlocale(LC_TIME, "zh_CN.UTF-8"), nullptr)
      << "locale zh_CN.UTF-8 missing: run scripts/setup.sh";
  now_ = LocalTime(2024, 3, 9, 9, 4, 5);
  WriteRunLog("光盘容量,4700372992");
  WriteRunLog(QStringLiteral("刻录成功"));
  std::setlocale(LC_TIME, previous.c_str());
  const std::string log = ReadFile(LogOf("2024-03-09"));
  EXPECT_EQ(log, "09:04:05 光盘容量,4700372992\n09:04:05 刻录成功\n");
  QStringDecoder utf8(QStringConverter::Utf8);
  const QString text = utf8.decode(QByteArrayView(log.data(), qsizetype(log.size())));
  EXPECT_FALSE(utf8.hasError());
  EXPECT_EQ(text.toStdString(), log);
}

// A batch of lines gives the bytes, and the echo, of one WriteRunLog call per text.
TEST_F(RunLogTest, LinesOfABatchAreThoseOfOneCallPerText) {
  const std::vector<std::string> cases[] = {
      {},
      {"one"},
      {"", "%s %n", "刻录成功", std::string("cut\0here", 8), "<CDType>x</CDType>"},
  };
  runlog_testing::SetEchoToStdout(true);
  // The log's bytes and the echo of one way of writing the texts; the log is removed after.
  const auto written = [this](const std::function<void()>& write) {
    ::testing::internal::CaptureStdout();
    write();
    const std::string echo = ::testing::internal::GetCapturedStdout();
    const std::string log = std::filesystem::exists(LogOf("2024-03-09")) ? ReadFile(LogOf("2024-03-09")) : "";
    std::filesystem::remove(LogOf("2024-03-09"));
    return std::make_pair(log, echo);
  };
  for (const auto& texts : cases) {
    const auto singles = written([&] {
      for (const std::string& text : texts) WriteRunLog(text.c_str());
    });
    const auto batch = written([&] { WriteRunLogLines(texts); });
    EXPECT_EQ(batch, singles) << texts.size() << " texts";
  }
  EXPECT_EQ(written([&] { WriteRunLogLines(cases[2]); }).first,
            "08:07:06 \n08:07:06 %s %n\n08:07:06 刻录成功\n08:07:06 cut\n08:07:06 <CDType>x</CDType>\n");
}

TEST_F(RunLogTest, UnwritableFolderLosesTheLineAndNothingElse) {
  // A file where the folder should be: the folder cannot be made and the file cannot be opened.
  { std::ofstream blocker(dir_.path().toStdString() + "/log"); }
  runlog_testing::SetEchoToStdout(true);
  ::testing::internal::CaptureStdout();
  WriteRunLog("lost");
  // The echo depends on the file: a line that could not be written is not copied to standard
  // output either.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(std::filesystem::is_directory(Folder()));
  // The log keeps working once the folder can be made.
  std::filesystem::remove(dir_.path().toStdString() + "/log");
  runlog_testing::SetEchoToStdout(false);
  WriteRunLog("kept");
  EXPECT_EQ(ReadFile(LogOf("2024-03-09")), "08:07:06 kept\n");
}

TEST_F(RunLogTest, ExecutablePathWithoutSlashKeepsThePathWhole) {
  const std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path().toStdString());
  // With no slash to cut at, the program's name itself is taken as the folder. A directory of that
  // name is made so that "zelburn-host/log/" can be created below it.
  std::filesystem::create_directory("zelburn-host");
  runlog_testing::SetExecutablePath("zelburn-host");
  EXPECT_EQ(runlog_testing::LogFolder(), "zelburn-host/log/");
  WriteRunLog("relative");
  // The relative log folder was resolved against the current directory, so that may change back
  // only after the line is written. The file is then read by its absolute path.
  std::filesystem::current_path(previous);
  EXPECT_EQ(ReadFile(dir_.path().toStdString() + "/zelburn-host/log/ZelBurnCd_log2024-03-09.txt"),
            "08:07:06 relative\n");
}

TEST_F(RunLogTest, LinesOfManyThreadsAllArriveWhole) {
  runlog_testing::SetClock(nullptr);  // the real clock: lines may straddle midnight, so read every file
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        WriteRunLog(("thread " + std::to_string(t) + " line " + std::to_string(i)).c_str());
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::multiset<std::string> texts;
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
    std::istringstream lines(ReadFile(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      // Eight characters of time and one blank come before the text. The length is checked first
      // because the fixed positions below would lie outside a shorter line.
      ASSERT_GE(line.size(), 9u) << line;
      EXPECT_EQ(line[2], ':');
      EXPECT_EQ(line[5], ':');
      EXPECT_EQ(line[8], ' ');
      texts.insert(line.substr(9));
    }
  }
  // Holds all 8 * 200 = 1600 texts. A multiset also notices a line written twice, and it leaves
  // the order open, which the threads do not fix.
  std::multiset<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i)
      expected.insert("thread " + std::to_string(t) + " line " + std::to_string(i));
  }
  EXPECT_EQ(texts, expected);
}

TEST(AppFolderTest, FolderOfExecutableCutsAtTheLastSlash) {
  // A slash at the very start leaves an empty folder, and a path with no slash comes back whole,
  // which the run log test with a relative path builds on.
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/opt/zel/bin/zelburn-host", "/opt/zel/bin"},
      {"/zelburn-host", ""},
      {"zelburn-host", "zelburn-host"},
      {"dir/zelburn-host", "dir"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderOfExecutable(c.path), c.folder) << c.path;
}

TEST(AppFolderTest, ApplicationFolderIsTheDirectoryOfProcSelfExe) {
  // readlink adds no terminating null. The buffer is filled with zeros and one byte is held back
  // from the call, so the string is terminated at any length.
  char buf[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", buf, sizeof buf - 1), 0);
  const std::string exe(buf);
  EXPECT_EQ(ExecutablePathNative(), exe);
  EXPECT_EQ(ApplicationFolderNative(), exe.substr(0, exe.rfind('/')));
  EXPECT_EQ(ApplicationFolder(), QString::fromStdString(exe.substr(0, exe.rfind('/'))));
}

}  // namespace
