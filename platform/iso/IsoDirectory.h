#pragma once
// The directories of an image and the items in them, as the image builder fills them.

#include "platform/BurnPlatform.h"
#include "platform/iso/IsoImageState.h"

#include <memory>

namespace zel {

// The directory `dir` of the image whose state is `state`.
std::shared_ptr<IFsiDirectory> NewIsoDirectory(std::shared_ptr<ImageState> state, IsoDir* dir);

}  // namespace zel
