/* The C library entry points the emulated nodes answer; every other path and descriptor is passed through. */
#include "mmcdrive.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

/* Replaces C library functions so that the configured node paths behave like SCSI optical drives.
   Calls taking a path ask path_node and calls taking a descriptor ask fd_node; without a match
   they go on to the next definition of the function. Opening a node yields a real descriptor on
   the drive's image, marked in fd_drive, so plain reads need no code here. Its ioctls are answered
   in node_ioctl, and SCSI commands go through node_sg_io to md_execute. md_lock guards the drives'
   changing state. */
_Static_assert(sizeof(struct stat) == sizeof(struct stat64), "stat64 differs from stat on this target");
/* The 64-bit variants below cast between these types, and one dirent slot serves both readdir and
   readdir64, so each pair must have the same layout. */
_Static_assert(sizeof(struct dirent) == sizeof(struct dirent64), "dirent64 differs from dirent on this target");

/* Device numbers of Linux SCSI CD-ROM drives (sr), and the cdrom group of Debian. */
enum { SCSI_CDROM_MAJOR_NO = 11, CDROM_GROUP = 24, DEVTMPFS_DEV_MINOR = 5 };
enum { HOST_BASE = 4 };
enum { DRIVER_SENSE_FLAG = 0x08 }; /* sg driver_status: sense data follow */ /* SCSI host numbers of the emulated drives start here */
enum { SG_VERSION = 30527, MAX_FDS = 65536, MAX_DIRS = 16 };

/* Zero means an ordinary descriptor, which is why the index is stored plus one. Each marked entry
   accounts for one of the drive's opens. */
static signed char fd_drive[MAX_FDS]; /* drive index + 1 of an emulated descriptor */

/* Looks up the next definition after this library once per place of use and keeps it in a static
   pointer. Calling the plain name instead would come back to the replacement here. It expands to a
   declaration and a statement, so it cannot be the sole body of an if. */
