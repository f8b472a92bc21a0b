// The burn manifest keeps each file's name on the disc, source, size, result and reason exactly as
// they were added, whether the name is the tail of the source path (kept as such) or not.

#include "layout/BurnManifest.h"

#include <gtest/gtest.h>

using namespace zel;

namespace {

TEST(BurnManifestTest, EveryEntryGivesBackWhatWasAdded) {
  BurnManifest manifest;
  manifest.AddWritten("docs/a.txt", "/home/me/docs/a.txt", 5);
  manifest.AddWritten("renamed.txt", "/home/me/original.txt", 6);
  manifest.AddWritten("", "/x/empty", 0);
  manifest.AddMissing("docs/b.txt", "/home/me/docs/b.txt", "gone", 7);
  manifest.AddMissing("archive/c.txt", "/elsewhere/c.txt", "refused");
  manifest.AddMissingFolder("empty", "/home/me/empty", "no files");
  const struct {
    QByteArray nameOnDisc, sourcePath;
    std::uint64_t size;
    bool written, isFolder;
    QString reason;
  } expected[] = {
      {"docs/a.txt", "/home/me/docs/a.txt", 5, true, false, ""},
      {"renamed.txt", "/home/me/original.txt", 6, true, false, ""},
      {"", "/x/empty", 0, true, false, ""},
      {"docs/b.txt", "/home/me/docs/b.txt", 7, false, false, "gone"},
      {"archive/c.txt", "/elsewhere/c.txt", 0, false, false, "refused"},
      {"empty", "/home/me/empty", 0, false, true, "no files"},
  };
  ASSERT_EQ(manifest.Size(), std::size(expected));
  for (std::size_t i = 0; i < manifest.Size(); ++i) {
    const ManifestFile& file = manifest.Files()[i];
    EXPECT_EQ(file.NameOnDisc(), expected[i].nameOnDisc) << i;
    EXPECT_EQ(file.SourcePath(), expected[i].sourcePath) << i;
    EXPECT_EQ(file.size, expected[i].size) << i;
    EXPECT_EQ(file.written, expected[i].written) << i;
    EXPECT_EQ(file.isFolder, expected[i].isFolder) << i;
    EXPECT_EQ(file.Reason(), expected[i].reason) << i;
  }
  EXPECT_EQ(manifest.MissingCount(), 3u);
}

// A tree taken out again: its written files get the tree's reason, the missing ones keep theirs.
TEST(BurnManifestTest, MarkingMissingKeepsEarlierReasons) {
  BurnManifest manifest;
  manifest.AddWritten("before.txt", "/d/before.txt", 1);
  manifest.AddWritten("t/one.txt", "/d/t/one.txt", 2);
  manifest.AddMissing("t/two.txt", "/d/t/two.txt", "unreadable");
  manifest.AddWritten("t/three.txt", "/d/t/three.txt", 3);
  manifest.MarkMissingFrom(1, "tree refused");
  const char* reasons[] = {"", "tree refused", "unreadable", "tree refused"};
  for (std::size_t i = 0; i < manifest.Size(); ++i) {
    EXPECT_EQ(manifest.Files()[i].written, i == 0) << i;
    EXPECT_EQ(manifest.Files()[i].Reason(), QString::fromUtf8(reasons[i])) << i;
  }
  EXPECT_EQ(manifest.Files()[3].NameOnDisc(), "t/three.txt");
  EXPECT_EQ(manifest.MissingCount(), 3u);
}

}  // namespace
