// Generates the seeded packing benchmark folder: about 60 % text-like data (prose, source code,
// logs, tables) and 40 % incompressible media-like data, as 20,000 small files in nested folders
// plus a few large files and one file that alternates both kinds. The same seed and size give
// the same bytes.
//
// usage: zel_zip_bench_data FOLDER [TOTAL_BYTES [SEED]]

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Writes a folder of generated text and media files whose bytes follow from the seed and the total
// size. main draws the small file sizes first, scales them to their share of the total, and fills
// the files from TextMaker or MakeMedia. What the small files left of the text and media shares
// then goes into the large files, and one mixed file comes last. Both generators are used in a
// fixed order, so adding, dropping or moving a single draw changes the data that follows it.
constexpr double kTextShare = 0.6;
constexpr int kSmallFilesAtFullSize = 20000;
constexpr double kFullSize = 1.5e9;
constexpr double kSmallShare = 0.30;  // of all bytes, in small files
constexpr double kSmallMin = 1024;
constexpr double kSmallMax = 100 * 1024;
constexpr int kLargeText = 4;
constexpr int kLargeMedia = 3;
constexpr double kMixedShare = 0.04;
constexpr std::size_t kMixedStretch = 2 << 20;
constexpr int kFoldersTop = 20;
constexpr int kFoldersSub = 10;
constexpr int kVocabulary = 8000;

// The state moves on by a fixed odd step and the output is a mix of it, so any seed works, 0
// included.
struct Rng {
  std::uint64_t s;
  std::uint64_t Next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The result is
  // at least 0 and below 1.
  double Unit() { return (Next() >> 11) * (1.0 / 9007199254740992.0); }
  // The bound n must not be 0, as it is the divisor.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
};

class TextMaker {
 public:
  // Builds words of one to four syllables, then a running sum of weights that fall with the rank:
  // 1 for the first word, about 0.47 for the second. Dividing by the sum makes the last value 1,
  // so Word can look up a number from Unit directly.
  explicit TextMaker(std::uint64_t seed) : rng_{seed} {
    static const char* const syllables[] = {"ka",  "to", "ri",  "sen", "mo", "la",  "ver", "di",  "an", "tre",
                                            "po",  "ne", "qui", "sta", "lo", "mar", "te",  "ion", "ex", "ul",
                                            "bra", "ci", "fo",  "gen", "hu", "jo",  "pre", "s",   "th", "er"};
    for (int i = 0; i < kVocabulary; ++i) {
      std::string w;
      const int n = 1 + static_cast<int>(rng_.Below(4));
      for (int k = 0; k < n; ++k) w += syllables[rng_.Below(std::size(syllables))];
      words_.push_back(w);
    }
    double sum = 0;
    for (int i = 0; i < kVocabulary; ++i) {
      sum += 1.0 / std::pow(i + 1, 1.1);
      cumulative_.push_back(sum);
    }
    for (double& c : cumulative_) c /= sum;
  }

  // Appends about `size` bytes of one kind of text.
  void Make(std::size_t size, std::string& out) {
    // One kind is drawn per call, so a file does not mix prose with tables. The loop counts what
    // out already holds, so out must be empty on entry to gain the full size.
    const int kind = static_cast<int>(rng_.Below(4));
    while (out.size() < size) Line(kind, out);
    // The last line usually runs past the size and is cut, perhaps in the middle of a word.
    out.resize(size);
  }

 private:
  const std::string& Word() {
    const double u = rng_.Unit();
    // Finds the first running sum not below u. Early words cover wide intervals and so come up
    // often, which gives the text repeated words a packer can use.
    const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), u);
    return words_[static_cast<std::size_t>(
        std::min<std::ptrdiff_t>(it - cumulative_.begin(), kVocabulary - 1))];
  }

  // Writes a value from 0 to below - 1 without leading zeros, so line lengths vary.
  void Number(std::string& out, std::uint64_t below) { out += std::to_string(rng_.Next() % below); }

  void Line(int kind, std::string& out) {
    switch (kind) {
      case 0: {  // prose
        const int n = 5 + static_cast<int>(rng_.Below(16));
        for (int i = 0; i < n; ++i) {
          std::string w = Word();
          // Works because the syllables are lower-case ASCII and a word has at least one of them,
          // so w[0] exists.
          if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
          out += w;
          out += (i + 1 == n) ? ".\n" : (rng_.Below(9) == 0 ? ", " : " ");
        }
        break;
      }
      case 1: {  // source code
        out.append(4 * rng_.Below(4), ' ');
        out += Word();
        out += '_';
        out += Word();
        out += rng_.Below(3) == 0 ? " = " : "(";
        out += Word();
        out += ", ";
        Number(out, 1000);
        out += rng_.Below(3) == 0 ? ");\n" : ") {\n";
        break;
      }
      case 2: {  // log
        out += "2024-0";
        Number(out, 9);
        out += "-1";
        Number(out, 9);
        out += " 1";
        Number(out, 9);
        out += ':';
        Number(out, 50);
        out += ':';
        Number(out, 50);
        out += '.';
        Number(out, 1000);
        out += rng_.Below(5) == 0 ? " WARN [" : " INFO [";
        out += Word();
        out += "] ";
        for (int i = 0; i < 6; ++i) {
          out += Word();
          out += ' ';
        }
        out += "id=";
        Number(out, 1000000);
        out += '\n';
        break;
      }
      default: {  // table
        // Six columns with the word in the second, for example 48213,kato,17,902,5,7731.
        for (int i = 0; i < 6; ++i) {
          if (i == 1)
            out += Word();
          else
            Number(out, i == 0 ? 100000 : 10000);
          out += i == 5 ? "\n" : ",";
        }
        break;
      }
    }
  }

  Rng rng_;
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

