// The host under an address-space limit of 512 MiB (setrlimit RLIMIT_AS on the host process, as
// `ulimit -v 524288` sets it): a plain and a secure burn of a 2,000-file tree both succeed, with
// every file on the disc (or in the archive) and named by the audit. Not run by the sanitizer
// builds, whose shadow memory alone is larger than the limit.

#include "DvdHostTest.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

constexpr int kTreeFiles = 2000;
constexpr rlim_t kAddressSpaceBytes = rlim_t(512) << 20;
const QString kPassword = QStringLiteral("Kd8#mv2Lp!x");

class AddressSpaceTest : public DvdHostTest {};

TEST_F(AddressSpaceTest, BurnsOfATreeFitIn512MiB) {
  QStringList sources;
  for (int i = 0; i < kTreeFiles; ++i) {
    sources << driver_.MakeFile(QStringLiteral("src/tree/f%1.txt").arg(i),
                                NoiseBytes(i % 3000 + 1, quint32(i)));
  }
  sources.sort();
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "secure" : "plain");
    QFile::remove(Image());
    QFile::remove(Image() + QStringLiteral(".state"));
    QFile::remove(driver_.AuditStore());
    const HostRun run = [&] {
      LiveHost host(driver_);
      QStringList options{QStringLiteral("--virtual=name=dvd,state=blank,file=") + Image()};
      if (secure) options << QStringLiteral("--policy=0,1,0,0");
      EXPECT_TRUE(host.Start(QStringLiteral("recorders-wait 1\ndrop src/tree\nstart\n") +
                                 (secure ? QStringLiteral("password \"%1\"\n").arg(kPassword) : QString()) +
                                 QStringLiteral("wait-finished 120000\n"),
                             options, [] {
                               const rlimit space{kAddressSpaceBytes, kAddressSpaceBytes};
                               ::setrlimit(RLIMIT_AS, &space);
                             }));
      return host.Finish();
    }();
    ASSERT_TRUE(run.finishedInTime);
    ASSERT_EQ(run.exitCode, 0) << run.err.right(2000).toStdString();
    EXPECT_EQ(run.BoxTexts(), QStringList{QStringLiteral("刻录成功")});
    EXPECT_EQ(AuditedPaths(), sources);
    if (!secure) {
      QStringList onDisc;
      for (const QString& path : ImagePaths(Image())) {
        if (path.startsWith(QLatin1String("/tree/"))) onDisc << driver_.PathOf(QStringLiteral("src")) + path;
      }
      onDisc.sort();
      EXPECT_EQ(onDisc, sources);
      continue;
    }
    // The archive on the disc holds every file, and 7z finds each intact.
    const QString archive = driver_.PathOf(QStringLiteral("File.dat"));
    ASSERT_TRUE(WriteBytes(archive, ImageFile(Image(), QStringLiteral("/File.dat"))));
    const ToolRun test =
        RunTool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-p") + ArchivePasswordOf(kPassword), archive});
    ASSERT_EQ(test.exitCode, 0) << test.out.toStdString();
    EXPECT_TRUE(test.out.contains("Files: " + QByteArray::number(kTreeFiles))) << test.out.toStdString();
  }
}

}  // namespace
