#pragma once
// The image builder: on the burn worker thread, turns the disc layout (or, for a secure burn, the
// package) into a file-system image for the medium in the recorder and hands over the stream the
// data writer writes. A blank medium gets a fresh image; an appendable one an image continuing
// its sessions. It keeps nothing between burns and reaches the window only through the window
// channel (WM_BURN_STATUS, WM_BURN_FINISHED), so it runs headless.

#include "platform/BurnPlatform.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace zel {

class BurnManifest;
class DiscLayout;
class SourceWatch;

// Reads the window's cancel request (under the window's lock); an empty check never cancels.
using CancelCheck = std::function<bool()>;

// Fills the root of the image with the secure package and returns the HRESULT the build goes on
// with (negative stops it). The secure-package builder supplies it for a secure burn.
using SecurePackageStep = std::function<HRESULT(IFsiDirectory* root)>;

// What one build reads of the burn: the window state copied when Start was pressed.
struct ImageBuildInput {
  QString discTitle;                   // the volume name, used unchanged (an empty title included)
  bool secureBurn = false;             // secureBurn of this burn's policy copy is 1
  const DiscLayout* layout = nullptr;  // not changed while the build runs; none is an empty layout
  CancelCheck cancelRequested;
  SecurePackageStep addSecurePackage;  // needed when secureBurn is set
  // Records every layout file as it goes into the image (or is left out); none records nothing.
  BurnManifest* manifest = nullptr;
  // Hears of a source file that fails or changes while the image reads it.
  std::shared_ptr<SourceWatch> sourceWatch;
};

// Builds the image with the platform's file-system image. `format` is the worker's initialised
// data writer (it answers blank, recorder, multisession and free-space questions). Returns true
// when `*stream` is ready to be written; when it returns false every failure has been reported
// to `window` and `*stream` is empty. The stream belongs to the caller.
bool BuildImage(IDataWriter* format, QObject* window, const ImageBuildInput& input,
                std::shared_ptr<IImageStream>* stream);

// Puts every entry of the layout directly under `root`: a folder with all its content under its
// own name, a file under the last component of its path. Each file goes in with a file source
// opened then (burn/FileSource.h) and is recorded in `manifest`; a file of a folder that cannot be
// opened is reported and left out, a folder that cannot be added leaves all of its files out. The
// cancel request is read after every entry and before every file of a folder. Returns the result
// of the last entry's addition (0 for an empty layout), or IMAPI_E_FSI_INTERNAL_ERROR after a
// cancel.
HRESULT AddLayoutToImage(IFsiDirectory* root, QObject* window, const DiscLayout& layout,
                         const CancelCheck& cancelRequested, BurnManifest* manifest = nullptr,
                         const std::shared_ptr<SourceWatch>& sourceWatch = nullptr);

}  // namespace zel
