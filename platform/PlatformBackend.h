#pragma once
// What the default platform needs from each recorder backend (virtual recorders, libburn
// drives). The data writer, the write events and the enumeration are shared; a backend supplies
// its recorders and, per opened recorder, access to the medium.

#include "platform/BurnPlatform.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace zel {

// Progress of one session write as the backend sees it.
struct WriteFacts {
  std::int32_t action = kWriteValidatingMedia;
  std::int64_t startLba = 0;
  std::int64_t sectorCount = 0;
  std::int64_t sectorsRead = 0;     // taken from the image stream
  std::int64_t sectorsWritten = 0;  // on the medium
  std::int64_t bufferTotal = 0;     // bytes
  std::int64_t bufferUsed = 0;
};

// Handed to a backend's session write by the data writer.
class IWriteMonitor {
 public:
  virtual ~IWriteMonitor() = default;
  // Raises a write event when one is due. False once a cancel was asked for: the backend then
  // stops at once.
  virtual bool Report(const WriteFacts& facts) = 0;
  virtual bool CancelRequested() const = 0;
};

// The medium in one opened recorder, as its data writer uses it.
class IMediumAccess {
 public:
  virtual ~IMediumAccess() = default;
  virtual HRESULT GetSupportedMediaTypes(std::vector<std::int32_t>* types) = 0;
  virtual HRESULT GetMediaState(std::int32_t* state) = 0;
  virtual HRESULT GetPhysicalMediaType(std::int32_t* type) = 0;
  virtual HRESULT GetFreeSectors(std::int32_t* sectors) = 0;
  virtual HRESULT GetHeuristicallyBlank(bool* blank) = 0;
  virtual HRESULT GetMultisessionInfo(std::shared_ptr<IMultisessionInfo>* info) = 0;
  // The verification this medium gets unless the host chose one.
  virtual VerificationLevel DefaultVerification() const = 0;
  // Writes one session, on the data writer's event thread, reporting through `monitor`, then
  // verifies it at `verification`. Returns a failure with `error` set when the session was not
  // written or not verified.
  virtual HRESULT WriteSession(IImageStream& stream, bool close, VerificationLevel verification,
                               IWriteMonitor& monitor, QString* error) = 0;
};

// A recorder of some backend; the recorder the factory creates forwards to one of these.
class IBackendRecorder : public IRecorder {
 public:
  // False when the recorder is not opened or cannot write any medium.
  virtual bool CanWrite() = 0;
  virtual HRESULT OpenMedium(std::unique_ptr<IMediumAccess>* medium) = 0;
  // Where the first session on a blank medium starts: 0, or past a 64 KiB header that each
  // session's descriptors are copied into once it is written (virtual media).
  virtual std::int32_t FirstSessionSector() = 0;
};

class IRecorderBackend {
 public:
  virtual ~IRecorderBackend() = default;
  virtual bool OwnsId(const QString& uniqueId) const = 0;
  // The unique ids of the recorders present now.
  virtual HRESULT ListIds(QStringList* ids) = 0;
  // An unopened recorder of this backend.
  virtual std::shared_ptr<IBackendRecorder> NewRecorder() = 0;
};

// The data writer of the default platform, for recorders of every backend.
std::unique_ptr<IDataWriter> NewDataWriter();

}  // namespace zel
