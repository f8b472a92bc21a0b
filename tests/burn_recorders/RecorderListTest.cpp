// The enumeration and recorder wrappers against scripted platform results.

#include "FakeBurnPlatform.h"

#include "burn/DiscRecorder.h"
#include "burn/RecorderList.h"

#include <gtest/gtest.h>

using namespace zel;


namespace {

// Feeds scripted platform results to CRecorderList and CDiscRecorder and checks what a caller can
// learn from each: the return value, the last HRESULT and, for the list, an error text. These can
// disagree, because a refusal may leave S_OK, a success may leave a failure code, and an old text
// may outlast a later success. Both wrappers are expected to be initialised first and to answer
// with empty values otherwise. The fake has to be installed before a wrapper is initialised.
struct ListInitCase {
  const char* name;
  HRESULT createHr;
  HRESULT supportedHr;
  bool supported;
  bool expected;
  QString text;
  HRESULT lastHr;
};

class RecorderListInitialize : public ::testing::TestWithParam<ListInitCase> {};

// Initialize has three ways to fail, in this order: creating the master, reading whether the
// environment is supported, and a readable answer of no.
TEST_P(RecorderListInitialize, ResultTextAndHResult) {
  const ListInitCase& c = GetParam();
  FakeScript script;
  script.masterCreateHr = c.createHr;
  script.supportedHr = c.supportedHr;
  script.supported = c.supported;
  ScopedFakePlatform fake(script);

  CRecorderList list;
  EXPECT_EQ(list.Initialize(), c.expected);
  EXPECT_EQ(list.GetErrorText(), c.text);
  EXPECT_EQ(list.GetLastHResult(), c.lastHr);
}

// In the last case both calls succeed and the answer is simply no, so Initialize returns false
// with S_OK and the text alone gives the reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderListInitialize,
    ::testing::Values(ListInitCase{"Supported", S_OK, S_OK, true, true, QString(), S_OK},
                      ListInitCase{"CreationFails", E_OUTOFMEMORY, S_OK, true, false,
                                   QStringLiteral("不能初始化IDiscMaster2 - 错误:0x8007000e"), E_OUTOFMEMORY},
                      ListInitCase{"EnvironmentUnreadable", S_OK,
                                   E_IMAPI_RECORDER_INVALID_RESPONSE_FROM_DEVICE, true, false,
                                   QStringLiteral("获得刻录支持环境失败 - 错误:0xc0aa02ff"),
                                   E_IMAPI_RECORDER_INVALID_RESPONSE_FROM_DEVICE},
                      ListInitCase{"EnvironmentUnsupported", S_OK, S_OK, false, false,
                                   QStringLiteral("没有可以刻录的设备被检测!"), S_OK}),
    [](const auto& info) { return std::string(info.param.name); });

// The count is left unset, so the fake reports as many recorders as there are items.
FakeScript WithItems(std::vector<FakeItem> items) {
  FakeScript script;
  script.items = std::move(items);
  return script;
}

// The script does hold an item, so the empty answers come from the missing Initialize. That is not
// treated as an error: no text is set.
TEST(RecorderList, CountAndItemsWithoutInitializeAreEmpty) {
  ScopedFakePlatform fake(WithItems({{QStringLiteral("a")}}));
  CRecorderList list;
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetUniqueId(0), QString());
  EXPECT_EQ(list.GetErrorText(), QString());
}

// A failed count returns 0, just as an empty list would. A caller has to look at the HRESULT to
// tell the two apart.
TEST(RecorderList, CountFailureKeepsTextAndHResult) {
  FakeScript script = WithItems({{QStringLiteral("a")}});
  script.countHr = E_FAIL;
  ScopedFakePlatform fake(script);
  CRecorderList list;
  ASSERT_TRUE(list.Initialize());
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetLastHResult(), E_FAIL);
  EXPECT_EQ(list.GetErrorText(), QStringLiteral("IDiscMaster2->get_Count failed! - Error:0x80004005"));
}

// Reading item 0 fails and reading item 1 succeeds. The HRESULT follows the latest call and
// returns to S_OK, but the text still names index 0, so a text does not mean that the last call
// failed.
TEST(RecorderList, ItemFailureTextSurvivesLaterSuccess) {
  ScopedFakePlatform fake(WithItems({{QStringLiteral("a"), E_ACCESSDENIED}, {QStringLiteral("b")}}));
  CRecorderList list;
  ASSERT_TRUE(list.Initialize());
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetUniqueId(0), QString());
  EXPECT_EQ(list.GetLastHResult(), E_ACCESSDENIED);
  EXPECT_EQ(list.GetUniqueId(1), QStringLiteral("b"));
  EXPECT_EQ(list.GetLastHResult(), S_OK);
  EXPECT_EQ(list.GetErrorText(), QStringLiteral("IDiscMaster2->get_Item(0) failed! - Error:0x80070005"));
}

