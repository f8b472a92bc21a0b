#pragma once
// Builds real file trees below a temporary folder for the layout tests. Paths are file-system
// bytes relative to the folder; every helper fails the current test when the call fails.

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

class TreeMaker {
 public:
  TreeMaker() { EXPECT_TRUE(dir_.isValid()); }
  // QTemporaryDir removes by text and so cannot remove names that are not valid UTF-8: the tree
  // goes by its bytes first, closed folders opened again.
  ~TreeMaker() {
    const std::string root = Path("");
    nftw(
        root.c_str(),
        [](const char* p, const struct stat*, int type, FTW*) {
          if (type == FTW_D || type == FTW_DNR) chmod(p, 0700);
          return 0;
        },
        32, FTW_PHYS);
    nftw(
        root.c_str(),
        [](const char* p, const struct stat*, int, FTW*) {
          remove(p);
          return 0;
        },
        32, FTW_PHYS | FTW_DEPTH);
  }
  TreeMaker(const TreeMaker&) = delete;
  TreeMaker& operator=(const TreeMaker&) = delete;

  // Absolute bytes of a relative path ("" is the folder itself).
  std::string Path(const std::string& rel) const {
    const std::string root = dir_.path().toStdString();
    return rel.empty() ? root : root + "/" + rel;
  }
  QByteArray Native(const std::string& rel) const { return QByteArray::fromStdString(Path(rel)); }

  void Folder(const std::string& rel) const {
    EXPECT_EQ(mkdir(Path(rel).c_str(), 0755), 0) << rel << ": " << strerror(errno);
  }

  // A file of `size` bytes ('x'); sparse when asked, so huge lengths cost no disk space.
  void File(const std::string& rel, off_t size, bool sparse = false) const {
    const int fd = open(Path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << rel << ": " << strerror(errno);
    if (sparse) {
      EXPECT_EQ(ftruncate(fd, size), 0);
    } else {
      const std::string data(static_cast<std::size_t>(size), 'x');
      EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    close(fd);
  }

  void Link(const std::string& target, const std::string& rel) const {
    EXPECT_EQ(symlink(target.c_str(), Path(rel).c_str()), 0) << rel << ": " << strerror(errno);
  }

  void Fifo(const std::string& rel) const {
    EXPECT_EQ(mkfifo(Path(rel).c_str(), 0644), 0) << rel << ": " << strerror(errno);
  }

  void Remove(const std::string& rel) const {
    EXPECT_EQ(unlink(Path(rel).c_str()), 0) << rel << ": " << strerror(errno);
  }

  void Mode(const std::string& rel, mode_t mode) const {
    EXPECT_EQ(chmod(Path(rel).c_str(), mode), 0) << rel << ": " << strerror(errno);
  }

 private:
  QTemporaryDir dir_;
};

// Runs `body` in a child process without root's right to read every folder (it takes the
// "nobody" user when started as root) and returns its exit code; kNoAccess when the child cannot
// reach `mustReach` at all, so the caller can skip.
inline constexpr int kNoAccess = 77;
inline int RunUnprivileged(const std::string& mustReach, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kNoAccess);
    if (access(mustReach.c_str(), R_OK | X_OK) != 0) _exit(kNoAccess);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
