/*
 * Builds ISO 9660 images in memory, records what a writer reports, and reads images back with
 * outside programs. MakeIsoImage optionally imports an earlier session, adds the files to the
 * root, and drains the libisofs output into a MemoryImageStream. That stream and FailingStream
 * keep a read position, which has to be rewound before a second pass. RecordingSink guards its
 * list with a mutex, so events can be read while a writer on another thread adds more. ExtractWith
 * goes through RunTool and returns file contents by name, ready to compare with the input.
 */
#include "TestImages.h"

// The struct burn_source of libisofs.h stands in for libburn's, which this file does not include.
#define LIBISOFS_WITHOUT_LIBBURN 1
#include <libisofs/libisofs.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr int kIsoSector = 2048;
constexpr int kHeaderBytes = 64 * 1024;

// Runs the library's setup once per process, however many images are made. The severity NEVER
// keeps messages from being queued or printed; the strings are arrays because the call takes
// non-const pointers.
void StartLibisofs() {
  static std::once_flag once;
  std::call_once(once, [] {
    iso_init();
    char queue[] = "NEVER";
    char print[] = "NEVER";
    char prefix[] = "libisofs: ";
    iso_set_msgs_severities(queue, print, prefix);
  });
}

// libisofs reads the previous session through the medium's sector reader.
struct ReaderSource {
  std::shared_ptr<ISectorReader> reader;
};

// Opening and closing have nothing to do, since the reader arrives ready for use and stays alive
// through the shared pointer in ReaderSource.
int SourceOpen(IsoDataSource*) { return ISO_SUCCESS; }
int SourceClose(IsoDataSource*) { return ISO_SUCCESS; }
// libisofs asks for one block of 2048 bytes at a time, which is one sector; the reader's HRESULT
// is turned into the library's own codes.
int SourceReadBlock(IsoDataSource* src, uint32_t lba, uint8_t* buffer) {
  auto* data = static_cast<ReaderSource*>(src->data);
  return Succeeded(data->reader->ReadSectors(lba, 1, buffer)) ? ISO_SUCCESS : ISO_DATA_SOURCE_FAILURE;
}
// Called when the last reference to the data source goes; deleting the ReaderSource gives up its
// share of the reader.
void SourceFree(IsoDataSource* src) { delete static_cast<ReaderSource*>(src->data); }

bool Fail(QString* error, const QString& text) {
  if (error != nullptr) *error = text;
  return false;
}

}  // namespace

HRESULT MemoryImageStream::GetSize(std::int64_t* bytes) {
  *bytes = data_.size();
  return S_OK;
}

// Hands out at most what remains. A stream of 5000 bytes read 2048 at a time gives 2048, 2048, 904
// and then 0, with S_OK each time, so a count of 0 marks the end.
HRESULT MemoryImageStream::Read(void* buffer, std::int64_t max, std::int64_t* read) {
  const std::int64_t n = std::min<std::int64_t>(max, data_.size() - pos_);
  std::memcpy(buffer, data_.constData() + pos_, static_cast<size_t>(n));
  pos_ += n;
  *read = n;
  return S_OK;
}

HRESULT MemoryImageStream::Rewind() {
  pos_ = 0;
  return S_OK;
}

