#pragma once
// The data writer of one recorder: set up against a recorder, it answers the media questions
// and writes an image with a progress sink connected. Used by one thread only.

#include "platform/BurnPlatform.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zel {

class CDiscRecorder;

// The client name every user of the data writer gives the platform.
inline const QString kBurnClientName = QStringLiteral("BurnCD");

class CDiscFormatData {
 public:
  CDiscFormatData() = default;
  CDiscFormatData(const CDiscFormatData&) = delete;
  CDiscFormatData& operator=(const CDiscFormatData&) = delete;
  ~CDiscFormatData() = default;

  // Creates the writer for `recorder` under `clientName`; on false the error text and the last
  // HRESULT say why.
  bool Initialize(const CDiscRecorder* recorder, const QString& clientName);
  QString GetErrorText() const;
  HRESULT GetLastHResult() const;

  // Writes `stream`, sending every write event to `window` as WM_BURN_PROGRESS; the write is
  // cancelled once the window answers 0. True when the write succeeded.
  bool Burn(QObject* window, std::shared_ptr<IImageStream> stream);

  // Whether the medium is closed after the write; true until set.
  void SetCloseMedia(bool close);
  bool GetCloseMedia() const;

  // The platform writer (none before a successful Initialize), for the image builder.
  IDataWriter* GetInterface() const;

 private:
  std::unique_ptr<IDataWriter> writer_;
  std::vector<std::int32_t> supportedMediaTypes_;
  HRESULT hr_ = S_OK;
  QString errorText_;
  QObject* window_ = nullptr;
  bool closeMedia_ = true;
  std::shared_ptr<IImageStream> stream_;
};

// True when the recorder's medium can be written. On false `errorText` says why, or is empty
// when the recorder cannot be used with the data writer at all. Window thread.
bool CheckMedia(const CDiscRecorder* recorder, QString* errorText);

// Free bytes on the recorder's medium (free sectors × 2048), 0 on every failure; written to the
// run log.
std::uint64_t GetFreeBytes(const CDiscRecorder* recorder);
// The same without the run log, for the window's capacity meter; none when the medium cannot be
// used with the data writer or its free space cannot be read.
std::optional<std::uint64_t> ReadFreeBytes(const CDiscRecorder* recorder);

// What the window tells of a recorder's medium, read without the run log. `state` holds the
// media state bits (kMediaStateUnknown: no medium, or its state cannot be read).
struct MediumSummary {
  std::int32_t state = kMediaStateUnknown;
  std::int32_t physicalType = 0;
  std::optional<std::uint64_t> freeBytes;
  // The sectors before the next writable one, as bytes; none where the medium has no next
  // writable address (blank, closed, no medium).
  std::optional<std::uint64_t> usedBytes;
};
// None when the recorder cannot be used with the data writer at all. Any one thread.
std::optional<MediumSummary> ReadMediumSummary(const CDiscRecorder* recorder);

// The name of a physical media type, "Unknown Media Type" for 0 and every unlisted value.
QString MediaTypeName(std::int32_t physicalMediaType);

}  // namespace zel
