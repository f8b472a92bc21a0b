// Audits a generated tree of 20,000 files and compares the walk with `find DIR -type f` on the same
// tree, side by side in one run (warm cache). Usage: audit_bench [work-folder] [files]
// With the host's audit library beside the executable (or in ZEL_STAGE_DIR) it also measures the
// real delivery into a throw-away audit store.

#include "audit/BurnAudit.h"

#include "layout/DiscLayout.h"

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

double TimeAudit(const DiscLayout& layout, IAuditSink& sink) {
  QElapsedTimer t;
  t.start();
  WriteBurnAudit({QString("/dev/sr0 [BENCH]"), "DVD+R", &layout, &sink}, true);
  return t.nsecsElapsed() / 1e9;
}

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

  // Warm the cache, then measure the sides in alternating rounds and take the medians.
  TimeFind(root);
  CountingSink warm;
  TimeAudit(layout, warm);
  std::vector<double> finds, audits;
  long records = 0;
  for (int i = 0; i < 5; ++i) {
    finds.push_back(TimeFind(root));
    CountingSink sink;
    audits.push_back(TimeAudit(layout, sink));
    records = sink.count;
  }
  std::sort(finds.begin(), finds.end());
  std::sort(audits.begin(), audits.end());
  const double find = finds[finds.size() / 2];
  const double audit = audits[audits.size() / 2];
  std::printf("audit walk, null sink : %ld records, median %.3f s (min %.3f, max %.3f; %.0f records/s)\n",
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
      const double real = TimeAudit(layout, *sink);
      std::printf("audit walk, host store: %ld records in %.3f s (%.0f records/s)\n", records, real,
                  records / real);
    }
  }
  return 0;
}
