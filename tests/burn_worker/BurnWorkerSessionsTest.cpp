// Several sessions on one virtual medium, burned by the real worker, as independent readers see
// them: xorriso lists each session with its label and reads each, 7z reads the latest, and a
// medium whose first session starts at sector 0 (as media were written before the sessions kept
// their own descriptors) takes new sessions and keeps its old files. Also the verification after
// the write and the checksum tags readers check the disc with later.

#include "TestSupport.h"
#include "WorkerHarness.h"

#include "burn/DiscRecorder.h"
#include "core/AppFolder.h"
#include "platform/iso/IsoFileSystemImage.h"
#include "platform/SessionVerifier.h"
#include "platform/virtual/VirtualRecorders.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace zel;


namespace {

struct Tool {
  int exitCode;
  QByteArray out;
};

Tool RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  p.waitForFinished(60000);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}

void WriteText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct TocSession {
  int start;
  QString label;
};

// The sessions of `xorriso -toc`: "ISO session  :   1 ,        32 ,        25s , LABEL".
std::vector<TocSession> Toc(const QString& medium) {
  const Tool toc = RunTool("xorriso", {"-indev", medium, "-toc"});
  static const QRegularExpression line(
      QStringLiteral(R"(^ISO session\s*:\s*(\d+)\s*,\s*(\d+)\s*,\s*\d+s\s*,\s*(.*)$)"),
      QRegularExpression::MultilineOption);
  std::vector<TocSession> sessions;
  for (auto it = line.globalMatch(QString::fromUtf8(toc.out)); it.hasNext();) {
    const auto m = it.next();
    sessions.push_back({m.captured(2).toInt(), m.captured(3).trimmed()});
  }
  return sessions;
}

// The files of session `n` (1-based) as xorriso loads it.
QStringList SessionFiles(const QString& medium, int n) {
  const Tool ls = RunTool(
      "xorriso", {"-load", "session", QString::number(n), "-indev", medium, "-find", "/", "-type", "f"});
  QStringList names;
  static const QRegularExpression file(QStringLiteral("^'(/[^']+)'$"), QRegularExpression::MultilineOption);
  for (auto it = file.globalMatch(QString::fromUtf8(ls.out)); it.hasNext();) names << it.next().captured(1);
  names.sort();
  return names;
}

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    appfolder_testing::SetApplicationFolder(QFile::encodeName(temp.path()).toStdString());
    medium = temp.path() + "/disc.iso";
    src = temp.path() + "/src";
  }
  void TearDown() override {
    virtual_testing::SetBeforeVerification(nullptr);
    SetVerificationLevel(std::nullopt);
    SetRecordChecksumTags(false);
    RemoveAllVirtualRecorders();
    appfolder_testing::SetApplicationFolder({});
    TakeAuditCalls();
  }

  void AddRecorder(const QString& description) {
    QString error;
    ASSERT_TRUE(ConfigureVirtualRecorderFromText("name=w1,file=" + medium + "," + description, &error))
        << error.toStdString();
  }

  // One burn of `files` (name -> content) titled `title`; the result box's text, and the finished
  // message's text in `finished`.
  QString Burn(const QString& title, const std::map<QString, QByteArray>& files,
               QString* finished = nullptr) {
    WorkerWindow window;
    window.settings.discTitle = title;
    auto recorder = std::make_shared<CDiscRecorder>();
    EXPECT_TRUE(recorder->Initialize("virtual:w1"));
    const int pos = window.list.AddString(" [" + recorder->GetProductId() + "]");
    window.list.SetItemData(pos, recorder);
    window.list.SetCurSel(pos);
    for (const auto& [name, data] : files) {
      const QString path = src + "/" + title + "/" + name;
      WriteText(path, data);
      EXPECT_EQ(window.layout.AddEntry(kRootNodeKey,
                                       LayoutEntry::FromNative(QFile::encodeName(path), EntryKind::File)),
                AddOutcome::Added);
    }
    window.RunWorker();
    if (finished != nullptr && !window.finished.empty()) *finished = window.finished.back().text;
    return window.boxes.size() == 1 ? window.boxes[0].text : QStringLiteral("no result box");
  }

  QTemporaryDir temp;
  QString medium;
  QString src;
  RunLogCapture log;
};

