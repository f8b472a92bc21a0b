// The disc layout: the rules of an addition, removal and its give-back, clearing, the walk, the
// view steps, the burn gate and reading from another thread, on real files.

#include "layout/DiscLayout.h"

#include "common/TreeMaker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zel;


namespace {

// Records the view steps a layout issues, in order and with the entry's path, so that tests can
// compare the log before and after a call. An accepted addition must append one line, a refused
// one none, and clearing must end the log with "clear". The tests around it run a DiscLayout on
// real files from a TreeMaker: they add, remove and clear entries, then compare the list, the
// ledger's used bytes and, where a recorder is attached, this log, since the three have to change
// together or not at all.
class RecordingSteps : public LayoutViewSteps {
 public:
  void AddFolderNode(const LayoutEntry& e) override { calls.push_back("node " + e.path); }
  void AddFileRow(const LayoutEntry& e) override { calls.push_back("row " + e.path); }
  void ClearNodesAndRows() override { calls.push_back(QStringLiteral("clear")); }
  QStringList calls;
};

// The third member, the native bytes, stays empty here, so such an entry names its file by text
// alone. Names that are not valid UTF-8 need LayoutEntry::FromNative instead.
LayoutEntry FileEntry(const QString& path) { return {path, EntryKind::File, {}}; }
LayoutEntry FolderEntry(const QString& path) { return {path, EntryKind::Folder, {}}; }

// Copies the entries out in walk order, as a snapshot that later changes to the layout cannot
// touch. The callback returns true each time because false would end the walk early.
std::vector<LayoutEntry> All(const DiscLayout& layout) {
  std::vector<LayoutEntry> out;
  layout.ForEachEntry([&](const LayoutEntry& e) {
    out.push_back(e);
    return true;
  });
  return out;
}

}  // namespace

TEST(SameName, ComparesTheNamePartsAsTheDiscWillHoldThem) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool same;
  };
  // The name part is what follows the last separator, compared with A to Z folded:
  // "/docs/Report.txt" and "/other/REPORT.TXT" both come down to report.txt. That split needs a
  // separator in both texts; otherwise the whole texts are compared, so "a.txt" and "/x/a.txt"
  // differ.
  const Case cases[] = {
      {u"/docs/Report.txt", u"/docs/Report.txt", true},
      {u"/docs/Report.txt", u"/docs/report.txt", true},
      {u"/docs/Report.txt", u"/other/REPORT.TXT", true},
      {u"/docs/Report.txt", u"/other/Report.txt.bak", false},
      {u"/a/x", u"/b/x", true},
      {u"/a.txt", u"/docs/a.txt", true},  // a file at the root is named like any other
      {u"/", u"/media/usb/", true},       // two roots: both name parts are the bare "/"
      {u"/media/usb/", u"/mnt/cdrom/", true},
      {u"/", u"/", true},
      {u"/docs/Ärger.txt", u"/x/ärger.txt", false},  // only A to Z fold
      {u"/docs/ÄRGER.txt", u"/x/äRGER.txt", false},
      {u"/docs/Ärger.TXT", u"/x/Ärger.txt", true},
      {u"/docs/Σ.txt", u"/x/σ.txt", false},
      {u"C:\\Docs\\Report.txt", u"/x/report.txt", true},  // "\" counts as "/"
      {u"/x/a\\b.txt", u"/y/b.txt", true},
      {u"a.txt", u"A.TXT", true},      // no "/" in either: whole texts
      {u"a.txt", u"/x/a.txt", false},  // "/" in one only: whole texts
      {u"/x/report", u"/y/report.txt", false},
      {u"", u"", true},
      {u"", u"/x", false},
  };
  for (const Case& c : cases) {
    const QString a = QString::fromUtf16(c.a);
    const QString b = QString::fromUtf16(c.b);
    EXPECT_EQ(SameName(a, b), c.same) << a.toStdString() << " | " << b.toStdString();
    // Asked both ways round, since the answer must not depend on which entry was in the list
    // first.
    EXPECT_EQ(SameName(b, a), c.same) << b.toStdString() << " | " << a.toStdString();
  }
}

