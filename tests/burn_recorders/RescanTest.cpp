// Rebuilding the recorder list from scripted machines, and reading its selection.

#include "FakeBurnPlatform.h"
#include "TestSupport.h"
#include "burn_recorders/SortedRecorderListBox.h"

#include "burn/DiscFormatData.h"
#include "burn/DiscRecorder.h"
#include "burn/RecorderDiscovery.h"

#include <gtest/gtest.h>

using namespace zel;


namespace {

// Fields left alone here keep FakeDrive's defaults; cases that need a failing drive set initHr or
// volumesHr on the finished script.
FakeDrive Drive(QStringList volumes, QString product) {
  FakeDrive drive;
  drive.volumes = std::move(volumes);
  drive.product = std::move(product);
  return drive;
}

// The cases fill this positionally, so the field order is part of every push_back below. An
// expected empty list goes with kNoListEntry as selection, and statuses holds the texts in the
// order the window receives them.
struct RescanCase {
  const char* name;
  FakeScript script;
  QStringList entries;  // in list order
  int selection;
  QStringList statuses;
};

// The two arguments are independent: items gives the enumeration order and may hold an unreadable
// or empty identifier, while recorders maps an identifier to the drive opened for it. An item
// therefore need not have a drive.
FakeScript Machine(std::vector<FakeItem> items, std::map<QString, FakeDrive> recorders) {
  FakeScript script;
  script.items = std::move(items);
  script.recorders = std::move(recorders);
  return script;
}

std::vector<RescanCase> RescanCases() {
  std::vector<RescanCase> cases;
  // A machine without recorders is no error: the list is emptied and nothing is reported.
  cases.push_back({"NoRecorders", Machine({}, {}), {}, kNoListEntry, {}});

  // A working drive is present, so the empty list can only come from the support check ending the
  // scan.
  FakeScript unsupported = Machine({{"/dev/sr0"}}, {{"/dev/sr0", Drive({"/dev/sr0"}, "P")}});
  unsupported.supported = false;
  cases.push_back({"EnvironmentUnsupported", unsupported, {}, kNoListEntry, {"没有可以刻录的设备被检测!"}});

  FakeScript noMaster = Machine({}, {});
  noMaster.masterCreateHr = E_FAIL;
  cases.push_back(
      {"EnumerationNotCreated", noMaster, {}, kNoListEntry, {"不能初始化IDiscMaster2 - 错误:0x80004005"}});

  // Failing to read whether the environment is supported has its own text with the error code,
  // unlike the plain "not supported" answer above.
  FakeScript envUnreadable = Machine({}, {});
  envUnreadable.supportedHr = E_ACCESSDENIED;
  cases.push_back(
      {"EnvironmentUnreadable", envUnreadable, {}, kNoListEntry, {"获得刻录支持环境失败 - 错误:0x80070005"}});

  // The item and its drive are fine, yet without a count no item is listed.
  FakeScript countFails = Machine({{"/dev/sr0"}}, {{"/dev/sr0", Drive({"/dev/sr0"}, "P")}});
  countFails.countHr = E_FAIL;
  cases.push_back({"CountUnreadable",
                   countFails,
                   {},
                   kNoListEntry,
                   {"IDiscMaster2->get_Count failed! - Error:0x80004005"}});

  // An opening failure is reported when the machine has just one recorder. The text carries the
  // code in lower-case hex and, after a blank line, the identifier that failed.
  FakeScript onlyFails = Machine({{"/dev/sr0"}}, {{"/dev/sr0", Drive({"/dev/sr0"}, "P")}});
  onlyFails.recorders["/dev/sr0"].initHr = E_IMAPI_RECORDER_LOCKED;
  cases.push_back({"OnlyRecorderFailsToOpen",
                   onlyFails,
                   {},
                   kNoListEntry,
                   {"Failed to initialize recorder - Error:0xc0aa0210\n\nRecorder Unique ID:/dev/sr0"}});

  // A recorder object that cannot be created gives the same text as one that cannot be opened;
  // only the code differs, here E_OUTOFMEMORY as 0x8007000e.
  FakeScript onlyNotCreated = Machine({{"/dev/sr0"}}, {{"/dev/sr0", Drive({"/dev/sr0"}, "P")}});
  onlyNotCreated.recorderCreateHr = E_OUTOFMEMORY;
  cases.push_back({"OnlyRecorderNotCreated",
                   onlyNotCreated,
                   {},
                   kNoListEntry,
                   {"Failed to initialize recorder - Error:0x8007000e\n\nRecorder Unique ID:/dev/sr0"}});

  // The same failure beside a second recorder stays silent: the bad drive is left out, and the
  // remaining entry takes position 0 and the selection.
  FakeScript oneOfTwoFails = Machine({{"/dev/sr0"}, {"/dev/sr1"}}, {{"/dev/sr0", Drive({"/dev/sr0"}, "A")},
                                                                    {"/dev/sr1", Drive({"/dev/sr1"}, "B")}});
  oneOfTwoFails.recorders["/dev/sr0"].initHr = E_IMAPI_RECORDER_LOCKED;
  cases.push_back({"OneOfTwoFailsToOpen", oneOfTwoFails, {"/dev/sr1 [B]"}, 0, {}});

  // Several volumes of one recorder share a single entry, joined by a comma without a space.
  cases.push_back({"TwoVolumes",
                   Machine({{"/dev/sr0"}}, {{"/dev/sr0", Drive({"/dev/sr0", "/dev/sr1"}, "P")}}),
                   {"/dev/sr0,/dev/sr1 [P]"},
                   0,
                   {}});

  // Without volumes the separating space remains, so the entry starts with a blank and the
  // recorder is still listed and selectable.
  cases.push_back({"NoVolumes", Machine({{"/dev/sr0"}}, {{"/dev/sr0", Drive({}, "P")}}), {" [P]"}, 0, {}});

  // Unreadable volumes are treated like no volumes: same entry, no status, recorder kept.
  FakeScript volumesUnreadable = Machine({{"/dev/sr0"}}, {{"/dev/sr0", Drive({"/dev/sr0"}, "P")}});
  volumesUnreadable.recorders["/dev/sr0"].volumesHr = E_FAIL;
  cases.push_back({"VolumesUnreadable", volumesUnreadable, {" [P]"}, 0, {}});

  // Blanks around the product name are kept as delivered, because the loop in the test below
  // compares the bracketed text with GetProductId exactly.
  cases.push_back({"ProductNotTrimmed",
                   Machine({{"/dev/sr0"}}, {{"/dev/sr0", Drive({"/dev/sr0"}, " HL-DT-ST  ")}}),
                   {"/dev/sr0 [ HL-DT-ST  ]"},
                   0,
                   {}});

  // The volumes run against the identifiers (sr0 has F:, sr1 has E:), so ordering by identifier
  // would give the wrong list. Both enumeration orders below must end in E: before F:.
  const std::map<QString, FakeDrive> ef = {{"/dev/sr0", Drive({"F:"}, "B")},
                                           {"/dev/sr1", Drive({"E:"}, "A")}};
  cases.push_back({"SortedWhenEnumeratedDescending",
                   Machine({{"/dev/sr0"}, {"/dev/sr1"}}, ef),
                   {"E: [A]", "F: [B]"},
                   0,
                   {}});
  cases.push_back({"SortedWhenEnumeratedAscending",
                   Machine({{"/dev/sr1"}, {"/dev/sr0"}}, ef),
                   {"E: [A]", "F: [B]"},
                   0,
                   {}});

  // One unreadable item is reported with its zero-based index and skipped; the scan goes on to
  // index 1.
  cases.push_back({"ItemUnreadable",
                   Machine({{"/dev/sr0", E_FAIL}, {"/dev/sr1"}}, {{"/dev/sr1", Drive({"/dev/sr1"}, "B")}}),
                   {"/dev/sr1 [B]"},
                   0,
                   {"IDiscMaster2->get_Item(0) failed! - Error:0x80004005"}});

  // An empty identifier without an error goes on to open a recorder, which fails silently
  // among two; the error text of an earlier index is never cleared, so it is shown again.
  cases.push_back({"EmptyIdAfterUnreadableItem",
                   Machine({{"/dev/sr0", E_FAIL}, {""}}, {}),
                   {},
                   kNoListEntry,
                   {"IDiscMaster2->get_Item(0) failed! - Error:0x80004005",
                    "IDiscMaster2->get_Item(0) failed! - Error:0x80004005"}});
  // With no earlier index having failed there is no error text to repeat, so the empty identifier
  // passes without a status.
  cases.push_back({"EmptyIdWithoutError",
                   Machine({{""}, {"/dev/sr1"}}, {{"/dev/sr1", Drive({"/dev/sr1"}, "B")}}),
                   {"/dev/sr1 [B]"},
                   0,
                   {}});
  return cases;
}

class Rescan : public ::testing::TestWithParam<RescanCase> {};

// Runs one scripted scan as the program would, off the window thread, and then reads the results
// on the window thread once the worker has been joined.
TEST_P(Rescan, ListSelectionAndStatus) {
  const RescanCase& c = GetParam();
  ScopedFakePlatform fake(c.script);
  TestWindow window;
  CheckedListBox list;
  // Left over from an earlier scan: replaced whatever this one finds.
  list.AddString(QStringLiteral("/dev/old [OLD]"));
  list.SetCurSel(0);

  RunOffWindowThread([&] { RescanRecorders(&window, &list); });

  EXPECT_EQ(list.Texts(), c.entries);
  EXPECT_EQ(list.GetCurSel(), c.selection);
  EXPECT_EQ(window.statuses, c.statuses);
  // The scan runs on a worker, so zero here means that its changes to the list were handed over to
  // the window thread.
  EXPECT_EQ(list.offThreadCalls, 0);
  for (int i = 0; i < list.GetCount(); ++i) {
    ASSERT_NE(list.GetItemData(i), nullptr) << i;
    // Checks that sorting kept each recorder with its own text. The product is cut out of the
    // entry: "/dev/sr1 [B]" gives "B]" after the first bracket, then "B" once the last character
    // is dropped.
    EXPECT_EQ(list.GetItemData(i)->GetProductId(), list.GetText(i).section(QLatin1Char('['), 1).chopped(1));
  }
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Rescan, ::testing::ValuesIn(RescanCases()),
                         [](const auto& info) { return std::string(info.param.name); });

FakeScript TwoDrives() {
  return Machine({{"/dev/sr0"}, {"/dev/sr1"}},
                 {{"/dev/sr0", Drive({"/dev/sr0"}, "A")}, {"/dev/sr1", Drive({"/dev/sr1"}, "B")}});
}

TEST(RescanSelection, ChosenRecorderStaysSelectedWhileListed) {
  ScopedFakePlatform fake(TwoDrives());
  TestWindow window;
  CheckedListBox list;
  RunOffWindowThread([&] { RescanRecorders(&window, &list); });
  ASSERT_EQ(list.GetCount(), 2);
  list.SetCurSel(1);

  RunOffWindowThread([&] { RescanRecorders(&window, &list); });
  EXPECT_EQ(list.Texts(), (QStringList{"/dev/sr0 [A]", "/dev/sr1 [B]"}));
  EXPECT_EQ(list.GetCurSel(), 1);

  list.SetCurSel(kNoListEntry);
  RunOffWindowThread([&] { RescanRecorders(&window, &list); });
  EXPECT_EQ(list.GetCurSel(), 0);
}

// A rescan replaces the recorder objects behind the entries, but a reader's shared_ptr must keep
// the old one usable until it lets go.
TEST(RescanLifetime, RecorderHeldByReaderSurvivesRescan) {
  FakeScript script = TwoDrives();
  // CheckMedia has to succeed on the held recorder later, which needs an acceptable medium in the
  // script.
  script.mediaStatus = kMediaStateBlank;
  ScopedFakePlatform fake(script);
  TestWindow window;
  CheckedListBox list;
  RunOffWindowThread([&] { RescanRecorders(&window, &list); });
  std::shared_ptr<CDiscRecorder> held = GetSelectedRecorder(list);
  ASSERT_NE(held, nullptr);
  std::weak_ptr<CDiscRecorder> watch = held;

  RunOffWindowThread([&] { RescanRecorders(&window, &list); });
  // Same drive, different object: without this the survival checks below would prove nothing.
  ASSERT_NE(list.GetItemData(0), held);
  EXPECT_EQ(held->GetUniqueId(), QStringLiteral("/dev/sr0"));
  QString error;
  EXPECT_TRUE(CheckMedia(held.get(), &error));
  held.reset();
  // The reader's reference was the last one, so neither the list nor the finished scan still keeps
  // the old recorder alive.
  EXPECT_TRUE(watch.expired());
}

TEST(RescanWindowGone, ListUntouchedWithoutWindow) {
  ScopedFakePlatform fake(TwoDrives());
  CheckedListBox list;
  auto window = std::make_unique<TestWindow>();
  QObject* gone = window.get();
  window.reset();
  RunOffWindowThread([&] { RescanRecorders(gone, &list); });
  // The counter covers resetting as well as adding and selecting, so zero means the old content
  // was not even cleared.
  EXPECT_EQ(list.calls, 0);
}

// Both failures return null and differ only in the log: first no entry is selected, then an entry
// is selected that has no recorder attached.
TEST(GetSelectedRecorder, RunLogTextsForMissingSelectionOrRecorder) {
  RunLogCapture log;
  SortedRecorderListBox list;
  EXPECT_EQ(GetSelectedRecorder(list), nullptr);
  list.AddString(QStringLiteral("/dev/sr0 [P]"));
  list.SetCurSel(0);
  EXPECT_EQ(GetSelectedRecorder(list), nullptr);
  EXPECT_EQ(log.Lines(), (QStringList{"未选择刻录设备", "获取刻录设备失败"}));

  auto recorder = std::make_shared<CDiscRecorder>();
  list.SetItemData(0, recorder);
  EXPECT_EQ(GetSelectedRecorder(list), recorder);
  // A successful read writes no further line, so the count stays at two.
  EXPECT_EQ(log.Lines().size(), 2);
}

TEST(ReadSelectedEntry, CopiesSelectionOnWindowThread) {
  TestWindow window;
  SortedRecorderListBox list;
  auto recorder = std::make_shared<CDiscRecorder>();
  list.SetItemData(list.AddString(QStringLiteral("/dev/sr1 [B]")), recorder);
  list.AddString(QStringLiteral("/dev/sr0 [A]"));
  // The entry added second sorts in front, which moves "/dev/sr1 [B]" from 0 to 1. Position 1 is
  // thus the entry that carries the recorder.
  list.SetCurSel(1);

  SelectedRecorderEntry entry;
  RunOffWindowThread([&] { entry = ReadSelectedEntry(&window, &list); });
  EXPECT_EQ(entry.position, 1);
  EXPECT_EQ(entry.text, QStringLiteral("/dev/sr1 [B]"));
  EXPECT_EQ(entry.recorder, recorder);

  // The same variable is reused on purpose: its earlier position and recorder must be replaced,
  // not left standing, when nothing is selected.
  list.SetCurSel(kNoListEntry);
  RunOffWindowThread([&] { entry = ReadSelectedEntry(&window, &list); });
  EXPECT_EQ(entry.position, kNoListEntry);
  EXPECT_EQ(entry.recorder, nullptr);
}

struct SortCase {
  QStringList added;
  QStringList listed;
};

TEST(SortedRecorderListBox, InsertsInComboOrderAndKeepsSelection) {
  const SortCase cases[] = {
      {{"F: [B]", "E: [A]"}, {"E: [A]", "F: [B]"}},
      {{"b [x]", "A [x]", "a [x]"}, {"A [x]", "a [x]", "b [x]"}},
      {{" [P]", "/dev/sr0 [P]"}, {" [P]", "/dev/sr0 [P]"}},
  };
  for (const SortCase& c : cases) {
    SortedRecorderListBox list;
    for (const QString& text : c.added) {
      // The returned position must be where the text ended up after sorting, since callers attach
      // the recorder with it. Adding "E: [A]" after "F: [B]" has to return 0, not 1.
      const int pos = list.AddString(text);
      EXPECT_EQ(list.GetText(pos), text);
    }
    EXPECT_EQ(list.GetCount(), c.listed.size());
    for (int i = 0; i < list.GetCount(); ++i) EXPECT_EQ(list.GetText(i), c.listed[i]);
  }

  SortedRecorderListBox list;
  list.AddString(QStringLiteral("m"));
  list.SetCurSel(0);
  // Inserting "a" before the selected "m" shifts it from 0 to 1; the selection must follow the
  // entry, not keep its number.
  list.AddString(QStringLiteral("a"));
  EXPECT_EQ(list.GetText(list.GetCurSel()), QStringLiteral("m"));
  // A position outside the list clears the selection instead of being ignored, and the accessors
  // below answer false, null or an empty string for such positions.
  EXPECT_EQ(list.SetCurSel(5), kNoListEntry);
  EXPECT_EQ(list.GetCurSel(), kNoListEntry);
  EXPECT_FALSE(list.SetItemData(7, nullptr));
  EXPECT_EQ(list.GetItemData(-1), nullptr);
  EXPECT_EQ(list.GetText(9), QString());
}

}  // namespace
