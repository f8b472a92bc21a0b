// The platform factory and the default platform's enumeration, recorders and data writer calls.

#include "platform/BurnPlatform.h"
#include "platform/virtual/VirtualRecorders.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zel;


namespace {

// Checks the default platform call by call against virtual recorders backed by files in a
// temporary directory. A recorder is configured by text, created through the platform, bound to a
// device by its unique id and then handed to a data writer, and the tests look at the result codes
// before and after each of these steps. The virtual recorders and the installed platform are
// shared by the process, so the fixture resets both at the start. The last test installs a
// platform of its own and returns to the default one.
class DefaultPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBurnPlatform(nullptr);
    RemoveAllVirtualRecorders();
    ASSERT_TRUE(dir_.isValid());
  }
  void TearDown() override { RemoveAllVirtualRecorders(); }
  // The extra text is appended as it stands, so it must begin with a comma. A failed ASSERT leaves
  // only this helper, not the test that called it.
  void Add(const QString& name, const QString& extra = {}) {
    QString error;
    ASSERT_TRUE(ConfigureVirtualRecorderFromText(
        "name=" + name + ",file=" + dir_.filePath(name + ".iso") + extra, &error))
        << error.toStdString();
  }
  QStringList Enumerate(bool* supported) {
    std::unique_ptr<IDiscMaster> master;
    EXPECT_EQ(BurnPlatform().CreateDiscMaster(&master), S_OK);
    EXPECT_EQ(master->IsSupportedEnvironment(supported), S_OK);
    std::int32_t count = -1;
    EXPECT_EQ(master->GetCount(&count), S_OK);
    QStringList ids;
    for (std::int32_t i = 0; i < count; ++i) {
      QString id;
      EXPECT_EQ(master->GetItem(i, &id), S_OK);
      ids.append(id);
    }
    QString id;
    // Valid indexes end at count - 1. With nothing listed this asks for item 0, which must fail
    // too.
    EXPECT_EQ(master->GetItem(count, &id), E_INVALIDARG);
    return ids;
  }

  QTemporaryDir dir_;
};

TEST_F(DefaultPlatform, ListsVirtualRecordersBeforeTheDrives) {
  bool supported = true;
  // The machine may have real drives, so they are listed first and the later checks are made
  // relative to them.
  const QStringList drives = Enumerate(&supported);
  EXPECT_EQ(supported, !drives.isEmpty());
  Add("b");
  // Added after "b" on purpose: the list keeps the order of configuration and does not sort by
  // name.
  Add("a");
  const QStringList ids = Enumerate(&supported);
  EXPECT_TRUE(supported);
  ASSERT_EQ(ids.size(), drives.size() + 2);
  EXPECT_EQ(ids[0], QStringLiteral("virtual:b"));
  EXPECT_EQ(ids[1], QStringLiteral("virtual:a"));
  EXPECT_EQ(ids.mid(2), drives);
}

TEST_F(DefaultPlatform, OpensRecordersByUniqueId) {
  // The two trailing spaces are part of the product name and have to survive parsing.
  Add("dvd", ",product=HL-DT-ST DVDRAM  ");
  std::shared_ptr<IRecorder> recorder;
  ASSERT_EQ(BurnPlatform().CreateRecorder(&recorder), S_OK);
  QString text;
  // A recorder that has not been bound to an id yet answers like one whose device is gone.
  EXPECT_EQ(recorder->GetProductId(&text), E_IMAPI_RECORDER_NO_SUCH_DEVICE);
  ASSERT_EQ(recorder->InitializeDiscRecorder(QStringLiteral("virtual:dvd")), S_OK);
  EXPECT_EQ(recorder->GetProductId(&text), S_OK);
  EXPECT_EQ(text, QStringLiteral("HL-DT-ST DVDRAM  "));
  EXPECT_EQ(recorder->GetUniqueId(&text), S_OK);
  EXPECT_EQ(text, QStringLiteral("virtual:dvd"));
  QStringList paths;
  EXPECT_EQ(recorder->GetVolumePathNames(&paths), S_OK);
  EXPECT_EQ(paths, QStringList{QStringLiteral("dvd")});
  EXPECT_EQ(recorder->GetDevicePath(&text), S_OK);
  EXPECT_EQ(text, dir_.filePath("dvd.iso"));
  EXPECT_EQ(recorder->EjectMedia(), S_OK);

  std::shared_ptr<IRecorder> missing;
  ASSERT_EQ(BurnPlatform().CreateRecorder(&missing), S_OK);
  EXPECT_EQ(missing->InitializeDiscRecorder(QStringLiteral("virtual:nobody")),
            E_IMAPI_RECORDER_NO_SUCH_DEVICE);
  // An empty id is a bad argument, while a well-formed id that matches nothing is a missing
  // device.
  EXPECT_EQ(missing->InitializeDiscRecorder(QString()), E_INVALIDARG);
  EXPECT_EQ(missing->InitializeDiscRecorder(QStringLiteral("/dev/no-such-drive")),
            E_IMAPI_RECORDER_NO_SUCH_DEVICE);

  ASSERT_TRUE(RemoveVirtualRecorder("dvd"));
  // The recorder object outlives its device, so a call on one opened earlier must notice the
  // removal.
  EXPECT_EQ(recorder->GetProductId(&text), E_IMAPI_RECORDER_NO_SUCH_DEVICE);
  EXPECT_EQ(recorder->EjectMedia(), E_IMAPI_RECORDER_NO_SUCH_DEVICE);
}

