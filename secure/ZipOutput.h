#pragma once
// The archive file being written: buffered sequential writes, patches of bytes already written
// (local headers rewritten with their real CRC and sizes), and a cut back to an earlier offset.
// The first failure sticks: later calls do nothing and the error text stays the first one.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel {

class ZipOutput {
 public:
  ZipOutput() = default;
  ~ZipOutput();
  ZipOutput(const ZipOutput&) = delete;
  ZipOutput& operator=(const ZipOutput&) = delete;

  // Creates or replaces the file. False with an error text when it cannot be created.
  bool Open(const QByteArray& nativePath, QString* error);

  void Write(const std::uint8_t* data, std::size_t size);
  void Write(const std::vector<std::uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
  // Overwrites bytes at an earlier offset; the end of the output stays where it is.
  void Patch(std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
  // Drops everything from `offset` on.
  void TruncateTo(std::uint64_t offset);
  // Writes the buffer out and closes the file.
  void Close();

  std::uint64_t offset() const { return offset_; }
  bool failed() const { return failed_; }
  const QString& error() const { return error_; }

 private:
  void Flush();
  bool WriteAll(const std::uint8_t* data, std::size_t size, std::uint64_t at);
  void Fail(const char* what, int err);

  int fd_ = -1;
  std::uint64_t offset_ = 0;   // logical end of the output
  std::uint64_t flushed_ = 0;  // bytes already in the file
  std::vector<std::uint8_t> buffer_;
  bool failed_ = false;
  QString error_;
};

}  // namespace zel
