// The folder walk: order, sizes, the symbolic-link rule, problems and cancellation, on real
// trees made in a temporary folder.

#include "core/FsWalk.h"

#include "common/TreeMaker.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace zel;


using namespace fswalk;

namespace {

// Records every call as "kind relative" lines.
class Recorder : public WalkVisitor {
 public:
  // Besides recording, it checks how the item's fields fit together, so each test that walks with
  // a Recorder also tests path, name and depth for every file it meets.
  WalkStep OnFile(const WalkItem& f) override {
    events.push_back("file " + std::string(f.relative));
    sizes[std::string(f.relative)] = f.st.st_size;
    if (f.viaLink) links.push_back(std::string(f.relative));
    // The full path must end in the relative one, byte for byte, however the root was written.
    EXPECT_EQ(f.path.substr(f.path.size() - f.relative.size()), f.relative);
    // For a file directly in the root rfind gives npos, and npos + 1 wraps to 0, so the whole
    // relative path is the expected name.
    EXPECT_EQ(f.name, f.relative.substr(f.relative.rfind('/') + 1));
    // Depth counts from 1 for the root's own entries: "top.txt" has no slash and depth 1,
    // "a/b/two" has two slashes and depth 3.
    EXPECT_EQ(f.depth, 1 + std::count(f.relative.begin(), f.relative.end(), '/'));
    // The counter is compared before it is lowered: a start value of 1 stops at the first file,
    // 150 at the 150th. The default of -1 only moves further from 1, so the walk runs to its end.
    return stopAfterFiles-- == 1 ? WalkStep::Stop : WalkStep::Continue;
  }
  WalkStep OnEnterFolder(const WalkItem& f) override {
    events.push_back("enter " + std::string(f.relative));
    if (f.viaLink) links.push_back(std::string(f.relative));
    // An empty `skip` matches no folder, because the root itself is not reported and everything
    // below it has a non-empty relative path.
    return skip == f.relative ? WalkStep::SkipFolder : WalkStep::Continue;
  }
  WalkStep OnLeaveFolder(const WalkItem& f) override {
    events.push_back("leave " + std::string(f.relative));
    return WalkStep::Continue;
  }
  // Problems come with the full path, not the relative one that events use, so tests compare
  // against t.Path(...) or cut the temporary folder off first. Continuing here lets one walk
  // collect all its problems.
  WalkStep OnProblem(std::string_view path, WalkProblem problem, int error) override {
    problems.push_back({std::string(path), problem, error});
    return WalkStep::Continue;
  }

  struct Problem {
    std::string path;
    WalkProblem problem;
    int error;
  };
  std::vector<std::string> events;
  std::map<std::string, off_t> sizes;
  // Relative paths of the files and folders reported with viaLink set, in the order of the calls.
  std::vector<std::string> links;
  std::vector<Problem> problems;
  std::string skip;
  int stopAfterFiles = -1;
};

// Takes a copy and leaves the recorded order alone. Tests use it where entries may come in
// whatever order the file system lists them.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(FsWalk, NestedTreeIsWalkedDepthFirstWithEveryFileOnce) {
  TreeMaker t;
  t.Folder("a");
  t.Folder("a/b");
  t.Folder("a/b/c");
  t.Folder("empty");
  t.Folder("empty/inner");
  t.File("top.txt", 10);
  t.File("a/one", 1);
  t.File("a/b/two", 2);
  t.File("a/b/c/three", 3);
  t.File("a/b/c/zero", 0);
  t.File(".hidden", 7);

