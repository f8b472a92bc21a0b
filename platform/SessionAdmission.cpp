/*
 * Turns media-state bits, a stream's length and a free-sector count into S_OK or a refusal, which
 * is a result code plus a text. The checks share no state and write `*why` only on refusal, so
 * after S_OK it keeps its earlier content.
 */
#include "platform/SessionAdmission.h"

namespace zel {

namespace {

constexpr std::int32_t kWritableBits = kMediaStateOverwriteOnly | kMediaStateBlank | kMediaStateAppendable;

HRESULT Refuse(QString* why, HRESULT hr, const QString& text) {
  *why = text;
  return hr;
}

}  // namespace

HRESULT AdmitMedium(bool hasMedium, std::int32_t bits, QString* why) {
  if (!hasMedium) return Refuse(why, E_IMAPI_RECORDER_MEDIA_NO_MEDIA, QStringLiteral("no medium"));
  if (bits & kMediaStateWriteProtected) {
    return Refuse(why, E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED,
                  QStringLiteral("the medium is write-protected"));
  }
  if (bits & kMediaStateDamaged) {
    return Refuse(why, E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED, QStringLiteral("the medium is damaged"));
  }
  if (bits & kMediaStateUnsupportedMedia) {
    return Refuse(why, E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED,
                  QStringLiteral("the medium cannot be written"));
  }
  // One of the three bits is enough. The tests above take precedence: a medium both appendable and
  // write-protected is refused as write-protected.
  if ((bits & kWritableBits) == 0) {
    return Refuse(why, E_IMAPI_DF2DATA_MEDIA_NOT_BLANK, QStringLiteral("the medium is closed"));
  }
  return S_OK;
}

HRESULT AdmitImage(IImageStream& stream, std::int64_t* bytes, std::int64_t* sectors, QString* why) {
  *bytes = 0;
  const HRESULT hr = stream.GetSize(bytes);
  if (Failed(hr)) return Refuse(why, hr, QStringLiteral("the image stream has no size"));
  // `*sectors` is set only past this test. It rounds up: kSectorSize + 1 bytes count as 2 sectors.
  if (*bytes <= 0)
    return Refuse(why, E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED, QStringLiteral("the image is empty"));
  *sectors = (*bytes + kSectorSize - 1) / kSectorSize;
  return S_OK;
}

HRESULT AdmitImageSize(std::int64_t sectors, std::int64_t freeSectors, QString* why) {
  // An exact fit is admitted.
  if (sectors <= freeSectors) return S_OK;
  return Refuse(why, E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA,
                QStringLiteral("%1 sectors do not fit in the %2 free sectors").arg(sectors).arg(freeSectors));
}

}  // namespace zel
