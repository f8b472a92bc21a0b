#include "audit/BurnAudit.h"

#include "audit/AuditSink.h"
#include "core/NativeNameText.h"
#include "core/RunLog.h"
#include "layout/BurnManifest.h"
#include "layout/FileInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace zel;


namespace {

struct Delivery {
  QString record;
  QString message;
  bool success;
};

class RecordingSink final : public IAuditSink {
 public:
  // There is no lock here, and Audit reads the list as soon as WriteBurnAudit returns, so the
  // tests rely on all deliveries being finished by then.
  void Deliver(const QString& record, const QString& message, bool success) override {
    deliveries.push_back({record, message, success});
  }
  std::vector<Delivery> deliveries;
};

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// Nothing is escaped here, so this expected text only fits names and paths without "&", "<", ">"
// or control characters.
QString Record(const QString& header, const QString& name, const QString& type, const QString& size,
               const QString& path) {
  return header + "<BurnFiles><File><FileName>" + name + "</FileName><FileType>" + type +
         "</FileType><FileSize>" + size + "</FileSize><FilePath>" + path + "</FilePath></File></BurnFiles>";
}

// The text an XML reader gets back for a name: the private-use mapping of the audit, and the
// reader's own line-end normalisation of a carriage return.
QString EscapeRecoverable(const QByteArray& name) {
  // AuditNameText has already mapped bytes that are not valid UTF-8; the loop adds the control
  // characters, so 0x01 becomes U+F001. Tab and line feed are legal in XML and stay.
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
    // The run log goes to a "log" folder beside this path, which is where RunLogText looks; the
    // path must be set before anything is logged.
    runlog_testing::SetExecutablePath(Native(root + "/host").toStdString());
    runlog_testing::SetEchoToStdout(false);
  }
  void TearDown() override { runlog_testing::SetExecutablePath({}); }

  // Each call uses a new sink but the same manifest, so a test can audit one manifest twice and
  // compare the results.
  std::vector<Delivery> Audit(std::optional<QString> selection, const QString& media, bool success) {
    RecordingSink sink;
    AuditContext context{std::move(selection), media, &manifest, &sink};
    WriteBurnAudit(context, success);
    return sink.deliveries;
  }

  QString RunLogText() {
    QDir logs(root + "/log");
    QString all;
    // Sorting by name makes the joined text the same on each call; without a log folder the result
    // is empty.
    for (const QString& name : logs.entryList(QDir::Files, QDir::Name)) {
      QFile f(logs.filePath(name));
      f.open(QIODevice::ReadOnly);
      all += QString::fromUtf8(f.readAll());
    }
    return all;
  }

  QTemporaryDir temp;
  QString root;
  BurnManifest manifest;
};

TEST_F(BurnAuditTest, OneFileGivesExactlyOneRecordAndMessage) {
  const QString path = root + "/docs/a.txt";
  manifest.AddWritten("a.txt", Native(path), 5);

  const auto got = Audit(QString("/dev/sr0 [P]"), "DVD+R", true);
  ASSERT_EQ(got.size(), 1u);
  const QString header = "<CDType>P</CDType><CDProperty>DVD+R</CDProperty>";
  // Type and size texts come from the same helpers the product offers, so this checks where they
  // are placed in the record and not their wording.
  EXPECT_EQ(got[0].record, Record(header, "a.txt", TypeTextFor("a.txt", false), SizeTextFor(5), path));
  EXPECT_EQ(got[0].message, QString("发现刻录文件[a.txt] ") + path);
  // The leading space and the line end show that the record closes its line and is not broken
  // across several.
  EXPECT_TRUE(got[0].success);
  // The record is also one line of the run log.
  EXPECT_TRUE(RunLogText().contains(" " + got[0].record + "\n"));
}

TEST_F(BurnAuditTest, FailedWriteGivesTheSameRecordsMarkedFailed) {
  manifest.AddWritten("a.txt", Native(root + "/a.txt"), 1);
  manifest.AddWritten("b.txt", Native(root + "/b.txt"), 1);
  const auto ok = Audit(QString("x [P]"), "CD-R", true);
  const auto failed = Audit(QString("x [P]"), "CD-R", false);
  ASSERT_EQ(ok.size(), 2u);
  ASSERT_EQ(failed.size(), 2u);
  for (size_t i = 0; i < ok.size(); ++i) {
    // The result of the burn reaches the sink only through the success flag; record and message
    // must not change with it.
    EXPECT_EQ(ok[i].record, failed[i].record);
    EXPECT_EQ(ok[i].message, failed[i].message);
    EXPECT_TRUE(ok[i].success);
    EXPECT_FALSE(failed[i].success);
  }
}

