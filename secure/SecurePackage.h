#pragma once
// The secure package: instead of the layout's files, a secure burn puts exactly four files in the
// image root, in this order: the unpacking tool "ZelUnZip.exe", the level's icon, a hidden
// "autorun.inf" and "File.dat", the layout packed into one encrypted ZIP archive whose password
// is the "%u" text of the burn's password code. The archive is written to the burn cache
// ("<application folder>/Data/BurnCanche/File.dat") before the image reads it.
//
// Runs on the burn worker thread and reaches the window only through the window channel
// (WM_BURN_FINISHED), so it runs headless. The password code is the only secret it is given; its
// archive password is wiped once the archive has taken it, and nothing secret is ever logged.

#include "platform/BurnPlatform.h"
#include "secure/PackageLevels.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace zel {

class ArchiveWriter;
class BurnManifest;
class DiscLayout;

// Results of the package steps that stop the build (besides IMAPI_E_FSI_INTERNAL_ERROR after a
// cancel and a failed AddFile of the archive, which keep their own values).
constexpr HRESULT kPackageNoApplicationFolder = HResultFrom(0x80070003u);  // path not found
constexpr HRESULT kPackageArchiveNotCreated = HResultFrom(0x80070052u);    // cannot make the file
constexpr HRESULT kPackageArchiveWriteFailed = HResultFrom(0x8007001Du);   // write fault
constexpr HRESULT kPackageFileNotOpened = HResultFrom(0x8007006Eu);        // open failed
constexpr HRESULT kPackageSourceChanged = HResultFrom(0x8007001Eu);        // read fault

// Opens a package file for the image: read only, shared with other readers, an existing regular
// file only. Returns null with an error text when it cannot be opened. The burn passes its file
// source (burn/FileSource.h).
using PackageFileOpener =
    std::function<std::shared_ptr<IByteStream>(const QByteArray& nativePath, QString* error)>;

struct SecurePackageInput {
  QObject* window = nullptr;              // receives WM_BURN_FINISHED
  const DiscLayout* layout = nullptr;     // not changed while the package is built; none packs nothing
  std::function<bool()> cancelRequested;  // read under the window's lock; empty never cancels
  std::uint32_t passwordCode = 0;
  QString levelText;
  PackageFileOpener openFile;
  // Records every layout file as it goes into the archive (or is left out); none records nothing.
  BurnManifest* manifest = nullptr;
};

// The four package files of a level, as file-system bytes below `applicationFolder`.
struct PackageFiles {
  QByteArray unpackTool;  // Data/Burn/ZelUnZip.exe
  QByteArray icon;        // Data/Burn/<folder>/<folder>.ico
  QString iconName;       // "<folder>.ico"
  QByteArray autorun;     // Data/Burn/<folder>/autorun.inf
};
PackageFiles PackageFilesForLevel(const QString& levelText, const QByteArray& applicationFolder);

// The package steps: opens the tool, the icon and the autorun file before anything is packed,
// then creates "Data" and the cache folder, writes "File.dat" from the layout, adds the four
// files to `root` (autorun.inf hidden) and tries to remove the cache folder on the way out. A
// package file that cannot be opened or added stops the build with a box naming it; a root that
// holds the tool already (a disc with a package) stops it with a box saying so. Returns the
// result of adding the archive to the image; a negative result stops the build, every failure
// has been reported to the window, and the archive has been removed again.
HRESULT AddSecurePackageToImage(IFsiDirectory* root, const SecurePackageInput& input);

// Packs every layout entry into `archive` (a file under its name, a folder with everything below
// it) and closes the archive on every path. The cancel request is read after each layout entry:
// when set, "用户退出!" goes to the window and IMAPI_E_FSI_INTERNAL_ERROR is returned. An entry
// that cannot be packed is reported ("添加文件失败(<path>)!") and left out; a write failure of
// the archive is reported and returns kPackageArchiveWriteFailed; a source file that changed while
// it was packed is reported the same way and returns kPackageSourceChanged. 0 otherwise.
HRESULT FillPackageArchive(std::unique_ptr<ArchiveWriter> archive, const SecurePackageInput& input);

}  // namespace zel


