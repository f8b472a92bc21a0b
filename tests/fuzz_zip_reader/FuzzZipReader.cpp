// libFuzzer target over the unpacking tool's reader: an archive of arbitrary bytes is opened, its
// password checked and every entry unpacked into a destination that keeps nothing, with the name
// rules of both builds applied. Built with clang, AddressSanitizer and UndefinedBehaviorSanitizer.

#include "tools/zelunzip/EntryNames.h"
#include "tools/zelunzip/Unpack.h"
#include "tools/zelunzip/ZipReader.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

// The archive password of the seeds our own writer made (FuzzSeeds.cpp).
constexpr char kPassword[] = "867122598";

class NullFile : public OutputFile {
 public:
  bool Write(const std::uint8_t*, std::size_t, std::string*) override { return true; }
  bool Commit(const UnpackedFileInfo&, std::string*) override { return true; }
};

class NullDestination : public Destination {
 public:
  bool Prepare(std::string*) override { return true; }
  std::string Key(const std::vector<std::string>& parts, std::size_t count) const override {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
      key += entrynames::LinuxName(parts[i]);
      key += '/';
      const std::u16string windows = entrynames::WindowsName(parts[i]);
      key.append(reinterpret_cast<const char*>(windows.data()), windows.size() * 2);
    }
    return key;
  }
  bool MakeFolders(const std::vector<std::string>&, std::size_t, std::string*) override { return true; }
  Occupant Find(const std::vector<std::string>&, std::uint64_t, std::uint32_t) override {
    return Occupant::None;
  }
  std::unique_ptr<OutputFile> StartFile(const std::vector<std::string>&, std::string*) override {
    return std::make_unique<NullFile>();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zipread::MemorySource source(data, size);
  std::string error;
  std::unique_ptr<zipread::Archive> archive = zipread::Archive::Open(source, &error);
  if (!archive) return 0;
  UnpackCallbacks callbacks;
  callbacks.message = [](const std::string& line) { (void)entrynames::Printable(line); };
  CheckPassword(*archive, kPassword, callbacks);
  NullDestination destination;
  Unpack(*archive, destination, kPassword, callbacks);
  return 0;
}
