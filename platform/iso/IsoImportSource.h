#pragma once
// The previous session of an appendable medium as libisofs imports it: a libisofs data source
// that reads the medium's sectors through the recorder.

#include "platform/BurnPlatform.h"
#include "platform/iso/IsoLibrary.h"

#include <memory>

namespace zel {

// A data source with one reference, reading through `reader`; null when out of memory.
IsoDataSource* NewImportSource(std::shared_ptr<ISectorReader> reader);

// The result of the first read of `source` that failed, S_OK while none has.
HRESULT ImportSourceFailure(IsoDataSource* source);

}  // namespace zel
