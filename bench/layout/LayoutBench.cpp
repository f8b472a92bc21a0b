// Layout benchmarks, printed side by side:
//  1. ChargeFolder on a generated tree of nested folders against `du -sb` on the same tree,
//     alternating runs after one warm-up of each; prints the medians and their ratio.
//  2. AddEntry and RemoveEntry of one file entry in a layout that already holds 1,000 entries,
//     and the rule checks alone (a name clash found at the end of the list).
//
// Usage: bench_layout [--files N] [--runs R]   (the tree goes below $TMPDIR or /tmp)

#include "layout/DiscLayout.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace zel;


// POSIX leaves the declaration of environ to the program. RunDu and RemoveTree pass it to
// posix_spawnp so that the child processes inherit this environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes its own copy because sorting would otherwise reorder the caller's samples. An even count
// averages the two middle values: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5. The list must not be
// empty, since n / 2 - 1 would wrap around; main takes at least one run and a fixed 200 rounds.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Die(const std::string& what) {
  std::fprintf(stderr, "bench_layout: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// A folder that already exists is an error too, as mkdir then fails with EEXIST. Parents have to
// be made before their children.
void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) Die("mkdir " + path);
}

void MakeFile(const std::string& path, off_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // ftruncate sets the length without writing any data, so even a large tree is quick to make.
  // That is enough here because du -b goes by apparent size, not by the blocks in use.
  if (fd < 0 || ftruncate(fd, size) != 0) Die("create " + path);
  close(fd);
}

// 16 folders of 10 folders of 5 folders, the files spread over the 800 deepest ones and a
// few on every level above; returns the total length.
std::uint64_t MakeTree(const std::string& root, int files) {
  // The fixed seed repeats the same sequence of sizes on every start, so runs with the same file
  // count and standard library measure the same tree.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<off_t> size(0, 65536);
  std::vector<std::string> leaves;
  std::vector<std::string> upper;
  MakeFolder(root);
  // Makes 16 + 160 + 800 = 976 folders below root, the number main prints with the results. The
  // 176 on the two upper levels go to upper, the 800 deepest to leaves.
  for (int a = 0; a < 16; ++a) {
    const std::string pa = root + "/dir" + std::to_string(a);
    MakeFolder(pa);
    upper.push_back(pa);
    for (int b = 0; b < 10; ++b) {
      const std::string pb = pa + "/sub" + std::to_string(b);
      MakeFolder(pb);
      upper.push_back(pb);
      for (int c = 0; c < 5; ++c) {
        const std::string pc = pb + "/leaf" + std::to_string(c);
        MakeFolder(pc);
        leaves.push_back(pc);
      }
    }
  }
  std::uint64_t total = 0;
  for (int i = 0; i < files; ++i) {
    // Every tenth file goes to an upper folder, the others to the deepest level. File 1230 lands
    // in upper[123], which is dir11/sub1; file 1231 lands in leaves[431], which is
    // dir8/sub6/leaf1.
    const std::string& folder = (i % 10 == 0) ? upper[(i / 10) % upper.size()] : leaves[i % leaves.size()];
    const off_t s = size(random);
    MakeFile(folder + "/file" + std::to_string(i) + ".dat", s);
    total += std::uint64_t(s);
  }
  return total;
}

// Runs `du -sb root` with its output discarded; returns false when it fails.
bool RunDu(const std::string& root) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The redirection happens in the child, so this process keeps its own standard output for the
  // report.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"du", "-sb", root.c_str(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "du", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // A du that was ended by a signal or left with a nonzero status counts as failed; du does the
  // latter when it could not read part of the tree.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Measures wall time on the steady clock, which changes to the system time do not disturb.
// Anything that should stay out of a sample has to happen outside body.
double TimeIt(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return Micros(Clock::now() - start);
}