TEST_F(Sessions, ThreeSessionsKeepTheirOwnDescriptors) {
  for (const char* type : {"DVD+R", "CD-R"}) {
    SCOPED_TRACE(type);
    RemoveAllVirtualRecorders();
    QFile::remove(medium);
    QFile::remove(medium + ".state");
    AddRecorder(QStringLiteral("type=%1,state=blank").arg(QLatin1String(type)));
    ASSERT_EQ(Burn("ONE", {{"a.txt", "first"}}), QString("刻录成功"));
    ASSERT_EQ(Burn("TWO", {{"b.txt", "second"}}), QString("刻录成功"));
    ASSERT_EQ(Burn("THREE", {{"c.txt", "third"}}), QString("刻录成功"));

    const auto info = FindVirtualRecorder("w1");
    ASSERT_TRUE(info);
    ASSERT_EQ(info->sessions.size(), 3u);
    EXPECT_EQ(info->sessions[0].startSector, kVirtualFirstSessionSector);

    const auto toc = Toc(medium);
    ASSERT_EQ(toc.size(), 3u) << RunTool("xorriso", {"-indev", medium, "-toc"}).out.constData();
    const QStringList labels = {"ONE", "TWO", "THREE"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(toc[i].start, info->sessions[i].startSector) << i;
      EXPECT_EQ(toc[i].label, labels[i]) << i;
    }
    EXPECT_EQ(SessionFiles(medium, 1), QStringList({"/a.txt"}));
    EXPECT_EQ(SessionFiles(medium, 2), QStringList({"/a.txt", "/b.txt"}));
    EXPECT_EQ(SessionFiles(medium, 3), QStringList({"/a.txt", "/b.txt", "/c.txt"}));

    const QString out = temp.path() + "/out-" + type;
    const Tool x = RunTool("7z", {"x", "-o" + out, medium});
    ASSERT_EQ(x.exitCode, 0) << x.out.constData();
    EXPECT_EQ(ReadAll(out + "/a.txt"), QByteArray("first"));
    EXPECT_EQ(ReadAll(out + "/b.txt"), QByteArray("second"));
    EXPECT_EQ(ReadAll(out + "/c.txt"), QByteArray("third"));
    const Tool isoinfo = RunTool("isoinfo", {"-d", "-i", medium});
    EXPECT_TRUE(isoinfo.out.contains("Volume id: THREE")) << isoinfo.out.constData();
  }
}

// A medium in the layout of earlier versions: its first session is a plain image at sector 0
// (made here by xorriso's mkisofs emulation), with no state file yet.
TEST_F(Sessions, MediumWithItsFirstSessionAtSectorZeroTakesNewSessions) {
  WriteText(src + "/old/old.txt", "from the old layout");
  const Tool mk = RunTool("xorriso", {"-as", "mkisofs", "-R", "-J", "-V", "OLD", "-o", medium, src + "/old"});
  ASSERT_EQ(mk.exitCode, 0) << mk.out.constData();
  AddRecorder(QStringLiteral("type=DVD+R"));
  const auto before = FindVirtualRecorder("w1");
  ASSERT_TRUE(before);
  ASSERT_EQ(before->state, VirtualMediumState::kAppendable);
  ASSERT_EQ(before->sessions.size(), 1u);
  EXPECT_EQ(before->sessions[0].startSector, 0);

  ASSERT_EQ(Burn("NEW", {{"new.txt", "appended"}}), QString("刻录成功"));
  ASSERT_EQ(Burn("NEWER", {{"newer.txt", "appended again"}}), QString("刻录成功"));

  const QString out = temp.path() + "/out";
  const Tool x = RunTool("7z", {"x", "-o" + out, medium});
  ASSERT_EQ(x.exitCode, 0) << x.out.constData();
  EXPECT_EQ(ReadAll(out + "/old.txt"), QByteArray("from the old layout"));
  EXPECT_EQ(ReadAll(out + "/new.txt"), QByteArray("appended"));
  EXPECT_EQ(ReadAll(out + "/newer.txt"), QByteArray("appended again"));
  // The sessions after the old one keep their own descriptors.
  const auto info = FindVirtualRecorder("w1");
  ASSERT_TRUE(info);
  ASSERT_EQ(info->sessions.size(), 3u);
  const auto toc = Toc(medium);
  ASSERT_FALSE(toc.empty());
  EXPECT_EQ(toc.back().label, QString("NEWER"));
}