// The records follow the manifest: its order, the names and sizes it holds, and "失败" for every
// file that did not reach the disc even when the write succeeded. Nothing is read from the disk:
// the files named here never existed.
TEST_F(BurnAuditTest, RecordsComeFromTheManifestInItsOrder) {
  manifest.AddWritten("D/one.txt", Native(root + "/D/one.txt"), 10);
  // The reason given for a missing file appears in neither the expected record nor the message; it
  // shows only as a failed delivery with the size text for 0.
  manifest.AddMissing("D/locked.txt", Native(root + "/D/locked.txt"), "添加文件失败(Open File Failed!)!");
  manifest.AddWritten("D/sub/three.pdf", Native(root + "/D/sub/three.pdf"), 3000);
  // A missing folder differs from a missing file in its type text and in having an empty size.
  manifest.AddMissingFolder("gone", Native(root + "/gone"), "添加目录失败, 该目录可能已经存在(x)!");
  // The disc name and the source path differ in their folders here, which proves that FilePath is
  // taken from the source.
  manifest.AddWritten("b.txt", Native(root + "/elsewhere/b.txt"), 0);

  const auto got = Audit(QString(" [P]"), "BD-R", true);
  ASSERT_EQ(got.size(), 5u);
  const QString header = "<CDType>P</CDType><CDProperty>BD-R</CDProperty>";
  const struct {
    QString name, type, size, path;
    bool success;
  } expected[] = {
      {"one.txt", TypeTextFor("one.txt", false), SizeTextFor(10), root + "/D/one.txt", true},
      {"locked.txt", TypeTextFor("locked.txt", false), SizeTextFor(0), root + "/D/locked.txt", false},
      {"three.pdf", TypeTextFor("three.pdf", false), SizeTextFor(3000), root + "/D/sub/three.pdf", true},
      {"gone", TypeTextFor("gone", true), "", root + "/gone", false},
      {"b.txt", TypeTextFor("b.txt", false), SizeTextFor(0), root + "/elsewhere/b.txt", true},
  };
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].record,
              Record(header, expected[i].name, expected[i].type, expected[i].size, expected[i].path))
        << i;
    EXPECT_EQ(got[i].message, "发现刻录文件[" + expected[i].name + "] " + expected[i].path) << i;
    EXPECT_EQ(got[i].success, expected[i].success) << i;
  }
  // When the whole write fails, even the files marked as written are reported as failed.
  for (const auto& g : Audit(QString(" [P]"), "BD-R", false)) EXPECT_FALSE(g.success);
}

// The host library answers 0 for a record it could not store: the record's failure goes to the run
// log, with its message and result; a stored record adds nothing there.
// Many more records than one hand-off to the delivering thread holds: every one arrives once, in
// the manifest's order, and its run-log line was written before it was delivered.
TEST_F(BurnAuditTest, LongManifestIsDeliveredInOrderEachAfterItsRunLogLine) {
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    // The number is padded to four digits, so 7 gives "f0007.txt". Each name is unique, and a
    // record can therefore not be mistaken for another one in the log.
    const QString name = QString("f%1.txt").arg(i, 4, 10, QChar('0'));
    manifest.AddWritten(name.toUtf8(), Native(root + "/" + name), std::uint64_t(i));
  }
  class LogCheckingSink final : public IAuditSink {
   public:
    explicit LogCheckingSink(std::function<QString()> runLog) : runLog_(std::move(runLog)) {}
    void Deliver(const QString& record, const QString& message, bool) override {
      // The log files are read again at the moment of each delivery; checking only at the end
      // could not tell which came first. Failures are counted here and asserted once after the
      // run.
      if (!runLog_().contains(" " + record + "\n")) ++deliveredBeforeTheirLine;
      messages.push_back(message);
    }
    int deliveredBeforeTheirLine = 0;
    QStringList messages;

   private:
    std::function<QString()> runLog_;
  } sink([this] { return RunLogText(); });
  WriteBurnAudit({QString("x [P]"), "DVD+R", &manifest, &sink}, true);

  // This must stop the test on a mismatch, because the loop below indexes the list up to kFiles.
  ASSERT_EQ(sink.messages.size(), kFiles);
  for (int i = 0; i < kFiles; ++i) {
    const QString name = QString("f%1.txt").arg(i, 4, 10, QChar('0'));
    EXPECT_EQ(sink.messages[i], "发现刻录文件[" + name + "] " + root + "/" + name);
  }
  EXPECT_EQ(sink.deliveredBeforeTheirLine, 0);
}

