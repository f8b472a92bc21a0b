// Writes the installation data of the secure package: for every level folder one icon
// "<folder>.ico" and one "autorun.inf" that opens the unpacking tool and shows that icon.
//
//   zel_burndata <Data/Burn folder>
//
// Everything is computed from the tables below with integer arithmetic, so every build writes the
// same bytes. The icons are Windows ICO files holding a 16 × 16 and a 32 × 32 image (32-bit BGRA
// with an AND mask): a disc in the level's colour.

#include "secure/PackageLevels.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace zel;


namespace {

// ICO container.
constexpr std::uint16_t kIcoReserved = 0;
constexpr std::uint16_t kIcoTypeIcon = 1;
constexpr std::size_t kIcoHeaderBytes = 6;
constexpr std::size_t kIcoDirectoryEntryBytes = 16;
constexpr std::uint16_t kIcoPlanes = 1;
constexpr std::uint16_t kIcoBitsPerPixel = 32;

// The image inside: a bitmap info header, the colour rows bottom-up, then the AND mask rows
// (1 bit a pixel, rows padded to 32 bits); the header's height counts both.
constexpr std::uint32_t kBitmapInfoHeaderBytes = 40;
constexpr std::uint32_t kBitmapCompressionRgb = 0;

constexpr int kIconSizes[] = {16, 32};
// Each pixel is the mean of kSamples × kSamples points, for smooth edges.
constexpr int kSamples = 4;

struct Rgb {
  std::uint8_t r, g, b;
};

struct LevelLook {
  std::string_view folder;
  Rgb face;
  Rgb edge;
};

constexpr LevelLook kLooks[] = {
    {"feimi", {76, 175, 80}, {46, 125, 50}},      // 非密: green
    {"juemi", {211, 47, 47}, {150, 20, 20}},      // 绝密: red
    {"jimi", {245, 124, 0}, {190, 84, 0}},        // 机密: orange
    {"mimi", {251, 192, 45}, {190, 140, 10}},     // 秘密: yellow
    {"default", {84, 150, 190}, {44, 100, 140}},  // no level: the window's teal blue
};

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFFu);
  Put16(out, v >> 16);
}

// The disc at one sample point (in 1/kSamples pixel units): 0 outside and in the centre hole,
// 1 the outer edge, 2 the face, 3 the white rim of the hole.
int Zone(int x, int y, int size) {
  const int scale = size * kSamples;
  const int cx = x * 2 + 1 - scale;  // doubled coordinates around the centre
  const int cy = y * 2 + 1 - scale;
  const long long d2 = static_cast<long long>(cx) * cx + static_cast<long long>(cy) * cy;
  const auto within = [&](int percent) {
    const long long r = static_cast<long long>(scale) * percent / 100;
    return d2 <= r * r;
  };
  if (!within(94)) return 0;
  if (!within(82)) return 1;
  if (!within(26)) return 2;
  if (!within(14)) return 3;
  return 0;
}

std::vector<std::uint8_t> IconImage(int size, const LevelLook& look) {
  std::vector<std::uint8_t> out;
  const std::uint32_t colourBytes = static_cast<std::uint32_t>(size * size * 4);
  const std::uint32_t maskRowBytes = static_cast<std::uint32_t>((size + 31) / 32 * 4);
  const std::uint32_t maskBytes = maskRowBytes * static_cast<std::uint32_t>(size);
  Put32(out, kBitmapInfoHeaderBytes);
  Put32(out, static_cast<std::uint32_t>(size));
  Put32(out, static_cast<std::uint32_t>(size * 2));
  Put16(out, kIcoPlanes);
  Put16(out, kIcoBitsPerPixel);
  Put32(out, kBitmapCompressionRgb);
  Put32(out, colourBytes + maskBytes);
  Put32(out, 0);  // horizontal resolution
  Put32(out, 0);  // vertical resolution
  Put32(out, 0);  // colours used
  Put32(out, 0);  // important colours
  const Rgb white{255, 255, 255};
  for (int row = size - 1; row >= 0; --row) {
    for (int col = 0; col < size; ++col) {
      int r = 0, g = 0, b = 0, covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const int zone = Zone(col * kSamples + sx, row * kSamples + sy, size);
          if (zone == 0) continue;
          const Rgb& c = zone == 1 ? look.edge : zone == 2 ? look.face : white;
          r += c.r;
          g += c.g;
          b += c.b;
          ++covered;
        }
      }
      const int n = covered == 0 ? 1 : covered;
      out.push_back(static_cast<std::uint8_t>(b / n));
      out.push_back(static_cast<std::uint8_t>(g / n));
      out.push_back(static_cast<std::uint8_t>(r / n));
      out.push_back(static_cast<std::uint8_t>(covered * 255 / (kSamples * kSamples)));
    }
  }
  out.insert(out.end(), maskBytes, 0);  // the alpha channel decides; the mask shows everything
  return out;
}

std::vector<std::uint8_t> IconFile(const LevelLook& look) {
  std::vector<std::vector<std::uint8_t>> images;
  for (const int size : kIconSizes) images.push_back(IconImage(size, look));
  std::vector<std::uint8_t> out;
  Put16(out, kIcoReserved);
  Put16(out, kIcoTypeIcon);
  Put16(out, static_cast<std::uint16_t>(images.size()));
  std::uint32_t offset =
      static_cast<std::uint32_t>(kIcoHeaderBytes + kIcoDirectoryEntryBytes * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(kIconSizes[i]));  // width
    out.push_back(static_cast<std::uint8_t>(kIconSizes[i]));  // height
    out.push_back(0);                                         // palette size
    out.push_back(0);                                         // reserved
    Put16(out, kIcoPlanes);
    Put16(out, kIcoBitsPerPixel);
    Put32(out, static_cast<std::uint32_t>(images[i].size()));
    Put32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

std::string AutorunFile(std::string_view folder) {
  std::string text = "[autorun]\r\n";
  text += "open=" + std::string(kUnpackToolName) + "\r\n";
  text += "icon=" + std::string(folder) + std::string(kIconSuffix) + "\r\n";
  return text;
}

bool MakeFolder(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "zel_burndata: cannot create %s: %s\n", part.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

// Writes through a temporary name so a reader never sees half a file.
bool WriteFile(const std::string& path, const void* data, std::size_t size) {
  const std::string temporary = path + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(data, 1, size, f) == size;
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    std::fprintf(stderr, "zel_burndata: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    std::remove(temporary.c_str());
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zel_burndata <Data/Burn folder>\n");
    return 2;
  }
  const std::string root = argv[1];
  for (const std::string_view folder : kPackageFolders) {
    const LevelLook* look = nullptr;
    for (const LevelLook& l : kLooks) {
      if (l.folder == folder) look = &l;
    }
    if (look == nullptr) {
      std::fprintf(stderr, "zel_burndata: no look for %.*s\n", static_cast<int>(folder.size()),
                   folder.data());
      return 1;
    }
    const std::string dir = root + "/" + std::string(folder);
    if (!MakeFolder(dir)) return 1;
    const std::vector<std::uint8_t> icon = IconFile(*look);
    const std::string autorun = AutorunFile(folder);
    if (!WriteFile(dir + "/" + std::string(folder) + std::string(kIconSuffix), icon.data(), icon.size()) ||
        !WriteFile(dir + "/" + std::string(kAutorunName), autorun.data(), autorun.size())) {
      return 1;
    }
  }
  return 0;
}
