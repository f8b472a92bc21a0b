// Every writable medium of the emulator written by xorriso through libburn's SCSI adapter, a second session
// appended by another xorriso process, both sessions listed and read back through the drive, and the image
// file read by xorriso on its own.
#include "tests/mmcdrive/MmcDriveTestSupport.h"

namespace {

struct MediumRow {
  const char* profile;
  // -toc lines of the two sessions, as the emulator lays them out: CD sessions 11400 sectors apart (lead-out,
  // lead-in, pre-gap), DVD borders of 6144 sectors, BD-R sessions back to back; overwritable media as
  // libisoburn lays them out there (its header copy in the first 32 sectors).
  const char* session1;
  const char* session2;
  // What libburn makes of READ CAPACITY, READ DISC INFORMATION and READ TRACK INFORMATION afterwards: the
  // -toc lines "Media blocks" and "Media nwa" (the next writable address, past the next session gap).
  const char* blocks;
  const char* nwa;
  // The session the image file shows when read as a plain file: the first one of a sequential medium,
  // the latest one of an overwritable medium.
  int imageSession;
};

const MediumRow kMedia[] = {
    {"CD-R", "ISO session  :   1 ,         0 ,      1011s , ISOIMAGE", "ISO session  :   2 ,     12561 ,        25s , ISOIMAGE",
     "Media blocks : 12861 readable , 340088 writable , 359849 overall", "Media nwa    : 19761s", 1},
    {"CD-RW", "ISO session  :   1 ,         0 ,      1011s , ISOIMAGE", "ISO session  :   2 ,     12561 ,        25s , ISOIMAGE",
     "Media blocks : 12861 readable , 340088 writable , 359849 overall", "Media nwa    : 19761s", 1},
    {"DVD-R", "ISO session  :   1 ,         0 ,      1011s , ISOIMAGE", "ISO session  :   2 ,      7312 ,        25s , ISOIMAGE",
     "Media blocks : 7488 readable , 2281472 writable , 2295104 overall", "Media nwa    : 13632s", 1},
    {"DVD-RW", "ISO session  :   1 ,         0 ,      1011s , ISOIMAGE", "ISO session  :   2 ,      7312 ,        25s , ISOIMAGE",
     "Media blocks : 7488 readable , 2281472 writable , 2295104 overall", "Media nwa    : 13632s", 1},
    {"DVD+R", "ISO session  :   1 ,         0 ,      1011s , ISOIMAGE", "ISO session  :   2 ,      7312 ,        25s , ISOIMAGE",
     "Media blocks : 7488 readable , 2281472 writable , 2295104 overall", "Media nwa    : 13632s", 1},
    {"DVD+R-DL", "ISO session  :   1 ,         0 ,      1011s , ISOIMAGE", "ISO session  :   2 ,      7312 ,        25s , ISOIMAGE",
     "Media blocks : 7488 readable , 4160192 writable , 4173824 overall", "Media nwa    : 13632s", 1},
    {"BD-R", "ISO session  :   1 ,         0 ,      1011s , ISOIMAGE", "ISO session  :   2 ,      1184 ,        25s , ISOIMAGE",
     "Media blocks : 1376 readable , 12218016 writable , 12219392 overall", "Media nwa    : 1376s", 1},
    {"DVD+RW", "ISO session  :   1 ,        32 ,      1001s , ISOIMAGE", "ISO session  :   2 ,      1056 ,        25s , ISOIMAGE",
     "Media blocks : 1088 readable , 2294016 writable , 2295104 overall", "Media nwa    : 1088s", 2},
    {"BD-RE", "ISO session  :   1 ,        32 ,      1001s , ISOIMAGE", "ISO session  :   2 ,      1056 ,        25s , ISOIMAGE",
     "Media blocks : 1088 readable , 11825088 writable , 11826176 overall", "Media nwa    : 1088s", 2},
};

class MediaTest : public MmcDriveTest, public ::testing::WithParamInterface<MediumRow> {};

TEST_P(MediaTest, TwoSessionsWrittenListedAndReadBack) {
  const MediumRow& row = GetParam();
  Configure({QStringLiteral("node=/dev/sr0,profile=%1,state=blank,image=DIR/disc.img").arg(QLatin1String(row.profile))});
  const QByteArray big = PatternBytes(2000000, 7);
  WriteFile(QStringLiteral("one/a.txt"), "hello\n");
  WriteFile(QStringLiteral("one/big.bin"), big);
  WriteFile(QStringLiteral("two/b.txt"), "second\n");

  const ToolRun first = Xorriso({QStringLiteral("-outdev"), QStringLiteral("/dev/sr0"), QStringLiteral("-map"),
                                 Path(QStringLiteral("one")), QStringLiteral("/"), QStringLiteral("-commit")});
  ASSERT_EQ(first.exitCode, 0) << first;
  EXPECT_EQ(Lines(first, QStringLiteral("Writing to")), QStringList{QStringLiteral("Writing to '/dev/sr0' completed successfully.")});
  const ToolRun second = Xorriso({QStringLiteral("-dev"), QStringLiteral("/dev/sr0"), QStringLiteral("-map"),
                                  Path(QStringLiteral("two")), QStringLiteral("/s2"), QStringLiteral("-commit")});
  ASSERT_EQ(second.exitCode, 0) << second;

  const ToolRun toc = Xorriso({QStringLiteral("-indev"), QStringLiteral("/dev/sr0"), QStringLiteral("-toc")});
  ASSERT_EQ(toc.exitCode, 0) << toc;
  EXPECT_EQ(Lines(toc, QStringLiteral("ISO session")),
            (QStringList{QLatin1String(row.session1), QLatin1String(row.session2)}));
  EXPECT_EQ(Lines(toc, QStringLiteral("Media status")).value(0), QStringLiteral("Media status : is written , is appendable"));
  EXPECT_EQ(Lines(toc, QStringLiteral("Media blocks")).value(0), QLatin1String(row.blocks));
  EXPECT_EQ(Lines(toc, QStringLiteral("Media nwa")).value(0), QLatin1String(row.nwa));

  const QStringList files1{QStringLiteral("'/a.txt'"), QStringLiteral("'/big.bin'")};
  const QStringList files2{QStringLiteral("'/a.txt'"), QStringLiteral("'/big.bin'"), QStringLiteral("'/s2/b.txt'")};
  const Session one = ReadSession(1, {QStringLiteral("/big.bin")});
  EXPECT_EQ(one.files, files1);
  EXPECT_TRUE(one.contents[0] == big);
  const Session two = ReadSession(2, {QStringLiteral("/big.bin"), QStringLiteral("/s2/b.txt")});
  EXPECT_EQ(two.files, files2);
  EXPECT_TRUE(two.contents[0] == big);
  EXPECT_EQ(two.contents[1], QByteArray("second\n"));

  const ToolRun plain = Run(QStringLiteral("xorriso"),
                            {QStringLiteral("-indev"), Path(QStringLiteral("disc.img")), QStringLiteral("-find"),
                             QStringLiteral("/"), QStringLiteral("-type"), QStringLiteral("f")},
                            false);
  ASSERT_EQ(plain.exitCode, 0) << plain;
  EXPECT_EQ(Lines(plain, QStringLiteral("'")), row.imageSession == 1 ? files1 : files2);
}

INSTANTIATE_TEST_SUITE_P(Profiles, MediaTest, ::testing::ValuesIn(kMedia),
                         [](const ::testing::TestParamInfo<MediumRow>& info) { return RowName(info.param.profile); });

}  // namespace
