#pragma once
// Images and streams for the platform tests: ISO 9660 sessions made with libisofs in memory,
// streams that fail on purpose, external readers, and a recording event sink.

#include "platform/BurnPlatform.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace zel;


struct TestFile {
  std::string name;
  QByteArray data;
};

// Where a continued session goes and what it continues.
struct SessionBase {
  std::shared_ptr<ISectorReader> reader;
  std::int32_t previousStart = 0;
  std::int32_t nextWritable = 0;
};

// An image made in memory; StartSector and HeaderOverwrite as a continued image has them.
class MemoryImageStream : public IImageStream {
 public:
  MemoryImageStream(QByteArray data, std::int32_t start, QByteArray header)
      : data_(std::move(data)), start_(start), header_(std::move(header)) {}
  HRESULT GetSize(std::int64_t* bytes) override;
  HRESULT Read(void* buffer, std::int64_t max, std::int64_t* read) override;
  HRESULT Rewind() override;
  std::int32_t StartSector() const override { return start_; }
  QByteArray HeaderOverwrite() const override { return header_; }
  const QByteArray& Data() const { return data_; }

 private:
  QByteArray data_;
  std::int32_t start_;
  QByteArray header_;
  std::int64_t pos_ = 0;
};

// An ISO 9660 image with Rock Ridge and Joliet holding `files` in its root, made by libisofs:
// a fresh image at sector 0, or, with `base`, the next session continuing the one at
// base->previousStart (read through base->reader) at base->nextWritable, with its 64 KiB header.
std::shared_ptr<MemoryImageStream> MakeIsoImage(const std::vector<TestFile>& files,
                                                const SessionBase* base = nullptr, QString* error = nullptr);

// Deterministic bytes for file contents.
QByteArray PatternBytes(std::int64_t size, std::uint32_t seed);

// Reads the first `failAfter` bytes of `inner`, then fails with `failure`.
class FailingStream : public IImageStream {
 public:
  FailingStream(std::shared_ptr<IImageStream> inner, std::int64_t failAfter, HRESULT failure)
      : inner_(std::move(inner)), failAfter_(failAfter), failure_(failure) {}
  HRESULT GetSize(std::int64_t* bytes) override { return inner_->GetSize(bytes); }
  HRESULT Read(void* buffer, std::int64_t max, std::int64_t* read) override;
  HRESULT Rewind() override {
    pos_ = 0;
    return inner_->Rewind();
  }
  std::int32_t StartSector() const override { return inner_->StartSector(); }
  QByteArray HeaderOverwrite() const override { return inner_->HeaderOverwrite(); }

 private:
  std::shared_ptr<IImageStream> inner_;
  std::int64_t failAfter_;
  HRESULT failure_;
  std::int64_t pos_ = 0;
};

// Says it is `claimed` bytes long and ends (reads 0) after what `inner` has.
class ShortStream : public IImageStream {
 public:
  ShortStream(std::shared_ptr<IImageStream> inner, std::int64_t claimed)
      : inner_(std::move(inner)), claimed_(claimed) {}
  HRESULT GetSize(std::int64_t* bytes) override {
    *bytes = claimed_;
    return S_OK;
  }
  HRESULT Read(void* buffer, std::int64_t max, std::int64_t* read) override {
    return inner_->Read(buffer, max, read);
  }
  HRESULT Rewind() override { return inner_->Rewind(); }
  std::int32_t StartSector() const override { return inner_->StartSector(); }
  QByteArray HeaderOverwrite() const override { return inner_->HeaderOverwrite(); }

 private:
  std::shared_ptr<IImageStream> inner_;
  std::int64_t claimed_;
};

struct RecordedEvent {
  std::int32_t action = 0;
  std::int32_t startLba = 0;
  std::int32_t sectorCount = 0;
  std::int32_t lastReadLba = 0;
  std::int32_t lastWrittenLba = 0;
  std::int32_t elapsed = 0;
  std::int32_t remaining = 0;
  std::int32_t total = 0;
  std::int32_t totalBuffer = 0;
  std::int32_t usedBuffer = 0;
  std::int32_t freeBuffer = 0;
  std::thread::id thread;
};

// Keeps every event; `onEvent` (may be empty) runs inside Update with the event's index and the
// writer that raised it.
class RecordingSink : public IWriteEventSink {
 public:
  std::function<void(std::size_t index, const RecordedEvent&, IDataWriter*)> onEvent;
  HRESULT Update(IDataWriter* source, IWriteEventArgs* progress) override;
  std::vector<RecordedEvent> Events() const;

 private:
  mutable std::mutex lock_;
  std::vector<RecordedEvent> events_;
};

// Runs a program, returning its exit code (-1 when it cannot start) and its standard output.
int RunTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr);

// The files of the visible tree of an image file as an independent reader extracts them
// (name -> content), empty on failure. Readers: "xorriso", "7z", "isoinfo" (Joliet names).
std::map<std::string, QByteArray> ExtractWith(const QString& reader, const QString& imageFile,
                                              const QString& scratchFolder);
