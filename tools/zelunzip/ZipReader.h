#pragma once
// A ZIP reader for the unpacking tool, over zlib and the archive writer's cipher: the end records
// (ZIP64 included), the central directory, each entry's local header, stored and deflated data,
// traditional PKWARE decryption, sizes and CRC-32 checked. It reads untrusted input: every count,
// size and offset is checked against the archive's bytes before it is used, and an entry whose
// records disagree is marked with the reason instead of being read.
//
// No Qt and no system calls here: the same source builds for Linux, for Windows and for the fuzz
// target. The bytes come from a ByteSource.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zipread {

// Random access to the archive's bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads exactly `size` bytes at `offset`; false when they cannot all be read.
  virtual bool ReadAt(std::uint64_t offset, void* data, std::size_t size) = 0;
};

// An archive held in memory (tests and the fuzz target).
class MemorySource : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* data, std::size_t size) override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

enum class EntryKind { File, Folder, Link, Other };

struct Entry {
  std::string name;  // the stored bytes
  EntryKind kind = EntryKind::File;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
  std::uint64_t dataOffset = 0;
  std::uint32_t externalAttributes = 0;
  std::int64_t modified = 0;  // Unix seconds: the extended time stamp, else the MS-DOS fields as UTC
  bool hasModified = false;
  // Why the entry cannot be read (its records are damaged or use what this reader does not
  // know); empty when it can.
  std::string problem;
  bool unsupported = false;  // the problem is something this reader does not know

  bool Encrypted() const;
  // Permission bits of a Unix mode in the external attributes (0 when there is none).
  std::uint32_t UnixPermissions() const;
};

enum class DataResult {
  Ok,
  WrongPassword,  // the encryption header's check byte does not fit the password
  Damaged,        // the data does not match its sizes or CRC, or cannot be decoded
  Unsupported,    // a compression method or encryption this reader does not know
  ReadFailed,     // the archive's bytes could not be read
  SinkFailed,     // the receiver of the data refused it
};

// Receives decoded data; false stops the reading (SinkFailed).
using DataSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

class Archive {
 public:
  // Reads the end records and the central directory and checks every entry's local header.
  // Null with a reason when the archive cannot be read at all (not a ZIP archive, truncated,
  // a central directory that does not fit in the file).
  static std::unique_ptr<Archive> Open(ByteSource& source, std::string* error);

  const std::vector<Entry>& Entries() const { return entries_; }

  // Decodes the entry's data into `sink`. With `limit` set, stops after that many decoded bytes
  // and reports Ok without the CRC check (to prove a password on the first bytes). `password`
  // is used only for encrypted entries. The reason goes to `error` unless Ok.
  DataResult ReadData(const Entry& entry, std::string_view password, const DataSink& sink, std::string* error,
                      std::uint64_t limit = UINT64_MAX);

  // Checks the encryption header of an encrypted entry against the password (the check byte
  // only: a wrong password passes this with a chance of 1 in 256).
  DataResult CheckHeader(const Entry& entry, std::string_view password, std::string* error);

 private:
  explicit Archive(ByteSource& source) : source_(source) {}
  ByteSource& source_;
  std::vector<Entry> entries_;
};

}  // namespace zipread
