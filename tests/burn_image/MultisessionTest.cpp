// Continuing the sessions of an appendable medium: a test medium file that keeps sessions as a
// disc does (the first at sector 0, the next at the end rounded up, the image header at sector 0
// after each), read back by xorriso, isoinfo and 7z.

#include "ImageTestSupport.h"

#include "core/RunLog.h"
#include "platform/iso/IsoFileSystemImage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libisofs/libisofs.h>
#include <cstdint>

using namespace zel;


using namespace imagetest;

namespace {

class MultisessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    runlog_testing::SetEchoToStdout(false);
    runlog_testing::SetExecutablePath(QFile::encodeName(dir_.filePath("app/host")).toStdString());
    medium_ = std::make_unique<FileMedium>(dir_.filePath("medium.iso"), 100000);
  }

  // A fresh image for the medium: defaults when blank, else continuing its last session.
  std::unique_ptr<IFileSystemImage> ImageForMedium(HRESULT* importResult = nullptr,
                                                   std::int32_t* imported = nullptr) {
    auto image = CreateIsoFileSystemImage();
    if (medium_->Blank()) {
      StubRecorder recorder;
      image->ChooseImageDefaults(&recorder);
    } else {
      EXPECT_EQ(image->PutMultisessionInterfaces(medium_->Info()), S_OK);
      std::int32_t fileSystems = 0;
      const HRESULT hr = image->ImportFileSystem(&fileSystems);
      if (importResult != nullptr) *importResult = hr;
      if (imported != nullptr) *imported = fileSystems;
      if (importResult == nullptr) {
        EXPECT_EQ(hr, S_OK);
      }
    }
    image->PutFreeMediaBlocks(medium_->FreeSectors());
    return image;
  }

  static std::shared_ptr<IFsiDirectory> RootOf(IFileSystemImage& image) {
    std::shared_ptr<IFsiDirectory> root;
    EXPECT_EQ(image.GetRoot(&root), S_OK);
    return root;
  }

  void AddText(IFileSystemImage& image, const QString& name, const QByteArray& text) {
    ASSERT_EQ(RootOf(image)->AddFile(name, std::make_shared<MemoryStream>(text)), S_OK);
  }

  void Burn(IFileSystemImage& image) {
    std::shared_ptr<IImageResult> result;
    ASSERT_EQ(image.CreateResultImage(&result), S_OK);
    std::shared_ptr<IImageStream> stream;
    ASSERT_EQ(result->GetImageStream(&stream), S_OK);
    ASSERT_TRUE(medium_->WriteSession(*stream));
  }

  QByteArray Extract(const QString& path) {
    const QString out = dir_.filePath("extract" + QString::number(++extracts_));
    EXPECT_EQ(RunTool("osirrox", {"-indev", medium_->Path(), "-extract", path, out}).exitCode, 0);
    return ReadFile(out);
  }

  QTemporaryDir dir_;
  std::unique_ptr<FileMedium> medium_;
  int extracts_ = 0;
};

TEST_F(MultisessionTest, EarlierSessionsStayVisibleBesideTheNewFiles) {
  auto first = ImageForMedium();
  WriteFile(dir_.filePath("src/pics/1.jpg"), QByteArray(50000, '1'));
  ASSERT_EQ(RootOf(*first)->AddTree(dir_.filePath("src/pics"), true), S_OK);
  AddText(*first, "a.txt", "first session");
  Burn(*first);

  std::int32_t imported = 0;
  HRESULT hr = S_OK;
  auto second = ImageForMedium(&hr, &imported);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(imported, kFsIso9660 | kFsJoliet);
  std::int32_t fileSystems = 0;
  ASSERT_EQ(second->GetFileSystemsToCreate(&fileSystems), S_OK);
  EXPECT_EQ(fileSystems, kFsIso9660 | kFsJoliet);
  ASSERT_EQ(second->PutVolumeName("Second"), S_OK);
  AddText(*second, "b.txt", "second session");
  Burn(*second);

  auto third = ImageForMedium();
  AddText(*third, "c.txt", "third session");
  Burn(*third);

  const QStringList expected{"/", "/a.txt", "/b.txt", "/c.txt", "/pics", "/pics/1.jpg"};
  EXPECT_EQ(FindPaths(medium_->Path()), expected);
  EXPECT_EQ(FindPaths(medium_->Path(), "norock"), expected);
  EXPECT_EQ(Extract("/a.txt"), "first session");
  EXPECT_EQ(Extract("/b.txt"), "second session");
  EXPECT_EQ(Extract("/pics/1.jpg"), QByteArray(50000, '1'));
  const QByteArray sevenZip = RunTool("7z", {"l", medium_->Path()}).out;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "1.jpg"}) EXPECT_TRUE(sevenZip.contains(name)) << name;
  const QByteArray listing = RunTool("isoinfo", {"-l", "-J", "-i", medium_->Path()}).out;
  EXPECT_TRUE(listing.contains("a.txt;1") && listing.contains("c.txt;1")) << listing.toStdString();
}