TEST(DiscLayout, AddEntryRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<EntryKind, std::string>> before;  // added first, all Added
    EntryKind kind;
    std::string path;  // "/" stays the real root; anything else lies in the temporary folder
    AddOutcome outcome;
  };
  const EntryKind F = EntryKind::File;
  const EntryKind D = EntryKind::Folder;
  // The table also fixes the order of the checks. A duplicate is reported before a name clash,
  // even if a clashing entry comes first in the list. A name clash is reported before the source
  // is measured: "b/x" added as a file while the folder b/x is listed gives NameTaken, not the
  // Unreadable it gives in an empty layout. The same order answers "/" without measuring the whole
  // file system.
  const std::vector<Case> cases = {
      {"same file twice", {{F, "docs/Report.txt"}}, F, "docs/Report.txt", AddOutcome::AlreadyInLayout},
      {"duplicate wins over name clash",
       {{F, "other/Report.txt.bak"}, {F, "docs/Report.txt"}},
       F,
       "docs/Report.txt",
       AddOutcome::AlreadyInLayout},
      {"path differing in case", {{F, "docs/Report.txt"}}, F, "docs/report.txt", AddOutcome::NameTaken},
      {"same name elsewhere", {{F, "docs/Report.txt"}}, F, "other/REPORT.TXT", AddOutcome::NameTaken},
      {"longer name elsewhere", {{F, "docs/Report.txt"}}, F, "other/Report.txt.bak", AddOutcome::Added},
      {"file then folder of one name", {{F, "a/x"}}, D, "b/x", AddOutcome::NameTaken},
      {"folder then file of one name", {{D, "b/x"}}, F, "a/x", AddOutcome::NameTaken},
      {"same path as the other kind", {{D, "b/x"}}, F, "b/x", AddOutcome::NameTaken},
      {"two roots", {{D, "mnt/usb/"}}, D, "/", AddOutcome::NameTaken},
      // Other spellings of one file or folder are that file or folder.
      {"folder and a trailing slash", {{D, "b/x"}}, D, "b/x/", AddOutcome::AlreadyInLayout},
      {"folder and a dot inside", {{D, "b/x"}}, D, "b/./x", AddOutcome::AlreadyInLayout},
      {"folder and a doubled slash", {{D, "b/x"}}, D, "b//x", AddOutcome::AlreadyInLayout},
      {"folder and its parent through a link", {{D, "b/x"}}, D, "b-link/x", AddOutcome::AlreadyInLayout},
      {"folder and a link to it", {{D, "x-link"}}, D, "b/x", AddOutcome::AlreadyInLayout},
      {"file and its parent through a link",
       {{F, "docs/Report.txt"}},
       F,
       "docs-link/Report.txt",
       AddOutcome::AlreadyInLayout},
      {"non-ASCII case differs", {{F, "docs/Ärger.txt"}}, F, "other/ärger.txt", AddOutcome::Added},
      {"folder", {}, D, "b/x", AddOutcome::Added},
      {"empty folder", {}, D, "empty", AddOutcome::Added},
      {"empty file", {}, F, "zero", AddOutcome::Added},
      {"missing file", {}, F, "docs/none.txt", AddOutcome::Unreadable},
      {"missing folder", {}, D, "none", AddOutcome::Unreadable},
      {"folder added as a file", {}, F, "b/x", AddOutcome::Unreadable},
      {"file added as a folder", {}, D, "a/x", AddOutcome::Unreadable},
      {"fifo added as a file", {}, F, "pipe", AddOutcome::Unreadable},
      {"empty path", {}, F, "", AddOutcome::Unreadable},
      {"unknown kind", {}, static_cast<EntryKind>(3), "a/x", AddOutcome::OverCapacity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TreeMaker t;
    for (const char* folder : {"docs", "other", "a", "b", "b/x", "mnt", "mnt/usb", "empty"}) t.Folder(folder);
    t.File("docs/Report.txt", 10);
    t.File("docs/Ärger.txt", 1);
    t.File("other/REPORT.TXT", 20);
    t.File("other/Report.txt.bak", 30);
    t.File("other/ärger.txt", 2);
    t.File("a/x", 5);
    t.File("b/x/in", 7);
    t.File("zero", 0);
    t.Fifo("pipe");
    // The links give second paths to things that already exist: b-link/x and x-link both lead to
    // b/x, and docs-link/Report.txt to docs/Report.txt. Comparing path texts would miss these
    // duplicates.
    t.Link("b", "b-link");
    t.Link("b/x", "x-link");
    t.Link("docs", "docs-link");
    auto pathOf = [&](const std::string& rel) {
      // These two must reach the layout unchanged: prefixed with the temporary folder, neither
      // would be the real root or an empty path any more.
      if (rel == "/" || rel.empty()) return QString::fromStdString(rel);
      return QFile::decodeName(t.Native(rel));
    };

    DiscLayout layout;
    RecordingSteps steps;
    layout.SetViewSteps(&steps);
    // 1048576 bytes, far above the test files of at most 30 bytes, so their sizes do not decide a
    // case.
    layout.Ledger().SetCapacity(1 << 20);
    for (const auto& [kind, rel] : c.before) {
      // Fatal on failure, because the expected outcome assumes that these entries are in the list.
      ASSERT_EQ(layout.AddEntry(kRootNodeKey, {pathOf(rel), kind, {}}), AddOutcome::Added) << rel;
    }
    const std::vector<LayoutEntry> before = All(layout);
    const double usedBefore = layout.Ledger().Used();
    const QStringList callsBefore = steps.calls;

    const LayoutEntry entry{pathOf(c.path), c.kind, {}};
    EXPECT_EQ(layout.AddEntry(kRootNodeKey, entry), c.outcome);
    if (c.outcome == AddOutcome::Added) {
      // A new entry goes to the end of its list; the order of the earlier ones must not change.
      std::vector<LayoutEntry> expected = before;
      expected.push_back(entry);
      EXPECT_EQ(All(layout), expected);
      EXPECT_EQ(steps.calls.size(), callsBefore.size() + 1);
      EXPECT_EQ(steps.calls.back(), (c.kind == D ? "node " : "row ") + entry.path);
      // Not strictly greater: an empty file or folder is added at a cost of 0 bytes.
      EXPECT_GE(layout.Ledger().Used(), usedBefore);
    } else {
      // A refusal leaves no trace in the list, the ledger or the view. A charge made before a
      // later check refused the entry would show up here.
      EXPECT_EQ(All(layout), before);
      EXPECT_EQ(layout.Ledger().Used(), usedBefore);
      EXPECT_EQ(steps.calls, callsBefore);
    }
    if (c.outcome == AddOutcome::Unreadable) {
      EXPECT_EQ(layout.LastError(), QStringLiteral("Open File Failed!"));
      // The text is the same for each failure, while the code depends on the cause, so it is only
      // required to be set.
      EXPECT_NE(layout.LastErrorCode(), 0);
    }
  }
}