// Type texts looked up ahead, all of them or as far as a cancel let them go, give the same records,
// messages and run-log lines as the audit's own lookup.
TEST_F(BurnAuditTest, TypeTextsLookedUpAheadGiveTheSameRecords) {
  const char* names[] = {"a.txt", "b.pdf", "c.txt", "d.pdf", "e.pdf", "f.jpg", "g.unknownkind", "h.txt"};
  for (const char* name : names) manifest.AddWritten(name, Native(root + "/" + name), 7);
  manifest.AddMissingFolder("gone", Native(root + "/gone"), "x");
  const auto audit = [this](const AuditTypeTexts* ahead) {
    RecordingSink sink;
    WriteBurnAudit({QString(" [P]"), "BD-R", &manifest, &sink, ahead}, true);
    QDir(root + "/log").removeRecursively();
    return sink.deliveries;
  };
  const auto lines = [this](const AuditTypeTexts* ahead) {
    RecordingSink sink;
    WriteBurnAudit({QString(" [P]"), "BD-R", &manifest, &sink, ahead}, true);
    // Each line without its time stamp ("HH:MM:SS ").
    QStringList texts = RunLogText().split('\n');
    for (QString& text : texts) text.remove(0, 9);
    QDir(root + "/log").removeRecursively();
    return texts;
  };
  const auto own = audit(nullptr);
  const std::size_t files = manifest.Size();
  ASSERT_EQ(own.size(), files);
  for (const std::size_t stopAfter : {files, std::size_t(3), std::size_t(0)}) {
    std::size_t asked = 0;
    AuditTypeTexts ahead;
    ahead.LookUp(manifest, [&] { return asked++ == stopAfter; });
    for (std::size_t i = 0; i < files; ++i) EXPECT_EQ(ahead.Of(i) != nullptr, i < stopAfter) << i;
    const auto got = audit(&ahead);
    ASSERT_EQ(got.size(), files) << stopAfter;
    for (std::size_t i = 0; i < files; ++i) {
      EXPECT_EQ(got[i].record, own[i].record) << stopAfter << " " << i;
      EXPECT_EQ(got[i].message, own[i].message) << stopAfter << " " << i;
      EXPECT_EQ(got[i].success, own[i].success) << stopAfter << " " << i;
    }
    EXPECT_EQ(lines(&ahead), lines(nullptr)) << stopAfter;
  }
}

TEST_F(BurnAuditTest, RecordTheHostCouldNotStoreIsWrittenToTheRunLog) {
  // Static variables can be used without a capture, and only a lambda without captures converts to
  // the plain function pointer needed below.
  static int calls = 0;
  static int answer = 0;
  const BrevaneWriteLogWFunction standIn = [](int type, const char16_t* category, const char16_t*,
                                              const char16_t*, const char16_t*, const char16_t* tag) {
    ++calls;
    EXPECT_EQ(type, 133);
    EXPECT_EQ(std::u16string(category), u"klkz");
    EXPECT_EQ(std::u16string(tag), u"a");
    return answer;
  };
  auto sink = MakeHostAuditSink(standIn);
  // An answer of 1 means stored, so "kept.txt" must leave no trace in the log; the answer 0 that
  // follows must log "lost.txt".
  answer = 1;
  sink->Deliver("<r/>", "发现刻录文件[kept.txt] /x/kept.txt", true);
  answer = 0;
  sink->Deliver("<r/>", "发现刻录文件[lost.txt] /x/lost.txt", false);
  EXPECT_EQ(calls, 2);
  const QString log = RunLogText();
  EXPECT_FALSE(log.contains("kept.txt"));
  EXPECT_TRUE(log.contains(" 审计记录未能保存(发现刻录文件[lost.txt] /x/lost.txt, 失败)\n"))
      << log.toStdString();

  // Without a host function the record counts as not stored. The logged word is still the one for
  // success, since it repeats the flag passed to Deliver and does not describe the storing.
  MakeHostAuditSink(nullptr)->Deliver("<r/>", "发现刻录文件[none.txt] /x/none.txt", true);
  EXPECT_TRUE(RunLogText().contains(" 审计记录未能保存(发现刻录文件[none.txt] /x/none.txt, 成功)\n"));
}

