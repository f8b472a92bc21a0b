#include "burn/DiscFormatData.h"

#include "burn/DiscFormatDataEvent.h"
#include "burn/DiscRecorder.h"
#include "core/RunLog.h"
#include "platform/HResult.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace zel {

bool CDiscFormatData::Initialize(const CDiscRecorder* recorder, const QString& clientName) {
  if (recorder == nullptr) {
    errorText_ = QStringLiteral("Error - CDiscFormatData::Initialize - pDiscRecorder is NULL");
    return false;
  }
  // Drops what an earlier call left behind, so a failed creation does not leave the old recorder's
  // writer in place.
  writer_.reset();
  supportedMediaTypes_.clear();

  std::unique_ptr<IDataWriter> writer;
  HRESULT hr = BurnPlatform().CreateDataWriter(&writer);
  // Success without an object counts as a failure, because the steps below use the writer
  // unchecked.
  if (Succeeded(hr) && !writer) hr = E_POINTER;
  hr_ = hr;
  if (Failed(hr)) {
    errorText_ = QStringLiteral("创建刻录磁盘数据格式对象失败,错误:") + HResultHex(hr);
    return false;
  }
  writer_ = std::move(writer);

  const std::shared_ptr<IRecorder> platformRecorder = recorder->GetInterface();
  bool supported = false;
  // A recorder without a platform interface takes the same path as an unsupported one, with
  // E_POINTER as its code.
  hr = platformRecorder ? writer_->IsRecorderSupported(platformRecorder.get(), &supported) : E_POINTER;
  hr_ = hr;
  if (Failed(hr) || !supported) {
    errorText_ = QStringLiteral("不支持刻录功能");
    return false;
  }

  hr = writer_->PutRecorder(platformRecorder);
  hr_ = hr;
  if (Failed(hr)) {
    errorText_ = QStringLiteral("I设置Recorder失败- 错误:") + HResultHex(hr);
    return false;
  }

  hr = writer_->PutClientName(clientName);
  hr_ = hr;
  if (Failed(hr)) {
    errorText_ = QStringLiteral("设置ClientName失败 - 错误:") + HResultHex(hr);
    return false;
  }

  hr = writer_->GetSupportedMediaTypes(&supportedMediaTypes_);
  hr_ = hr;
  if (Failed(hr)) {
    errorText_ = QStringLiteral("获得支持的媒体类型失败 - 错误:") + HResultHex(hr);
    return false;
  }
  return true;
}

QString CDiscFormatData::GetErrorText() const { return errorText_; }

HRESULT CDiscFormatData::GetLastHResult() const { return hr_; }

bool CDiscFormatData::Burn(QObject* window, std::shared_ptr<IImageStream> stream) {
  if (!writer_ || window == nullptr || !stream) {
    // A refused call must not leave the success code of the set-up as its reason.
    hr_ = E_POINTER;
    return false;
  }
  window_ = window;
  stream_ = std::move(stream);

  // The non-throwing new turns a lack of memory into an ordinary failure with its own code and
  // text.
  std::unique_ptr<CDiscFormatDataEvent> sink(new (std::nothrow) CDiscFormatDataEvent);
  if (!sink) {
    hr_ = E_OUTOFMEMORY;
    errorText_ = QStringLiteral("Unable to create event sink");
    return false;
  }
  if (!sink->Connect(writer_.get())) {
    hr_ = sink->GetConnectResult();
    errorText_ = QStringLiteral("Unable to connect event sink with interface");
    return false;
  }
  // The window is set after connecting and before Write, so the events of the write have a
  // receiver.
  sink->SetWindow(window_);

  // Passed on right before the write, so the latest SetCloseMedia call decides.
  writer_->PutForceMediaToBeClosed(closeMedia_);
  const HRESULT hr = writer_->Write(stream_);
  hr_ = hr;

  // Disconnected before it is freed, so the writer keeps no link to a destroyed sink.
  sink->Disconnect();
  sink.reset();

  if (Succeeded(hr)) return true;
  // A session read back differently from how it was written has its own text.
  errorText_ = (hr == E_BURN_VERIFICATION_FAILED ? QStringLiteral("刻录数据校验失败!错误代码:")
                                                 : QStringLiteral("写数据失败!错误代码:")) +
               HResultHexUpper(hr);
  WriteRunLog(errorText_);
  return false;
}

void CDiscFormatData::SetCloseMedia(bool close) { closeMedia_ = close; }

bool CDiscFormatData::GetCloseMedia() const { return closeMedia_; }

IDataWriter* CDiscFormatData::GetInterface() const { return writer_.get(); }

