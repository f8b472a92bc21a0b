/*
 * Lets libburn pull an image stream through a table of callbacks: each read fills libburn's buffer
 * under the lock, then counts the bytes and feeds them to the digest, until the stream ends, fails
 * or is abandoned.
 */
#include "platform/mmc/MmcStreamSource.h"

#include <cstdlib>

namespace zel {

// libburn declares its C API inside namespace burn for C++ callers.
using namespace burn;

namespace {

int SourceRead(burn_source* source, unsigned char* buffer, int size) {
  auto* s = static_cast<StreamSource*>(source->data);
  std::lock_guard guard(s->lock);
  if (s->abandoned) return -1;
  int filled = 0;
  // One short Read is not yet the end, so the loop goes on until the buffer is full or the stream
  // gives nothing; libburn takes a count of 0 as the end.
  while (filled < size) {
    std::int64_t got = 0;
    const HRESULT hr = s->stream->Read(buffer + filled, size - filled, &got);
    if (Failed(hr)) {
      s->failure = hr;
      return -1;
    }
    if (got <= 0) break;
    filled += static_cast<int>(got);
  }
  s->bytesRead += filled;
  s->digest->Add(buffer, filled);
  return filled;
}

off_t SourceSize(burn_source* source) {
  auto* s = static_cast<StreamSource*>(source->data);
  return s->fixedSize > 0 ? s->fixedSize : s->size;
}

int SourceSetSize(burn_source* source, off_t size) {
  static_cast<StreamSource*>(source->data)->fixedSize = size;
  return 1;
}

void SourceFree(burn_source* source) { delete static_cast<StreamSource*>(source->data); }

int SourceCancel(burn_source*) { return 1; }

}  // namespace

burn_source* NewStreamSource(StreamSource* data) {
  auto* source = static_cast<burn_source*>(std::calloc(1, sizeof(burn_source)));
  if (source == nullptr) return nullptr;
  source->refcount = 1;
  // A null read together with version 1 makes libburn call read_xt instead.
  source->read = nullptr;
  source->read_sub = nullptr;
  source->get_size = SourceSize;
  source->set_size = SourceSetSize;
  source->free_data = SourceFree;
  source->data = data;
  source->version = 1;
  source->read_xt = SourceRead;
  source->cancel = SourceCancel;
  return source;
}

}  // namespace zel
