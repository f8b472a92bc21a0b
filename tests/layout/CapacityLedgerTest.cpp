// The capacity ledger: the strict capacity rule, sizes read at charge and at refund time, what
// an unreadable or vanished source does, and how the charged bytes fill a medium.

#include "layout/CapacityLedger.h"

#include "common/TreeMaker.h"

#include <gtest/gtest.h>

using namespace zel;


// Checks a capacity ledger against real files and folders, with a new TreeMaker and a new ledger
// for each scenario, so no state passes between tests. A test sets the capacity, charges sources
// and compares Used() as an exact number of bytes. The ledger is handed paths, not sizes, which is
// why the tests can rewrite or remove a file between charge and refund and see what the second
// measurement does. Refusals are checked twice over: by the result returned and by Used() staying
// where it was.
TEST(CapacityLedger, StartsEmptyAndTakesTheCapacityAsGiven) {
  CapacityLedger ledger;
  EXPECT_EQ(ledger.Used(), 0.0);
  EXPECT_EQ(ledger.Capacity(), 0.0);
  // The ull suffix keeps the product out of int, where it would overflow: 12219392 * 2048 =
  // 25025314816. A double holds whole numbers exactly up to 2^53, so the comparison below may be
  // exact.
  const std::uint64_t blueRay = 12219392ull * 2048;  // free sectors of a blank BD-R times 2048
  ledger.SetCapacity(blueRay);
  EXPECT_EQ(ledger.Capacity(), double(blueRay));
  ledger.SetCapacity(0);
  EXPECT_EQ(ledger.Capacity(), 0.0);
}