TEST_F(BurnAuditTest, EmptyManifestGivesNothing) {
  EXPECT_TRUE(Audit(QString(" [P]"), "DVD+R", true).empty());
  // The log is searched for the record's own element, so other lines in it would not disturb the
  // check.
  EXPECT_FALSE(RunLogText().contains("<BurnFiles>"));
}

struct HeaderCase {
  const char* label;
  // No value and a text without brackets are different cases: the first also empties CDProperty,
  // the second leaves only CDType empty.
  std::optional<QString> selection;
  QString media;
  QString expected;
};

// BuildDiscHeader is called directly, with no manifest or sink, so the fixture is not needed.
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

TEST_F(BurnAuditTest, AmpersandIsEscapedInTheRecordOnly) {
  manifest.AddWritten("R&D <draft>.txt", Native(root + "/R&D <draft>.txt"), 1);
  const auto got = Audit(QString(" [P]"), "DVD+R", true);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].record.contains("<FileName>R&amp;D &lt;draft&gt;.txt</FileName>"));
  // The message is plain text, so the name must appear in it unescaped.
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
    // The "&" behind the byte cannot continue a UTF-8 sequence, so each byte from 0x80 up is
    // invalid on its own. The tail adds the characters with a meaning in XML, including "]]>",
    // which may not stand unescaped in text.
    names.push_back(QByteArray("n") + char(b) + "&\"'<>]]>");
  }
  names.push_back(QByteArray("bad\xff\xfe"));
  // C0 AF is a two-byte spelling of "/", which UTF-8 forbids; the next name ends after two bytes
  // of a three-byte character.
  names.push_back(QByteArray("overlong\xc0\xaf"));
  names.push_back(QByteArray("cut\xe4\xb8"));
  // The path is joined as bytes, because a detour through QString could alter the invalid names.
  for (const auto& n : names) manifest.AddWritten("names/" + n, Native(d) + "/" + n, 1);

  const auto got = Audit(QString(" [P]"), "DVD+R", true);
  ASSERT_EQ(got.size(), names.size());
  std::set<QString> seen;
  for (const auto& g : got) {
    // A record has several elements side by side, while an XML document allows just one at the
    // top, hence the wrapper.
    QXmlStreamReader xml("<r>" + g.record + "</r>");
    QString fileName;
    while (!xml.atEnd()) {
      if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"FileName")
        fileName = xml.readElementText();
    }
    // The loop also ends on a parse error, so this check is what tells a broken record from a
    // complete one.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString() << " in " << g.record.toStdString();
    seen.insert(fileName);
  }
  std::set<QString> expected;
  for (const auto& n : names) expected.insert(EscapeRecoverable(n));
  // The names with a carriage return and a line feed read back as the same text, so the sets hold
  // one entry fewer than the 256 names; the number of records was checked above.
  EXPECT_EQ(seen, expected);
}