TEST(DiscLayout, CapacityEdge) {
  TreeMaker t;
  t.File("k1000", 1000);
  t.File("zero", 0);
  t.File("one", 1);
  DiscLayout layout;
  layout.Ledger().SetCapacity(1000);
  EXPECT_EQ(layout.AddEntry(kRootNodeKey, FileEntry(QFile::decodeName(t.Native("k1000")))),
            AddOutcome::Added);
  // The layout is exactly full here, and 1000 + 0 is still not above 1000. The one-byte file after
  // it would make 1001.
  EXPECT_EQ(layout.AddEntry(kRootNodeKey, FileEntry(QFile::decodeName(t.Native("zero")))), AddOutcome::Added);
  EXPECT_EQ(layout.AddEntry(kRootNodeKey, FileEntry(QFile::decodeName(t.Native("one")))),
            AddOutcome::OverCapacity);
  EXPECT_EQ(layout.Ledger().Used(), 1000.0);
  EXPECT_EQ(All(layout).size(), 2u);
}

TEST(DiscLayout, CapacityZeroTakesOnlyWhatHoldsNoData) {
  TreeMaker t;
  t.File("empty.txt", 0);
  t.File("one.txt", 1);
  t.Folder("hollow");
  t.Folder("hollow/sub");
  t.File("hollow/sub/nothing", 0);
  t.Folder("full");
  t.File("full/byte", 1);
  DiscLayout layout;
  layout.Ledger().SetCapacity(0);
  // The folder "hollow" contains a subfolder and a file, yet 0 bytes of data, so it fits a
  // capacity of 0. A single byte anywhere inside, as in "full", is enough for a refusal.
  const std::vector<std::pair<LayoutEntry, AddOutcome>> steps = {
      {FileEntry(QFile::decodeName(t.Native("empty.txt"))), AddOutcome::Added},
      {FolderEntry(QFile::decodeName(t.Native("hollow"))), AddOutcome::Added},
      {FileEntry(QFile::decodeName(t.Native("one.txt"))), AddOutcome::OverCapacity},
      {FolderEntry(QFile::decodeName(t.Native("full"))), AddOutcome::OverCapacity},
  };
  for (const auto& [entry, outcome] : steps)
    EXPECT_EQ(layout.AddEntry(kRootNodeKey, entry), outcome) << entry.path.toStdString();
  EXPECT_EQ(layout.Ledger().Used(), 0.0);
}