bool CheckMedia(const CDiscRecorder* recorder, QString* errorText) {
  QString text;
  bool accepted = false;
  CDiscFormatData format;
  if (!format.Initialize(recorder, kBurnClientName)) {
    // Read before the log calls, which may change errno.
    const int lastError = errno;
    WriteRunLog(QStringLiteral("discFormatData.Initialize Failed ,Last error:[%1].").arg(lastError));
    WriteRunLog(format.GetErrorText());
  } else {
    // An unreadable status counts as an empty drive.
    std::int32_t state = kMediaStateUnknown;
    if (Failed(format.GetInterface()->GetCurrentMediaStatus(&state))) state = kMediaStateUnknown;

    // Writable (blank and appendable, 6, included) or rewritable once erased.
    constexpr std::int32_t kAcceptedBits =
        kMediaStateOverwriteOnly | kMediaStateBlank | kMediaStateAppendable | kMediaStateEraseRequired;
    // One accepted bit is enough. State 6 is blank (2) plus appendable (4) and passes; damage and
    // write protection are looked at only when no accepted bit is set.
    accepted = (state & kAcceptedBits) != 0;
    if (!accepted) {
      // Converted to unsigned so that a state with the top bit set prints as its bit pattern and
      // not with a minus sign.
      const QString hex = QString::number(static_cast<std::uint32_t>(state), 16).toUpper();
      WriteRunLog(QStringLiteral("CurrentMediaStatus check Failed ,mediaState: [0x") + hex +
                  QStringLiteral("]."));
      // The order decides the text: a medium that is both damaged and write-protected is reported
      // as damaged, and the bare code is shown only for states that neither test explains.
      if (state & kMediaStateDamaged) {
        text = QStringLiteral("光盘已损坏或格式不兼容");
      } else if (state & kMediaStateWriteProtected) {
        text = QStringLiteral("光盘已写保护");
      } else if (state != kMediaStateUnknown) {
        text = QStringLiteral("光盘错误, [0x") + hex + QStringLiteral("].");
      } else {
        text = QStringLiteral("未放入光盘");
      }
    }
  }
  if (errorText != nullptr) *errorText = text;
  return accepted;
}

std::optional<std::uint64_t> ReadFreeBytes(const CDiscRecorder* recorder) {
  CDiscFormatData format;
  if (!format.Initialize(recorder, kBurnClientName)) return std::nullopt;
  std::int32_t sectors = 0;
  if (Failed(format.GetInterface()->GetFreeSectorsOnMedia(&sectors))) return std::nullopt;
  // A negative count is no free space, not a huge unsigned one.
  if (sectors <= 0) return 0;
  // Both factors are widened before multiplying: 2,000,000 sectors of 2048 bytes are 4,096,000,000
  // bytes, more than a signed 32-bit product can hold.
  return static_cast<std::uint64_t>(sectors) * static_cast<std::uint64_t>(kSectorSize);
}

std::optional<MediumSummary> ReadMediumSummary(const CDiscRecorder* recorder) {
  CDiscFormatData format;
  if (!format.Initialize(recorder, kBurnClientName)) return std::nullopt;
  IDataWriter* writer = format.GetInterface();
  MediumSummary summary;
  if (Failed(writer->GetCurrentMediaStatus(&summary.state))) summary.state = kMediaStateUnknown;
  if (summary.state == kMediaStateUnknown) return summary;
  if (Failed(writer->GetCurrentPhysicalMediaType(&summary.physicalType))) summary.physicalType = 0;
  std::int32_t sectors = 0;
  if (Succeeded(writer->GetFreeSectorsOnMedia(&sectors)))
    summary.freeBytes =
        static_cast<std::uint64_t>(std::max(sectors, 0)) * static_cast<std::uint64_t>(kSectorSize);
  std::shared_ptr<IMultisessionInfo> sessions;
  std::int32_t next = 0;
  if ((summary.state & kMediaStateAppendable) != 0 &&
      Succeeded(writer->GetMultisessionInterfaces(&sessions)) && sessions &&
      Succeeded(sessions->GetNextWritableAddress(&next)) && next > 0) {
    summary.usedBytes = static_cast<std::uint64_t>(next) * static_cast<std::uint64_t>(kSectorSize);
  }
  return summary;
}

std::uint64_t GetFreeBytes(const CDiscRecorder* recorder) {
  // Unknown and full both become 0 here; a caller that must tell them apart needs ReadFreeBytes.
  const std::uint64_t bytes = ReadFreeBytes(recorder).value_or(0);
  WriteRunLog(QStringLiteral("光盘容量,") + QString::number(bytes));
  return bytes;
}

// The burn audit receives these texts, so a changed wording also changes what is handed to the
// audit.
QString MediaTypeName(std::int32_t physicalMediaType) {
  switch (physicalMediaType) {
    case kMediaTypeCdRom:
      return QStringLiteral("CD-ROM or CD-R/RW media");
    case kMediaTypeCdR:
      return QStringLiteral("CD-R");
    case kMediaTypeCdRw:
      return QStringLiteral("CD-RW");
    case kMediaTypeDvdRom:
      return QStringLiteral("DVD ROM");
    case kMediaTypeDvdRam:
      return QStringLiteral("DVD-RAM");
    case kMediaTypeDvdPlusR:
      return QStringLiteral("DVD+R");
    case kMediaTypeDvdPlusRw:
      return QStringLiteral("DVD+RW");
    case kMediaTypeDvdPlusRDualLayer:
      return QStringLiteral("DVD+R Dual Layer");
    case kMediaTypeDvdDashR:
      return QStringLiteral("DVD-R");
    case kMediaTypeDvdDashRw:
      return QStringLiteral("DVD-RW");
    case kMediaTypeDvdDashRDualLayer:
      return QStringLiteral("DVD-R Dual Layer");
    case kMediaTypeDisk:
      return QStringLiteral("random-access writes");
    case kMediaTypeDvdPlusRwDualLayer:
      return QStringLiteral("DVD+RW DL");
    case kMediaTypeHdDvdRom:
      return QStringLiteral("HD DVD-ROM");
    case kMediaTypeHdDvdR:
      return QStringLiteral("HD DVD-R");
    case kMediaTypeHdDvdRam:
      return QStringLiteral("HD DVD-RAM");
    case kMediaTypeBdRom:
      return QStringLiteral("Blu-ray DVD (BD-ROM)");
    case kMediaTypeBdR:
      return QStringLiteral("Blu-ray media");
    case kMediaTypeBdRe:
      return QStringLiteral("Blu-ray Rewritable media");
    default:
      return QStringLiteral("Unknown Media Type");
  }
}

}  // namespace zel
