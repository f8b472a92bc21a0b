// The file-info source: the texts the file list and the audit show, the folder listing, icons.

#include "layout/FileInfo.h"

#include "common/TreeMaker.h"

#include <QGuiApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <thread>

using namespace zel;


namespace {

// Swaps the process-wide default QLocale for the lifetime of a block and puts the previous one
// back in the destructor. An ASSERT that returns early from a test therefore still restores it for
// the tests that follow.
class LocaleScope {
 public:
  // A default-constructed QLocale copies the current default, so saved_ has to be filled before
  // the body calls setDefault.
  explicit LocaleScope(const char* name) : saved_(QLocale()) {
    QLocale::setDefault(QLocale(QString::fromLatin1(name)));
  }
  ~LocaleScope() { QLocale::setDefault(saved_); }

 private:
  QLocale saved_;
};

// Keeps the order of the items, so comparing the result with a literal list checks sorting as well
// as membership.
QStringList Names(const std::vector<FileInfoItem>& items) {
  QStringList names;
  for (const FileInfoItem& i : items) names << i.name;
  return names;
}

}  // namespace

TEST(FileInfo, TextsFollowTheLocale) {
  TreeMaker t;
  t.File("Report.txt", 1234);
  t.File("empty.PNG", 0);
  t.File("noext", 1536);
  // The cast comes before the shift because 5 << 30 does not fit a 32-bit int. The result is
  // 5368709120 bytes, which in decimal units is 5.37 and so shows as "5.4 GB".
  t.File("disc.iso", off_t(5) << 30, /*sparse=*/true);
  t.Folder("Photos");
  struct Case {
    const char* locale;
    const char* rel;
    const char* type;
    const char* size;
  };
  const Case cases[] = {
      {"C", "Report.txt", "plain text document", "1.2 kB"},
      {"C", "empty.PNG", "PNG image", "0 bytes"},
      {"C", "noext", "unknown", "1.5 kB"},
      {"C", "disc.iso", "raw CD image", "5.4 GB"},
      {"C", "Photos", "folder", ""},
      {"zh_CN", "Report.txt", "纯文本文档", "1.2 kB"},
      {"zh_CN", "empty.PNG", "PNG 图像", "0 字节"},
      {"zh_CN", "Photos", "文件夹", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.rel);
    // Has to be in place before DescribeItem runs, since the type and size texts are checked in
    // the wording of this locale.
    LocaleScope locale(c.locale);
    const std::optional<FileInfoItem> item = DescribeItem(t.Native(c.rel));
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->name, QString::fromUtf8(c.rel));
    // path is the decoded QString form and nativePath the raw bytes. They are checked separately
    // because decoding can lose information, as the test with a non-UTF-8 name shows.
    EXPECT_EQ(item->path, QFile::decodeName(t.Native(c.rel)));
    EXPECT_EQ(item->nativePath, t.Native(c.rel));
    EXPECT_EQ(item->typeText, QString::fromUtf8(c.type));
    EXPECT_EQ(item->sizeText, QString::fromUtf8(c.size));
    EXPECT_EQ(item->isFolder, std::string(c.rel) == "Photos");
  }
}

TEST(FileInfo, TypeComesFromTheNameOnly) {
  TreeMaker t;
  t.File("looks.txt", 0);
  // PNG content under a text name: the name decides.
  const std::string png = "\x89PNG\r\n\x1a\n";
  // Overwrites the empty file with the eight signature bytes in binary mode, and closes it before
  // DescribeItem looks at it.
  FILE* f = fopen(t.Path("looks.txt").c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(png.data(), 1, png.size(), f);
  fclose(f);
  LocaleScope locale("C");
  EXPECT_EQ(DescribeItem(t.Native("looks.txt"))->typeText, QStringLiteral("plain text document"));
  EXPECT_EQ(TypeTextFor(QStringLiteral("a.txt"), false), QStringLiteral("plain text document"));
  // The folder flag wins over the suffix, so a folder called "a.txt" is still a folder.
  EXPECT_EQ(TypeTextFor(QStringLiteral("a.txt"), true), QStringLiteral("folder"));
}

// The desktop file manager's convention: decimal units, one decimal, the byte count as a word.
TEST(FileInfo, SizeTexts) {
  struct Case {
    std::uint64_t bytes;
    const char* c;
    const char* zh;
  };
  // Values are divided by powers of 1000 and rounded to one decimal: 123456 is 123.456 and gives
  // "123.5 kB", and 12219392 * 2048 is 25025314816 and gives "25.0 GB". The ull suffix keeps that
  // product in 64 bits. The last row is the largest 64-bit value, about 18.4 * 10^18.
  const Case cases[] = {
      {0, "0 bytes", "0 字节"},
      {1, "1 byte", "1 字节"},
      {2, "2 bytes", "2 字节"},
      {999, "999 bytes", "999 字节"},
      {1000, "1.0 kB", "1.0 kB"},
      {1023, "1.0 kB", "1.0 kB"},
      {5000, "5.0 kB", "5.0 kB"},
      {123456, "123.5 kB", "123.5 kB"},
      {999949, "999.9 kB", "999.9 kB"},
      {999950, "1.0 MB", "1.0 MB"},  // rounds up into the next unit, never "1000.0 kB"
      {2500000000ull, "2.5 GB", "2.5 GB"},
      {12219392ull * 2048, "25.0 GB", "25.0 GB"},
      {~0ull, "18.4 EB", "18.4 EB"},
  };
  for (const Case& c : cases) {
    {
      // The inner braces end this scope before the zh_CN one begins, so each scope saves and
      // restores the same outer locale.
      LocaleScope locale("C");
      EXPECT_EQ(SizeTextFor(c.bytes), QString::fromUtf8(c.c)) << c.bytes;
    }
    LocaleScope locale("zh_CN");
    EXPECT_EQ(SizeTextFor(c.bytes), QString::fromUtf8(c.zh)) << c.bytes;
  }
  // The locale's decimal sign.
  LocaleScope locale("de_DE");
  EXPECT_EQ(SizeTextFor(5000), QStringLiteral("5,0 kB"));
  // With de_DE the decimal sign changes but the byte word stays English, unlike zh_CN, which has
  // its own word.
  EXPECT_EQ(SizeTextFor(1), QStringLiteral("1 byte"));
}

TEST(FileInfo, DisplayNames) {
  // Trailing slashes are dropped before the last component is taken, except that a path made only
  // of slashes stays "/". An empty path gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"/a/b", "b"},
      {"/a/b/", "b"},
      {"b", "b"},
      {"", ""},
      {"/home/u/报告.doc", "报告.doc"},
  };
  for (const auto& [path, name] : cases)
    EXPECT_EQ(DisplayNameOf(QByteArray(path)), QString::fromUtf8(name)) << path;
}

