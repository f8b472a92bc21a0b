// The part of a plain burn that libisofs itself costs, which no code of ours can make faster or
// smaller: laying out the image of a tree with the options of a plain burn (ISO 9660 level 3,
// Rock Ridge, Joliet, MD5 checksum tags of the session and each file), the memory its trees take,
// and the MD5 checksum tags, which libisofs computes in the one thread that generates the image:
// two passes over the file data (the file's checksum and the session's), at the speed of
// libisofs' own MD5.
//
// usage: bench_iso_floor TREE
// Prints one line per figure.

#include <cstdint>
// The image is read through libisofs' copy of the libburn source declaration.
#define LIBISOFS_WITHOUT_LIBBURN
#include <libisofs/libisofs.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMd5Bytes = 256u << 20;
constexpr int kMd5Piece = 2048;  // libisofs checksums the image a block at a time

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double MiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024;
  }
  return -1;
}

// Bytes and count of the files below `dir`.
void CountFiles(IsoDir* dir, std::uint64_t* bytes, std::uint64_t* files) {
  IsoDirIter* it = nullptr;
  if (iso_dir_get_children(dir, &it) < 0) return;
  IsoNode* node = nullptr;
  while (iso_dir_iter_next(it, &node) == 1) {
    if (iso_node_get_type(node) == LIBISO_DIR) {
      CountFiles(reinterpret_cast<IsoDir*>(node), bytes, files);
    } else if (iso_node_get_type(node) == LIBISO_FILE) {
      *bytes += std::uint64_t(iso_file_get_size(reinterpret_cast<IsoFile*>(node)));
      ++*files;
    }
  }
  iso_dir_iter_free(it);
}

double Md5BytesPerSecond() {
  std::vector<char> data(kMd5Bytes);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 2654435761u >> 13);
  void* md5 = nullptr;
  iso_md5_start(&md5);
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < data.size(); at += kMd5Piece)
    iso_md5_compute(md5, data.data() + at, kMd5Piece);
  const double took = Seconds(began);
  char digest[16];
  iso_md5_end(&md5, digest);
  return double(kMd5Bytes) / took;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TREE\n", argv[0]);
    return 2;
  }
  if (iso_init() < 0) return 1;
  iso_set_local_charset(const_cast<char*>("UTF-8"), 0);
  const double idle = MiB("VmRSS:");
  IsoImage* image = nullptr;
  if (iso_image_new("FLOOR", &image) < 0) return 1;
  if (iso_tree_add_dir_rec(image, iso_image_get_root(image), argv[1]) < 0) {
    std::fprintf(stderr, "cannot add %s\n", argv[1]);
    return 1;
  }
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  CountFiles(iso_image_get_root(image), &bytes, &files);

  IsoWriteOpts* opts = nullptr;
  iso_write_opts_new(&opts, 0);
  iso_write_opts_set_iso_level(opts, 3);
  iso_write_opts_set_rockridge(opts, 1);
  iso_write_opts_set_joliet(opts, 1);
  iso_write_opts_set_joliet_long_names(opts, 1);
  iso_write_opts_set_joliet_longer_paths(opts, 1);
  iso_write_opts_set_joliet_utf16(opts, 1);
  iso_write_opts_set_record_md5(opts, 1, 1);
  iso_write_opts_set_aaip(opts, 1);
  const auto laying = std::chrono::steady_clock::now();
  burn_source* source = nullptr;
  if (iso_image_create_burn_source(image, opts, &source) < 0) return 1;
  const double laid = Seconds(laying);
  iso_write_opts_free(opts);
  // The first piece of the image: the generator has started and holds its buffers.
  std::vector<unsigned char> piece(1 << 20);
  source->read_xt(source, piece.data(), int(piece.size()));
  const double held = MiB("VmHWM:") - idle;
  source->cancel(source);
  source->free_data(source);
  iso_image_unref(image);

  const double md5 = Md5BytesPerSecond();
  std::printf("tree: %llu files, %.1f MB\n", static_cast<unsigned long long>(files), double(bytes) / 1e6);
  std::printf("libisofs layout of the image (create_burn_source): %.2f s\n", laid);
  std::printf("libisofs trees and generator, peak RSS above the process's start: %.1f MiB\n", held);
  std::printf("libisofs MD5: %.0f MB/s; the checksum tags' two passes over the file data: %.2f s\n",
              md5 / 1e6, 2.0 * double(bytes) / md5);
  iso_finish();
  return 0;
}
