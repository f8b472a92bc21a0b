#pragma once
// The checks both recorder backends make before a session is written: the medium's condition as
// its media-state bits tell it, and the image's size against the room left on the medium. Each
// refusal comes with the result code the data writer returns and a short text for the run log.

#include "platform/BurnPlatform.h"

#include <QString>

#include <cstdint>

namespace zel {

// S_OK when a medium with these media-state bits takes a session; else no medium
// (E_IMAPI_RECORDER_MEDIA_NO_MEDIA), write-protected, damaged or unsupported
// (E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED) or closed (E_IMAPI_DF2DATA_MEDIA_NOT_BLANK), with `*why`.
HRESULT AdmitMedium(bool hasMedium, std::int32_t mediaStateBits, QString* why);

// The image's size in bytes and in whole sectors; a stream without a size or an empty one is
// refused.
HRESULT AdmitImage(IImageStream& stream, std::int64_t* bytes, std::int64_t* sectors, QString* why);

// S_OK when `sectors` fit in `freeSectors`, else E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA.
HRESULT AdmitImageSize(std::int64_t sectors, std::int64_t freeSectors, QString* why);

}  // namespace zel
