// The image builder with the default platform's virtual recorder: sessions written by its data
// writer to a medium file, continued through its multisession interfaces, read back by xorriso
// and isoinfo.

#include "ImageTestSupport.h"

#include "burn/ImageBuilder.h"
#include "core/RunLog.h"
#include "layout/DiscLayout.h"
#include "platform/virtual/VirtualRecorders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libisofs/libisofs.h>
#include <cstdint>

using namespace zel;


using namespace imagetest;

namespace {

// The recorder is registered and looked up under this name; behind kVirtualRecorderIdPrefix it
// forms the id that a burn opens.
const QString kRecorder = QStringLiteral("image");

// Fixture that registers one virtual recorder with a blank medium file. Burn goes through the
// platform's recorder and data writer as a real burn would, window_ collects the messages sent
// meanwhile, and the medium file and the recorder's state are checked afterwards.
class VirtualMediumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    runlog_testing::SetEchoToStdout(false);
    runlog_testing::SetExecutablePath(QFile::encodeName(dir_.filePath("app/host")).toStdString());
    SetBurnPlatform(nullptr);
    // The recorders are registered for the whole process, so one left by another test would still
    // be there.
    RemoveAllVirtualRecorders();
    VirtualRecorderSettings settings;
    settings.mediumFile = Medium();
    settings.state = VirtualMediumState::kBlank;
    // About 39 MiB at 2048 bytes a sector, less than the 50 MiB file the test offers at its end.
    settings.capacitySectors = 20000;
    QString error;
    ASSERT_TRUE(AddVirtualRecorder(kRecorder, settings, &error)) << error.toStdString();
  }
  // Runs before dir_ is destroyed, so no registered recorder is left naming a medium file that has
  // been deleted.
  void TearDown() override { RemoveAllVirtualRecorders(); }

  QString Path(const QString& relative) const { return dir_.filePath(relative); }
  QString Medium() const { return dir_.filePath("medium.iso"); }

  // One burn of `entries` (files and folders) as the worker does it: build, then write.
  bool Burn(const std::vector<std::pair<QString, EntryKind>>& entries, HRESULT* written = nullptr) {
    // Returns false if the build or the write fails. *written is set only when a write took place,
    // so after a failed build it keeps the caller's value.
    DiscLayout layout;
    // 1 TiB, so that the layout accepts everything and the limit being tested is the medium's,
    // applied in BuildImage.
    layout.Ledger().SetCapacity(std::uint64_t(1) << 40);
    for (const auto& [path, kind] : entries) {
      LayoutEntry entry;
      entry.path = path;
      entry.kind = kind;
      EXPECT_EQ(layout.AddEntry(kRootNodeKey, entry), AddOutcome::Added);
    }
    std::shared_ptr<IRecorder> recorder;
    std::unique_ptr<IDataWriter> writer;
    EXPECT_EQ(BurnPlatform().CreateRecorder(&recorder), S_OK);
    // The recorder must be opened by its id before the writer receives it.
    EXPECT_EQ(recorder->InitializeDiscRecorder(QString::fromLatin1(kVirtualRecorderIdPrefix) + kRecorder),
              S_OK);
    EXPECT_EQ(BurnPlatform().CreateDataWriter(&writer), S_OK);
    EXPECT_EQ(writer->PutRecorder(recorder), S_OK);
    EXPECT_EQ(writer->PutClientName(QStringLiteral("BurnCD")), S_OK);
    ImageBuildInput input;
    input.discTitle = QStringLiteral("Disc_2026_12_22");
    input.layout = &layout;
    std::shared_ptr<IImageStream> stream;
    if (!BuildImage(writer.get(), &window_, input, &stream)) return false;
    const HRESULT hr = writer->Write(stream);
    if (written != nullptr) *written = hr;
    return Succeeded(hr);
  }

  QTemporaryDir dir_;
  RecordingWindow window_;
};

TEST_F(VirtualMediumTest, SessionsOnTheVirtualMediumStayReadable) {
  WriteFile(Path("D/pics/1.jpg"), QByteArray(40000, 'j'));
  WriteFile(Path("D/docs/a.txt"), "first a");
  // A file entry goes into the root under its bare name, so D/docs/a.txt becomes /a.txt, while a
  // folder entry keeps its own name.
  ASSERT_TRUE(Burn({{Path("D/pics"), EntryKind::Folder}, {Path("D/docs/a.txt"), EntryKind::File}}));
  EXPECT_EQ(window_.Take(), std::vector<Message>{Status(kStatus)});
  // The next burn depends on this state: it must continue the medium instead of starting a new
  // one.
  ASSERT_EQ(FindVirtualRecorder(kRecorder)->state, VirtualMediumState::kAppendable);

  WriteFile(Path("E/a.txt"), "second a");
  WriteFile(Path("E/b.txt"), "second b");
  ASSERT_TRUE(Burn({{Path("E/a.txt"), EntryKind::File}, {Path("E/b.txt"), EntryKind::File}}));
  // The name clash is reported, yet the burn succeeds: E/a.txt is left out and b.txt still goes
  // into the new session. Take has handed over the earlier messages, so only those of this burn
  // are compared.
  EXPECT_EQ(window_.Take(),
            (std::vector<Message>{
                Status(kStatus),
                Finished(HRESULT(ISO_NODE_NAME_NOT_UNIQUE),
                         QStringLiteral("添加文件失败, 该文件可能已经存在(%1)!").arg(Path("E/a.txt")))}));
  EXPECT_EQ(FindVirtualRecorder(kRecorder)->sessions.size(), 2u);

  const QStringList expected{"/", "/a.txt", "/b.txt", "/pics", "/pics/1.jpg"};
  EXPECT_EQ(FindPaths(Medium()), expected);
  EXPECT_EQ(FindPaths(Medium(), "norock"), expected);
  ASSERT_EQ(RunTool("osirrox", {"-indev", Medium(), "-extract", "/", Path("out")}).exitCode, 0);
  // The file of the first session wins over the refused one of the same name.
  EXPECT_EQ(ReadFile(Path("out/a.txt")), "first a");
  EXPECT_EQ(ReadFile(Path("out/b.txt")), "second b");
  EXPECT_EQ(ReadFile(Path("out/pics/1.jpg")), QByteArray(40000, 'j'));
  // The title given as Disc_2026_12_22 appears in upper case in the primary volume descriptor.
  EXPECT_TRUE(RunTool("isoinfo", {"-d", "-i", Medium()}).out.contains("Volume id: DISC_2026_12_22\n"));

  // More than the medium has left: refused before anything is written.
  WriteFile(Path("F/big.bin"), QByteArray(50 << 20, 'b'));
  // Taken after both sessions, so the comparison below proves that the refused burn changed no
  // byte.
  const QByteArray before = ReadFile(Medium());
  EXPECT_FALSE(Burn({{Path("F/big.bin"), EntryKind::File}}));
  EXPECT_EQ(window_.Take(),
            (std::vector<Message>{Status(kStatus), Finished(IMAPI_E_IMAGE_TOO_BIG,
                                                            "添加文件/目录超过光盘容量")}));
  EXPECT_EQ(ReadFile(Medium()), before);
  EXPECT_EQ(FindVirtualRecorder(kRecorder)->sessions.size(), 2u);
}

}  // namespace