TEST(DiscLayout, RemoveGivesTheCurrentSizeBack) {
  TreeMaker t;
  t.File("a.txt", 100);
  t.File("b.txt", 50);
  t.Folder("d");
  t.File("d/x", 30);
  DiscLayout layout;
  layout.Ledger().SetCapacity(10000);
  const LayoutEntry a = FileEntry(QFile::decodeName(t.Native("a.txt")));
  const LayoutEntry b = FileEntry(QFile::decodeName(t.Native("b.txt")));
  const LayoutEntry d = FolderEntry(QFile::decodeName(t.Native("d")));
  for (const LayoutEntry& e : {a, b, d}) ASSERT_EQ(layout.AddEntry(kRootNodeKey, e), AddOutcome::Added);
  EXPECT_EQ(layout.Ledger().Used(), 180.0);
  // Rebuilding the root view reads the list and charges nothing.
  EXPECT_EQ(layout.Entries(kRootNodeKey), (std::vector<LayoutEntry>{a, b, d}));
  EXPECT_EQ(layout.Ledger().Used(), 180.0);

  // An entry is found by its list key, path and kind together. If one of them does not match,
  // nothing is removed and nothing is refunded.
  EXPECT_FALSE(layout.RemoveEntry(kRootNodeKey, FolderEntry(a.path)));  // same path, other kind
  EXPECT_FALSE(layout.RemoveEntry(kRootNodeKey + 1, a));                // other list
  EXPECT_EQ(layout.Ledger().Used(), 180.0);

  t.File("d/y", 20);
  // The folder was charged 30 bytes but now measures 30 + 20 = 50, so 180 drops to 130, not to
  // 150.
  EXPECT_TRUE(layout.RemoveEntry(kRootNodeKey, d));
  EXPECT_EQ(layout.Ledger().Used(), 130.0);
  EXPECT_FALSE(layout.RemoveEntry(kRootNodeKey, d));
  EXPECT_EQ(All(layout), (std::vector<LayoutEntry>{a, b}));

  // The name is free again.
  EXPECT_EQ(layout.AddEntry(kRootNodeKey, d), AddOutcome::Added);
  // The same 180 as at the start, but made up differently: 100 + 50 for the files and 50 for the
  // grown folder, which is measured anew on each addition.
  EXPECT_EQ(layout.Ledger().Used(), 180.0);
}