void MakeMedia(Rng& rng, std::size_t size, std::string& out) {
  static const char header[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF";
  // Copies 10 header bytes; sizeof is used because the header contains a zero byte at which strlen
  // would stop. A size of 30 then takes two 8-byte values and four single bytes. Unlike Make,
  // assign replaces what out held.
  out.assign(header, std::min(size, sizeof header - 1));
  while (out.size() + 8 <= size) {
    const std::uint64_t v = rng.Next();
    out.append(reinterpret_cast<const char*>(&v), 8);
  }
  while (out.size() < size) out.push_back(static_cast<char>(rng.Next()));
}

bool WriteFile(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first so that the file is closed even after a failed write. It also flushes the
  // buffer, so a full disk may show up only here.
  return std::fclose(f) == 0 && ok;
}

// An existing folder counts as success, which the small file loop relies on, as it asks for the
// same folders again and again.
bool MakeDir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zel_zip_bench_data FOLDER [TOTAL_BYTES [SEED]]\n");
    return 2;
  }
  const std::string root = argv[1];
  const double total = argc > 2 ? std::atof(argv[2]) : kFullSize;
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  Rng rng{seed};
  // Text has a generator of its own, so the number of words drawn does not shift the sizes and
  // media bytes taken from rng.
  TextMaker text(seed * 7 + 1);
  if (!MakeDir(root) || !MakeDir(root + "/small") || !MakeDir(root + "/large")) {
    std::perror(root.c_str());
    return 1;
  }

  // Scales the count with the total: 150 MB give 2,000 files. Tiny totals still give one, which
  // keeps the sum below from being 0.
  const int smallFiles = std::max(1, static_cast<int>(kSmallFilesAtFullSize * total / kFullSize));
  const double smallBudget = total * kSmallShare;
  // Log-uniform sizes, scaled to the budget.
  std::vector<double> sizes(static_cast<std::size_t>(smallFiles));
  double sum = 0;
  for (double& s : sizes) {
    // A draw of 0 gives 1,024 bytes, 0.5 gives 10,240, and values near 1 approach 102,400. The
    // later scaling to the budget can push a size outside this range.
    s = kSmallMin * std::pow(kSmallMax / kSmallMin, rng.Unit());
    sum += s;
  }
  double textBytes = 0, mediaBytes = 0;
  std::string data;
  static const char* const textExt[] = {".txt", ".c", ".log", ".csv", ".html"};
  static const char* const mediaExt[] = {".jpg", ".png", ".mp3"};
  for (int i = 0; i < smallFiles; ++i) {
    // Spreads the files over 20 times 10 folders: file 45 goes to d5/s2.
    const int top = i % kFoldersTop;
    const int sub = (i / kFoldersTop) % kFoldersSub;
    const std::string dir = root + "/small/d" + std::to_string(top);
    const std::string subdir = dir + "/s" + std::to_string(sub);
    if (!MakeDir(dir) || !MakeDir(subdir)) {
      std::perror(subdir.c_str());
      return 1;
    }
    const std::size_t size = static_cast<std::size_t>(sizes[static_cast<std::size_t>(i)] * smallBudget / sum);
    // About 70 % of the small files are text; the large files even out the shares afterwards.
    const bool isText = rng.Unit() < kTextShare + 0.1;
    data.clear();
    if (isText) {
      text.Make(size, data);
      textBytes += static_cast<double>(size);
    } else {
      MakeMedia(rng, size, data);
      mediaBytes += static_cast<double>(size);
    }
    const std::string name = subdir + "/f" + std::to_string(i) +
                             (isText ? textExt[i % std::size(textExt)] : mediaExt[i % std::size(mediaExt)]);
    if (!WriteFile(name, data)) {
      std::perror(name.c_str());
      return 1;
    }
  }

  const double mixed = total * kMixedShare;
  // At full size about 315 MB of small text and 30 MB of mixed text leave some 555 MB for four
  // files. max stops a negative rest, which must not be converted to an unsigned size.
  const double largeText = std::max(0.0, total * kTextShare - textBytes - mixed / 2);
  const double largeMedia = std::max(0.0, total * (1 - kTextShare) - mediaBytes - mixed / 2);
  for (int i = 0; i < kLargeText; ++i) {
    data.clear();
    text.Make(static_cast<std::size_t>(largeText / kLargeText), data);
    if (!WriteFile(root + "/large/text" + std::to_string(i) + ".txt", data)) return 1;
  }
  for (int i = 0; i < kLargeMedia; ++i) {
    MakeMedia(rng, static_cast<std::size_t>(largeMedia / kLargeMedia), data);
    if (!WriteFile(root + "/large/video" + std::to_string(i) + ".mp4", data)) return 1;
  }
  data.clear();
  std::string stretch;
  // Alternates 2 MiB stretches, text first, and stops after the one that reaches the target. At
  // full size 60 MB take 29 stretches, about 60.8 MB.
  for (bool isText = true; data.size() < static_cast<std::size_t>(mixed); isText = !isText) {
    stretch.clear();
    if (isText)
      text.Make(kMixedStretch, stretch);
    else
      MakeMedia(rng, kMixedStretch, stretch);
    data += stretch;
  }
  if (!WriteFile(root + "/large/mixed.doc", data)) return 1;
  std::printf("small files %d, text %.0f MB, media %.0f MB, total %.0f MB\n", smallFiles,
              (textBytes + largeText + mixed / 2) / 1e6, (mediaBytes + largeMedia + mixed / 2) / 1e6,
              (textBytes + mediaBytes + largeText + largeMedia + static_cast<double>(data.size())) / 1e6);
  return 0;
}