#define REAL(ret, name, args)                                         \
  static ret(*real_##name) args;                                      \
  if (!real_##name) real_##name = (ret(*) args)dlsym(RTLD_NEXT, #name)

/* Opens without looking for a node. This is how the library reaches images, side files and its own
   log. */
int md_real_open(const char* path, int flags, mode_t mode) {
  REAL(int, open, (const char*, int, ...));
  return real_open(path, flags, mode);
}

/* Leaves fd_drive alone, so a node descriptor has to pass through forget_fd first. */
int md_real_close(int fd) {
  REAL(int, close, (int));
  return real_close(fd);
}

/* MMCDRIVE_LOG names a file that gets one line per open, ioctl and SCSI command of an emulated node. */
static void log_line(const struct md_drive* d, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void log_line(const struct md_drive* d, const char* fmt, ...) {
  /* -2 means the variable has not been looked at yet, and -1 that logging is off, which is also
     the state after a failed write. */
  static int fd = -2;
  if (fd == -2) {
    const char* path = getenv("MMCDRIVE_LOG");
    fd = path && *path ? md_real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }
  if (fd < 0) return;
  char line[512];
  int n = snprintf(line, sizeof line, "%d %s ", (int)getpid(), d->node);
  va_list ap;
  va_start(ap, fmt);
  n += vsnprintf(line + n, sizeof line - (size_t)n - 1, fmt, ap);
  va_end(ap);
  /* vsnprintf returns the length it wanted, which may exceed the buffer. With 512 bytes, n is held
     to 510, the newline takes index 510 and 511 bytes are written. */
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  REAL(ssize_t, write, (int, const void*, size_t));
  if (real_write(fd, line, (size_t)n) < 0) fd = -1;
}

/* A descriptor the C library closed by itself (fclose closes without calling close) may have been reused:
 * a node descriptor is one on the drive's image. */
static struct md_drive* fd_node(int fd) {
  /* The cheap test for ordinary descriptors, so most calls on them cost no system call or lock. */
  if (fd < 0 || fd >= MAX_FDS || !fd_drive[fd]) return NULL;
  struct md_drive* d = md_drive_at(fd_drive[fd] - 1);
  /* The fstat defined below calls this function, so using it here would recurse without end. */
  REAL(int, fstat, (int, struct stat*));
  struct stat st;
  if (real_fstat(fd, &st) != 0 || st.st_ino != d->image_ino || st.st_dev != d->image_dev) {
    pthread_mutex_lock(&md_lock);
    /* Looked at again under the lock: another thread may have cleared or reassigned the entry
       meanwhile, and opens must drop only once for it. */
    if (fd_drive[fd] == d->index + 1) {
      fd_drive[fd] = 0;
      d->opens--;
    }
    pthread_mutex_unlock(&md_lock);
    return NULL;
  }
  return d;
}

/* Joins a relative path to its directory and removes ".", ".." and doubled slashes. */
static void normalize(const char* dir, const char* path, char* out, size_t size) {
  /* Works on the text alone and does not follow symbolic links. "/home/u" with "../dev//sr0"
     becomes "/home/dev/sr0". */
  char joined[MD_PATH * 2];
  snprintf(joined, sizeof joined, "%s/%s", dir, path);
  size_t n = 0;
  out[0] = 0;
  for (char *save = NULL, *part = strtok_r(joined, "/", &save); part; part = strtok_r(NULL, "/", &save)) {
    if (strcmp(part, ".") == 0) continue;
    /* Drops the last component and then its slash: "/home/u" shrinks to "/home/" and to "/home".
       At the root there is nothing to remove, so ".." is ignored. */
    if (strcmp(part, "..") == 0) {
      while (n > 0 && out[n - 1] != '/') n--;
      if (n > 0) n--;
      out[n] = 0;
      continue;
    }
    size_t l = strlen(part);
    /* Room is needed for the slash, the part and the terminator. A path that does not fit ends at
       the last part that did. */
    if (n + l + 2 > size) break;
    out[n++] = '/';
    memcpy(out + n, part, l);
    n += l;
    out[n] = 0;
  }
  if (n == 0) snprintf(out, size, "/");
}

/* Returns the drive whose node the path names, or NULL to let the real function handle it. With no
   drives configured it stops at once, which keeps the cost low for programs that merely have the
   library loaded. */
static struct md_drive* path_node(int dirfd, const char* path) {
  if (!path || !*path || md_drive_count() == 0) return NULL;
  struct md_drive* d = md_find_node(path);
  if (d || path[0] == '/') {
    /* An absolute path that did not match is cleaned up only if it holds a doubled slash, so
       "/dev//sr0" finds "/dev/sr0". */
    if (!d && strstr(path, "//")) {
      char clean[MD_PATH];
      normalize("", path, clean, sizeof clean);
      d = md_find_node(clean);
    }
    return d;
  }
  char dir[MD_PATH], clean[MD_PATH];
  if (dirfd == AT_FDCWD) {
    if (!getcwd(dir, sizeof dir)) return NULL;
  } else {
    char link[64];
    REAL(ssize_t, readlink, (const char*, char*, size_t));
    /* For a path relative to a descriptor, the kernel's link under /proc gives the directory's
       name. */
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t l = real_readlink(link, dir, sizeof dir - 1);
    if (l <= 0) return NULL;
    /* readlink does not terminate its result, hence the byte held back in the size above. */
    dir[l] = 0;
  }
  normalize(dir, path, clean, sizeof clean);
  return md_find_node(clean);
}

/* Takes the digits that end the node's name: "/dev/sr1" gives 1. A name without them gets 100 plus
   the index, so the second drive, named "/dev/cdrom", gives 101. */
static unsigned node_minor(const struct md_drive* d) {
  const char* p = d->node + strlen(d->node);
  while (p > d->node && p[-1] >= '0' && p[-1] <= '9') p--;
  return *p ? (unsigned)atoi(p) : 100u + (unsigned)d->index;
}

/* Describes a block device owned by root and the cdrom group. The size stays 0, as for any device
   node. */
static void fill_stat(const struct md_drive* d, struct stat* st) {
  memset(st, 0, sizeof *st);
  st->st_dev = makedev(0, DEVTMPFS_DEV_MINOR);
  /* node_readdir builds d_ino from the same base, so a listing and a stat agree on the inode. */
  st->st_ino = 0x6d6d0000u + (unsigned)d->index;
  st->st_mode = S_IFBLK | (mode_t)d->node_mode;
  st->st_nlink = 1;
  st->st_gid = CDROM_GROUP;
  st->st_rdev = makedev(SCSI_CDROM_MAJOR_NO, node_minor(d));
  st->st_blksize = MD_SECTOR;
  st->st_atim.tv_sec = st->st_mtim.tv_sec = st->st_ctim.tv_sec = time(NULL);
}

static int gone(const struct md_drive* d) { return d->gone; }

/* glibc declares the path arguments nonnull, yet callers pass NULL with AT_EMPTY_PATH. */
static int empty_path(const char* path) { return !path || !*path; }

/* Whether the caller may open the node for the access in flags (as the kernel checks a node's mode). */
static int permitted(const struct md_drive* d, int want_read, int want_write) {
  /* Root passes whatever the mode says, as it does with real device nodes. */
  if (geteuid() == 0) return 1;
  /* Selects the bits for others, and 3 selects the group's. The owner's bits are never consulted
     because the node belongs to root. With mode 0660 a member of the group gets 6, read and write,
     and anyone else gets 0. */
  int shift = 0;
  if (getegid() == CDROM_GROUP) {
    shift = 3;
  } else {
    gid_t groups[256];
    /* If getgroups fails, n is negative, the loop does not run and the caller is judged as others. */
    int n = getgroups(256, groups);
    for (int i = 0; i < n; i++)
      if (groups[i] == CDROM_GROUP) shift = 3;
  }
  int bits = (d->node_mode >> shift) & 7;
  return (!want_read || (bits & 4)) && (!want_write || (bits & 2));
}

/* Checks in the order node present, permission, busy, medium, and only then opens the image.
   Errors are collected in err, so that unlocking and logging happen on one path. */
static int node_open(struct md_drive* d, int flags) {
  pthread_mutex_lock(&md_lock);
  int fd = -1, err = 0;
  int acc = flags & O_ACCMODE;
  if (gone(d)) {
    err = ENOENT;
  } else if (!permitted(d, acc != O_WRONLY, acc != O_RDONLY)) {
    err = EACCES;
  } else {
    /* The medium is read again only when this process has no descriptor on the drive, so it does
       not change under one that is in use. */
    if (d->opens == 0) md_medium_refresh(d);
    /* The busy fault shows only to callers that ask for exclusive use with O_EXCL. */
    for (int i = 0; i < d->nfaults; i++)
      if (d->faults[i].kind == FAULT_BUSY && (flags & O_EXCL)) err = EBUSY;
    /* As with Linux CD-ROM nodes, an empty drive can be opened only in non-blocking mode. */
    if (!err && !(flags & (O_NDELAY | O_NONBLOCK)) && !d->has_medium) err = ENOMEDIUM;
    if (!err) {
      /* Only O_CLOEXEC is passed on from the caller's flags. O_TRUNC, for one, would empty the
         image. With O_EXCL, a lock on the image then keeps out a second exclusive opener, also one
         in another process. */
      fd = md_real_open(d->image, O_RDWR | (flags & O_CLOEXEC), 0);
      if (fd < 0) fd = md_real_open(d->image, O_RDONLY | (flags & O_CLOEXEC), 0);
      if (fd < 0) err = errno;
      else if (fd >= MAX_FDS) err = EMFILE;
      else if ((flags & O_EXCL) && flock(fd, LOCK_EX | LOCK_NB) != 0) err = EBUSY;
      /* The descriptor is not yet in fd_drive, so the real close is enough. */
      if (err && fd >= 0) md_real_close(fd);
    }
  }
  if (!err) {
    /* Marks the descriptor and counts it together, under the lock. Every later forget_fd or stale
       entry found by fd_node undoes exactly this pair. */
    fd_drive[fd] = (signed char)(d->index + 1);
    d->opens++;
  }
  pthread_mutex_unlock(&md_lock);
  log_line(d, "open flags=0%o -> %d %s", (unsigned)flags, err ? -1 : fd, err ? strerror(err) : "");
  if (err) {
    /* Set last, because the logging above may change errno. */
    errno = err;
    return -1;
  }
  return fd;
}

/* Call it before the descriptor is really closed: afterwards another thread could be given the
   same number, and its entry would be cleared instead. */
static void forget_fd(int fd) {
  struct md_drive* d = fd_node(fd);
  if (!d) return;
  pthread_mutex_lock(&md_lock);
  fd_drive[fd] = 0;
  d->opens--;
  pthread_mutex_unlock(&md_lock);
}

/* Counts a duplicate as one more open of the drive. A failed duplication (negative newfd) and a
   source that is not a node (d NULL) are ignored, so callers need not test for them. */
static void adopt_fd(int newfd, struct md_drive* d) {
  if (newfd < 0 || newfd >= MAX_FDS || !d) return;
  pthread_mutex_lock(&md_lock);
  fd_drive[newfd] = (signed char)(d->index + 1);
  d->opens++;
  pthread_mutex_unlock(&md_lock);
}

static mode_t open_mode(int flags, va_list ap) {
  /* The mode argument exists only if the flags call for one, and reading it otherwise would fetch
     garbage. __O_TMPFILE includes the bit of O_DIRECTORY, so the whole mask is compared: testing
     for any common bit would be fooled by a plain directory open. */
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = open_mode(flags, ap);
  va_end(ap);
  /* All variants of open share this pattern. For a node the creation mode is dropped, since nodes
     are never created. */
  struct md_drive* d = path_node(AT_FDCWD, path);
  if (d) return node_open(d, flags);
  REAL(int, open, (const char*, int, ...));
  return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = open_mode(flags, ap);
  va_end(ap);
  struct md_drive* d = path_node(AT_FDCWD, path);
  if (d) return node_open(d, flags);
  REAL(int, open64, (const char*, int, ...));
  return real_open64(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = open_mode(flags, ap);
  va_end(ap);
  struct md_drive* d = path_node(dirfd, path);
  if (d) return node_open(d, flags);
  REAL(int, openat, (int, const char*, int, ...));
  return real_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = open_mode(flags, ap);
  va_end(ap);
  struct md_drive* d = path_node(dirfd, path);
  if (d) return node_open(d, flags);
  REAL(int, openat64, (int, const char*, int, ...));
  return real_openat64(dirfd, path, flags, mode);
}

/* glibc's headers turn open into the _2 functions when a program is built with fortification and
   the flags are not known at compile time. They take no mode. The separate declarations are there
   because no public header has them. */
int __open_2(const char* path, int flags);
int __open_2(const char* path, int flags) {
  struct md_drive* d = path_node(AT_FDCWD, path);
  if (d) return node_open(d, flags);
  REAL(int, __open_2, (const char*, int));
  return real___open_2(path, flags);
}

int __open64_2(const char* path, int flags);
int __open64_2(const char* path, int flags) {
  struct md_drive* d = path_node(AT_FDCWD, path);
  if (d) return node_open(d, flags);
  REAL(int, __open64_2, (const char*, int));
  return real___open64_2(path, flags);
}

int __openat_2(int dirfd, const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags) {
  struct md_drive* d = path_node(dirfd, path);
  if (d) return node_open(d, flags);
  REAL(int, __openat_2, (int, const char*, int));
  return real___openat_2(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags) {
  struct md_drive* d = path_node(dirfd, path);
  if (d) return node_open(d, flags);
  REAL(int, __openat64_2, (int, const char*, int));
  return real___openat64_2(dirfd, path, flags);
}

static FILE* node_fopen(struct md_drive* d, const char* mode) {
  /* Any mode other than a plain "r" needs write access. O_NDELAY is added below so that a stream
     can be opened on an empty drive. */
  int flags = strchr(mode, '+') || mode[0] != 'r' ? O_RDWR : O_RDONLY;
  if (strchr(mode, 'e')) flags |= O_CLOEXEC;
  int fd = node_open(d, flags | O_NDELAY);
  if (fd < 0) return NULL;
  /* "w" and "a" become "r+": the descriptor exists already, and "a" would make fdopen switch on
     O_APPEND and send writes to the end of the image. */
  FILE* f = fdopen(fd, mode[0] == 'r' ? mode : "r+");
  if (!f) {
    /* No stream took the descriptor over, so its mark and count go before it is closed. */
    forget_fd(fd);
    md_real_close(fd);
  }
  return f;
}

FILE* fopen(const char* path, const char* mode) {
  struct md_drive* d = path_node(AT_FDCWD, path);
  if (d) return node_fopen(d, mode);
  REAL(FILE*, fopen, (const char*, const char*));
  return real_fopen(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  struct md_drive* d = path_node(AT_FDCWD, path);
  if (d) return node_fopen(d, mode);
  REAL(FILE*, fopen64, (const char*, const char*));
  return real_fopen64(path, mode);
}

int close(int fd) {
  /* Has to come first, while the number still belongs to this descriptor. */
  forget_fd(fd);
  return md_real_close(fd);
}

int dup(int fd) {
  REAL(int, dup, (int));
  int r = real_dup(fd);
  /* A duplicate needs its own mark, or ioctls on it would go to the plain image file. */
  adopt_fd(r, fd_node(fd));
  return r;
}

int dup2(int fd, int fd2) {
  REAL(int, dup2, (int, int));
  struct md_drive* d = fd_node(fd);
  /* dup2 closes fd2, so a node there loses one open. With equal numbers dup2 does nothing, and
     neither the count nor the mark may change. */
  if (fd != fd2) forget_fd(fd2);
  int r = real_dup2(fd, fd2);
  if (fd != fd2) adopt_fd(r, d);
  return r;
}

int dup3(int fd, int fd2, int flags) {
  REAL(int, dup3, (int, int, int));
  struct md_drive* d = fd_node(fd);
  forget_fd(fd2);
  int r = real_dup3(fd, fd2, flags);
  adopt_fd(r, d);
  return r;
}

static int node_fcntl(int fd, int cmd, void* arg, int (*real)(int, int, ...)) {
  int r = real(fd, cmd, arg);
  /* Only the duplicating commands create a descriptor to mark. All other commands act on the
     image's descriptor directly. */
  if (r >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) adopt_fd(r, fd_node(fd));
  return r;
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  REAL(int, fcntl, (int, int, ...));
  return node_fcntl(fd, cmd, arg, real_fcntl);
}

int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  REAL(int, fcntl64, (int, int, ...));
  return node_fcntl(fd, cmd, arg, real_fcntl64);
}

/* Writing through the block device reaches the medium only where a drive takes random writes: a formatted
 * overwritable medium that is not write-protected; elsewhere the kernel's request fails with EIO. */
static int block_write_allowed(int fd) {
  struct md_drive* d = fd_node(fd);
  /* Ordinary descriptors are not restricted. The side file written by md_medium_save comes through
     here as well. */
  if (!d) return 1;
  pthread_mutex_lock(&md_lock);
  int ok = !d->gone && d->has_medium && !d->write_protected && md_is_overwrite(d->m.profile) && d->m.formatted;
  pthread_mutex_unlock(&md_lock);
  return ok;
}

ssize_t write(int fd, const void* buf, size_t n) {
  /* The comma expression sets errno and then yields -1. This idiom recurs in the functions below. */
  if (!block_write_allowed(fd)) return errno = EIO, -1;
  REAL(ssize_t, write, (int, const void*, size_t));
  return real_write(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  if (!block_write_allowed(fd)) return errno = EIO, -1;
  REAL(ssize_t, pwrite, (int, const void*, size_t, off_t));
  return real_pwrite(fd, buf, n, off);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t off) {
  if (!block_write_allowed(fd)) return errno = EIO, -1;
  REAL(ssize_t, pwrite64, (int, const void*, size_t, off64_t));
  return real_pwrite64(fd, buf, n, off);
}

/* ---- stat family ---- */

int stat(const char* path, struct stat* st) {
  struct md_drive* d = path_node(AT_FDCWD, path);
  if (d) {
    /* After a simulated power loss the node no longer exists for calls that name it by path. */
    if (gone(d)) return errno = ENOENT, -1;
    fill_stat(d, st);
    return 0;
  }
  REAL(int, stat, (const char*, struct stat*));
  return real_stat(path, st);
}

int lstat(const char* path, struct stat* st) {
  struct md_drive* d = path_node(AT_FDCWD, path);
  /* A node is never a symbolic link, so both calls give the same answer. */
  if (d) return stat(path, st);
  REAL(int, lstat, (const char*, struct stat*));
  return real_lstat(path, st);
}

int fstat(int fd, struct stat* st) {
  struct md_drive* d = fd_node(fd);
  if (d) {
    /* There is no check for a vanished node here: a descriptor that is already open can still be
       described. */
    fill_stat(d, st);
    return 0;
  }
  REAL(int, fstat, (int, struct stat*));
  return real_fstat(fd, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  /* With AT_EMPTY_PATH and no path the call is about dirfd itself. path_node would return NULL for
     the empty path and miss a node. */
  if (empty_path(path) && (flags & AT_EMPTY_PATH)) return fstat(dirfd, st);
  struct md_drive* d = path_node(dirfd, path);
  if (d) {
    if (gone(d)) return errno = ENOENT, -1;
    fill_stat(d, st);
    return 0;
  }
  REAL(int, fstatat, (int, const char*, struct stat*, int));
  return real_fstatat(dirfd, path, st, flags);
}

/* The casts rely on the layout assertion at the top. Going through the plain versions keeps the
   node handling in one place. */
int stat64(const char* path, struct stat64* st) { return stat(path, (struct stat*)st); }
int lstat64(const char* path, struct stat64* st) { return lstat(path, (struct stat*)st); }
int fstat64(int fd, struct stat64* st) { return fstat(fd, (struct stat*)st); }
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  return fstatat(dirfd, path, (struct stat*)st, flags);
}

/* The stat entry points of glibc before 2.33, which older binaries (libburn, libisofs) still call;
 * on x86_64 every version number means the kernel's struct stat. */
int __xstat(int ver, const char* path, struct stat* st);
int __lxstat(int ver, const char* path, struct stat* st);
int __fxstat(int ver, int fd, struct stat* st);
int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags);
int __xstat64(int ver, const char* path, struct stat64* st);
int __lxstat64(int ver, const char* path, struct stat64* st);
int __fxstat64(int ver, int fd, struct stat64* st);
int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* st, int flags);
/* Drops the version and calls the replacement above, so old and new binaries see the same node. */
int __xstat(int ver, const char* path, struct stat* st) { return (void)ver, stat(path, st); }
int __lxstat(int ver, const char* path, struct stat* st) { return (void)ver, lstat(path, st); }
int __fxstat(int ver, int fd, struct stat* st) { return (void)ver, fstat(fd, st); }
int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags) {
  return (void)ver, fstatat(dirfd, path, st, flags);
}
int __xstat64(int ver, const char* path, struct stat64* st) { return (void)ver, stat(path, (struct stat*)st); }
int __lxstat64(int ver, const char* path, struct stat64* st) { return (void)ver, lstat(path, (struct stat*)st); }
int __fxstat64(int ver, int fd, struct stat64* st) { return (void)ver, fstat(fd, (struct stat*)st); }
int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* st, int flags) {
  return (void)ver, fstatat(dirfd, path, (struct stat*)st, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* stx) {
  struct md_drive* d = NULL;
  if (empty_path(path) && (flags & AT_EMPTY_PATH)) d = fd_node(dirfd);
  else d = path_node(dirfd, path);
  if (d) {
    if (gone(d)) return errno = ENOENT, -1;
    struct stat st;
    /* Copied from fill_stat's result so that statx and stat cannot disagree. Fields not set below
       stay zero. */
    fill_stat(d, &st);
    memset(stx, 0, sizeof *stx);
    stx->stx_mask = STATX_BASIC_STATS & mask ? STATX_BASIC_STATS : STATX_BASIC_STATS;
    stx->stx_blksize = (unsigned)st.st_blksize;
    stx->stx_nlink = 1;
    stx->stx_gid = (unsigned)st.st_gid;
    stx->stx_mode = (unsigned short)st.st_mode;
    stx->stx_ino = st.st_ino;
    stx->stx_atime.tv_sec = stx->stx_mtime.tv_sec = stx->stx_ctime.tv_sec = st.st_mtim.tv_sec;
    stx->stx_rdev_major = major(st.st_rdev);
    stx->stx_rdev_minor = minor(st.st_rdev);
    stx->stx_dev_major = major(st.st_dev);
    stx->stx_dev_minor = minor(st.st_dev);
    return 0;
  }
  REAL(int, statx, (int, const char*, int, unsigned int, struct statx*));
  return real_statx(dirfd, path, flags, mask, stx);
}

static int node_access(struct md_drive* d, int how) {
  if (gone(d)) return errno = ENOENT, -1;
  if (how == F_OK) return 0;
  /* Asking for execution fails whatever the node's mode is. Reading and writing follow the same
     rule as node_open. */
  if ((how & X_OK) || !permitted(d, how & R_OK, how & W_OK)) return errno = EACCES, -1;
  return 0;
}

int access(const char* path, int how) {
  struct md_drive* d = path_node(AT_FDCWD, path);
  if (d) return node_access(d, how);
  REAL(int, access, (const char*, int));
  return real_access(path, how);
}

int faccessat(int dirfd, const char* path, int how, int flags) {
  struct md_drive* d = path_node(dirfd, path);
  if (d) return node_access(d, how);
  REAL(int, faccessat, (int, const char*, int, int));
  return real_faccessat(dirfd, path, how, flags);
}

int euidaccess(const char* path, int how) {
  struct md_drive* d = path_node(AT_FDCWD, path);
  if (d) return node_access(d, how);
  REAL(int, euidaccess, (const char*, int));
  return real_euidaccess(path, how);
}

int eaccess(const char* path, int how) {
  struct md_drive* d = path_node(AT_FDCWD, path);
  if (d) return node_access(d, how);
  REAL(int, eaccess, (const char*, int));
  return real_eaccess(path, how);
}

ssize_t readlink(const char* path, char* buf, size_t size) {
  struct md_drive* d = path_node(AT_FDCWD, path);
  /* EINVAL is what the kernel reports for readlink on something that is not a link. */
  if (d) return errno = gone(d) ? ENOENT : EINVAL, -1;
  REAL(ssize_t, readlink, (const char*, char*, size_t));
  return real_readlink(path, buf, size);
}

ssize_t readlinkat(int dirfd, const char* path, char* buf, size_t size) {
  struct md_drive* d = path_node(dirfd, path);
  if (d) return errno = gone(d) ? ENOENT : EINVAL, -1;
  REAL(ssize_t, readlinkat, (int, const char*, char*, size_t));
  return real_readlinkat(dirfd, path, buf, size);
}

char* realpath(const char* path, char* resolved) {
  struct md_drive* d = path_node(AT_FDCWD, path);
  /* A vanished node is left to the real function, which looks at the actual file system. */
  if (d && !gone(d)) {
    if (resolved) {
      /* A caller's buffer must hold PATH_MAX bytes, as realpath demands. Without one the result is
         allocated and the caller frees it. */
      snprintf(resolved, PATH_MAX, "%s", d->node);
      return resolved;
    }
    return strdup(d->node);
  }
  REAL(char*, realpath, (const char*, char*));
  return real_realpath(path, resolved);
}

char* __realpath_chk(const char* path, char* resolved, size_t size);
char* __realpath_chk(const char* path, char* resolved, size_t size) {
  (void)size;
  return realpath(path, resolved);
}

char* canonicalize_file_name(const char* path) { return realpath(path, NULL); }

/* Nodes carry no extended attributes (ls -l asks for ACLs). */
ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
  struct md_drive* d = path_node(AT_FDCWD, path);
  if (d) return errno = gone(d) ? ENOENT : ENODATA, -1;
  REAL(ssize_t, getxattr, (const char*, const char*, void*, size_t));
  return real_getxattr(path, name, value, size);
}

ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) {
  struct md_drive* d = path_node(AT_FDCWD, path);
  if (d) return errno = gone(d) ? ENOENT : ENODATA, -1;
  REAL(ssize_t, lgetxattr, (const char*, const char*, void*, size_t));
  return real_lgetxattr(path, name, value, size);
}

ssize_t listxattr(const char* path, char* list, size_t size) {
  struct md_drive* d = path_node(AT_FDCWD, path);
  /* An empty list is a success of length 0, unlike asking for one named attribute, which fails
     with ENODATA above. */
  if (d) return gone(d) ? (errno = ENOENT, -1) : 0;
  REAL(ssize_t, listxattr, (const char*, char*, size_t));
  return real_listxattr(path, list, size);
}

ssize_t llistxattr(const char* path, char* list, size_t size) {
  struct md_drive* d = path_node(AT_FDCWD, path);
  if (d) return gone(d) ? (errno = ENOENT, -1) : 0;
  REAL(ssize_t, llistxattr, (const char*, char*, size_t));
  return real_llistxattr(path, list, size);
}

/* ---- listing the nodes' folder ---- */

static struct {
  /* NULL marks a free slot. The entry below is handed to the caller and is overwritten by the next
     node listed on the same stream. */
  DIR* dir;
  int next; /* next drive to list after the real entries */
  char path[MD_PATH];
  struct dirent entry;
} dirs[MAX_DIRS];

/* Tells whether the node lies directly in dir and, if so, points name at its last component inside
   d->node. For "/dev/sr0" and "/dev" the length is 4 and the name "sr0". name is left untouched
   when the result is 0. */
static int node_in_dir(const struct md_drive* d, const char* dir, const char** name) {
  const char* slash = strrchr(d->node, '/');
  size_t len = (size_t)(slash - d->node);
  /* For a node in the root directory the part before the slash is empty, which would never equal
     "/" in the comparison below. */
  if (len == 0 && strcmp(dir, "/") == 0) return *name = slash + 1, 1;
  if (strlen(dir) != len || strncmp(dir, d->node, len) != 0) return 0;
  *name = slash + 1;
  return 1;
}

DIR* opendir(const char* path) {
  REAL(DIR*, opendir, (const char*));
  /* The directory has to exist in reality, because nodes are only added to a real listing. */
  DIR* dir = real_opendir(path);
  if (!dir || md_drive_count() == 0) return dir;
  char clean[MD_PATH], cwd[MD_PATH];
  if (path[0] == '/') normalize("", path, clean, sizeof clean);
  else if (getcwd(cwd, sizeof cwd)) normalize(cwd, path, clean, sizeof clean);
  else return dir;
  const char* name;
  int listed = 0;
  for (int i = 0; i < md_drive_count(); i++) listed |= node_in_dir(md_drive_at(i), clean, &name);
  /* Only streams on a directory that holds a node take a slot, and the others are read without
     interference. */
  if (!listed) return dir;
  pthread_mutex_lock(&md_lock);
  /* If all slots are in use, the stream is still returned but lists just the real entries. */
  for (int i = 0; i < MAX_DIRS; i++)
    if (!dirs[i].dir) {
      dirs[i].dir = dir;
      dirs[i].next = 0;
      snprintf(dirs[i].path, sizeof dirs[i].path, "%s", clean);
      break;
    }
  pthread_mutex_unlock(&md_lock);
  return dir;
}

/* Lists in two stages: first the real entries, then one made-up entry for each node in the
   directory. Streams without a slot pass straight through. */
static struct dirent* node_readdir(DIR* dir, struct dirent* (*real)(DIR*)) {
  int slot = -1;
  for (int i = 0; i < MAX_DIRS; i++)
    if (dirs[i].dir == dir) slot = i;
  if (slot < 0) return real(dir);
  for (;;) {
    int saved = errno;
    struct dirent* e = real(dir);
    if (!e) {
      errno = saved;
      break;
    }
    int shadowed = 0;
    const char* name;
    /* A real file with a node's name is left out, as the name would otherwise appear twice. */
    for (int i = 0; i < md_drive_count(); i++)
      if (node_in_dir(md_drive_at(i), dirs[slot].path, &name) && strcmp(name, e->d_name) == 0) shadowed = 1;
    if (!shadowed) return e;
  }
  while (dirs[slot].next < md_drive_count()) {
    /* The position moves on before the drive is tested, so a skipped drive is not looked at again
       and the next call continues after the one returned. */
    struct md_drive* d = md_drive_at(dirs[slot].next++);
    const char* name;
    if (gone(d) || !node_in_dir(d, dirs[slot].path, &name)) continue;
    struct dirent* e = &dirs[slot].entry;
    memset(e, 0, sizeof *e);
    e->d_ino = 0x6d6d0000u + (unsigned)d->index;
    e->d_reclen = sizeof *e;
    e->d_type = DT_BLK;
    snprintf(e->d_name, sizeof e->d_name, "%s", name);
    return e;
  }
  return NULL;
}

struct dirent* readdir(DIR* dir) {
  REAL(struct dirent*, readdir, (DIR*));
  return node_readdir(dir, real_readdir);
}

struct dirent64* readdir64(DIR* dir) {
  REAL(struct dirent*, readdir64, (DIR*));
  return (struct dirent64*)node_readdir(dir, real_readdir64);
}

int closedir(DIR* dir) {
  /* Frees the slot before the real call releases the stream, since a new opendir may be given the
     same address and must not find an old slot. */
  for (int i = 0; i < MAX_DIRS; i++)
    if (dirs[i].dir == dir) dirs[i].dir = NULL;
  REAL(int, closedir, (DIR*));
  return real_closedir(dir);
}

/* ---- ioctl ---- */

static int node_sg_io(struct md_drive* d, sg_io_hdr_t* h) {
  if (h->interface_id != 'S') return errno = ENOSYS, -1;
  /* Scatter lists are not supported. The limit of 16 also protects the copy into cdb below. */
  if (h->iovec_count || h->cmd_len < 6 || h->cmd_len > 16 || !h->cmdp) return errno = EINVAL, -1;
  /* the commands read CDB bytes by their own length: a short CDB reads as zeros beyond its end */
  unsigned char cdb[16] = {0};
  memcpy(cdb, h->cmdp, h->cmd_len);
  struct md_command c;
  memset(&c, 0, sizeof c);
  c.cdb = cdb;
  /* Translates to md_command's values: 0 to the drive, -1 for no data, and 1 for every remaining
     direction. */
  c.dir = h->dxfer_direction == SG_DXFER_TO_DEV ? 0 : h->dxfer_direction == SG_DXFER_NONE ? -1 : 1;
  c.data = h->dxferp;
  /* Without a buffer the length becomes 0, whatever the header claims, so a command has no room to
     transfer into. */
  c.data_len = h->dxferp ? h->dxfer_len : 0;
  c.timeout_ms = h->timeout;
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  /* The lock covers the command alone. Logging and the simulated delay come after it, so a slow
     command does not block other threads using the drives. */
  pthread_mutex_lock(&md_lock);
  if (d->gone) {
    pthread_mutex_unlock(&md_lock);
    return errno = ENODEV, -1;
  }
  md_execute(d, &c);
  pthread_mutex_unlock(&md_lock);
  /* Three characters per byte, "%02x" and a space, for up to 16 bytes plus the terminator. Each
     snprintf overwrites the previous one's terminator. */
  char hex[16 * 3 + 1] = "";
  for (int i = 0; i < h->cmd_len; i++) snprintf(hex + 3 * i, 4, "%02x ", cdb[i]);
  if (c.transport_error) log_line(d, "SG_IO %s-> %s", hex, strerror(c.transport_error));
  else if (c.host_status) log_line(d, "SG_IO %s-> host_status 0x%x driver_status 0x%x", hex, (unsigned)c.host_status, (unsigned)c.driver_status);
  else if (c.status) log_line(d, "SG_IO %s-> %X/%02X/%02X", hex, c.sense[2], c.sense[12], c.sense[13]);
  else log_line(d, "SG_IO %s-> good, %u bytes", hex, c.dir == 1 ? c.transferred : c.data_len);
  if (c.sleep_ms) {
    /* For example, 2500 ms become 2 s and 500,000,000 ns. A signal does not shorten the delay:
       nanosleep stores the remaining time in ts and the loop goes on with it. */
    struct timespec ts = {(time_t)(c.sleep_ms / 1000), (long)(c.sleep_ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  /* The ioctl itself fails here, after the delay, and the header's result fields are left as the
     caller had them. */
  if (c.transport_error) return errno = c.transport_error, -1;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  h->status = (unsigned char)c.status;
  /* The older form of the status without its lowest bit: a check condition, 2, becomes 1. */
  h->masked_status = (unsigned char)(c.status >> 1);
  h->msg_status = 0;
  h->host_status = (unsigned short)c.host_status;
  h->driver_status = (unsigned short)c.driver_status;
  h->sb_len_wr = 0;
  if (c.status) {
    h->driver_status |= DRIVER_SENSE_FLAG;
    /* Copies at most what the caller has room for, up to the 18 bytes of sense data. */
    unsigned char n = h->mx_sb_len < sizeof c.sense ? h->mx_sb_len : (unsigned char)sizeof c.sense;
    if (h->sbp && n) memcpy(h->sbp, c.sense, n);
    h->sb_len_wr = n;
  }
  /* The part of a read that was not delivered: 96 bytes requested and 36 transferred leave 60. */
  h->resid = c.dir == 1 ? (int)(c.data_len - c.transferred) : 0;
  h->duration = (unsigned)((t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000);
  h->info = (c.status || c.host_status || c.driver_status) ? SG_INFO_CHECK : SG_INFO_OK;
  return 0;
}

static int node_ioctl(struct md_drive* d, unsigned long req, void* arg) {
  /* Handled before the lock is taken. The mutex is recursive, so a lock held here would stay held
     through node_sg_io's delay. */
  if (req == SG_IO) return node_sg_io(d, arg);
  pthread_mutex_lock(&md_lock);
  int r = 0, err = 0;
  int host = HOST_BASE + d->index;
  if (d->gone) {
    err = ENODEV;
  } else if (req == SG_GET_SCSI_ID) {
    /* the sg driver's ioctl: sr nodes refuse it, as the kernel does */
    if (strncmp(strrchr(d->node, '/'), "/sr", 3) == 0 || strncmp(strrchr(d->node, '/'), "/scd", 4) == 0) {
      err = ENOTTY;
    } else {
      struct sg_scsi_id* id = arg;
      /* Channel, target and lun stay 0 from this, matching the answer to SCSI_IOCTL_GET_IDLUN. */
      memset(id, 0, sizeof *id);
      id->host_no = host;
      id->scsi_type = TYPE_ROM;
      id->h_cmd_per_lun = 1;
      id->d_queue_depth = 1;
    }
  } else if (req == SCSI_IOCTL_GET_IDLUN) {
    int* idlun = arg;
    /* The host number sits in the top byte: drive 0 is host 4 and gives 0x04000000. */
    idlun[0] = host << 24; /* host, channel 0, target 0, lun 0 */
    idlun[1] = host;
  } else if (req == SCSI_IOCTL_GET_BUS_NUMBER) {
    *(int*)arg = host;
  } else if (req == SG_GET_VERSION_NUM) {
    *(int*)arg = SG_VERSION;
  } else if (req == SG_SET_RESERVED_SIZE) {
    d->sg_reserved = *(int*)arg;
  } else if (req == SG_GET_RESERVED_SIZE) {
    *(int*)arg = d->sg_reserved;
  } else if (req == SG_SET_TIMEOUT) {
    d->sg_timeout = *(int*)arg;
  } else if (req == SG_GET_TIMEOUT) {
    /* This request returns its value as the ioctl's result and does not use arg. */
    r = d->sg_timeout;
  } else if (req == SG_EMULATED_HOST) {
    *(int*)arg = 0;
  } else if (req == CDROM_DRIVE_STATUS) {
    r = md_drive_status(d);
  } else if (req == CDROM_GET_CAPABILITY) {
    /* Describes the emulated drive model and is the same whatever medium or profile is configured. */
    r = CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED | CDC_MEDIA_CHANGED | CDC_GENERIC_PACKET |
        CDC_CD_R | CDC_CD_RW | CDC_DVD | CDC_DVD_R | CDC_DRIVE_STATUS | CDC_MRW | CDC_MRW_W | CDC_RAM;
  } else if (req == CDROM_MEDIA_CHANGED) {
    r = 0;
  } else if (req == CDROM_LOCKDOOR) {
    /* Here arg is the value itself and not a pointer to it. */
    d->prevent = (int)(long)arg != 0;
  } else if (req == CDROMEJECT) {
    /* A locked door refuses to open. Otherwise d->m is kept, so the medium lies in the open tray
       and can be drawn back in. */
    if (d->prevent) err = EBUSY;
    else d->has_medium = 0, d->tray_open = 1;
  } else if (req == CDROMCLOSETRAY) {
    /* The medium returns only if the drive was configured with one, it has a profile and nobody
       took it out. The tray counts as closed in any case. */
    if (d->tray_open && strcmp(d->state, "none") != 0 && d->m.profile && !d->medium_taken) d->has_medium = 1;
    d->tray_open = 0;
  } else if (req == BLKGETSIZE || req == BLKGETSIZE64) {
    /* The cast comes before the multiplication because a BD's 12219392 sectors make about 25 GB,
       far beyond 32 bits. BLKGETSIZE counts in units of 512 bytes, so 359849 sectors are reported
       as 1439396. */
    uint64_t bytes = d->has_medium ? (uint64_t)d->m.capacity * MD_SECTOR : 0;
    if (req == BLKGETSIZE) *(unsigned long*)arg = (unsigned long)(bytes / 512);
    else *(uint64_t*)arg = bytes;
  } else if (req == BLKSSZGET) {
    *(int*)arg = MD_SECTOR;
  } else if (req == BLKFLSBUF) {
    r = 0;
  } else {
    /* HDIO_GET_IDENTITY and everything else: not a drive of that kind */
    err = ENOTTY;
  }
  pthread_mutex_unlock(&md_lock);
  log_line(d, "ioctl 0x%lx -> %d %s", req, err ? -1 : r, err ? strerror(err) : "");
  /* errno is set after unlocking and logging, either of which might alter it. */
  if (err) return errno = err, -1;
  return r;
}

int ioctl(int fd, unsigned long req, ...) {
  va_list ap;
  va_start(ap, req);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  struct md_drive* d = fd_node(fd);
  /* Requests on any other descriptor go on with their argument unchanged. */
  if (d) return node_ioctl(d, req, arg);
  REAL(int, ioctl, (int, unsigned long, ...));
  return real_ioctl(fd, req, arg);
}