TEST(DiscLayout, VanishedEntryGivesNothingBackUntilTheLayoutIsEmpty) {
  TreeMaker t;
  t.File("gone.txt", 100);
  t.File("stays.txt", 50);
  DiscLayout layout;
  layout.Ledger().SetCapacity(10000);
  const LayoutEntry gone = FileEntry(QFile::decodeName(t.Native("gone.txt")));
  const LayoutEntry stays = FileEntry(QFile::decodeName(t.Native("stays.txt")));
  ASSERT_EQ(layout.AddEntry(kRootNodeKey, gone), AddOutcome::Added);
  ASSERT_EQ(layout.AddEntry(kRootNodeKey, stays), AddOutcome::Added);
  t.Remove("gone.txt");
  // The entry leaves the list although its file is gone; only the refund is lost, so Used() stays
  // at 100 + 50 = 150.
  EXPECT_TRUE(layout.RemoveEntry(kRootNodeKey, gone));
  EXPECT_EQ(layout.Ledger().Used(), 150.0);
  t.File("stays.txt", 80);  // grew: its give-back is larger than its charge
  // The refund of 80 alone would leave 150 - 80 = 70, a remainder from the vanished file. Removing
  // the last entry brings Used() to 0, so an empty layout does not hold back capacity.
  EXPECT_TRUE(layout.RemoveEntry(kRootNodeKey, stays));
  EXPECT_EQ(layout.Ledger().Used(), 0.0);
  EXPECT_FALSE(layout.HasEntries());
}

TEST(DiscLayout, ClearLayoutEmptiesEverything) {
  TreeMaker t;
  t.File("f", 10);
  t.Folder("d");
  t.File("d/g", 5);
  DiscLayout layout;
  RecordingSteps steps;
  layout.SetViewSteps(&steps);
  layout.Ledger().SetCapacity(100);
  ASSERT_EQ(layout.AddEntry(kRootNodeKey, FileEntry(QFile::decodeName(t.Native("f")))), AddOutcome::Added);
  ASSERT_EQ(layout.AddEntry(kRootNodeKey, FolderEntry(QFile::decodeName(t.Native("d")))), AddOutcome::Added);
  EXPECT_TRUE(layout.HasEntries());
  layout.ClearLayout();
  EXPECT_EQ(steps.calls.back(), QStringLiteral("clear"));
  EXPECT_FALSE(layout.HasEntries());
  EXPECT_EQ(layout.Ledger().Used(), 0.0);
  // The capacity belongs to the medium, not to the list, so it outlasts the clearing.
  EXPECT_EQ(layout.Ledger().Capacity(), 100.0);
  EXPECT_TRUE(layout.Entries(kRootNodeKey).empty());
  EXPECT_TRUE(All(layout).empty());
}

TEST(DiscLayout, ForEachEntryWalksKeysInAscendingOrderAndCanStop) {
  TreeMaker t;
  DiscLayout layout;
  layout.Ledger().SetCapacity(1000);
  EXPECT_TRUE(All(layout).empty());
  EXPECT_FALSE(layout.HasEntries());

  // Added to keys 30, 2, 17 in this order; every name differs.
  const std::vector<std::pair<NodeKey, std::string>> adds = {{30, "a"}, {2, "b"},  {30, "c"}, {17, "d"},
                                                             {2, "e"},  {17, "f"}, {30, "g"}};
  for (const auto& [key, name] : adds) {
    t.File(name, 1);
    ASSERT_EQ(layout.AddEntry(key, FileEntry(QFile::decodeName(t.Native(name)))), AddOutcome::Added);
  }
  std::string order;
  EXPECT_TRUE(layout.ForEachEntry([&](const LayoutEntry& e) {
    // The file names are single letters, so the last character of a path identifies its entry.
    order += e.path.back().toLatin1();
    return true;
  }));
  // Ascending keys, and within a key the order of addition: 2 gives "be", 17 gives "df", 30 gives
  // "acg".
  EXPECT_EQ(order, "bedfacg");

  std::string first3;
  // The callback returns false on its third call. The walk must end there without visiting "f",
  // and must pass the early stop on as its own false result.
  EXPECT_FALSE(layout.ForEachEntry([&](const LayoutEntry& e) {
    first3 += e.path.back().toLatin1();
    return first3.size() < 3;
  }));
  EXPECT_EQ(first3, "bed");
  EXPECT_EQ(layout.Entries(17).size(), 2u);
  // An unknown key reads as an empty list.
  EXPECT_TRUE(layout.Entries(99).empty());

  // Lists are separate: the same name may be in two of them.
  EXPECT_EQ(layout.AddEntry(99, FileEntry(QFile::decodeName(t.Native("a")))), AddOutcome::Added);
}

