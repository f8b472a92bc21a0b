// A path kept as a shared folder and a name gives its bytes back unchanged, whatever they are, and
// a path in another folder than its sibling's never takes that folder.

#include "core/SharedPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zel;

namespace {

TEST(SharedPath, GivesEveryPathBackUnchanged) {
  const struct {
    QByteArray path;
    QByteArray folder;
    QByteArray name;
  } cases[] = {
      {"", "", ""},
      {"/", "/", ""},
      {"a.txt", "", "a.txt"},
      {"/a.txt", "/", "a.txt"},
      {"/tmp/D/pics/", "/tmp/D/pics/", ""},
      {"/tmp/D/pics/1.jpg", "/tmp/D/pics/", "1.jpg"},
      {"/tmp//D/x", "/tmp//D/", "x"},
      {QByteArray("/tmp/\xff\xfe/n\xe9.txt"), QByteArray("/tmp/\xff\xfe/"), QByteArray("n\xe9.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const SharedPath alone(c.path);
    EXPECT_EQ(alone.Bytes(), c.path);
    EXPECT_EQ(alone.Folder(), c.folder);
    EXPECT_EQ(alone.Name(), c.name);
    EXPECT_EQ(alone.Size(), c.path.size());
    std::string assigned = "left over";
    alone.AssignTo(&assigned);
    EXPECT_EQ(QByteArray::fromStdString(assigned), c.path);
    // Every tail of the path, and a longer one, across the folder and the name.
    for (qsizetype n = 0; n <= c.path.size(); ++n) EXPECT_TRUE(alone.EndsWith(c.path.last(n))) << n;
    EXPECT_FALSE(alone.EndsWith("z" + c.path));
    if (!c.path.isEmpty()) {
      EXPECT_FALSE(alone.EndsWith("z" + c.path.sliced(1)));
    }
    const SharedPath copy = alone;
    EXPECT_EQ(copy.Bytes(), c.path);
  }
  EXPECT_TRUE(SharedPath().IsEmpty());
  EXPECT_EQ(SharedPath().Bytes(), QByteArray());
}

// A walk's order: a folder's files, a subfolder's, then the folder's again.
TEST(SharedPath, SiblingsShareOnlyTheirOwnFolder) {
  const std::vector<QByteArray> walk = {"/t/D/pics/1.jpg", "/t/D/pics/raw/2.nef", "/t/D/pics/3.png",
                                        "/t/D/pics3.png",  "/t/D/picsx/4",       "5"};
  std::vector<SharedPath> kept;
  SharedPath last;
  for (const QByteArray& path : walk) {
    last = SharedPath(last, path);
    kept.push_back(last);
  }
  last = SharedPath();
  ASSERT_EQ(kept.size(), walk.size());
  for (std::size_t i = 0; i < walk.size(); ++i) EXPECT_EQ(kept[i].Bytes(), walk[i]) << i;
  EXPECT_EQ(kept[2].Folder(), "/t/D/pics/");
  EXPECT_EQ(kept[3].Folder(), "/t/D/");
  EXPECT_EQ(kept[5].Folder(), "");
}

}  // namespace