TEST_F(MultisessionTest, NameOfAnEarlierFileIsTaken) {
  auto first = ImageForMedium();
  AddText(*first, "a.txt", "old");
  Burn(*first);
  auto second = ImageForMedium();
  EXPECT_EQ(RootOf(*second)->AddFile("a.txt", std::make_shared<MemoryStream>("new")),
            HRESULT(ISO_NODE_NAME_NOT_UNIQUE));
}

TEST_F(MultisessionTest, HiddenMarkOfAnEarlierSessionStays) {
  auto first = ImageForMedium();
  AddText(*first, "autorun.inf", "[autorun]\r\n");
  std::shared_ptr<IFsiItem> item;
  ASSERT_EQ(RootOf(*first)->GetItem("autorun.inf", &item), S_OK);
  item->PutIsHidden(true);
  Burn(*first);
  auto second = ImageForMedium();
  AddText(*second, "later.txt", "later");
  Burn(*second);
  const QByteArray primary = RunTool("isoinfo", {"-l", "-i", medium_->Path()}).out;
  const QByteArray joliet = RunTool("isoinfo", {"-l", "-J", "-i", medium_->Path()}).out;
  EXPECT_TRUE(primary.contains(" 01]  AUTORUN.INF;1")) << primary.toStdString();
  EXPECT_TRUE(primary.contains(" 00]  LATER.TXT;1")) << primary.toStdString();
  EXPECT_TRUE(joliet.contains(" 01]  autorun.inf;1")) << joliet.toStdString();
}

TEST_F(MultisessionTest, ImportThatCannotReadTheMediumFails) {
  auto first = ImageForMedium();
  AddText(*first, "a.txt", "data");
  Burn(*first);

  struct Case {
    const char* name;
    std::function<void()> spoil;
    HRESULT expected;  // S_OK: any failure
  };
  const QByteArray good = ReadFile(medium_->Path());
  const Case cases[] = {
      {"reads fail", [&] { medium_->FailReads(E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE); },
       E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE},
      {"no file system", [&] { WriteFile(medium_->Path(), QByteArray(good.size(), 'x')); }, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    HRESULT hr = S_OK;
    ImageForMedium(&hr);
    if (c.expected == S_OK) {
      EXPECT_TRUE(Failed(hr));
    } else {
      EXPECT_EQ(hr, c.expected);
    }
    medium_->FailReads(S_OK);
    WriteFile(medium_->Path(), good);
  }
  auto image = CreateIsoFileSystemImage();
  std::int32_t imported = 0;
  EXPECT_EQ(image->ImportFileSystem(&imported), IMAPI_E_NO_COMPATIBLE_MULTISESSION_TYPE);
}

TEST_F(MultisessionTest, SessionLargerThanTheSpaceLeftIsRefusedAndTheMediumKept) {
  medium_ = std::make_unique<FileMedium>(dir_.filePath("small.iso"), 400);
  auto first = ImageForMedium();
  AddText(*first, "a.txt", "data");
  Burn(*first);
  const QByteArray before = ReadFile(medium_->Path());

  auto second = ImageForMedium();
  AddText(*second, "big.bin", QByteArray(600 * 2048, 'b'));
  std::shared_ptr<IImageResult> result;
  EXPECT_EQ(second->CreateResultImage(&result), IMAPI_E_IMAGE_TOO_BIG);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(ReadFile(medium_->Path()), before);
  EXPECT_EQ(FindPaths(medium_->Path()), (QStringList{"/", "/a.txt"}));
}

}  // namespace
