#pragma once
// The plug-in's embedded resources. The library is static, so nothing is reachable until
// RegisterPluginResources has run: Load registers them, Unload releases them.

#include <QImage>
#include <QString>

namespace zel {

// Makes the embedded pictures reachable; true when they are. Calling it again while registered
// changes nothing.
bool RegisterPluginResources();

// Removes them again; later loads return null images until the next registration.
void ReleasePluginResources();

// The picture with this bitmap id (see BitmapIds.h), or a null image when the id is unknown or the
// resources are not registered.
QImage LoadBitmapResource(int id);

// The resource path of a picture, for code that wants the file (for example a style sheet).
QString BitmapResourcePath(int id);

}  // namespace zel
