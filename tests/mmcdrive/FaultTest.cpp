// Faults on command: each one during (or before) a DVD+R write by xorriso, the texts libburn reports for it,
// what the image file keeps, and what a reader finds on the medium afterwards.
#include "tests/mmcdrive/MmcDriveTestSupport.h"

namespace {

// 1500 sectors of data, so the faults at sector 500 fall inside the first track; libburn writes 16 sectors
// per command, so the command that meets sector 500 starts at 496.
constexpr int kDataBytes = 3000000;

struct FaultRow {
  const char* name;
  const char* fault;
  int writeExit;
  QStringList writeLines;  // lines of the write's output
  qint64 imageBytes;       // what the image file holds afterwards (-1: the whole session)
  const char* readerLine;  // a line of xorriso -toc afterwards
};

const FaultRow kFaults[] = {
    {"medium_error", "medium-error@500", 5,
     {QStringLiteral("libburn : FATAL : SCSI error on write(496,16): [3 0C 00] Medium error. Write error.")},
     500 * 2048, "xorriso : FAILURE : Cannot read ISO image tree"},
    {"removed", "removed@500", 5,
     {QStringLiteral("libburn : FATAL : SCSI error on write(496,16): [6 3A 00] Drive event. Medium not present."),
      QStringLiteral("libburn : FAILURE : Failed to synchronize drive cache. SCSI error : [2 3A 02] Drive not ready. "
                     "Medium not present, tray open.")},
     500 * 2048, "xorriso : FAILURE : Cannot read ISO image tree"},
    {"timeout", "timeout@500", 5,
     {QStringLiteral("libburn : FAILURE : SCSI command 2Ah yielded host problem: 0x3 SG_ERR_DID_TIME_OUT (Timed out "
                     "for miscellaneous reasons)"),
      QStringLiteral("libburn : FAILURE : SCSI command 2Ah yielded driver problem: driver_status= 0x6 "
                     "SG_ERR_DRIVER_TIMEOUT / (no suggestion)")},
     496 * 2048, "xorriso : FAILURE : Cannot read ISO image tree"},
    {"reset", "reset@500", 5,
     {QStringLiteral("libburn : FATAL : SCSI error on write(496,16): [5 21 02] Illegal request. Invalid address for "
                     "write."),
      QStringLiteral("libburn : FATAL : CDB= WRITE(10) #2,[6 29 00] : 2a 00 00 00 01 f0 00 00 10 00  : dxfer_len= 32768")},
     496 * 2048, "xorriso : FAILURE : Cannot read ISO image tree"},
    {"power_loss", "power-loss@500", 5,
     {QStringLiteral("libburn : FATAL : Failed to transfer command to drive : Input/output error"),
      QStringLiteral("libburn : FATAL : Lost connection to drive")},
     500 * 2048, "xorriso : FAILURE : Cannot read ISO image tree"},
    {"busy", "busy", 5,
     {QStringLiteral("libburn : SORRY : Cannot open busy device '/dev/sr0' : Device or resource busy"),
      QStringLiteral("xorriso : FAILURE : Cannot acquire drive '/dev/sr0'")},
     0, nullptr},
    {"not_ready", "not-ready@500", 0, {QStringLiteral("Writing to '/dev/sr0' completed successfully.")}, -1,
     "Media status : is written , is appendable"},
};

class FaultTest : public MmcDriveTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(FaultTest, WriteEndsAsTheDriveReports) {
  const FaultRow& row = GetParam();
  const QByteArray data = PatternBytes(kDataBytes, 11);
  WriteFile(QStringLiteral("one/big.bin"), data);
  Configure({QStringLiteral("node=/dev/sr0,profile=DVD+R,state=blank,image=DIR/disc.img,fault=%1")
                 .arg(QLatin1String(row.fault))});

  const ToolRun write = Xorriso({QStringLiteral("-outdev"), QStringLiteral("/dev/sr0"), QStringLiteral("-map"),
                                 Path(QStringLiteral("one")), QStringLiteral("/"), QStringLiteral("-commit")});
  EXPECT_EQ(write.exitCode, row.writeExit) << write;
  const QStringList lines = write.output.split(QLatin1Char('\n'));
  for (const QString& line : row.writeLines) EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << write;
  if (row.writeExit != 0) {
    EXPECT_FALSE(write.output.contains(QStringLiteral("completed successfully"))) << write;
  }

  const qint64 imageBytes = QFileInfo(Path(QStringLiteral("disc.img"))).size();
  if (row.imageBytes >= 0) {
    EXPECT_EQ(imageBytes, row.imageBytes);
  }
  if (!row.readerLine) return;

  const ToolRun toc = Xorriso({QStringLiteral("-indev"), QStringLiteral("/dev/sr0"), QStringLiteral("-toc")});
  EXPECT_TRUE(toc.output.split(QLatin1Char('\n')).contains(QLatin1String(row.readerLine))) << toc;
  if (row.writeExit == 0) {
    const Session s = ReadSession(1, {QStringLiteral("/big.bin")});
    EXPECT_TRUE(s.contents[0] == data);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// The medium a fault took out stays out for the rest of the process, though libburn closes the tray again.
TEST_F(MmcDriveTest, RemovedMediumStaysOut) {
  WriteFile(QStringLiteral("one/big.bin"), PatternBytes(kDataBytes, 13));
  Configure({QStringLiteral("node=/dev/sr0,profile=DVD+R,state=blank,image=DIR/disc.img,fault=removed@500")});
  const ToolRun run = Xorriso({QStringLiteral("-abort_on"), QStringLiteral("NEVER"), QStringLiteral("-outdev"),
                               QStringLiteral("/dev/sr0"), QStringLiteral("-map"), Path(QStringLiteral("one")),
                               QStringLiteral("/"), QStringLiteral("-commit"), QStringLiteral("-toc")});
  EXPECT_NE(run.exitCode, 0) << run;
  const QStringList statuses = Lines(run, QStringLiteral("Media status"));
  EXPECT_EQ(statuses.value(statuses.size() - 1), QStringLiteral("Media status : is not present")) << run;
}

}  // namespace
