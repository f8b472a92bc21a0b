#include "audit/BurnAudit.h"

#include "core/RunLog.h"
#include "layout/DiscLayout.h"
#include "layout/FileInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Delivery {
  QString record;
  QString message;
  bool success;
};

class RecordingSink final : public IAuditSink {
 public:
  void Deliver(const QString& record, const QString& message, bool success) override {
    deliveries.push_back({record, message, success});
  }
  std::vector<Delivery> deliveries;
};

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// By bytes, so names that are not valid UTF-8 stay as they are.
void WriteFile(const QByteArray& path, const QByteArray& content = "x") {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path.constData();
  ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
  ::close(fd);
}

QString Record(const QString& header, const QString& name, const QString& type, const QString& size,
               const QString& path) {
  return header + "<BurnFiles><File><FileName>" + name + "</FileName><FileType>" + type +
         "</FileType><FileSize>" + size + "</FileSize><FilePath>" + path + "</FilePath></File></BurnFiles>";
}

// The names of a folder in the order the file system lists them, as a walk meets them.
QStringList ListingOrder(const QString& folder) {
  QStringList names;
  DIR* dir = ::opendir(Native(folder).constData());
  while (dirent* e = ::readdir(dir)) {
    const QString name = QFile::decodeName(e->d_name);
    if (name != "." && name != "..") names << name;
  }
  ::closedir(dir);
  return names;
}

// The text an XML reader gets back for a name: the private-use mapping of the audit, and the
// reader's own line-end normalisation of a carriage return.
QString EscapeRecoverable(const QByteArray& name) {
  QString text = AuditNameText(name);
  for (QChar& c : text) {
    if (c == u'\r')
      c = u'\n';
    else if (c.unicode() < 0x20 && c != u'\t' && c != u'\n')
      c = QChar(char16_t(0xF000 + c.unicode()));
  }
  return text;
}

class BurnAuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    root = temp.path();
    runlog_testing::SetExecutablePath(Native(root + "/host").toStdString());
    runlog_testing::SetEchoToStdout(false);
    layout.Ledger().SetCapacity(1ull << 40);
  }
  void TearDown() override { runlog_testing::SetExecutablePath({}); }

  void Add(const QString& path, EntryKind kind) {
    ASSERT_EQ(layout.AddEntry(kRootNodeKey, LayoutEntry::FromNative(Native(path), kind)), AddOutcome::Added)
        << path.toStdString();
  }

  std::vector<Delivery> Audit(std::optional<QString> selection, const QString& media, bool success) {
    RecordingSink sink;
    AuditContext context{std::move(selection), media, &layout, &sink};
    WriteBurnAudit(context, success);
    return sink.deliveries;
  }

  QString RunLogText() {
    QDir logs(root + "/log");
    QString all;
    for (const QString& name : logs.entryList(QDir::Files, QDir::Name)) {
      QFile f(logs.filePath(name));
      f.open(QIODevice::ReadOnly);
      all += QString::fromUtf8(f.readAll());
    }
    return all;
  }

  QTemporaryDir temp;
  QString root;
  DiscLayout layout;
};

TEST_F(BurnAuditTest, OneFileGivesExactlyOneRecordAndMessage) {
  QDir().mkpath(root + "/docs");
  WriteFile(Native(root + "/docs/a.txt"), "hello");
  Add(root + "/docs/a.txt", EntryKind::File);

  const auto got = Audit(QString("/dev/sr0 [P]"), "DVD+R", true);
  ASSERT_EQ(got.size(), 1u);
  const QString path = root + "/docs/a.txt";
  const QString header = "<CDType>P</CDType><CDProperty>DVD+R</CDProperty>";
  EXPECT_EQ(got[0].record, Record(header, "a.txt", TypeTextFor("a.txt", false), SizeTextFor(5), path));
  EXPECT_EQ(got[0].message, QString("发现刻录文件[a.txt] ") + path);
  EXPECT_TRUE(got[0].success);
  // The record is also one line of the run log.
  EXPECT_TRUE(RunLogText().contains(" " + got[0].record + "\n"));
}

TEST_F(BurnAuditTest, FailedWriteGivesTheSameRecordsMarkedFailed) {
  WriteFile(Native(root + "/a.txt"));
  WriteFile(Native(root + "/b.txt"));
  Add(root + "/a.txt", EntryKind::File);
  Add(root + "/b.txt", EntryKind::File);
  const auto ok = Audit(QString("x [P]"), "CD-R", true);
  const auto failed = Audit(QString("x [P]"), "CD-R", false);
  ASSERT_EQ(ok.size(), 2u);
  ASSERT_EQ(failed.size(), 2u);
  for (size_t i = 0; i < ok.size(); ++i) {
    EXPECT_EQ(ok[i].record, failed[i].record);
    EXPECT_EQ(ok[i].message, failed[i].message);
    EXPECT_TRUE(ok[i].success);
    EXPECT_FALSE(failed[i].success);
  }
}

struct HeaderCase {
  const char* label;
  std::optional<QString> selection;
  QString media;
  QString expected;
};

