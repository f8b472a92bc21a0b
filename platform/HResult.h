#pragma once
// HRESULT-style results: 32-bit signed, negative is failure. Failures of libburn and libisofs are
// passed on as their own negative error codes.

#include "core/HexText.h"

#include <QString>

#include <cerrno>
#include <cstdint>

namespace zel {

using HRESULT = std::int32_t;

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }
constexpr HRESULT HResultFrom(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HResultFrom(0x80004001u);
constexpr HRESULT E_POINTER = HResultFrom(0x80004003u);
constexpr HRESULT E_ABORT = HResultFrom(0x80004004u);
constexpr HRESULT E_FAIL = HResultFrom(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = HResultFrom(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = HResultFrom(0x80070057u);
constexpr HRESULT E_ACCESSDENIED = HResultFrom(0x80070005u);
constexpr HRESULT E_HANDLE = HResultFrom(0x80070006u);

// Image-mastering results whose values callers and texts rely on.
constexpr HRESULT IMAPI_E_FSI_INTERNAL_ERROR = HResultFrom(0xC0AAB100u);
constexpr HRESULT IMAPI_E_IMAGE_SIZE_LIMIT = HResultFrom(0xC0AAB120u);
constexpr HRESULT IMAPI_E_IMAGE_TOO_BIG = HResultFrom(0xC0AAB121u);
constexpr HRESULT IMAPI_E_ITEM_EXISTS = HResultFrom(0xC0AAB115u);
constexpr HRESULT IMAPI_E_ITEM_NOT_FOUND = HResultFrom(0xC0AAB118u);
constexpr HRESULT IMAPI_E_NO_OUTPUT = HResultFrom(0xC0AAB10Bu);
constexpr HRESULT IMAPI_E_IMPORT_READ_FAILURE = HResultFrom(0xC0AAB15Du);
constexpr HRESULT IMAPI_E_NO_COMPATIBLE_MULTISESSION_TYPE = HResultFrom(0xC0AAB156u);
constexpr HRESULT E_IMAPI_RECORDER_MEDIA_NO_MEDIA = HResultFrom(0xC0AA0202u);
constexpr HRESULT E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE = HResultFrom(0xC0AA0203u);
constexpr HRESULT E_IMAPI_RECORDER_MEDIA_WRITE_PROTECTED = HResultFrom(0xC0AA0206u);
constexpr HRESULT E_IMAPI_RECORDER_INVALID_RESPONSE_FROM_DEVICE = HResultFrom(0xC0AA02FFu);
constexpr HRESULT E_IMAPI_REQUEST_CANCELLED = HResultFrom(0xC0AA0002u);
constexpr HRESULT E_IMAPI_RECORDER_LOCKED = HResultFrom(0xC0AA0210u);
constexpr HRESULT E_IMAPI_DF2DATA_WRITE_IN_PROGRESS = HResultFrom(0xC0AA0400u);
constexpr HRESULT E_IMAPI_DF2DATA_MEDIA_NOT_BLANK = HResultFrom(0xC0AA0402u);
constexpr HRESULT E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED = HResultFrom(0xC0AA0403u);
constexpr HRESULT E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED = HResultFrom(0xC0AA0404u);
constexpr HRESULT E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA = HResultFrom(0xC0AA0405u);
constexpr HRESULT E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED = HResultFrom(0xC0AA040Bu);
constexpr HRESULT E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID = HResultFrom(0xC0AA040Cu);
constexpr HRESULT E_IMAPI_RECORDER_NO_SUCH_DEVICE = HResultFrom(0xC0AA0200u);
// A write whose data read back differs from what was written, or cannot be read back.
constexpr HRESULT E_BURN_VERIFICATION_FAILED = HResultFrom(0xC0AA0420u);

// Results for system errors, as the platform's file calls give them.
constexpr HRESULT kFileNotFound = HResultFrom(0x80070002u);
constexpr HRESULT kTooManyOpenFiles = HResultFrom(0x80070004u);
constexpr HRESULT kReadFault = HResultFrom(0x8007001Eu);
constexpr HRESULT kNotAFolder = HResultFrom(0x8007010Bu);

// An errno value as a result; `otherwise` for the values without a result of their own.
constexpr HRESULT HResultFromErrno(int error, HRESULT otherwise = E_FAIL) {
  switch (error) {
    case EACCES:
    case EPERM:
      return E_ACCESSDENIED;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kNotAFolder;
    case ENOMEM:
      return E_OUTOFMEMORY;
    case EIO:
      return kReadFault;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    default:
      return otherwise;
  }
}

// HRESULTs as the burn texts show them: "0x%08x", and "0x%08X" where a text asks for capitals.
inline QString HResultHex(HRESULT hr) { return Hex32Text(static_cast<std::uint32_t>(hr)); }
inline QString HResultHexUpper(HRESULT hr) { return Hex32Text(static_cast<std::uint32_t>(hr), HexDigits::Upper); }

}  // namespace zel
