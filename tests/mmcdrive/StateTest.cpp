// The states a drive starts in, as xorriso sees them, and what a write does in each; blanking and formatting
// of rewritable media; the CD and DVD-R write modes that cdrskin chooses (track at once, session at once with a
// cue sheet, disc at once with a reserved track).
#include "tests/mmcdrive/MmcDriveTestSupport.h"

namespace {

// The image the rows start from where they need one: made by xorriso -as mkisofs without the emulator, so it
// is an image the emulator did not write (one session holding the whole image).
constexpr int kSourceBytes = 1000000;

struct StateRow {
  const char* name;
  const char* profile;
  const char* state;
  bool fromImage;       // the drive's image starts as the source image, else as no file
  const char* status;   // the "Media status" line of -toc
  int sessions;         // ISO sessions -toc lists
  int writeExit;        // exit code of xorriso -dev /dev/sr0 -map ... -commit
  const char* writeLine; // a line of that write's output, as far as it goes
};

const StateRow kStates[] = {
    {"DVD_PR_appendable", "DVD+R", "appendable", true, "Media status : is written , is appendable", 1, 0,
     "Writing to '/dev/sr0' completed successfully."},
    {"CD_R_appendable", "CD-R", "appendable", true, "Media status : is written , is appendable", 1, 0,
     "Writing to '/dev/sr0' completed successfully."},
    {"BD_R_appendable", "BD-R", "appendable", true, "Media status : is written , is appendable", 1, 0,
     "Writing to '/dev/sr0' completed successfully."},
    {"DVD_PR_closed", "DVD+R", "closed", true, "Media status : is written , is closed", 1, 5,
     "libisoburn: FAILURE : Unsuitable target media state"},
    {"DVD_ROM", "DVD-ROM", "closed", true, "Media status : is written , is closed", 1, 5,
     "libisoburn: FAILURE : Unsuitable target media state"},
    {"CD_ROM", "CD-ROM", "closed", true, "Media status : is written , is closed", 1, 5,
     "libisoburn: FAILURE : Unsuitable target media state"},
    {"DVD_PR_none", "DVD+R", "none", false, "Media status : is not present", 0, 5,
     "xorriso : FAILURE : Disc status not blank and unsuitable for reading"},
    {"DVD_PR_tray_open", "DVD+R", "tray-open", false, "Media status : is blank", 0, 0,
     "Writing to '/dev/sr0' completed successfully."},
    {"DVD_PR_blank_protected", "DVD+R", "blank+write-protected", false, "Media status : is blank", 0, 5,
     "libburn : FAILURE : SCSI error condition on command 53h RESERVE TRACK: [7 27 00] Data protected. Write protected."},
    {"BD_R_appendable_protected", "BD-R", "appendable+write-protected", true, "Media status : is written , is appendable", 1,
     5, "libburn : FATAL : SCSI error on write(672,32): [7 27 00] Data protected. Write protected."},
};

class StateTest : public MmcDriveTest, public ::testing::WithParamInterface<StateRow> {};

TEST_P(StateTest, TocAndWrite) {
  const StateRow& row = GetParam();
  WriteFile(QStringLiteral("src/x.bin"), PatternBytes(kSourceBytes, 3));
  WriteFile(QStringLiteral("add/y.txt"), "added\n");
  if (row.fromImage) {
    const ToolRun mk = Run(QStringLiteral("xorriso"),
                           {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-V"), QStringLiteral("SOURCE"),
                            QStringLiteral("-o"), Path(QStringLiteral("disc.img")), Path(QStringLiteral("src"))},
                           false);
    ASSERT_EQ(mk.exitCode, 0) << mk;
  }
  Configure({QStringLiteral("node=/dev/sr0,profile=%1,state=%2,image=DIR/disc.img")
                 .arg(QLatin1String(row.profile), QLatin1String(row.state))});

  const ToolRun toc = Xorriso({QStringLiteral("-outdev"), QStringLiteral("/dev/sr0"), QStringLiteral("-toc")});
  EXPECT_EQ(Lines(toc, QStringLiteral("Media status")).value(0), QLatin1String(row.status)) << toc;
  const QStringList sessions = Lines(toc, QStringLiteral("ISO session"));
  EXPECT_EQ(sessions.size(), row.sessions) << toc;
  if (row.fromImage && row.sessions == 1) {
    const int sectors = static_cast<int>((QFileInfo(Path(QStringLiteral("disc.img"))).size() + 2047) / 2048);
    EXPECT_EQ(sessions.value(0), QString::asprintf("ISO session  :   1 ,         0 , %9ds , SOURCE", sectors));
  }

  const ToolRun write = Xorriso({QStringLiteral("-dev"), QStringLiteral("/dev/sr0"), QStringLiteral("-map"),
                                 Path(QStringLiteral("add")), QStringLiteral("/add"), QStringLiteral("-commit")});
  EXPECT_EQ(write.exitCode, row.writeExit) << write;
  EXPECT_TRUE(write.output.split(QLatin1Char('\n')).contains(QLatin1String(row.writeLine))) << write;
  if (row.writeExit == 0) {
    const Session last = ReadSession(row.sessions + 1, {QStringLiteral("/add/y.txt")});
    EXPECT_TRUE(last.files.contains(QStringLiteral("'/add/y.txt'"))) << last.files.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(last.contents[0], QByteArray("added\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(States, StateTest, ::testing::ValuesIn(kStates),
                         [](const ::testing::TestParamInfo<StateRow>& info) { return std::string(info.param.name); });

// A rewritable medium written, then blanked or formatted by xorriso, then written again as a new disc.
struct EraseRow {
  const char* profile;
  const char* command; // -blank or -format
  const char* mode;
  const char* current; // the "Media current" line afterwards
};

const EraseRow kErase[] = {
    {"CD-RW", "-blank", "as_needed", "Media current: CD-RW"},
    {"DVD-RW", "-blank", "as_needed", "Media current: DVD-RW sequential recording"},
    {"DVD-RW", "-format", "full", "Media current: DVD-RW restricted overwrite"},
    {"DVD+RW", "-format", "full", "Media current: DVD+RW"},
    {"BD-RE", "-format", "full", "Media current: BD-RE"},
};

class EraseTest : public MmcDriveTest, public ::testing::WithParamInterface<EraseRow> {};

TEST_P(EraseTest, ErasedMediumTakesANewDisc) {
  const EraseRow& row = GetParam();
  Configure({QStringLiteral("node=/dev/sr0,profile=%1,state=blank,image=DIR/disc.img").arg(QLatin1String(row.profile))});
  WriteFile(QStringLiteral("one/a.txt"), "first\n");
  WriteFile(QStringLiteral("two/b.txt"), "again\n");
  const ToolRun first = Xorriso({QStringLiteral("-outdev"), QStringLiteral("/dev/sr0"), QStringLiteral("-map"),
                                 Path(QStringLiteral("one")), QStringLiteral("/"), QStringLiteral("-commit")});
  ASSERT_EQ(first.exitCode, 0) << first;

  const ToolRun erase = Xorriso({QStringLiteral("-outdev"), QStringLiteral("/dev/sr0"), QLatin1String(row.command),
                                 QLatin1String(row.mode)});
  ASSERT_EQ(erase.exitCode, 0) << erase;
  EXPECT_EQ(Lines(erase, QStringLiteral("Media status")).value(1), QStringLiteral("Media status : is blank")) << erase;
  EXPECT_EQ(Lines(erase, QStringLiteral("Media current")).value(1), QLatin1String(row.current)) << erase;

  const ToolRun again = Xorriso({QStringLiteral("-outdev"), QStringLiteral("/dev/sr0"), QStringLiteral("-map"),
                                 Path(QStringLiteral("two")), QStringLiteral("/"), QStringLiteral("-commit")});
  ASSERT_EQ(again.exitCode, 0) << again;
  const Session s = ReadSession(1, {QStringLiteral("/b.txt")});
  EXPECT_EQ(s.files, QStringList{QStringLiteral("'/b.txt'")});
  EXPECT_EQ(s.contents[0], QByteArray("again\n"));
}

INSTANTIATE_TEST_SUITE_P(Rewritable, EraseTest, ::testing::ValuesIn(kErase),
                         [](const ::testing::TestParamInfo<EraseRow>& info) {
                           return RowName(info.param.profile) + "_" + (info.param.command + 1) + "_" + info.param.mode;
                         });

// xorriso -close on: the disc finalized in the way each profile has (CLOSE SESSION finalize functions on
// DVD+R and BD-R, no next session in page 05h on CD and DVD-R), and refused afterwards.
class CloseTest : public MmcDriveTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CloseTest, ClosedDiscRefusesTheNextSession) {
  Configure({QStringLiteral("node=/dev/sr0,profile=%1,state=blank,image=DIR/disc.img").arg(QLatin1String(GetParam()))});
  WriteFile(QStringLiteral("one/a.txt"), "only\n");
  const ToolRun write = Xorriso({QStringLiteral("-outdev"), QStringLiteral("/dev/sr0"), QStringLiteral("-close"),
                                 QStringLiteral("on"), QStringLiteral("-map"), Path(QStringLiteral("one")),
                                 QStringLiteral("/"), QStringLiteral("-commit")});
  ASSERT_EQ(write.exitCode, 0) << write;
  EXPECT_EQ(Lines(write, QStringLiteral("Media status")).value(1), QStringLiteral("Media status : is written , is closed")) << write;
  const ToolRun again = Xorriso({QStringLiteral("-dev"), QStringLiteral("/dev/sr0"), QStringLiteral("-map"),
                                 Path(QStringLiteral("one")), QStringLiteral("/again"), QStringLiteral("-commit")});
  EXPECT_EQ(again.exitCode, 5) << again;
  EXPECT_TRUE(again.output.split(QLatin1Char('\n')).contains(QStringLiteral("libisoburn: FAILURE : Unsuitable target media state"))) << again;
  EXPECT_EQ(ReadSession(1, {QStringLiteral("/a.txt")}).contents[0], QByteArray("only\n"));
}

INSTANTIATE_TEST_SUITE_P(Close, CloseTest, ::testing::Values("CD-R", "DVD-R", "DVD+R", "DVD+R-DL", "BD-R"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return RowName(info.param) + "_close"; });

// cdrskin's write modes: the session that xorriso appends afterwards shows whether the disc was left open.
struct ModeRow {
  const char* name;
  const char* profile;
  const char* mode;   // cdrskin option
  bool multi;         // -multi: leave the disc appendable
  const char* status; // "Media status" after cdrskin
  int tracks;         // tracks of the session: the image as each of them
};

const ModeRow kModes[] = {
    {"CD_R_tao_multi", "CD-R", "-tao", true, "Media status : is written , is appendable", 1},
    {"CD_R_tao_two_tracks", "CD-R", "-tao", true, "Media status : is written , is appendable", 2},
    {"CD_R_sao_multi", "CD-R", "-sao", true, "Media status : is written , is appendable", 1},
    {"CD_R_sao", "CD-R", "-sao", false, "Media status : is written , is closed", 1},
    {"CD_RW_tao", "CD-RW", "-tao", false, "Media status : is written , is closed", 1},
    {"DVD_R_dao", "DVD-R", "-sao", false, "Media status : is written , is closed", 1},
    {"DVD_R_incremental_multi", "DVD-R", "-tao", true, "Media status : is written , is appendable", 1},
    {"DVD_RW_dao", "DVD-RW", "-sao", false, "Media status : is written , is closed", 1},
};

class WriteModeTest : public MmcDriveTest, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(WriteModeTest, CdrskinWritesTheTrack) {
  const ModeRow& row = GetParam();
  if (QStandardPaths::findExecutable(QStringLiteral("cdrskin")).isEmpty()) GTEST_SKIP() << "cdrskin is not installed";
  const QByteArray data = PatternBytes(kSourceBytes, 5);
  WriteFile(QStringLiteral("src/x.bin"), data);
  const ToolRun mk = Run(QStringLiteral("xorriso"),
                         {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-o"),
                          Path(QStringLiteral("track.iso")), Path(QStringLiteral("src"))},
                         false);
  ASSERT_EQ(mk.exitCode, 0) << mk;
  Configure({QStringLiteral("node=/dev/sr0,profile=%1,state=blank,image=DIR/disc.img").arg(QLatin1String(row.profile))});

  QStringList args{QStringLiteral("dev=/dev/sr0"), QLatin1String(row.mode)};
  if (row.multi) args << QStringLiteral("-multi");
  for (int i = 0; i < row.tracks; i++) args << Path(QStringLiteral("track.iso"));
  const ToolRun burn = Run(QStringLiteral("cdrskin"), args);
  ASSERT_EQ(burn.exitCode, 0) << burn;

  const ToolRun toc = Xorriso({QStringLiteral("-indev"), QStringLiteral("/dev/sr0"), QStringLiteral("-toc")});
  EXPECT_EQ(Lines(toc, QStringLiteral("Media status")).value(0), QLatin1String(row.status)) << toc;
  // libburn closes no track between the tracks of a TAO session: the drive does at SYNCHRONIZE CACHE
  const int sectors = static_cast<int>(QFileInfo(Path(QStringLiteral("track.iso"))).size() / 2048);
  QStringList tracks;
  for (int i = 1; i < row.tracks; i++)
    tracks << QString::asprintf("ISO track    : %3d , %9d , %9ds , ISOIMAGE", i + 1, i * sectors, sectors);
  EXPECT_EQ(Lines(toc, QStringLiteral("ISO track")), tracks) << toc;
  const Session s = ReadSession(1, {QStringLiteral("/x.bin")});
  EXPECT_TRUE(s.contents[0] == data);
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteModeTest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeRow>& info) { return std::string(info.param.name); });

// A minimally blanked DVD-RW offers no incremental streaming any more: cdrskin finds no TAO and writes disc
// at once, as on a real drive.
TEST_F(MmcDriveTest, MinimallyBlankedDvdRwTakesOnlyDiscAtOnce) {
  if (QStandardPaths::findExecutable(QStringLiteral("cdrskin")).isEmpty()) GTEST_SKIP() << "cdrskin is not installed";
  const QByteArray data = PatternBytes(kSourceBytes, 9);
  WriteFile(QStringLiteral("src/x.bin"), data);
  ASSERT_EQ(Run(QStringLiteral("xorriso"),
                {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-o"), Path(QStringLiteral("track.iso")),
                 Path(QStringLiteral("src"))},
                false)
                .exitCode,
            0);
  Configure({QStringLiteral("node=/dev/sr0,profile=DVD-RW,state=blank,image=DIR/disc.img")});
  const QString track = Path(QStringLiteral("track.iso"));
  ASSERT_EQ(Run(QStringLiteral("cdrskin"), {QStringLiteral("dev=/dev/sr0"), QStringLiteral("-tao"), QStringLiteral("-multi"), track}).exitCode, 0);
  const ToolRun blank = Run(QStringLiteral("cdrskin"), {QStringLiteral("dev=/dev/sr0"), QStringLiteral("blank=deformat_sequential_quickest")});
  ASSERT_EQ(blank.exitCode, 0) << blank;

  const ToolRun tao = Run(QStringLiteral("cdrskin"), {QStringLiteral("dev=/dev/sr0"), QStringLiteral("-tao"), track});
  EXPECT_NE(tao.exitCode, 0) << tao;
  EXPECT_TRUE(tao.output.split(QLatin1Char('\n')).contains(QStringLiteral("cdrskin: Reason: TAO: no TAO offered by drive and media, "))) << tao;
  const ToolRun dao = Run(QStringLiteral("cdrskin"), {QStringLiteral("dev=/dev/sr0"), QStringLiteral("-sao"), track});
  ASSERT_EQ(dao.exitCode, 0) << dao;
  EXPECT_TRUE(ReadSession(1, {QStringLiteral("/x.bin")}).contents[0] == data);
}

}  // namespace