// Flips one byte of the medium file at `offset`.
void FlipByte(const QString& file, std::int64_t offset) {
  const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR);
  ASSERT_GE(fd, 0);
  char byte = 0;
  ASSERT_EQ(::pread(fd, &byte, 1, offset), 1);
  byte = char(byte ^ 0x5A);
  ASSERT_EQ(::pwrite(fd, &byte, 1, offset), 1);
  ::close(fd);
}

// `xorriso -check_md5` on the loaded (latest) session; -md5 on makes xorriso load the tags.
int CheckMd5(const QString& medium) {
  return RunTool("xorriso", {"-md5", "on", "-indev", medium, "-check_md5", "FAILURE", "--"}).exitCode;
}

// A byte of the medium that changes between the write and the verification (a faulty drive) fails
// the burn with the verification text at every level that reads that byte back; the session stays
// on the medium, as on a disc.
TEST_F(Sessions, AByteChangedBeforeTheVerificationFailsTheBurn) {
  struct Case {
    const char* what;
    std::optional<VerificationLevel> level;
    std::int64_t sectorInSession;  // -1: the middle of the session (file data)
    bool fails;
  };
  const Case cases[] = {
      {"default (full), file data", std::nullopt, -1, true},
      {"full, file data", VerificationLevel::kFull, -1, true},
      {"quick, primary descriptor", VerificationLevel::kQuick, 16, true},
      {"none, file data", VerificationLevel::kNone, -1, false},
  };
  const QByteArray data(1 << 20, 'v');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveAllVirtualRecorders();
    QFile::remove(medium);
    QFile::remove(medium + ".state");
    AddRecorder(QStringLiteral("type=DVD+R,state=blank"));
    SetVerificationLevel(c.level);
    virtual_testing::SetBeforeVerification(
        [&](const QString& file, std::int64_t start, std::int64_t sectors) {
          const std::int64_t sector = start + (c.sectorInSession < 0 ? sectors / 2 : c.sectorInSession);
          FlipByte(file, sector * 2048 + 100);
        });
    const qsizetype logged = log.Lines().size();
    QString finished;
    const QString box = Burn("FLIP", {{"data.bin", data}}, &finished);
    if (c.fails) {
      EXPECT_EQ(box, QString("刻录失败"));
      EXPECT_EQ(finished, QString("刻录数据校验失败!错误代码:0xC0AA0420"));
      const QStringList lines = log.Lines().mid(logged);
      EXPECT_TRUE(lines.filter("differs from what was written").size() == 1)
          << lines.join('\n').toStdString();
    } else {
      EXPECT_EQ(box, QString("刻录成功"));
      EXPECT_EQ(finished, QString());
    }
    const auto info = FindVirtualRecorder("w1");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sessions.size(), 1u);
  }
}

// The checksum tags libisofs records for the session and its files when asked to: xorriso's check
// passes on the disc as burned and fails once a byte of a file has changed.
TEST_F(Sessions, ChecksumTagsCheckTheDiscLater) {
  SetRecordChecksumTags(true);
  AddRecorder(QStringLiteral("type=DVD+R,state=blank"));
  ASSERT_EQ(Burn("TAGS", {{"data.bin", QByteArray(1 << 20, 't')}}), QString("刻录成功"));
  ASSERT_EQ(Burn("MORE", {{"more.bin", QByteArray(1 << 20, 'm')}}), QString("刻录成功"));
  EXPECT_EQ(CheckMd5(medium), 0);
  const auto info = FindVirtualRecorder("w1");
  ASSERT_TRUE(info);
  const auto& last = info->sessions.back();
  FlipByte(medium, (last.startSector + last.sectors / 2) * 2048 + 7);
  EXPECT_NE(CheckMd5(medium), 0);
}

}  // namespace
