/*
 * Serves libisofs' block reads from an ISectorReader, one sector per call; the callbacks share a
 * SectorSourceData, which keeps the reader's own error while libisofs gets one general failure
 * code.
 */
#include "platform/iso/IsoImportSource.h"

#include <cstdlib>
#include <utility>

namespace zel {

namespace {

struct SectorSourceData {
  std::shared_ptr<ISectorReader> reader;
  HRESULT failure = S_OK;  // the first failed read
};

SectorSourceData* DataOf(IsoDataSource* source) { return static_cast<SectorSourceData*>(source->data); }

// The reader is held from NewImportSource until SourceFree, so opening and closing change nothing.
int SourceOpen(IsoDataSource*) { return ISO_SUCCESS; }
int SourceClose(IsoDataSource*) { return ISO_SUCCESS; }

int SourceRead(IsoDataSource* source, uint32_t lba, uint8_t* buffer) {
  SectorSourceData* data = DataOf(source);
  const HRESULT hr = data->reader->ReadSectors(lba, 1, buffer);
  if (Succeeded(hr)) return ISO_SUCCESS;
  // Neither a later failure nor a later successful read replaces the first error.
  if (Succeeded(data->failure)) data->failure = hr;
  return int(ISO_DATA_SOURCE_FAILURE);
}

void SourceFree(IsoDataSource* source) { delete DataOf(source); }

}  // namespace

IsoDataSource* NewImportSource(std::shared_ptr<ISectorReader> reader) {
  auto* source = static_cast<IsoDataSource*>(std::calloc(1, sizeof(IsoDataSource)));  // libisofs frees it
  if (source == nullptr) return nullptr;
  source->refcount = 1;
  source->open = SourceOpen;
  source->close = SourceClose;
  source->read_block = SourceRead;
  source->free_data = SourceFree;
  source->data = new SectorSourceData{std::move(reader)};
  return source;
}

// Valid only while a reference to `source` is held: SourceFree deletes the data read here.
HRESULT ImportSourceFailure(IsoDataSource* source) { return DataOf(source)->failure; }

}  // namespace zel