  Recorder r;
  // Path("") is the temporary folder itself. As the root it gets neither an enter nor a leave
  // event.
  const WalkResult result = WalkFolder(t.Path(""), r);
  EXPECT_EQ(result.status, WalkStatus::Completed);
  EXPECT_TRUE(r.problems.empty());
  EXPECT_EQ(Sorted(r.events),
            Sorted({"file top.txt", "file .hidden", "enter a", "file a/one", "enter a/b", "file a/b/two",
                    "enter a/b/c", "file a/b/c/three", "file a/b/c/zero", "leave a/b/c", "leave a/b",
                    "leave a", "enter empty", "enter empty/inner", "leave empty/inner", "leave empty"}));
  // Every folder's content lies between its enter and its leave, and nothing else does.
  for (const std::string folder : {"a", "a/b", "a/b/c", "empty", "empty/inner"}) {
    const auto begin = std::find(r.events.begin(), r.events.end(), "enter " + folder);
    const auto end = std::find(r.events.begin(), r.events.end(), "leave " + folder);
    // The position check below only means something when the enter comes before the leave.
    ASSERT_LT(begin, end);
    for (auto it = r.events.begin(); it != r.events.end(); ++it) {
      const std::string rel = it->substr(it->find(' ') + 1);
      // The added slash keeps the folder's own events out: for "a", the line "enter a" gives "a",
      // which does not start with "a/", while "a/one" does. It would also tell "a" from a sibling
      // such as "ab".
      const bool inside = rel.rfind(folder + "/", 0) == 0;
      EXPECT_EQ(inside, it > begin && it < end) << *it << " against " << folder;
    }
  }
  EXPECT_EQ(r.sizes["a/b/c/zero"], 0);
  EXPECT_EQ(r.sizes["a/b/c/three"], 3);

  const Measurement m = MeasureFolder(t.Path(""), UnreadablePart::Fail);
  EXPECT_TRUE(m.ok);
  // 23 bytes: file lengths only, folders add nothing. The hidden file's 7 are part of it.
  EXPECT_EQ(m.bytes, 10u + 1 + 2 + 3 + 0 + 7);
  // This folder holds only another folder, so a tree without files measures 0 and still succeeds.
  const Measurement empty = MeasureFolder(t.Path("empty"), UnreadablePart::Fail);
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.bytes, 0u);
}

TEST(FsWalk, RootWithTrailingSlashOrGivenThroughLinkGivesTheSamePaths) {
  TreeMaker t;
  t.Folder("d");
  t.File("d/f", 4);
  t.Link(t.Path("d"), "via");
  // The trailing slash must not leave a doubled or missing character in the relative path, and a
  // link given as the root is followed instead of being treated as a link found inside a tree.
  for (const std::string& root : {t.Path("d") + "/", t.Path("d"), t.Path("via")}) {
    Recorder r;
    EXPECT_EQ(WalkFolder(root, r).status, WalkStatus::Completed);
    EXPECT_EQ(r.events, std::vector<std::string>{"file f"}) << root;
  }
}

TEST(FsWalk, RootThatIsNoFolderFails) {
  TreeMaker t;
  t.File("file", 3);
  struct Case {
    std::string root;
    int error;
  };
  // The empty string must come back as ENOENT and not be taken for the current folder.
  for (const Case& c : {Case{t.Path("file"), ENOTDIR}, Case{t.Path("missing"), ENOENT}, Case{"", ENOENT}}) {
    Recorder r;
    const WalkResult result = WalkFolder(c.root, r);
    EXPECT_EQ(result.status, WalkStatus::RootFailed) << c.root;
    EXPECT_EQ(result.error, c.error) << c.root;
    EXPECT_EQ(result.errorPath, c.root);
    // Skip forgives unreadable parts below the root, but not a root that cannot be walked at all.
    const Measurement m = MeasureFolder(c.root, UnreadablePart::Skip);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.error, c.error);
  }
}