TEST(BurnAuditHeader, Table) {
  const HeaderCase cases[] = {
      {"product between the brackets", QString("/dev/sr0,/dev/sr1 [HL-DT-ST DVDRAM]"), "DVD+R",
       "<CDType>HL-DT-ST DVDRAM</CDType><CDProperty>DVD+R</CDProperty>"},
      {"no selection", std::nullopt, "DVD+R", "<CDType></CDType><CDProperty></CDProperty>"},
      {"no brackets", QString("plain item"), "CD-RW", "<CDType></CDType><CDProperty>CD-RW</CDProperty>"},
      {"only an opening bracket", QString("a [b"), "CD-R", "<CDType></CDType><CDProperty>CD-R</CDProperty>"},
      {"first brackets win", QString(" [A] [B]"), "Unknown Media Type",
       "<CDType>A</CDType><CDProperty>Unknown Media Type</CDProperty>"},
      {"escaped product", QString(" [R&D <1>]"), "BD-R",
       "<CDType>R&amp;D &lt;1&gt;</CDType><CDProperty>BD-R</CDProperty>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildDiscHeader(c.selection, c.media), c.expected) << c.label;
  }
}

TEST_F(BurnAuditTest, FolderIsWalkedDepthFirstInListingOrder) {
  const QString d = root + "/D";
  QDir().mkpath(d + "/sub");
  WriteFile(Native(d + "/one.txt"));
  WriteFile(Native(d + "/two.txt"));
  WriteFile(Native(d + "/sub/three.txt"));
  Add(d, EntryKind::Folder);

  QStringList expected;
  for (const QString& name : ListingOrder(d)) {
    if (name == "sub")
      expected << d + "/sub/three.txt";
    else
      expected << d + "/" + name;
  }
  const auto got = Audit(QString(" [P]"), "DVD+R", true);
  QStringList paths;
  for (const auto& g : got) paths << g.message.section("] ", 1);
  EXPECT_EQ(paths, expected);
}

TEST_F(BurnAuditTest, HiddenAndReadOnlySubfoldersAreWalkedButNeverRecorded) {
  const QString d = root + "/D";
  QDir().mkpath(d + "/.hidden");
  QDir().mkpath(d + "/locked");
  WriteFile(Native(d + "/.hidden/h.txt"));
  WriteFile(Native(d + "/locked/l.txt"));
  ::chmod(Native(d + "/locked").constData(), 0555);
  Add(d, EntryKind::Folder);
  const auto got = Audit(QString(" [P]"), "DVD+R", true);
  ::chmod(Native(d + "/locked").constData(), 0755);
  QStringList names;
  for (const auto& g : got) names << g.message.section("[", 1).section("]", 0, 0);
  names.sort();
  EXPECT_EQ(names, QStringList({"h.txt", "l.txt"}));
}

TEST_F(BurnAuditTest, EmptyMissingAndVanishedGiveNothing) {
  QDir().mkpath(root + "/empty");
  QDir().mkpath(root + "/gone");
  WriteFile(Native(root + "/deleted.txt"));
  Add(root + "/empty", EntryKind::Folder);
  Add(root + "/gone", EntryKind::Folder);
  Add(root + "/deleted.txt", EntryKind::File);
  QDir(root + "/gone").removeRecursively();
  QFile::remove(root + "/deleted.txt");
  EXPECT_TRUE(Audit(QString(" [P]"), "DVD+R", true).empty());
  EXPECT_FALSE(RunLogText().contains("<BurnFiles>"));
}

TEST_F(BurnAuditTest, AmpersandIsEscapedInTheRecordOnly) {
  WriteFile(Native(root + "/R&D <draft>.txt"));
  Add(root + "/R&D <draft>.txt", EntryKind::File);
  const auto got = Audit(QString(" [P]"), "DVD+R", true);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].record.contains("<FileName>R&amp;D &lt;draft&gt;.txt</FileName>"));
  EXPECT_EQ(got[0].message, "发现刻录文件[R&D <draft>.txt] " + root + "/R&D <draft>.txt");
}

// Every byte a Linux name may hold (all but "/" and NUL), one name per byte, plus names that are
// not valid UTF-8: each record must parse as XML inside a root element, and the name must come
// back exactly through the private-use mapping.
TEST_F(BurnAuditTest, RecordsStayWellFormedForEveryNameByte) {
  const QString d = root + "/names";
  QDir().mkpath(d);
  std::vector<QByteArray> names;
  for (int b = 1; b < 256; ++b) {
    if (b == '/' || b == '.') continue;
    names.push_back(QByteArray("n") + char(b) + "&\"'<>]]>");
  }
  names.push_back(QByteArray("bad\xff\xfe"));
  names.push_back(QByteArray("overlong\xc0\xaf"));
  names.push_back(QByteArray("cut\xe4\xb8"));
  for (const auto& n : names) WriteFile(Native(d) + "/" + n);
  Add(d, EntryKind::Folder);

  const auto got = Audit(QString(" [P]"), "DVD+R", true);
  ASSERT_EQ(got.size(), names.size());
  std::set<QString> seen;
  for (const auto& g : got) {
    QXmlStreamReader xml("<r>" + g.record + "</r>");
    QString fileName;
    while (!xml.atEnd()) {
      if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"FileName")
        fileName = xml.readElementText();
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString() << " in " << g.record.toStdString();
    seen.insert(fileName);
  }
  std::set<QString> expected;
  for (const auto& n : names) expected.insert(EscapeRecoverable(n));
  EXPECT_EQ(seen, expected);
}

TEST(BurnAuditText, ControlCharactersAndBadBytesMapToThePrivateBlock) {
  EXPECT_EQ(EscapeAuditValue(QString("a\x01"
                                     "b\tc")),
            QString("a") + QChar(0xF001) + "b\tc");
  EXPECT_EQ(EscapeAuditValue("<&>"), "&lt;&amp;&gt;");
  EXPECT_EQ(EscapeAuditValue("\"'"), "\"'");
  EXPECT_EQ(AuditNameText(QByteArray("x\xff")), QString("x") + QChar(0xF0FF));
  EXPECT_EQ(AuditNameText(QByteArray("\xe4\xb8\xad")), QString("中"));
  EXPECT_EQ(AuditNameText(QByteArray("\xf0\x9f\x98\x80")), QString::fromUtf8("\xf0\x9f\x98\x80"));
}

}  // namespace