TEST(DiscLayout, BurnGateKeepsTheLayoutUnchanged) {
  TreeMaker t;
  t.File("before", 3);
  t.File("during", 4);
  DiscLayout layout;
  BurnGate gate;
  RecordingSteps steps;
  layout.SetBurnGate(&gate);
  layout.SetViewSteps(&steps);
  layout.Ledger().SetCapacity(100);
  const LayoutEntry before = FileEntry(QFile::decodeName(t.Native("before")));
  const LayoutEntry during = FileEntry(QFile::decodeName(t.Native("during")));
  ASSERT_EQ(layout.AddEntry(kRootNodeKey, before), AddOutcome::Added);

  ASSERT_TRUE(gate.TryBeginBurn());
  EXPECT_FALSE(gate.TryBeginBurn());
  EXPECT_TRUE(gate.IsBurning());
  EXPECT_EQ(layout.AddEntry(kRootNodeKey, during), AddOutcome::BurnInProgress);
  // This entry is already listed, yet the answer is BurnInProgress and not AlreadyInLayout: the
  // gate is asked before the list is looked at.
  EXPECT_EQ(layout.AddEntry(kRootNodeKey, before), AddOutcome::BurnInProgress);
  EXPECT_FALSE(layout.RemoveEntry(kRootNodeKey, before));
  EXPECT_EQ(All(layout), std::vector<LayoutEntry>{before});
  EXPECT_EQ(layout.Ledger().Used(), 3.0);

  // The burn's own clean-up still works, on the worker thread.
  std::thread([&] { layout.ClearLayout(); }).join();
  EXPECT_FALSE(layout.HasEntries());
  gate.EndBurn();
  EXPECT_FALSE(gate.IsBurning());
  EXPECT_EQ(layout.AddEntry(kRootNodeKey, during), AddOutcome::Added);
}

