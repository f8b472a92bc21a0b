// The image's file sources: a file keeps the data it had when it went into the image, and a file
// that changes while it is read fails its stream, naming the file in the burn's source watch.

#include "burn/FileSource.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

using namespace zel;

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

void Write(const QString& path, const QByteArray& content, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
  QFile file(path);
  ASSERT_TRUE(file.open(mode));
  ASSERT_EQ(file.write(content), content.size());
}

// Reads the whole stream in small pieces, as an image does; the result of the last read.
HRESULT ReadAll(IByteStream& stream, QByteArray* data) {
  data->clear();
  char buffer[1000];
  for (;;) {
    std::int64_t got = 0;
    const HRESULT hr = stream.Read(buffer, sizeof buffer, &got);
    if (Failed(hr)) return hr;
    if (got == 0) return S_OK;
    data->append(buffer, qsizetype(got));
  }
}

struct Change {
  const char* name;
  // Done after the source was opened, before its data is read (`path` is the source).
  std::function<void(const QString& path)> change;
  bool fails;  // else the stream gives the data the file had when opened
};

TEST(FileSourceTest, ChangesAfterTheOpen) {
  const QByteArray original(10000, 'o');
  const Change cases[] = {
      {"untouched", [](const QString&) {}, false},
      {"renamed", [](const QString& p) { ASSERT_TRUE(QFile::rename(p, p + ".moved")); }, false},
      {"removed", [](const QString& p) { ASSERT_TRUE(QFile::remove(p)); }, false},
      {"replaced",
       [](const QString& p) {
         Write(p + ".new", QByteArray(20000, 'n'));
         ASSERT_EQ(::rename(Native(p + ".new").constData(), Native(p).constData()), 0);
       },
       false},
      {"grown", [](const QString& p) { Write(p, "more", QIODevice::Append); }, true},
      {"shrunk", [](const QString& p) { ASSERT_TRUE(QFile::resize(p, 10)); }, true},
      {"overwritten in place, same size",
       [](const QString& p) {
         // A modification time certainly different from the open's.
         QFile file(p);
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         ASSERT_EQ(file.write("NEW"), 3);
         file.close();
         const timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, Native(p).constData(), times, 0), 0);
       },
       true},
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.path() + "/source.bin";
    Write(path, original);
    auto watch = std::make_shared<SourceWatch>();
    FileSource source;
    QString error;
    ASSERT_TRUE(source.Open(Native(path), &error, watch));
    EXPECT_EQ(source.Size(), original.size());
    c.change(path);
    QByteArray data;
    const HRESULT hr = ReadAll(*source.Stream(), &data);
    EXPECT_EQ(Failed(hr), c.fails);
    EXPECT_EQ(watch->HasFailure(), c.fails);
    if (c.fails) {
      EXPECT_EQ(watch->FailedPath(), Native(path));
      EXPECT_EQ(watch->Reason(), sourcetexts::kChanged);
    } else {
      EXPECT_EQ(data, original);
    }
  }
}

// Once its data has been read the file is let go; read again (after a rewind) it must still be the
// same file, or the stream fails.
TEST(FileSourceTest, SecondReadNeedsTheSameFile) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/twice.txt";
  Write(path, "first content");
  auto watch = std::make_shared<SourceWatch>();
  FileSource source;
  QString error;
  ASSERT_TRUE(source.Open(Native(path), &error, watch));
  const std::shared_ptr<IByteStream> stream = source.Stream();
  QByteArray data;
  ASSERT_EQ(ReadAll(*stream, &data), S_OK);
  ASSERT_EQ(stream->Rewind(), S_OK);
  ASSERT_EQ(ReadAll(*stream, &data), S_OK);
  EXPECT_EQ(data, "first content");

  Write(path + ".new", "other content");
  ASSERT_EQ(::rename(Native(path + ".new").constData(), Native(path).constData()), 0);
  ASSERT_EQ(stream->Rewind(), S_OK);
  EXPECT_TRUE(Failed(ReadAll(*stream, &data)));
  EXPECT_EQ(watch->FailedPath(), Native(path));
}

