// SHA-1 of the password code and the wiping of secrets, from the Windows cryptography API
// (BCrypt), for the unpacking tool's Windows build.

#include "secure/PasswordCode.h"

#include <windows.h>

#include <bcrypt.h>

namespace zel {

namespace {

constexpr std::size_t kSha1DigestBytes = 20;

// Each step runs only if the ones before it succeeded; once the provider is open, every outcome
// passes through the clean-up at the end.
bool Sha1(const unsigned char* bytes, std::size_t count, unsigned char (&digest)[kSha1DigestBytes]) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0)))
    return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  // With no bytes the hash is finished straight away, which gives the SHA-1 of empty input, so an
  // empty password still has a code.
  if (ok && count > 0)
    ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(bytes), static_cast<ULONG>(count), 0));
  if (ok) ok = BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, kSha1DigestBytes, 0));
  // The hash object is destroyed before the provider it was created from is closed.
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}

}  // namespace

void WipeSecret(void* data, std::size_t count) {
  if (data != nullptr && count > 0) SecureZeroMemory(data, count);
}

bool PasswordCodeOfNarrow(const unsigned char* bytes, std::size_t count, std::uint32_t* code) {
  if (code == nullptr || (bytes == nullptr && count > 0)) return false;
  unsigned char digest[kSha1DigestBytes];
  const bool ok = Sha1(bytes, count, digest);
  // The caller's value changes only on success; the digest is wiped either way.
  if (ok) *code = PasswordCodeOfDigest(digest);
  WipeSecret(digest, sizeof digest);
  return ok;
}

}  // namespace zel