// The drive is scripted under the id that the test opens; volumes and product are what the wrapper
// should report afterwards.
struct RecorderCase {
  const char* name;
  HRESULT createHr;
  FakeDrive drive;
  bool expected;
  HRESULT lastHr;
  QStringList volumes;
  QString product;
};

class DiscRecorderInitialize : public ::testing::TestWithParam<RecorderCase> {};

TEST_P(DiscRecorderInitialize, OpensAndReadsVolumes) {
  const RecorderCase& c = GetParam();
  FakeScript script;
  script.recorderCreateHr = c.createHr;
  script.recorders[QStringLiteral("/dev/sr0")] = c.drive;
  ScopedFakePlatform fake(script);

  CDiscRecorder recorder;
  EXPECT_EQ(recorder.Initialize(QStringLiteral("/dev/sr0")), c.expected);
  EXPECT_EQ(recorder.GetLastHResult(), c.lastHr);
  // The id is kept even when the recorder could not be created or opened.
  EXPECT_EQ(recorder.GetUniqueId(), QStringLiteral("/dev/sr0"));
  // Stops on a wrong count, so the loop does not compare paths that are not there.
  ASSERT_EQ(recorder.GetVolumePathCount(), c.volumes.size());
  for (int i = 0; i < c.volumes.size(); ++i) EXPECT_EQ(recorder.GetVolumePath(i), c.volumes[i]);
  // One past the end and -1 both give an empty string, so a bad index needs no check by the
  // caller.
  EXPECT_EQ(recorder.GetVolumePath(static_cast<std::int32_t>(c.volumes.size())), QString());
  EXPECT_EQ(recorder.GetVolumePath(-1), QString());
  EXPECT_EQ(recorder.GetProductId(), c.product);
  EXPECT_EQ(recorder.GetInterface() != nullptr, c.expected);
}

// Unreadable volumes do not fail the opening: Initialize returns true with no paths, and E_FAIL
// stays as the last HRESULT. When opening fails, the scripted volume and product must not show.
// The product id keeps its trailing space.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscRecorderInitialize,
    ::testing::Values(
        RecorderCase{"TwoVolumes",
                     S_OK,
                     {S_OK, S_OK, {"/dev/sr0", "/dev/sr1"}, "DVDRW GH24NSD1 "},
                     true,
                     S_OK,
                     {"/dev/sr0", "/dev/sr1"},
                     "DVDRW GH24NSD1 "},
        RecorderCase{"VolumesUnreadable", S_OK, {S_OK, E_FAIL, {"/dev/sr0"}, "P"}, true, E_FAIL, {}, "P"},
        RecorderCase{"CreationFails", E_OUTOFMEMORY, {}, false, E_OUTOFMEMORY, {}, ""},
        RecorderCase{"OpenFails",
                     S_OK,
                     {E_IMAPI_RECORDER_LOCKED, S_OK, {"/dev/sr0"}, "P"},
                     false,
                     E_IMAPI_RECORDER_LOCKED,
                     {},
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiscRecorder, EjectReportsThePlatformResult) {
  FakeScript script;
  script.recorders[QStringLiteral("ok")] = {};
  // Indexing the map creates a drive with default results, so this one opens normally and fails at
  // the eject alone.
  script.recorders[QStringLiteral("stuck")].ejectHr = E_IMAPI_RECORDER_LOCKED;
  ScopedFakePlatform fake(script);

  // Without an open recorder the eject returns false.
  CDiscRecorder unopened;
  EXPECT_FALSE(unopened.EjectMedia());

  CDiscRecorder ok;
  ASSERT_TRUE(ok.Initialize(QStringLiteral("ok")));
  EXPECT_TRUE(ok.EjectMedia());

  CDiscRecorder stuck;
  ASSERT_TRUE(stuck.Initialize(QStringLiteral("stuck")));
  EXPECT_FALSE(stuck.EjectMedia());
  EXPECT_EQ(stuck.GetLastHResult(), E_IMAPI_RECORDER_LOCKED);
}

}  // namespace