// Names that once read the same in the audit: a byte 0xFE, the character U+F0FE and the
// noncharacter U+FFFE (which XML cannot carry); a control and the character standing for it. Each
// gets its own text in the record and in the message, and the record's text gives back the bytes.
TEST_F(BurnAuditTest, NamesThatOnceReadAlikeReadApart) {
  const struct {
    QByteArray native;
    QString inRecord;  // as an XML reader gets it
    QString inMessage;
  } cases[] = {
      {"a\xFE", QStringLiteral("a\uF0FE"), QStringLiteral("a\uF0FE")},
      {"a\xEF\x83\xBE", QStringLiteral("a\uF0EF\uF083\uF0BE"), QStringLiteral("a\uF0EF\uF083\uF0BE")},
      {"a\xEF\xBF\xBE", QStringLiteral("a\uF0EF\uF0BF\uF0BE"), QStringLiteral("a\uFFFE")},
      {"b\x01", QStringLiteral("b\uF001"), QStringLiteral("b\u0001")},
      {"b\xEF\x80\x81", QStringLiteral("b\uF0EF\uF080\uF081"), QStringLiteral("b\uF0EF\uF080\uF081")},
  };
  for (const auto& c : cases) manifest.AddWritten(c.native, Native(root) + "/" + c.native, 1);
  const auto got = Audit(QString(" [P]"), "DVD+R", true);
  ASSERT_EQ(got.size(), std::size(cases));
  std::set<QString> names, paths, messages;
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(cases[i].native.toHex().toStdString());
    QXmlStreamReader xml("<r>" + got[i].record + "</r>");
    QString fileName, filePath;
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement) continue;
      if (xml.name() == u"FileName") fileName = xml.readElementText();
      if (xml.name() == u"FilePath") filePath = xml.readElementText();
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(fileName, cases[i].inRecord);
    EXPECT_EQ(filePath, root + "/" + cases[i].inRecord);
    EXPECT_EQ(got[i].message,
              QStringLiteral("发现刻录文件[") + cases[i].inMessage + "] " + root + "/" + cases[i].inMessage);
    EXPECT_EQ(NativeNameOfText(fileName).toHex(), cases[i].native.toHex());
    names.insert(fileName);
    paths.insert(filePath);
    messages.insert(got[i].message);
  }
  EXPECT_EQ(names.size(), std::size(cases));
  EXPECT_EQ(paths.size(), std::size(cases));
  EXPECT_EQ(messages.size(), std::size(cases));
}

TEST(BurnAuditText, ControlCharactersAndBadBytesMapToThePrivateBlock) {
  // The literal is split because a hex escape takes in all hex digits that follow: unsplit,
  // "\x01b" would be read as a single character.
  EXPECT_EQ(EscapeAuditValue(QString("a\x01"
                                     "b\tc")),
            QString("a") + QChar(0xF001) + "b\tc");
  EXPECT_EQ(EscapeAuditValue("<&>"), "&lt;&amp;&gt;");
  // Quotes need no escaping, since the values stand between tags and not in attributes.
  EXPECT_EQ(EscapeAuditValue("\"'"), "\"'");
  EXPECT_EQ(AuditNameText(QByteArray("x\xff")), QString("x") + QChar(0xF0FF));
  EXPECT_EQ(AuditNameText(QByteArray("\xe4\xb8\xad")), QString("中"));
  // A character beyond U+FFFF takes two QChars and must come through whole, not as four mapped
  // bytes.
  EXPECT_EQ(AuditNameText(QByteArray("\xf0\x9f\x98\x80")), QString::fromUtf8("\xf0\x9f\x98\x80"));
}

// A value XML cannot carry as it is keeps its meaning: each such character becomes the bytes of
// its UTF-8 form, as a name's text writes bytes; a surrogate pair stays as it is.
TEST(BurnAuditText, CharactersXmlCannotCarryAreWrittenAsTheirBytes) {
  EXPECT_EQ(EscapeAuditValue(QString("a") + QChar(0xFFFE) + QChar(0xFFFF)),
            QString("a") + QChar(0xF0EF) + QChar(0xF0BF) + QChar(0xF0BE) + QChar(0xF0EF) + QChar(0xF0BF) +
                QChar(0xF0BF));
  EXPECT_EQ(EscapeAuditValue(QString("s") + QChar(0xD800) + "<"),
            QString("s") + QChar(0xF0ED) + QChar(0xF0A0) + QChar(0xF080) + "&lt;");
  EXPECT_EQ(EscapeAuditValue(QString::fromUtf8("\xf0\x9f\x98\x80&")),
            QString::fromUtf8("\xf0\x9f\x98\x80&amp;"));
  EXPECT_EQ(EscapeAuditValue(QString("\xef\xb7\x90")), QString("\xef\xb7\x90"));
}

}  // namespace