// The link rule, one case per kind of link found inside a walked folder.
TEST(FsWalk, SymbolicLinksFollowOneRule) {
  struct Case {
    const char* name;
    // Runs after "root" and "outside" exist and before the walk. Only "root" is walked, so what
    // lies in "outside" is reached through links alone.
    std::function<void(TreeMaker&)> make;  // builds below "root"; "outside" is free to use
    std::vector<std::string> events;       // sorted
    std::vector<std::string> links;        // sorted
    // Has to be written in sorted order, since the test sorts what it found but not this list.
    // Paths start with "root/" because they are relative to the temporary folder, whereas events
    // are relative to the walked root.
    std::vector<std::pair<std::string, WalkProblem>> problems;
    std::uint64_t bytes;
    // For walks whose order depends on the file system: replaces the exact comparisons.
    std::function<void(const Recorder&, const Measurement&)> check = nullptr;
  };
  const std::vector<Case> cases = {
      {"link to a file is that file",
       [](TreeMaker& t) {
         t.File("outside/data", 5);
         t.Link(t.Path("outside/data"), "root/alias");
       },
       {"file alias"},
       {"alias"},
       {},
       5},
      {"link to a folder is that folder's tree",
       [](TreeMaker& t) {
         t.Folder("outside/tree");
         t.File("outside/tree/in", 6);
         // A relative target is resolved from the folder that holds the link, here "root", so ".."
         // leads to the temporary folder.
         t.Link("../outside/tree", "root/tree");
       },
       {"enter tree", "file tree/in", "leave tree"},
       {"tree"},
       {},
       6},
      {"dangling link is left out",
       [](TreeMaker& t) { t.Link("nowhere", "root/dangling"); },
       {},
       {},
       {{"root/dangling", WalkProblem::Gone}},
       0},
      {"link to itself is left out",
       [](TreeMaker& t) { t.Link("self", "root/self"); },
       {},
       {},
       {{"root/self", WalkProblem::Loop}},
       0},
      {"link to an ancestor is a loop",
       [](TreeMaker& t) {
         t.Folder("root/sub");
         t.File("root/sub/f", 2);
         // Both links lead to the walk's root, one by a relative and one by an absolute target.
         // The root counts as an ancestor although the visitor is not told of it.
         t.Link("..", "root/sub/up");
         t.Link(t.Path("root"), "root/sub/top");
       },
       {"enter sub", "file sub/f", "leave sub"},
       {},
       {{"root/sub/top", WalkProblem::Loop}, {"root/sub/up", WalkProblem::Loop}},
       2},
      {"two folders linking to each other end",
       [](TreeMaker& t) {
         // With a first the sum is 1 for a/fa, 10 for a/to_b/fb and 10 for b/fb, 21 in all; with b
         // first it is 10 + 1 + 1 = 12.
         t.Folder("root/a");
         t.Folder("root/b");
         t.File("root/a/fa", 1);
         t.File("root/b/fb", 10);
         t.Link("../b", "root/a/to_b");
         t.Link("../a", "root/b/to_a");
       },
       {},
       {},
       {},
       0,
       [](const Recorder& r, const Measurement& m) {
         // Whichever of a and b comes first, its link to the other is walked as a linked tree;
         // the link back from there and the later folder's link to the first one are loops.
         EXPECT_TRUE(m.bytes == 1 + 10 + 10 || m.bytes == 1 + 10 + 1) << m.bytes;
         EXPECT_EQ(r.links.size(), 1u);
         ASSERT_EQ(r.problems.size(), 2u);
         for (const auto& p : r.problems) EXPECT_EQ(p.problem, WalkProblem::Loop);
       }},
      {"a folder linked twice is walked once through links",
       [](TreeMaker& t) {
         // The folder lies outside the root, so it has no direct walk of its own. Its 8 bytes
         // count under l1 or l2, whichever is listed first, and the other link is reported as a
         // loop.
         t.Folder("outside/shared");
         t.File("outside/shared/s", 8);
         t.Link(t.Path("outside/shared"), "root/l1");
         t.Link(t.Path("outside/shared"), "root/l2");
       },
       {},
       {},
       {},
       8,
       [](const Recorder& r, const Measurement& m) {
         EXPECT_EQ(r.links.size(), 1u);
         ASSERT_EQ(r.problems.size(), 1u);
         EXPECT_EQ(r.problems[0].problem, WalkProblem::Loop);
         EXPECT_EQ(m.bytes, 8u);
       }},
      {"fifo is left out",
       [](TreeMaker& t) {
         t.Fifo("root/pipe");
         t.File("root/f", 3);
       },
       {"file f"},
       {},
       {{"root/pipe", WalkProblem::Unsupported}},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TreeMaker t;
    t.Folder("root");
    t.Folder("outside");
    c.make(t);
    Recorder r;
    ASSERT_EQ(WalkFolder(t.Path("root"), r).status, WalkStatus::Completed);
    const Measurement m = MeasureFolder(t.Path("root"), UnreadablePart::Fail);
    // Even the strict mode succeeds in all these cases: dangling links, loops and FIFOs are left
    // out and do not count as unreadable parts.
    ASSERT_TRUE(m.ok);
    if (c.check) {
      c.check(r, m);
      continue;
    }
    EXPECT_EQ(Sorted(r.events), Sorted(c.events));
    EXPECT_EQ(Sorted(r.links), Sorted(c.links));
    std::vector<std::pair<std::string, WalkProblem>> got;
    // Cuts the temporary folder and the slash after it, so that ".../root/pipe" becomes
    // "root/pipe".
    for (const auto& p : r.problems) got.push_back({p.path.substr(t.Path("").size() + 1), p.problem});
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.problems);
    EXPECT_EQ(m.bytes, c.bytes);
  }
}

