#pragma once
// The image as a stream of bytes: libisofs' generator runs on its own thread and fills its ring
// buffer, this reads the ring and patches the hidden flags (IsoHiddenFlag.h) and the checksums
// they change (IsoChecksumRepair.h) into the bytes as they pass. The small files are read ahead of
// the generator (IsoReadAhead.h) while it runs.

#include "platform/BurnPlatform.h"
#include "platform/iso/IsoChecksumRepair.h"
#include "platform/iso/IsoFileData.h"
#include "platform/iso/IsoHiddenFlag.h"
#include "platform/iso/IsoLibrary.h"
#include "platform/iso/IsoReadAhead.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace zel {

// How the image is written.
struct WriteSettings {
  bool joliet = true;
  bool appendable = false;
  std::int32_t startSector = 0;
  bool writeHeader = false;
  std::vector<QByteArray> hiddenNames;     // Rock Ridge names of the hidden root items
  std::vector<QString> hiddenJolietNames;  // their names in the Joliet tree
};

class IsoImageStream : public IImageStream {
 public:
  IsoImageStream(IsoImage* image, WriteSettings settings);
  ~IsoImageStream() override;
  IsoImageStream(const IsoImageStream&) = delete;
  IsoImageStream& operator=(const IsoImageStream&) = delete;

  // Starts the generator; the size is known from then on.
  HRESULT Start();

  HRESULT GetSize(std::int64_t* bytes) override;
  HRESULT Read(void* buffer, std::int64_t max, std::int64_t* read) override;
  HRESULT Rewind() override;
  std::int32_t StartSector() const override { return settings_.startSector; }
  QByteArray HeaderOverwrite() const override {
    return QByteArray(reinterpret_cast<const char*>(header_.data()), qsizetype(header_.size()));
  }

 private:
  // The next `bytes` of the image, unpatched.
  HRESULT Pull(std::uint8_t* into, std::int64_t bytes);
  // The generator hands its ring buffer one block at a time and wakes a waiting reader for each;
  // letting the ring fill first spares those wake-ups (most of the cost of a fast source). Returns
  // at once when the generator has ended or failed.
  void WaitForData(std::int64_t bytes) const;
  // The ISO 9660 root with its continuation areas, patched as one piece into the chunk.
  HRESULT PullRegion();
  void Stop();
  // One generator reads an image's files at a time, so the read-ahead is the files' own.
  void StartReadAhead();
  void StopReadAhead();

  IsoImage* image_;
  WriteSettings settings_;
  burn_source* source_ = nullptr;
  std::vector<std::uint8_t> header_;
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;
  std::vector<std::uint8_t> chunk_;
  std::int64_t chunkFill_ = 0;
  std::int64_t chunkPos_ = 0;
  HRESULT failure_ = S_OK;
  std::unique_ptr<HiddenFlagPatcher> patcher_;
  std::unique_ptr<ChecksumRepair> repair_;
  std::unique_ptr<ReadAhead> ahead_;
};

}  // namespace zel