TEST(FileInfo, NonUtf8NameIsDescribedAsTheSameFile) {
  TreeMaker t;
  // The byte E9 followed by an ASCII character is not valid UTF-8, so each of the two becomes
  // U+FFFD in the shown name. That name can't be turned back into the file's real one, so
  // nativePath must carry the original bytes.
  const std::string name = "r\xe9sum\xe9.txt";
  t.File(name, 3000);
  const std::optional<FileInfoItem> item = DescribeItem(t.Native(name));
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->nativePath, t.Native(name));
  EXPECT_EQ(item->name, QStringLiteral("r\uFFFDsum\uFFFD.txt"));
  EXPECT_EQ(item->size, 3000u);
  const std::optional<std::vector<FileInfoItem>> list = ListFolder(t.Native(""));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().nativePath, t.Native(name));
}

TEST(FileInfo, WhatCannotBeDescribed) {
  TreeMaker t;
  t.Fifo("pipe");
  t.Link("nowhere", "dangling");
  // Three different reasons for an empty result: nothing there, something that is neither file nor
  // folder, and a link without a target.
  for (const char* rel : {"missing", "pipe", "dangling"})
    EXPECT_FALSE(DescribeItem(t.Native(rel)).has_value()) << rel;
  EXPECT_FALSE(ListFolder(t.Native("missing")).has_value());
}

TEST(FileInfo, WhatCanBeExaminedAndWhatIsAFolder) {
  TreeMaker t;
  t.File("file", 3);
  t.Folder("folder");
  t.Fifo("pipe");
  t.Link("folder", "to_folder");
  t.Link("file", "to_file");
  t.Link("nowhere", "dangling");
  // Examining is wider than describing: the pipe counts as examined here, though DescribeItem
  // returns nothing for it. Links are judged by their targets, and a path that goes through a
  // regular file fails both checks.
  struct Case {
    const char* rel;
    bool examined, folder;
  } const cases[] = {
      {"file", true, false},     {"folder", true, true},        {"pipe", true, false},
      {"to_folder", true, true}, {"to_file", true, false},      {"dangling", false, false},
      {"missing", false, false}, {"file/inside", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanExamine(t.Native(c.rel)), c.examined) << c.rel;
    EXPECT_EQ(IsFolderPath(t.Native(c.rel)), c.folder) << c.rel;
  }
}

TEST(FileInfo, LinkIsDescribedByItsTargetUnderItsOwnName) {
  TreeMaker t;
  t.File("target.txt", 77);
  t.Link("target.txt", "alias.txt");
  const std::optional<FileInfoItem> item = DescribeItem(t.Native("alias.txt"));
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->name, QStringLiteral("alias.txt"));
  // 77 is the target's size; the link's own size would be the length of its target text, 10 for
  // "target.txt".
  EXPECT_EQ(item->size, 77u);
}