TEST(FsWalk, MeshOfLinksEndsQuickly) {
  // Every folder links to every other one: following links without the once-only rule would
  // walk every ordering of the folders.
  TreeMaker t;
  t.Folder("root");
  const int n = 12;
  for (int i = 0; i < n; ++i) {
    t.Folder("root/d" + std::to_string(i));
    t.File("root/d" + std::to_string(i) + "/f", 1);
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // 12 folders with 11 links each make 132 links, every one relative to the folder that holds
      // it.
      if (i != j) t.Link("../d" + std::to_string(j), "root/d" + std::to_string(i) + "/l" + std::to_string(j));
    }
  }
  // The clock starts after the tree is built, so only the measurement is timed.
  const auto start = std::chrono::steady_clock::now();
  const Measurement m = MeasureFolder(t.Path("root"), UnreadablePart::Fail);
  ASSERT_TRUE(m.ok);
  // Each folder directly once, and at most once more through a link.
  EXPECT_GE(m.bytes, std::uint64_t(n));
  // For 12 folders with one byte each the result lies between 12 and 24, depending on which
  // folders are also reached through a link.
  EXPECT_LE(m.bytes, std::uint64_t(2 * n));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(FsWalk, DeepTreeIsWalked) {
  TreeMaker t;
  std::string rel = "root";
  t.Folder(rel);
  // 300 levels add only 600 bytes to the path, which stays well below PATH_MAX: this tests the
  // depth alone.
  for (int i = 0; i < 300; ++i) {
    rel += "/d";
    t.Folder(rel);
  }
  t.File(rel + "/leaf", 9);
  const Measurement m = MeasureFolder(t.Path("root"), UnreadablePart::Fail);
  EXPECT_TRUE(m.ok);
  EXPECT_EQ(m.bytes, 9u);
}

