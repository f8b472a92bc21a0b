// Packs files and folders into one archive with the archive writer, the way the secure package
// walks a layout: a file becomes an entry named by its last component, a folder becomes a folder
// entry followed, depth first, by everything below it. Prints the time taken and the sizes.
//
// usage: zel_zip_pack [--threads N] [--password PW] ARCHIVE PATH...

#include "secure/ArchiveWriter.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace zel;


namespace {

// files and folders count attempts, including those that fail. A folder can add two failures, one
// for its entry and one for opening it.
struct Totals {
  long long files = 0;
  long long folders = 0;
  long long failures = 0;
  unsigned long long bytes = 0;
};

// Trailing slashes are cut first, so "/a/b//" gives "b". A name without a slash comes back whole,
// because lastIndexOf returns -1 and mid then starts at 0. A lone "/" gives an empty name.
QByteArray LastComponent(const QByteArray& path) {
  QByteArray p = path;
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  return p.mid(p.lastIndexOf('/') + 1);
}

// A failed entry is printed and counted, but packing goes on; main turns the count into exit
// status 3.
void Report(const ZipResult& r, const QByteArray& path, Totals& t) {
  if (r.ok()) return;
  ++t.failures;
  std::fprintf(stderr, "%s: %s\n", path.constData(), r.error.toUtf8().constData());
}

void AddFile(ArchiveWriter& w, const QString& name, const QByteArray& path, Totals& t) {
  struct stat st {};
  // This stat only feeds the input total. If it fails, no bytes are added and the writer is still
  // asked to add the file.
  if (::stat(path.constData(), &st) == 0) t.bytes += static_cast<unsigned long long>(st.st_size);
  ++t.files;
  Report(w.AddEntryFromNativeFile(name, path), path, t);
}

void AddFolder(ArchiveWriter& w, const QString& name, const QByteArray& path, Totals& t) {
  ++t.folders;
  Report(w.AddFolderEntry(name), path, t);
  DIR* d = ::opendir(path.constData());
  if (!d) {
    ++t.failures;
    std::fprintf(stderr, "%s: %s\n", path.constData(), std::strerror(errno));
    return;
  }
  // Entries come in the order the file system returns them, unsorted. Each level of recursion
  // keeps its own directory handle open until its loop ends.
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // The path keeps the raw bytes of the name, so the file is found even if its name does not
    // decode cleanly. Only the archive name is decoded, joined with backslashes as in docs\a.txt.
    const QByteArray child = path + '/' + e->d_name;
    const QString childName = name + QLatin1Char('\\') + QFile::decodeName(e->d_name);
    struct stat st {};
    // lstat does not follow links, so a link to a folder is not descended into and cannot lead the
    // walk in a circle. Paths named on the command line go through stat in main and are followed.
    if (::lstat(child.constData(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      AddFolder(w, childName, child, t);
    else
      AddFile(w, childName, child, t);
  }
  ::closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
  ArchiveOptions options;
  QByteArray password;
  int i = 1;
  // Stops at the first argument without a leading dash, which leaves i at ARCHIVE. An option
  // without its value ends in the usage text and status 2.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      options.threads = std::atoi(argv[++i]);
    } else if (arg == "--password" && i + 1 < argc) {
      password = argv[++i];
    } else {
      std::fprintf(stderr, "usage: zel_zip_pack [--threads N] [--password PW] ARCHIVE PATH...\n");
      return 2;
    }
  }
  // Only ARCHIVE is required; without any PATH the writer is created and closed with no entries.
  if (argc - i < 1) {
    std::fprintf(stderr, "usage: zel_zip_pack [--threads N] [--password PW] ARCHIVE PATH...\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  QString error;
  auto writer = ArchiveWriter::CreateAtNativePath(argv[i], password, &error, options);
  if (!writer) {
    std::fprintf(stderr, "%s: %s\n", argv[i], error.toUtf8().constData());
    return 1;
  }
  Totals t;
  for (int k = i + 1; k < argc; ++k) {
    const QByteArray path = argv[k];
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
      // A path that cannot be read is counted and skipped, so the remaining ones are still packed.
      ++t.failures;
      std::fprintf(stderr, "%s: %s\n", argv[k], std::strerror(errno));
      continue;
    }
    const QString name = QFile::decodeName(LastComponent(path));
    if (S_ISDIR(st.st_mode))
      AddFolder(*writer, name, path, t);
    else
      AddFile(*writer, name, path, t);
  }
  // Close lies inside the timed span, so work finished there counts. Its failure gives status 1
  // even if all entries were added, and the archive size is read only afterwards.
  const ZipResult closed = writer->Close();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!closed.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[i], closed.error.toUtf8().constData());
    return 1;
  }
  struct stat st {};
  ::stat(argv[i], &st);
  // MB/s is the input size per second in decimal units: 500,000,000 bytes in 2 s print as 250.0.
  std::printf("files %lld folders %lld failures %lld input %llu archive %lld seconds %.3f MB/s %.1f\n",
              t.files, t.folders, t.failures, t.bytes, static_cast<long long>(st.st_size), seconds,
              seconds > 0 ? t.bytes / seconds / 1e6 : 0.0);
  return t.failures == 0 ? 0 : 3;
}