// Cleanup is best effort: a failed start or a failing rm is not reported and does not change the
// exit status.
void RemoveTree(const std::string& root) {
  const char* argv[] = {"rm", "-rf", root.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int files = 24000;
  int runs = 15;
  // Options are read in pairs, so an unknown option is skipped together with its value and a lone
  // last argument is ignored. atoi gives 0 for text that is no number, which max raises to 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--files")
      files = std::max(1, std::atoi(argv[i + 1]));
    else if (opt == "--runs")
      runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-layout-bench-XXXXXX";
  // mkdtemp replaces the XXXXXX inside base itself, so every path built from base has to come
  // after this call.
  if (!mkdtemp(base.data())) Die("mkdtemp");
  const std::string tree = base + "/tree";

  // 1. ChargeFolder against du -sb.
  const std::uint64_t expected = MakeTree(tree, files);
  const QByteArray native = QByteArray::fromStdString(tree);
  CapacityLedger ledger;
  ledger.SetCapacity(~std::uint64_t(0));
  auto charge = [&] {
    // Without the reset the bytes of each run would add to those of the run before, and the
    // comparison with expected needs exactly one charge.
    ledger.ResetUsed();
    if (ledger.ChargeFolder(native) != ChargeResult::Charged) Die("ChargeFolder");
  };
  charge();
  if (!RunDu(tree)) Die("du -sb");
  // Makes sure the timed work is the right work: the ledger has to hold exactly the sum of the
  // file lengths. The default tree stays below 24,000 * 65,536 = 1,572,864,000 bytes or equals it,
  // far within what a double holds exactly.
  if (ledger.Used() != double(expected)) {
    std::fprintf(stderr, "bench_layout: ChargeFolder counted %.0f bytes, the tree holds %llu\n",
                 ledger.Used(), static_cast<unsigned long long>(expected));
    return 1;
  }
  std::vector<double> ours;
  std::vector<double> du;
  for (int r = 0; r < runs; ++r) {
    ours.push_back(TimeIt(charge));
    // Each du sample includes starting the process and waiting for it to end, while ChargeFolder
    // runs inside this process.
    du.push_back(TimeIt([&] {
      if (!RunDu(tree)) Die("du -sb");
    }));
  }
  const double oursMs = Median(ours) / 1000;
  const double duMs = Median(du) / 1000;
  std::printf("ChargeFolder vs du -sb: %d files in 976 nested folders, %d runs each, warm cache\n", files,
              runs);
  std::printf("  ChargeFolder  median %8.2f ms\n", oursMs);
  std::printf("  du -sb        median %8.2f ms\n", duMs);
  std::printf("  ratio ChargeFolder / du -sb = %.2f (target <= 1.50)\n", oursMs / duMs);

  // 2. One entry more or less in a layout of 1,000 entries.
  const int entries = 1000;
  const int rounds = 200;
  const std::string flat = base + "/flat";
  MakeFolder(flat);
  // The bound is inclusive: f0 to f999 fill the layout and f1000 is the extra entry that is added
  // and removed in each round.
  for (int i = 0; i <= entries; ++i) MakeFile(flat + "/f" + std::to_string(i) + ".txt", 100);
  const std::string clashFolder = base + "/other";
  MakeFolder(clashFolder);
  DiscLayout layout;
  layout.Ledger().SetCapacity(~std::uint64_t(0));
  auto entryFor = [&](int i) {
    return LayoutEntry::FromNative(QByteArray::fromStdString(flat + "/f" + std::to_string(i) + ".txt"),
                                   EntryKind::File);
  };
  for (int i = 0; i < entries; ++i) {
    if (layout.AddEntry(kRootNodeKey, entryFor(i)) != AddOutcome::Added) Die("AddEntry");
  }
  const LayoutEntry extra = entryFor(entries);
  // Shares the name f999.txt with an entry of the layout but lies in another folder. No file is
  // created at this path, so the benchmark counts on the name rule answering before a missing file
  // could matter.
  const LayoutEntry clash = LayoutEntry::FromNative(
      QByteArray::fromStdString(clashFolder + "/f" + std::to_string(entries - 1) + ".txt"), EntryKind::File);
  std::vector<double> add, remove, removeFirst, checks, stat;
  for (int r = 0; r < rounds; ++r) {
    // The add and the remove that follows form a pair: the layout is back at 1,000 entries before
    // the next measurement.
    add.push_back(TimeIt([&] {
      if (layout.AddEntry(kRootNodeKey, extra) != AddOutcome::Added) Die("AddEntry");
    }));
    remove.push_back(TimeIt([&] {
      if (!layout.RemoveEntry(kRootNodeKey, extra)) Die("RemoveEntry");
    }));
    // Each round moves the front entry to the back, so entry r is at the front now.
    const LayoutEntry front = entryFor(r % entries);
    removeFirst.push_back(TimeIt([&] {
      if (!layout.RemoveEntry(kRootNodeKey, front)) Die("RemoveEntry");
    }));
    // Puts the removed entry back outside the timed body, which keeps the count at 1,000 for the
    // clash check and the next round.
    if (layout.AddEntry(kRootNodeKey, front) != AddOutcome::Added) Die("AddEntry");
    // The add is expected to be refused, so there is nothing to undo afterwards.
    checks.push_back(TimeIt([&] {
      if (layout.AddEntry(kRootNodeKey, clash) != AddOutcome::NameTaken) Die("AddEntry clash");
    }));
    stat.push_back(TimeIt([&] {
      // A fresh ledger per sample keeps this charge and refund apart from the ledger of the
      // layout.
      CapacityLedger alone;
      alone.SetCapacity(~std::uint64_t(0));
      alone.ChargeFile(extra.NativePath());
      alone.RefundFile(extra.NativePath());
    }));
  }
  std::printf("One file entry in a layout of %d entries, %d rounds, medians\n", entries, rounds);
  std::printf("  AddEntry (rules, open check, size, append)  %8.1f us\n", Median(add));
  std::printf("  RemoveEntry of the last entry (with refund) %8.1f us\n", Median(remove));
  std::printf("  RemoveEntry of the first entry              %8.1f us\n", Median(removeFirst));
  std::printf("  rule checks alone (clash at the list end)   %8.1f us\n", Median(checks));
  std::printf("  of which size reads (charge + refund)       %8.1f us\n", Median(stat));

  RemoveTree(base);
  return 0;
}