// The system opens no path of PATH_MAX bytes or more by name; a strict measurement fails on the
// first such path, so a tree holding one is refused at once. Made one level at a time, relative
// to an open folder.
TEST(FsWalk, PathOverTheSystemLimitFailsAStrictMeasurement) {
  TreeMaker t;
  t.Folder("root");
  t.File("root/near.txt", 5);
  // 250 characters fit the usual limit of 255 for one name. With the slash each level adds 251
  // bytes, so 18 levels add 4518, more than Linux's PATH_MAX of 4096.
  const std::string level(250, 'L');
  std::string full = t.Path("root");
  std::string firstLong;
  int dir = open(full.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  for (int i = 0; i < 18; ++i) {
    ASSERT_EQ(mkdirat(dir, level.c_str(), 0755), 0);
    const int next = openat(dir, level.c_str(), O_RDONLY | O_DIRECTORY);
    // The parent is closed before the check on `next`, so a failed openat does not leave it open.
    close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    full += "/" + level;
    // PATH_MAX includes the terminating null, so a path of exactly that many characters is already
    // too long. Only the first such folder is kept, as the strict measurement must name it.
    if (firstLong.empty() && full.size() >= PATH_MAX) firstLong = full;
  }
  const int file = openat(dir, "bottom.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "1234567", 7), 7);
  close(file);
  close(dir);
  ASSERT_FALSE(firstLong.empty());

  const Measurement strict = MeasureFolder(t.Path("root"), UnreadablePart::Fail);
  EXPECT_FALSE(strict.ok);
  EXPECT_EQ(strict.error, ENAMETOOLONG);
  EXPECT_EQ(strict.errorPath, firstLong);
  // A refund counts what is there.
  const Measurement lenient = MeasureFolder(t.Path("root"), UnreadablePart::Skip);
  EXPECT_TRUE(lenient.ok);
  // 5 bytes from near.txt and 7 from bottom.txt: the file below the limit is counted although no
  // call can open it by its full path.
  EXPECT_EQ(lenient.bytes, 12u);
  // The fixture's cleanup walks by name and cannot reach below the limit; rm walks by folder.
  const int removed = std::system(("rm -rf '" + t.Path("root") + "'").c_str());
  EXPECT_EQ(removed, 0);
}

TEST(FsWalk, NonUtf8NameIsReportedWithItsBytes) {
  TreeMaker t;
  t.Folder("root");
  // A hex escape takes in every hex digit that follows it. The space ends the first one and the
  // dot the second, so each stands for a single byte.
  const std::string name = "caf\xe9 \xff.txt";  // Latin-1 bytes, not UTF-8
  t.File("root/" + name, 11);
  Recorder r;
  ASSERT_EQ(WalkFolder(t.Path("root"), r).status, WalkStatus::Completed);
  ASSERT_EQ(r.events, std::vector<std::string>{"file " + name});
  struct stat st;
  EXPECT_EQ(StatPath(t.Path("root/" + name), st), 0);
  EXPECT_EQ(CheckReadableFile(t.Path("root/" + name)), 0);
  EXPECT_EQ(MeasureFolder(t.Path("root"), UnreadablePart::Fail).bytes, 11u);
}

TEST(FsWalk, VisitorCanSkipAFolderOrStopTheWalk) {
  TreeMaker t;
  t.Folder("skip");
  t.File("skip/in", 1);
  Recorder skipping;
  skipping.skip = "skip";
  EXPECT_EQ(WalkFolder(t.Path(""), skipping).status, WalkStatus::Completed);
  // A skipped folder still gets its leave, so enters and leaves stay paired; only its content is
  // missing.
  EXPECT_EQ(skipping.events, (std::vector<std::string>{"enter skip", "leave skip"}));

  t.File("a", 1);
  t.File("b", 1);
  Recorder stopping;
  stopping.skip = "skip";
  stopping.stopAfterFiles = 1;
  EXPECT_EQ(WalkFolder(t.Path(""), stopping).status, WalkStatus::Stopped);
  // Counts file events instead of naming one, since either a or b may be listed first.
  EXPECT_EQ(std::count_if(stopping.events.begin(), stopping.events.end(),
                          [](const std::string& e) { return e.rfind("file", 0) == 0; }),
            1);
}

TEST(FsWalk, CancelFlagEndsTheWalk) {
  TreeMaker t;
  for (int i = 0; i < 20; ++i) t.File("f" + std::to_string(i), 1);
  std::atomic<bool> cancel{true};
  Recorder before;
  EXPECT_EQ(WalkFolder(t.Path(""), before, &cancel).status, WalkStatus::Cancelled);
  // A flag set beforehand ends the walk before the visitor hears of anything.
  EXPECT_TRUE(before.events.empty());

  // Raises the flag from inside the walk but returns Continue, so only the flag can end it. The
  // flag is held by reference and must outlive the visitor.
  class CancelOnFirst : public WalkVisitor {
   public:
    explicit CancelOnFirst(std::atomic<bool>& c) : c_(c) {}
    WalkStep OnFile(const WalkItem&) override {
      ++files;
      c_ = true;
      return WalkStep::Continue;
    }
    int files = 0;

   private:
    std::atomic<bool>& c_;
  };
  cancel = false;
  CancelOnFirst during(cancel);
  EXPECT_EQ(WalkFolder(t.Path(""), during, &cancel).status, WalkStatus::Cancelled);
  // One of 20 files: the flag is looked at again before the next file is handed over.
  EXPECT_EQ(during.files, 1);
  cancel = true;
  const Measurement m = MeasureFolder(t.Path(""), UnreadablePart::Fail, &cancel);
  EXPECT_FALSE(m.ok);
  // A cancelled measurement is a failure with its own error, so a partial sum is not taken for a
  // result.
  EXPECT_EQ(m.error, ECANCELED);
}

TEST(FsWalk, UnreadableSubfolderFailsOrCountsAsNothing) {
  TreeMaker t;
  // QTemporaryDir makes its folder for the owner only. Without this the child, once it has become
  // another user, could not enter it.
  t.Mode("", 0755);
  t.Folder("open");
  t.File("open/f", 4);
  t.Folder("closed");
  t.File("closed/g", 100);
  // Comes after closed/g is made, as nothing could be created inside by an ordinary user
  // afterwards. Root ignores these bits, hence the unprivileged child below.
  t.Mode("closed", 0000);
  const std::string root = t.Path("");
  // A failed EXPECT in the forked child would not reach the parent's test result, so the body
  // returns a number instead: 1, 2 or 3 tells which check failed.
  const int failCode = RunUnprivileged(root, [&] {
    const Measurement m = MeasureFolder(root, UnreadablePart::Fail);
    if (m.ok) return 1;
    if (m.error != EACCES) return 2;
    if (m.errorPath != root + "/closed") return 3;
    return 0;
  });
  if (failCode == kNoAccess) GTEST_SKIP() << "the temporary folder is out of an unprivileged user's reach";
  EXPECT_EQ(failCode, 0);
  EXPECT_EQ(RunUnprivileged(root,
                            [&] {
                              const Measurement m = MeasureFolder(root, UnreadablePart::Skip);
                              // Only open/f counts; the 100 bytes in the closed folder add
                              // nothing.
                              return m.ok && m.bytes == 4 ? 0 : 1;
                            }),
            0);
  t.Mode("closed", 0755);
}

TEST(FsWalk, ReadableFileCheck) {
  TreeMaker t;
  t.File("plain", 5);
  t.File("empty", 0);
  t.Folder("folder");
  t.Fifo("pipe");
  t.Link(t.Path("plain"), "link");
  t.Link("nowhere", "dangling");
  // Links are judged by what they lead to. Nothing writes to the pipe, so a check that opened it
  // in the ordinary blocking way would hang here instead of returning EINVAL.
  const std::vector<std::pair<std::string, int>> cases = {
      {"plain", 0},         {"empty", 0},       {"link", 0},      {"missing", ENOENT},
      {"dangling", ENOENT}, {"folder", EISDIR}, {"pipe", EINVAL},
  };
  for (const auto& [rel, error] : cases) {
    EXPECT_EQ(CheckReadableFile(t.Path(rel)), error) << rel;
    const Measurement m = MeasureFile(t.Path(rel));
    EXPECT_EQ(m.ok, error == 0) << rel;
    if (error == 0) {
      // "link" must give the 5 bytes of its target, not the length of the link itself.
      EXPECT_EQ(m.bytes, rel == "empty" ? 0u : 5u) << rel;
    }
  }
}

TEST(FsWalk, HugeSparseFileIsMeasuredByLength) {
  TreeMaker t;
  // 5 GiB does not fit in 32 bits: cut to that width it would read as 1 GiB. The cast comes before
  // the shift because an int would overflow.
  const off_t huge = off_t(5) << 30;
  t.File("big.iso", huge, /*sparse=*/true);
  EXPECT_EQ(MeasureFile(t.Path("big.iso")).bytes, std::uint64_t(huge));
  EXPECT_EQ(MeasureFolder(t.Path(""), UnreadablePart::Fail).bytes, std::uint64_t(huge));
}

TEST(FsWalk, ReadFolderListsOneLevelByTheSameRule) {
  TreeMaker t;
  t.Folder("sub");
  t.File("sub/deep", 1);
  t.File("f", 2);
  t.File(".h", 3);
  t.Fifo("pipe");
  t.Link("nowhere", "dangling");
  t.Link("sub", "sublink");
  std::vector<FolderEntry> entries;
  ASSERT_EQ(ReadFolder(t.Path(""), entries), 0);
  std::map<std::string, std::pair<bool, bool>> got;  // name -> folder, via link
  for (const FolderEntry& e : entries) got[e.name] = {e.IsFolder(), e.viaLink};
  // "sub/deep" is absent because only one level is read, and the pipe and the dangling link are
  // left out. "sub" and "sublink" are both listed although they are the same folder: the once-only
  // rule belongs to walks.
  EXPECT_EQ(
      got,
      (std::map<std::string, std::pair<bool, bool>>{
          {".h", {false, false}}, {"f", {false, false}}, {"sub", {true, false}}, {"sublink", {true, true}}}));
  EXPECT_EQ(ReadFolder(t.Path("missing"), entries), ENOENT);
}

// A folder large enough that its entries are examined on helper threads (where more than one core
// is free): the visitor still sees them in the order the file system lists them, with sizes,
// links and problems as one thread finds them, and a stop or a cancel still ends the walk.
TEST(FsWalk, LargeFolderIsWalkedInListingOrderWithEveryProblemInPlace) {
  TreeMaker t;
  t.Folder("big");
  // Each file is as long as its number, so a size attached to the wrong entry would show.
  for (int i = 0; i < 300; ++i) t.File("big/f" + std::to_string(i), i);
  t.Folder("big/sub");
  for (int i = 0; i < 100; ++i) t.File("big/sub/g" + std::to_string(i), 1);
  t.Link("f7", "big/link-to-f7");
  t.Link("missing", "big/dangling");
  t.Fifo("big/pipe");

  std::vector<FolderEntry> listed;
  ASSERT_EQ(ReadFolder(t.Path("big"), listed), 0);
  std::vector<std::string> expected;
  std::vector<std::string> names;
  // Read directly, because ReadFolder leaves out the dangling link and the pipe, whose places are
  // needed for the order of the problems. The folder must not change between here and the walks.
  DIR* dir = opendir(t.Path("big").c_str());
  ASSERT_NE(dir, nullptr);
  for (struct dirent* ent = readdir(dir); ent != nullptr; ent = readdir(dir)) {
    const std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    // These two produce problems and no events.
    if (name == "dangling" || name == "pipe") continue;
    if (name == "sub") {
      expected.push_back("enter big/sub");
      std::vector<FolderEntry> inner;
      ASSERT_EQ(ReadFolder(t.Path("big/sub"), inner), 0);
      for (const FolderEntry& e : inner) expected.push_back("file big/sub/" + e.name);
      expected.push_back("leave big/sub");
    } else {
      expected.push_back("file big/" + name);
    }
  }

  Recorder r;
  ASSERT_EQ(WalkFolder(t.Path(""), r).status, WalkStatus::Completed);
  // Guards the range below, which drops the first and the last event and would be invalid with
  // fewer than two.
  ASSERT_GE(r.events.size(), 2u);
  EXPECT_EQ(r.events.front(), "enter big");
  EXPECT_EQ(r.events.back(), "leave big");
  EXPECT_EQ(std::vector<std::string>(r.events.begin() + 1, r.events.end() - 1), expected);
  EXPECT_EQ(r.sizes["big/f299"], 299);
  EXPECT_EQ(r.sizes["big/link-to-f7"], 7);
  EXPECT_EQ(r.links, std::vector<std::string>{"big/link-to-f7"});
  // The problems in listing order: the dangling link is gone, the FIFO unsupported.
  std::vector<std::string> problems;
  for (const std::string& name : names) {
    if (name == "dangling") problems.push_back(t.Path("big/dangling") + " gone");
    if (name == "pipe") problems.push_back(t.Path("big/pipe") + " unsupported");
  }
  std::vector<std::string> found;
  for (const Recorder::Problem& p : r.problems) {
    // A dangling link carries the system's error; an unsupported kind of file is no failed call
    // and carries 0.
    EXPECT_EQ(p.error, p.problem == WalkProblem::Gone ? ENOENT : 0) << p.path;
    found.push_back(p.path + (p.problem == WalkProblem::Gone ? " gone" : " unsupported"));
  }
  EXPECT_EQ(found, problems);

  const Measurement m = MeasureFolder(t.Path(""), UnreadablePart::Fail);
  EXPECT_TRUE(m.ok);
  // The numbered files add up to 0 + 1 + ... + 299 = 44850, the files in sub add 100 and the link
  // to f7 another 7: 44957.
  EXPECT_EQ(m.bytes, 299u * 300 / 2 + 100 + 7);

  Recorder stopping;
  // The tree has 401 files counting the link, so the stop falls in the middle, where later entries
  // may already have been examined.
  stopping.stopAfterFiles = 150;
  EXPECT_EQ(WalkFolder(t.Path(""), stopping).status, WalkStatus::Stopped);
  std::vector<std::string> firstFiles;
  for (const std::string& e : expected) {
    if (firstFiles.size() < 150 && e.rfind("file ", 0) == 0) firstFiles.push_back(e);
  }
  std::vector<std::string> stoppedFiles;
  for (const std::string& e : stopping.events) {
    if (e.rfind("file ", 0) == 0) stoppedFiles.push_back(e);
  }
  // Exactly the first 150 files in listing order, wherever "sub" falls among them: nothing
  // examined ahead may reach the visitor after the stop. Enter and leave events are not compared.
  EXPECT_EQ(stoppedFiles, firstFiles);

  std::atomic<bool> cancel{true};
  Recorder cancelled;
  EXPECT_EQ(WalkFolder(t.Path(""), cancelled, &cancel).status, WalkStatus::Cancelled);
}