TEST(DiscLayout, WalkOnAnotherThreadNeverSeesAHalfChangedLayout) {
  TreeMaker t;
  const int n = 40;
  std::vector<LayoutEntry> entries;
  for (int i = 0; i < n; ++i) {
    t.File("f" + std::to_string(i), 1);
    entries.push_back(FileEntry(QFile::decodeName(t.Native("f" + std::to_string(i)))));
  }
  DiscLayout layout;
  layout.Ledger().SetCapacity(1 << 20);
  std::atomic<bool> done{false};
  std::atomic<int> walks{0};
  std::atomic<int> torn{0};
  // Every state the layout passes through is a prefix of `entries`; a walk must see one whole.
  std::thread reader([&] {
    while (!done) {
      std::size_t count = 0;
      layout.ForEachEntry([&](const LayoutEntry& e) {
        // The bound is tested first, so that a walk longer than `entries` counts as torn instead
        // of reading past its end. A walk that sees an empty layout passes as the prefix of length
        // 0.
        if (count >= entries.size() || !(e == entries[count])) ++torn;
        ++count;
        return true;
      });
      ++walks;
    }
  });
  for (int round = 0; round < 30; ++round) {
    for (const LayoutEntry& e : entries) ASSERT_EQ(layout.AddEntry(kRootNodeKey, e), AddOutcome::Added);
    // Clearing on a thread of its own adds a second writing thread. It is joined before the next
    // round, which adds the same entries again and would find them still listed if the clearing
    // came late.
    std::thread([&] { layout.ClearLayout(); }).join();
  }
  // Must come before the join, as the reader loops until it sees the flag.
  done = true;
  reader.join();
  // Without at least one finished walk, a torn count of 0 would prove nothing.
  EXPECT_GT(walks.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

TEST(DiscLayout, NonUtf8NameIsTheSameFile) {
  TreeMaker t;
  t.Folder("dir");
  // A lone byte E9 or E8 is not valid UTF-8, so both names decode to "caf", U+FFFD, ".txt"
  // although they are two files on disk. The different sizes, 21 and 4, show which of them was
  // measured.
  const std::string latin1 = "caf\xe9.txt";
  const std::string other = "caf\xe8.txt";  // decodes to the same text
  t.File("dir/" + latin1, 21);
  t.File("dir/" + other, 4);
  t.Folder("tree");
  t.File("tree/" + latin1, 9);

  const LayoutEntry file = LayoutEntry::FromNative(t.Native("dir/" + latin1), EntryKind::File);
  // The original bytes survive in the entry beside the lossy text, and they are what finds the
  // file again.
  EXPECT_EQ(file.NativePath(), t.Native("dir/" + latin1));
  EXPECT_TRUE(file.path.endsWith(QStringLiteral("caf\uFFFD.txt")));

  DiscLayout layout;
  layout.Ledger().SetCapacity(1000);
  EXPECT_EQ(layout.AddEntry(kRootNodeKey, file), AddOutcome::Added);
  EXPECT_EQ(layout.Ledger().Used(), 21.0);
  EXPECT_EQ(layout.AddEntry(kRootNodeKey, file), AddOutcome::AlreadyInLayout);
  // Another file whose name reads the same: not the same file, but the same name on the disc.
  EXPECT_EQ(layout.AddEntry(kRootNodeKey, LayoutEntry::FromNative(t.Native("dir/" + other), EntryKind::File)),
            AddOutcome::NameTaken);
  // The text alone cannot name the file: it is refused, never taken for another file.
  DiscLayout byText;
  byText.Ledger().SetCapacity(1000);
  // Encoding the text again yields the bytes of U+FFFD itself, a name that no file in the folder
  // has.
  EXPECT_EQ(byText.AddEntry(kRootNodeKey, FileEntry(file.path)), AddOutcome::Unreadable);

  // The folder's own path is plain text, but the file inside is not. Its 9 bytes are counted all
  // the same, so the walk has to use native names: 21 + 9 = 30.
  EXPECT_EQ(layout.AddEntry(kRootNodeKey, FolderEntry(QFile::decodeName(t.Native("tree")))),
            AddOutcome::Added);
  EXPECT_EQ(layout.Ledger().Used(), 30.0);
  EXPECT_TRUE(layout.RemoveEntry(kRootNodeKey, file));
  EXPECT_EQ(layout.Ledger().Used(), 9.0);

  // A valid UTF-8 name needs no stored bytes.
  EXPECT_TRUE(LayoutEntry::FromNative(t.Native("tree"), EntryKind::Folder).native.isEmpty());
}

TEST(DiscLayout, OutcomeMessages) {
  struct Case {
    AddOutcome outcome;
    const char* text;
    const char* caption;
    OutcomeIcon icon;
  };
  // Refusals that merely inform, a duplicate or a running burn, get the caption "提示" and no icon;
  // the others get "错误" and the error icon. The Unreadable text embeds the same "Open File
  // Failed!" that LastError() reports, so the two have to change together. A successful addition
  // yields an empty message.
  const Case cases[] = {
      {AddOutcome::AlreadyInLayout, "文件/目录已被添加到刻录列表，请勿重复添加", "提示", OutcomeIcon::None},
      {AddOutcome::NameTaken, "此目录下已存在相同文件/目录名称, 请修改名称后重新添加", "错误",
       OutcomeIcon::Error},
      {AddOutcome::OverCapacity, "添加文件/目录超过光盘容量", "错误", OutcomeIcon::Error},
      {AddOutcome::Unreadable, "添加文件失败(Open File Failed!)!", "错误", OutcomeIcon::Error},
      {AddOutcome::BurnInProgress, "正在刻录，请在刻录结束后再修改刻录列表", "提示", OutcomeIcon::None},
      {AddOutcome::Added, "", "", OutcomeIcon::None},
  };
  for (const Case& c : cases) {
    const OutcomeMessage m = MessageForOutcome(c.outcome);
    EXPECT_EQ(m.text, QString::fromUtf8(c.text));
    EXPECT_EQ(m.caption, QString::fromUtf8(c.caption));
    EXPECT_EQ(m.icon, c.icon);
  }
}