// A recorder the platform did not make. Every call succeeds, so when the writer refuses it, the
// reason cannot be a failed call.
class ForeignRecorder : public IRecorder {
 public:
  HRESULT InitializeDiscRecorder(const QString&) override { return S_OK; }
  HRESULT GetVolumePathNames(QStringList*) override { return S_OK; }
  HRESULT GetProductId(QString*) override { return S_OK; }
  HRESULT EjectMedia() override { return S_OK; }
  HRESULT GetUniqueId(QString*) override { return S_OK; }
};

TEST_F(DefaultPlatform, DataWriterChecksItsCalls) {
  std::unique_ptr<IDataWriter> writer;
  ASSERT_EQ(BurnPlatform().CreateDataWriter(&writer), S_OK);
  std::int32_t value = 0;
  bool flag = false;
  std::shared_ptr<IRecorder> recorder;
  std::shared_ptr<IMultisessionInfo> info;
  // Until a recorder is put, queries report the recorder as unsupported and leave no stale value
  // to rely on.
  EXPECT_EQ(writer->GetCurrentMediaStatus(&value), E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED);
  EXPECT_EQ(writer->GetFreeSectorsOnMedia(&value), E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED);
  EXPECT_EQ(writer->GetRecorder(&recorder), E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED);
  EXPECT_EQ(writer->GetMultisessionInterfaces(&info), E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED);
  // The missing stream is reported ahead of the missing recorder.
  EXPECT_EQ(writer->Write(nullptr), E_POINTER);
  EXPECT_EQ(writer->PutClientName(QString()), E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID);
  // A name of blanks is as invalid as an empty one, and so is one with a line break inside.
  EXPECT_EQ(writer->PutClientName(QStringLiteral("  ")), E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID);
  EXPECT_EQ(writer->PutClientName(QStringLiteral("Burn\nCD")), E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID);
  EXPECT_EQ(writer->PutClientName(QStringLiteral("BurnCD")), S_OK);
  // Cancelling with no write in progress is not an error.
  EXPECT_EQ(writer->CancelWrite(), S_OK);

  auto foreign = std::make_shared<ForeignRecorder>();
  // The question itself succeeds and the answer is in the flag; PutRecorder turns the same answer
  // into an error code.
  EXPECT_EQ(writer->IsRecorderSupported(foreign.get(), &flag), S_OK);
  EXPECT_FALSE(flag);
  EXPECT_EQ(writer->PutRecorder(foreign), E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED);
  std::shared_ptr<IRecorder> unopened;
  ASSERT_EQ(BurnPlatform().CreateRecorder(&unopened), S_OK);
  EXPECT_EQ(writer->IsRecorderSupported(unopened.get(), &flag), S_OK);
  EXPECT_FALSE(flag);
  EXPECT_EQ(writer->IsRecorderSupported(nullptr, &flag), E_POINTER);

  Add("w", ",type=BD-R,state=blank");
  ASSERT_EQ(BurnPlatform().CreateRecorder(&recorder), S_OK);
  ASSERT_EQ(recorder->InitializeDiscRecorder(QStringLiteral("virtual:w")), S_OK);
  EXPECT_EQ(writer->IsRecorderSupported(recorder.get(), &flag), S_OK);
  EXPECT_TRUE(flag);
  ASSERT_EQ(writer->PutRecorder(recorder), S_OK);
  std::shared_ptr<IRecorder> back;
  EXPECT_EQ(writer->GetRecorder(&back), S_OK);
  EXPECT_EQ(back, recorder);
  std::vector<std::int32_t> types;
  EXPECT_EQ(writer->GetSupportedMediaTypes(&types), S_OK);
  // Of the types 0 to 19 this leaves out 0, 1, 4, 14 and 17: the unknown type and the four
  // read-only ones.
  EXPECT_EQ(types, (std::vector<std::int32_t>{2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 18, 19}));
  EXPECT_EQ(writer->GetCurrentMediaStatus(&value), S_OK);
  EXPECT_EQ(value, 6);
  EXPECT_EQ(writer->GetCurrentPhysicalMediaType(&value), S_OK);
  EXPECT_EQ(value, kMediaTypeBdR);
  EXPECT_EQ(writer->GetFreeSectorsOnMedia(&value), S_OK);
  // No capacity is configured, so this is the default for BD-R.
  EXPECT_EQ(value, 12219392);
  EXPECT_EQ(writer->GetMediaHeuristicallyBlank(&flag), S_OK);
  EXPECT_TRUE(flag);

  class NullSink : public IWriteEventSink {
    HRESULT Update(IDataWriter*, IWriteEventArgs*) override { return S_OK; }
  } sink1, sink2;
  std::uint32_t cookie = 0, other = 0;
  EXPECT_EQ(writer->Advise(&sink1, &cookie), S_OK);
  // The writer takes one sink at a time; the second is refused until the first is detached.
  EXPECT_EQ(writer->Advise(&sink2, &other), E_FAIL);
  // A wrong cookie must leave the sink attached, which the successful call after it shows.
  EXPECT_EQ(writer->Unadvise(cookie + 1), E_INVALIDARG);
  EXPECT_EQ(writer->Unadvise(cookie), S_OK);
  EXPECT_EQ(writer->Unadvise(cookie), E_INVALIDARG);
  EXPECT_EQ(writer->Advise(&sink2, &other), S_OK);

  ASSERT_TRUE(SetVirtualMediumState("w", VirtualMediumState::kNoMedium));
  // An empty recorder is a valid state with no bits set, whereas the queries about the medium
  // itself fail.
  EXPECT_EQ(writer->GetCurrentMediaStatus(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(writer->GetCurrentPhysicalMediaType(&value), E_IMAPI_RECORDER_MEDIA_NO_MEDIA);
  EXPECT_EQ(writer->GetFreeSectorsOnMedia(&value), E_IMAPI_RECORDER_MEDIA_NO_MEDIA);
  EXPECT_EQ(writer->GetMediaHeuristicallyBlank(&flag), E_IMAPI_RECORDER_MEDIA_NO_MEDIA);
  ASSERT_TRUE(RemoveVirtualRecorder("w"));
  EXPECT_EQ(writer->GetCurrentMediaStatus(&value), E_IMAPI_RECORDER_NO_SUCH_DEVICE);
}

// E_NOTIMPL from every factory call makes it plain which platform answered.
class FakePlatform : public IBurnPlatform {
 public:
  HRESULT CreateDiscMaster(std::unique_ptr<IDiscMaster>*) override { return E_NOTIMPL; }
  HRESULT CreateRecorder(std::shared_ptr<IRecorder>*) override { return E_NOTIMPL; }
  HRESULT CreateDataWriter(std::unique_ptr<IDataWriter>*) override { return E_NOTIMPL; }
  HRESULT CreateFileSystemImage(std::unique_ptr<IFileSystemImage>*) override { return E_NOTIMPL; }
};

TEST_F(DefaultPlatform, TestsInstallAPlatformAndGoBack) {
  auto fake = std::make_shared<FakePlatform>();
  SetBurnPlatform(fake);
  EXPECT_EQ(&BurnPlatform(), fake.get());
  std::shared_ptr<IRecorder> recorder;
  EXPECT_EQ(BurnPlatform().CreateRecorder(&recorder), E_NOTIMPL);
  SetBurnPlatform(nullptr);
  // The test still holds the fake, so its address cannot have been reused and the comparison is
  // meaningful.
  EXPECT_NE(&BurnPlatform(), fake.get());
  EXPECT_EQ(BurnPlatform().CreateRecorder(&recorder), S_OK);
  std::unique_ptr<IFileSystemImage> image;
  EXPECT_EQ(BurnPlatform().CreateFileSystemImage(&image), S_OK);
  EXPECT_NE(image, nullptr);
}

}  // namespace