// Returns null on failure, with the reason in error when that is given. The loop body runs once: a
// break leaves it for the shared cleanup below, and result is set only in its last step.
std::shared_ptr<MemoryImageStream> MakeIsoImage(const std::vector<TestFile>& files, const SessionBase* base,
                                                QString* error) {
  StartLibisofs();
  IsoImage* image = nullptr;
  if (iso_image_new("TESTVOL", &image) < 0) {
    Fail(error, QStringLiteral("iso_image_new failed"));
    return nullptr;
  }
  std::shared_ptr<MemoryImageStream> result;
  IsoWriteOpts* options = nullptr;
  struct burn_source* source = nullptr;
  QByteArray header;
  do {
    if (base != nullptr) {
      // Allocated with calloc because iso_data_source_unref releases the struct with free; the
      // zeroed memory also clears the fields not set here.
      auto* src = static_cast<IsoDataSource*>(std::calloc(1, sizeof(IsoDataSource)));
      src->version = 0;
      src->refcount = 1;
      src->open = SourceOpen;
      src->close = SourceClose;
      src->read_block = SourceReadBlock;
      src->free_data = SourceFree;
      src->data = new ReaderSource{base->reader};
      IsoReadOpts* readOptions = nullptr;
      iso_read_opts_new(&readOptions, 0);
      // Makes the import read the tree of the session that begins at this sector, so its files are
      // carried into the new one.
      iso_read_opts_set_start_block(readOptions, static_cast<uint32_t>(base->previousStart));
      IsoReadImageFeatures* features = nullptr;
      const int imported = iso_image_import(image, src, readOptions, &features);
      iso_read_opts_free(readOptions);
      if (features != nullptr) iso_read_image_features_destroy(features);
      // Gives up this function's reference before the result is checked, so a failed import
      // releases it too.
      iso_data_source_unref(src);
      if (imported < 0) {
        Fail(error, QStringLiteral("import failed: %1").arg(imported));
        break;
      }
    }
    bool added = true;
    for (const TestFile& file : files) {
      // At least one byte is requested so that an empty file also gets a real buffer. The memory
      // stream takes the buffer over and releases it with free, hence malloc.
      auto* bytes = static_cast<unsigned char*>(std::malloc(std::max<qsizetype>(1, file.data.size())));
      std::memcpy(bytes, file.data.constData(), static_cast<size_t>(file.data.size()));
      IsoStream* stream = nullptr;
      IsoFile* node = nullptr;
      if (iso_memory_stream_new(bytes, static_cast<size_t>(file.data.size()), &stream) < 0 ||
          iso_tree_add_new_file(iso_image_get_root(image), file.name.c_str(), stream, &node) < 0) {
        added = false;
        break;
      }
    }
    if (!added) {
      Fail(error, QStringLiteral("a file cannot be added"));
      break;
    }
    iso_write_opts_new(&options, 0);
    iso_write_opts_set_rockridge(options, 1);
    iso_write_opts_set_joliet(options, 1);
    if (base != nullptr) {
      // libisofs writes into this array through a raw pointer. It gets its full size before the
      // pointer is taken and is declared outside the loop, so it outlives the options that hold
      // the pointer.
      header = QByteArray(kHeaderBytes, '\0');
      iso_write_opts_set_appendable(options, 1);
      // Block addresses inside the new session count from the start of the medium, so the library
      // has to know where the session will be placed.
      iso_write_opts_set_ms_block(options, static_cast<uint32_t>(base->nextWritable));
      iso_write_opts_set_overwrite_buf(options, reinterpret_cast<uint8_t*>(header.data()));
    }
    if (iso_image_create_burn_source(image, options, &source) < 0) {
      Fail(error, QStringLiteral("the image cannot be written"));
      break;
    }
    QByteArray data;
    data.reserve(static_cast<qsizetype>(source->get_size(source)));
    unsigned char sector[kIsoSector];
    for (;;) {
      // A burn source may provide read_xt in place of read, so the pointer is tested before either
      // is called.
      const int n = source->read_xt != nullptr ? source->read_xt(source, sector, kIsoSector)
                                               : source->read(source, sector, kIsoSector);
      if (n <= 0) break;
      data.append(reinterpret_cast<const char*>(sector), n);
    }
    result = std::make_shared<MemoryImageStream>(data, base != nullptr ? base->nextWritable : 0, header);
  } while (false);
  if (source != nullptr) {
    // free_data releases what the source holds, but not the struct itself, which is freed
    // separately.
    source->free_data(source);
    std::free(source);
  }
  if (options != nullptr) iso_write_opts_free(options);
  iso_image_unref(image);
  return result;
}

// An xorshift generator, so equal seeds give equal bytes. A state of 0 would stay 0, which is why
// 1 is added: seed 0 starts at 1, becomes 0x42021 after the three shifts, and gives 0x21 as its
// first byte.
QByteArray PatternBytes(std::int64_t size, std::uint32_t seed) {
  QByteArray bytes(static_cast<qsizetype>(size), '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(x & 0xff);
  }
  return bytes;
}

HRESULT FailingStream::Read(void* buffer, std::int64_t max, std::int64_t* read) {
  if (pos_ >= failAfter_) return failure_;
  // Shortens the read that would cross the limit. With a limit of 3000 and reads of 2048, the
  // inner stream is asked for 2048 and then 952 bytes, and the third call fails.
  const HRESULT hr = inner_->Read(buffer, std::min(max, failAfter_ - pos_), read);
  if (Succeeded(hr)) pos_ += *read;
  return hr;
}