TEST(FileInfo, FolderListingLeavesHiddenOutFoldersFirstByName) {
  TreeMaker t;
  t.File("b.txt", 1);
  t.File("A.txt", 1);
  t.File("a.txt", 1);
  t.File("C.txt", 1);
  t.File(".hidden", 1);
  t.Folder(".config");
  t.Folder("zeta");
  t.Folder("Alpha");
  t.Fifo("pipe");
  t.Link("nowhere", "dangling");
  t.Link("zeta", "beta");
  const std::optional<std::vector<FileInfoItem>> list = ListFolder(t.Native(""));
  ASSERT_TRUE(list.has_value());
  // The link "beta" sorts among the folders because its target is one. Case is ignored first, so
  // "C.txt" follows "b.txt", and "A.txt" precedes "a.txt" where only case differs. The hidden
  // entries, the pipe and the dangling link are left out.
  EXPECT_EQ(Names(*list), (QStringList{"Alpha", "beta", "zeta", "A.txt", "a.txt", "b.txt", "C.txt"}));
  EXPECT_TRUE(list->at(1).isFolder);
  EXPECT_TRUE(list->at(3).sizeText.size() > 0);
  EXPECT_EQ(list->at(0).nativePath, t.Native("Alpha"));

  // The listing and a description of the same item agree.
  const std::optional<FileInfoItem> one = DescribeItem(t.Native("b.txt"));
  // Index 5 in the listing is "b.txt", after three folders, "A.txt" and "a.txt".
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->typeText, list->at(5).typeText);
  EXPECT_EQ(one->sizeText, list->at(5).sizeText);
  EXPECT_EQ(one->path, list->at(5).path);
}

TEST(FileInfo, HasSubfolders) {
  TreeMaker t;
  // Parents stand before their children in this list, so each nested folder finds its parent
  // already made.
  for (const char* f : {"empty", "onlyfiles", "onlyhidden", "onlyhidden/.git", "some", "some/sub", "linked"})
    t.Folder(f);
  t.File("onlyfiles/f", 1);
  // A relative link target is resolved from the folder holding the link, hence the "../" to reach
  // "some" from inside "linked".
  t.Link("../some", "linked/to_some");
  EXPECT_FALSE(HasSubfolders(t.Native("empty")));
  EXPECT_FALSE(HasSubfolders(t.Native("onlyfiles")));
  EXPECT_FALSE(HasSubfolders(t.Native("onlyhidden")));
  EXPECT_TRUE(HasSubfolders(t.Native("some")));
  EXPECT_TRUE(HasSubfolders(t.Native("linked")));
  EXPECT_FALSE(HasSubfolders(t.Native("missing")));
}

TEST(FileInfo, WorkerThreadGetsTheSameTexts) {
  TreeMaker t;
  t.File("Report.txt", 4096);
  LocaleScope locale("zh_CN");
  const std::optional<FileInfoItem> here = DescribeItem(t.Native("Report.txt"));
  std::optional<FileInfoItem> there;
  // join() finishes the worker before its result is read here, so the captured optional needs no
  // lock.
  std::thread([&] { there = DescribeItem(t.Native("Report.txt")); }).join();
  ASSERT_TRUE(here && there);
  EXPECT_EQ(here->typeText, there->typeText);
  EXPECT_EQ(here->sizeText, there->sizeText);
  EXPECT_EQ(there->typeText, QStringLiteral("纯文本文档"));
}

TEST(FileInfo, SmallIconsExistWithOrWithoutATheme) {
  // Qt reads the platform name while constructing QGuiApplication, so this must come first. A
  // value already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication holds a reference to argc and uses argv later too, so these locals are
  // declared before app and outlive it.
  int argc = 1;
  char name[] = "layout_tests";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  TreeMaker t;
  t.File("a.txt", 1);
  t.Folder("d");
  const FileInfoItem file = *DescribeItem(t.Native("a.txt"));
  const FileInfoItem folder = *DescribeItem(t.Native("d"));
  const QString theme = QIcon::themeName();
  for (const QString& useTheme : {theme, QStringLiteral("no-such-theme")}) {
    SCOPED_TRACE(useTheme.toStdString());
    QIcon::setThemeName(useTheme);
    for (const auto& [item, open] :
         {std::pair{file, false}, std::pair{folder, false}, std::pair{folder, true}}) {
      const QIcon icon = SmallIconFor(item, open);
      ASSERT_FALSE(icon.isNull());
      const QPixmap pixmap = icon.pixmap(kSmallIconSize, kSmallIconSize);
      EXPECT_FALSE(pixmap.isNull());
      // An icon may yield a pixmap smaller than requested, so only the upper bound and a non-zero
      // width are checked.
      EXPECT_LE(pixmap.width(), kSmallIconSize);
      EXPECT_GT(pixmap.width(), 0);
    }
  }
  // Without a theme the drawn pictures still tell files from folders.
  QIcon::setThemeName(QStringLiteral("no-such-theme"));
  // Compared as images because QImage compares pixel content, while QPixmap has no such
  // comparison.
  EXPECT_NE(SmallIconFor(file).pixmap(kSmallIconSize).toImage(),
            SmallIconFor(folder).pixmap(kSmallIconSize).toImage());
  EXPECT_NE(SmallIconFor(folder, true).pixmap(kSmallIconSize).toImage(),
            SmallIconFor(folder, false).pixmap(kSmallIconSize).toImage());
  QIcon::setThemeName(theme);
}