TEST(CapacityLedger, ChargeIsRefusedOnlyAboveTheCapacity) {
  struct Case {
    std::uint64_t capacity;
    std::vector<off_t> charged;  // charged one after the other first
    off_t size;
    ChargeResult result;
    double usedAfter;
  };
  // A charge fits as long as used + size does not exceed the capacity. With 600 of 1000 used, 400
  // more gives exactly 1000 and is charged; 401 would give 1001, so it is refused and Used() stays
  // 600. Zero bytes fit even when the ledger is full or its capacity is 0.
  const std::vector<Case> cases = {
      {1000, {}, 1000, ChargeResult::Charged, 1000},
      {1000, {1000}, 0, ChargeResult::Charged, 1000},
      {1000, {1000, 0}, 1, ChargeResult::OverCapacity, 1000},
      {1000, {}, 1001, ChargeResult::OverCapacity, 0},
      {1000, {600}, 400, ChargeResult::Charged, 1000},
      {1000, {600}, 401, ChargeResult::OverCapacity, 600},
      {0, {}, 0, ChargeResult::Charged, 0},
      {0, {}, 1, ChargeResult::OverCapacity, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    TreeMaker t;
    CapacityLedger ledger;
    ledger.SetCapacity(c.capacity);
    for (std::size_t k = 0; k < c.charged.size(); ++k) {
      t.File("pre" + std::to_string(k), c.charged[k]);
      ASSERT_EQ(ledger.ChargeFile(t.Native("pre" + std::to_string(k))), ChargeResult::Charged);
    }
    t.File("new", c.size);
    EXPECT_EQ(ledger.ChargeFile(t.Native("new")), c.result);
    EXPECT_EQ(ledger.Used(), c.usedAfter);
    // Being over capacity is not a read failure, so it leaves the error text empty as well.
    EXPECT_TRUE(ledger.LastError().isEmpty());

    // A folder holding the same bytes behaves the same.
    TreeMaker f;
    CapacityLedger folderLedger;
    folderLedger.SetCapacity(c.capacity);
    for (std::size_t k = 0; k < c.charged.size(); ++k) {
      f.File("pre" + std::to_string(k), c.charged[k]);
      ASSERT_EQ(folderLedger.ChargeFile(f.Native("pre" + std::to_string(k))), ChargeResult::Charged);
    }
    f.Folder("tree");
    f.Folder("tree/sub");
    // The bytes lie two levels down, so the result matches the single file's only if the whole
    // tree is summed and the folders themselves cost nothing.
    f.File("tree/sub/data", c.size);
    EXPECT_EQ(folderLedger.ChargeFolder(f.Native("tree")), c.result);
    EXPECT_EQ(folderLedger.Used(), c.usedAfter);
  }
}

TEST(CapacityLedger, FillOfAMedium) {
  struct Case {
    off_t used;
    std::uint64_t free;
    double share;
    bool overflow;
  };
  // The share is used / free, capped at 1.0, and overflow tells a full medium from an overfull
  // one: 1000 of 1000 and 1001 of 1000 both give 1.0, but only the second overflows. A medium with
  // nothing free must not lead to a division by zero: 0 of 0 is share 0.0, 1 of 0 is 1.0 with
  // overflow.
  const Case cases[] = {
      {0, 0, 0.0, false},      {0, 1000, 0.0, false}, {250, 1000, 0.25, false}, {1000, 1000, 1.0, false},
      {1001, 1000, 1.0, true}, {1, 0, 1.0, true},     {3000, 2000, 1.0, true},  {1, 4000, 0.00025, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.used << " of " << c.free);
    TreeMaker t;
    t.File("data", c.used);
    CapacityLedger ledger;
    ledger.SetCapacity(1u << 20);  // the charge's capacity, not the medium measured against
    ASSERT_EQ(ledger.ChargeFile(t.Native("data")), ChargeResult::Charged);
    const LedgerFill fill = ledger.FillOf(c.free);
    EXPECT_EQ(fill.used, double(c.used));
    EXPECT_EQ(fill.share, c.share);
    EXPECT_EQ(fill.overflow, c.overflow);
  }
}

TEST(CapacityLedger, SizesAreReadAgainAtRefund) {
  TreeMaker t;
  CapacityLedger ledger;
  ledger.SetCapacity(10000);
  t.File("a", 100);
  t.File("b", 50);
  t.Folder("d");
  t.File("d/x", 30);
  ASSERT_EQ(ledger.ChargeFile(t.Native("a")), ChargeResult::Charged);
  ASSERT_EQ(ledger.ChargeFile(t.Native("b")), ChargeResult::Charged);
  ASSERT_EQ(ledger.ChargeFolder(t.Native("d")), ChargeResult::Charged);
  EXPECT_EQ(ledger.Used(), 180.0);

  t.File("a", 20);  // shrank since it was charged
  // The refund is the 20 bytes found now, not the 100 charged, so 180 becomes 160 and 80 bytes
  // stay counted.
  ledger.RefundFile(t.Native("a"));
  EXPECT_EQ(ledger.Used(), 160.0);

  t.File("d/y", 5);  // the folder grew
  // The folder now measures 30 + 5 = 35, so 160 becomes 125.
  ledger.RefundFolder(t.Native("d"));
  EXPECT_EQ(ledger.Used(), 125.0);

  t.File("b", 400);  // grew beyond what is left: used stops at 0
  ledger.RefundFile(t.Native("b"));
  EXPECT_EQ(ledger.Used(), 0.0);
}

TEST(CapacityLedger, VanishedSourceGivesNothingBack) {
  TreeMaker t;
  CapacityLedger ledger;
  ledger.SetCapacity(10000);
  t.File("gone", 100);
  t.Folder("d");
  t.File("d/f", 40);
  t.File("d/g", 2);
  ASSERT_EQ(ledger.ChargeFile(t.Native("gone")), ChargeResult::Charged);
  ASSERT_EQ(ledger.ChargeFolder(t.Native("d")), ChargeResult::Charged);
  t.Remove("gone");
  // A file that cannot be measured refunds 0, so its 100 bytes stay in the 100 + 42 = 142. The
  // folder further down still holds the 2 bytes of d/g, which brings Used() to 140.
  ledger.RefundFile(t.Native("gone"));
  EXPECT_EQ(ledger.Used(), 142.0);
  t.Remove("d/f");  // what is still there is given back
  ledger.RefundFolder(t.Native("d"));
  EXPECT_EQ(ledger.Used(), 140.0);
  ledger.ResetUsed();
  EXPECT_EQ(ledger.Used(), 0.0);
}

TEST(CapacityLedger, UnmeasurableSourceIsRefusedWithTheFailureText) {
  TreeMaker t;
  t.Folder("folder");
  t.File("file", 3);
  struct Case {
    bool folder;
    std::string rel;
    int error;
  };
  // The last two cases name something that exists but is of the other kind; the error code tells
  // them apart from a missing path.
  for (const Case& c : {Case{false, "missing", ENOENT}, Case{true, "missing", ENOENT},
                        Case{false, "folder", EISDIR}, Case{true, "file", ENOTDIR}}) {
    SCOPED_TRACE(c.rel);
    CapacityLedger ledger;
    ledger.SetCapacity(1000);
    const ChargeResult r =
        c.folder ? ledger.ChargeFolder(t.Native(c.rel)) : ledger.ChargeFile(t.Native(c.rel));
    EXPECT_EQ(r, ChargeResult::Unreadable);
    EXPECT_EQ(ledger.LastError(), QStringLiteral("Open File Failed!"));
    EXPECT_EQ(ledger.LastErrorPath(), t.Native(c.rel));
    EXPECT_EQ(ledger.LastErrorCode(), c.error);
    EXPECT_EQ(ledger.Used(), 0.0);
  }
}

TEST(CapacityLedger, FolderWithUnreadablePartIsRefused) {
  TreeMaker t;
  // The top folder is opened up first, as the unprivileged user has to pass through it to reach
  // the tree.
  t.Mode("", 0755);
  t.Folder("tree");
  t.File("tree/ok", 4);
  t.Folder("tree/closed");
  t.Mode("tree/closed", 0000);
  const QByteArray tree = t.Native("tree");
  // Permission bits do not stop root, so the charge runs without privileges. The lambda reports by
  // number which check failed: 1 for the result, 2 for the error path or code, 3 for bytes charged
  // despite the refusal.
  const int code = RunUnprivileged(t.Path(""), [&] {
    CapacityLedger ledger;
    ledger.SetCapacity(1000);
    if (ledger.ChargeFolder(tree) != ChargeResult::Unreadable) return 1;
    if (ledger.LastErrorPath() != tree + "/closed" || ledger.LastErrorCode() != EACCES) return 2;
    return ledger.Used() == 0.0 ? 0 : 3;
  });
  // Access is restored before the skip below can leave the test.
  t.Mode("tree/closed", 0755);
  if (code == kNoAccess) GTEST_SKIP() << "the temporary folder is out of an unprivileged user's reach";
  EXPECT_EQ(code, 0);
}

TEST(CapacityLedger, FileBeyondFourGibibytesIsChargedByItsLength) {
  TreeMaker t;
  // 4294967297 bytes, which a 32-bit length would wrap to 1. The capacity is set to the same
  // number, so this is also an exact fit.
  const off_t size = (off_t(4) << 30) + 1;
  t.File("big", size, /*sparse=*/true);
  CapacityLedger ledger;
  ledger.SetCapacity(std::uint64_t(size));
  EXPECT_EQ(ledger.ChargeFile(t.Native("big")), ChargeResult::Charged);
  EXPECT_EQ(ledger.Used(), double(size));
}