HRESULT RecordingSink::Update(IDataWriter* source, IWriteEventArgs* progress) {
  RecordedEvent e;
  progress->GetCurrentAction(&e.action);
  progress->GetStartLba(&e.startLba);
  progress->GetSectorCount(&e.sectorCount);
  progress->GetLastReadLba(&e.lastReadLba);
  progress->GetLastWrittenLba(&e.lastWrittenLba);
  progress->GetElapsedTime(&e.elapsed);
  progress->GetRemainingTime(&e.remaining);
  progress->GetTotalTime(&e.total);
  progress->GetTotalSystemBuffer(&e.totalBuffer);
  progress->GetUsedSystemBuffer(&e.usedBuffer);
  progress->GetFreeSystemBuffer(&e.freeBuffer);
  e.thread = std::this_thread::get_id();
  std::size_t index = 0;
  {
    // The index is taken under the same lock as the insertion, so it matches the event's place in
    // the list. The lock ends before onEvent runs, which lets the callback call Events() without
    // blocking on a mutex its own thread holds.
    std::lock_guard lock(lock_);
    index = events_.size();
    events_.push_back(e);
  }
  if (onEvent) onEvent(index, e, source);
  return S_OK;
}

std::vector<RecordedEvent> RecordingSink::Events() const {
  // Returns a copy made under the lock, so later events do not disturb the caller's list.
  std::lock_guard lock(lock_);
  return events_;
}

int RunTool(const QString& program, const QStringList& arguments, QByteArray* output) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.start();
  if (!process.waitForStarted(10000)) return -1;
  // Closes the program's standard input, so one that asks a question sees the end of input instead
  // of waiting for an answer.
  process.closeWriteChannel();
  QByteArray out;
  while (!process.waitForFinished(100)) out += process.readAllStandardOutput();
  out += process.readAllStandardOutput();
  if (output != nullptr) *output = out;
  // A crash also gives -1. The output is handed over before this, whatever the exit code.
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

std::map<std::string, QByteArray> ExtractWith(const QString& reader, const QString& imageFile,
                                              const QString& scratchFolder) {
  std::map<std::string, QByteArray> files;
  const QString target = scratchFolder + QStringLiteral("/extract-") + reader;
  // Files left from an earlier extraction would otherwise be counted as part of this image.
  QDir(target).removeRecursively();
  QDir().mkpath(target);
  if (reader == QLatin1String("isoinfo")) {
    QByteArray listing;
    if (RunTool(QStringLiteral("isoinfo"),
                {QStringLiteral("-J"), QStringLiteral("-i"), imageFile, QStringLiteral("-f")},
                &listing) != 0) {
      return files;
    }
    for (const QByteArray& line : listing.split('\n')) {
      const QString path = QString::fromUtf8(line.trimmed());
      if (path.isEmpty()) continue;
      QByteArray content;
      if (RunTool(QStringLiteral("isoinfo"),
                  {QStringLiteral("-J"), QStringLiteral("-i"), imageFile, QStringLiteral("-x"), path},
                  &content) != 0) {
        // One file that cannot be read discards the rest, so a caller does not mistake a partial
        // tree for the whole.
        return {};
      }
      // Joliet names keep their ";1" version here; the other readers drop it.
      QString name = path.mid(1);
      // Turns "file0.bin;1" into "file0.bin". The pattern is anchored at the end, so a semicolon
      // earlier in the name stays.
      static const QRegularExpression version(QStringLiteral(";\\d+$"));
      name.remove(version);
      files[name.toStdString()] = content;
    }
    return files;
  }
  // Stays -1 for an unknown reader name, which then gives an empty result like a failed run.
  int rc = -1;
  if (reader == QLatin1String("xorriso")) {
    rc = RunTool(QStringLiteral("xorriso"),
                 {QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"), imageFile,
                  QStringLiteral("-extract"), QStringLiteral("/"), target});
  } else if (reader == QLatin1String("7z")) {
    rc = RunTool(QStringLiteral("7z"),
                 {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + target, imageFile});
  }
  if (rc != 0) return files;
  QDirIterator it(target, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Keys are paths relative to the target folder, without a leading slash, the same form the
    // isoinfo branch produces.
    files[QDir(target).relativeFilePath(path).toStdString()] = file.readAll();
  }
  return files;
}
