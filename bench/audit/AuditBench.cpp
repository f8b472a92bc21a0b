// Audits a generated tree of 20,000 files the way a burn does: the image builder puts the tree
// into a real image and records each file in the burn manifest; the tree is then moved away, and
// the audit, made from the manifest alone, is timed against `find DIR -type f` on the same tree,
// side by side in one run (warm cache). The records still come out with the folder gone: the
// audit no longer reads the folders after the write. Usage: audit_bench [work-folder] [files]
// Between the lines "== audit begins" and "== audit ends" on standard error only the audit runs,
// so a system-call trace of the run (bench/run makes one with strace) shows what it reads.
// With the host's audit library beside the executable (or in ZEL_STAGE_DIR) it also measures the
// real delivery into a throw-away audit store.

#include "audit/BurnAudit.h"

#include "burn/ImageBuilder.h"
#include "layout/BurnManifest.h"
#include "layout/DiscLayout.h"
#include "platform/iso/IsoFileSystemImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace zel;


namespace {

class CountingSink final : public IAuditSink {
 public:
  void Deliver(const QString&, const QString&, bool) override { ++count; }
  long count = 0;
};

// Seeded, so every run audits the same tree.
void Generate(const QString& root, int files) {
  std::mt19937 rng(20261222);
  int made = 0;
  for (int a = 0; made < files; ++a) {
    for (int b = 0; b < 10 && made < files; ++b) {
      const QString dir = QString("%1/d%2/e%3").arg(root).arg(a).arg(b);
      QDir().mkpath(dir);
      const int n = 10 + int(rng() % 40);
      for (int i = 0; i < n && made < files; ++i, ++made) {
        QFile f(
            QString("%1/file%2.%3").arg(dir).arg(i).arg(i % 3 == 0 ? "txt" : (i % 3 == 1 ? "jpg" : "pdf")));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(int(rng() % 2048), 'x'));
      }
    }
  }
}

double TimeFind(const QString& root) {
  QElapsedTimer t;
  t.start();
  QProcess find;
  find.setStandardOutputFile(QProcess::nullDevice());
  find.start("find", {root, "-type", "f"});
  find.waitForFinished(-1);
  return t.nsecsElapsed() / 1e9;
}

double TimeAudit(const BurnManifest& manifest, IAuditSink& sink) {
  QElapsedTimer t;
  t.start();
  WriteBurnAudit({QString("/dev/sr0 [BENCH]"), "DVD+R", &manifest, &sink}, true);
  return t.nsecsElapsed() / 1e9;
}

void Mark(const char* text) { std::fprintf(stderr, "== %s\n", text); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir scratch;
  const QString root = (argc > 1 ? QString(argv[1]) : scratch.path()) + "/audit-tree";
  const int files = argc > 2 ? atoi(argv[2]) : 20000;
  if (!QDir(root).exists()) Generate(root, files);

  DiscLayout layout;
  layout.Ledger().SetCapacity(1ull << 40);
  layout.AddEntry(kRootNodeKey, LayoutEntry::FromNative(QFile::encodeName(root), EntryKind::Folder));

  // The manifest as a burn records it while it builds the image.
  BurnManifest manifest;
  std::unique_ptr<IFileSystemImage> image = CreateIsoFileSystemImage();
  std::shared_ptr<IFsiDirectory> imageRoot;
  if (!image || Failed(image->GetRoot(&imageRoot))) return 1;
  QElapsedTimer build;
  build.start();
  const HRESULT added = AddLayoutToImage(imageRoot.get(), nullptr, layout, {}, &manifest);
  const double buildSeconds = build.nsecsElapsed() / 1e9;
  if (Failed(added)) return 1;
  std::printf("image build with manifest: %zu files in %.3f s\n", manifest.Size(), buildSeconds);

  // Warm the cache, then measure the sides in alternating rounds and take the medians; the audit
  // runs with the tree moved away, so it cannot read it.
  TimeFind(root);
  const QString away = root + "-away";
  if (!QDir().rename(root, away)) return 1;
  CountingSink warm;
  Mark("audit begins");
  TimeAudit(manifest, warm);
  std::vector<double> finds, audits;
  long records = 0;
  for (int i = 0; i < 5; ++i) {
    if (i > 0) {
      QDir().rename(away, root);
      finds.push_back(TimeFind(root));
      if (!QDir().rename(root, away)) return 1;
    }
    CountingSink sink;
    audits.push_back(TimeAudit(manifest, sink));
    records = sink.count;
    if (i == 0) Mark("audit ends");
  }
  QDir().rename(away, root);
  finds.push_back(TimeFind(root));
  std::sort(finds.begin(), finds.end());
  std::sort(audits.begin(), audits.end());
  const double find = finds[finds.size() / 2];
  const double audit = audits[audits.size() / 2];
  std::printf("\naudit from the manifest, tree moved away: %ld records\n", records);
  std::printf("audit, null sink      : %ld records, median %.3f s (min %.3f, max %.3f; %.0f records/s)\n",
              records, audit, audits.front(), audits.back(), records / audit);
  std::printf("find DIR -type f      : median %.3f s (min %.3f, max %.3f)\n", find, finds.front(),
              finds.back());
  std::printf("ratio audit/find      : %.2f of the medians (target <= 10)\n", audit / find);

  QString stage = qEnvironmentVariable("ZEL_STAGE_DIR", QCoreApplication::applicationDirPath());
  const QByteArray library = QFile::encodeName(stage + "/libZelZSAudit.so");
  if (void* handle = ::dlopen(library.constData(), RTLD_NOW)) {
    auto function = reinterpret_cast<BrevaneWriteLogWFunction>(::dlsym(handle, "BrevaneWriteLogW"));
    if (function != nullptr) {
      qputenv("ZEL_AUDIT_STORE", QFile::encodeName(scratch.path() + "/bench-audit.jsonl"));
      auto sink = MakeHostAuditSink(function);
      const double real = TimeAudit(manifest, *sink);
      std::printf("\naudit, host store     : %ld records in %.3f s (%.0f records/s)\n", records, real,
                  records / real);
    }
  }
  return 0;
}