// Beyond half of the descriptor limit a source is not kept open: it is opened again by its path
// when read, and a file replaced meanwhile fails the stream instead of giving the other file's
// data. Run in a child with a limit of 40 descriptors, so 20 are kept.
TEST(FileSourceTest, SourcesBeyondTheDescriptorBudgetMustStayTheSameFile) {
  QTemporaryDir dir;
  const QString folder = dir.path();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{40, 40};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
    std::vector<std::shared_ptr<IByteStream>> streams;
    for (int i = 0; i < 30; ++i) {
      const QByteArray path = Native(folder + QStringLiteral("/f%1").arg(i));
      const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::write(fd, "original", 8) != 8) ::_exit(11);
      ::close(fd);
      FileSource source;
      QString error;
      if (!source.Open(path, &error)) ::_exit(12);
      streams.push_back(source.Stream());
    }
    // Replace the first (kept open) and the last (not kept) file.
    for (int i : {0, 29}) {
      const QByteArray path = Native(folder + QStringLiteral("/f%1").arg(i));
      const QByteArray next = path + ".new";
      const int fd = ::open(next.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::write(fd, "replaced", 8) != 8) ::_exit(13);
      ::close(fd);
      if (::rename(next.constData(), path.constData()) != 0) ::_exit(14);
    }
    QByteArray data;
    if (Failed(ReadAll(*streams[0], &data)) || data != "original") ::_exit(15);
    if (!Failed(ReadAll(*streams[29], &data))) ::_exit(16);
    if (Failed(ReadAll(*streams[15], &data)) || data != "original") ::_exit(17);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file a folder walk found is opened by its name in the walk's folder while descriptors are
// left; beyond the budget it is only checked and then read by its path as it was when walked. A
// file gone between the walk and the open fails either way. In a child with 200 descriptors, so
// 100 are kept.
TEST(FileSourceTest, FilesOfAWalkOpenInTheirFolder) {
  QTemporaryDir dir;
  const QString folder = dir.path();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{200, 200};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
    const int folderFd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) ::_exit(11);
    std::vector<std::shared_ptr<IByteStream>> streams;
    for (int i = 0; i < 130; ++i) {
      const QByteArray name = QStringLiteral("f%1").arg(i).toLatin1();
      const int fd = ::openat(folderFd, name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::write(fd, "original", 8) != 8) ::_exit(12);
      ::close(fd);
      struct stat walked;
      if (::fstatat(folderFd, name.constData(), &walked, 0) != 0) ::_exit(13);
      // Gone after the walk: one file while descriptors are left, one beyond them.
      const bool gone = i == 3 || i == 127;
      if (gone && ::unlinkat(folderFd, name.constData(), 0) != 0) ::_exit(14);
      FileSource source;
      QString error;
      const bool opened =
          source.OpenInFolder(folderFd, name.constData(), walked, Native(folder) + '/' + name, &error);
      if (opened == gone) ::_exit(15);
      if (gone && (source.ErrorNumber() != ENOENT || error != "Open File Failed!")) ::_exit(16);
      if (!gone && source.Size() != 8) ::_exit(17);
      streams.push_back(source.Stream());
    }
    // Renamed while kept open: still the original; replaced beyond the budget: fails.
    if (::renameat(folderFd, "f0", folderFd, "f0.moved") != 0) ::_exit(18);
    const int fd = ::openat(folderFd, "f129.new", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, "replaced", 8) != 8) ::_exit(19);
    ::close(fd);
    if (::renameat(folderFd, "f129.new", folderFd, "f129") != 0) ::_exit(20);
    QByteArray data;
    if (Failed(ReadAll(*streams[0], &data)) || data != "original") ::_exit(21);
    if (Failed(ReadAll(*streams[128], &data)) || data != "original") ::_exit(22);
    if (!Failed(ReadAll(*streams[129], &data))) ::_exit(23);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileSourceTest, WhatCannotBeOpened) {
  QTemporaryDir dir;
  Write(dir.path() + "/shadow", "a NUL byte must not cut the path to this file");
  ASSERT_EQ(::mkfifo(Native(dir.path() + "/fifo").constData(), 0644), 0);
  const struct {
    const char* name;
    QByteArray path;
    int error;
  } cases[] = {
      {"missing", Native(dir.path() + "/missing"), ENOENT},
      {"folder", Native(dir.path()), EISDIR},
      {"fifo", Native(dir.path() + "/fifo"), EINVAL},
      {"NUL byte", Native(dir.path() + "/shadow") + QByteArray(1, '\0') + ".txt", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileSource source;
    QString error;
    EXPECT_FALSE(source.Open(c.path, &error));
    EXPECT_EQ(error, "Open File Failed!");
    EXPECT_EQ(source.ErrorNumber(), c.error);
    EXPECT_EQ(source.Stream(), nullptr);
  }
}

}  // namespace
