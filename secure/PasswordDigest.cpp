// SHA-1 of the password code and the wiping of secrets, from OpenSSL's libcrypto (Linux).

#include "secure/PasswordCode.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace zel {

namespace {

constexpr std::size_t kSha1DigestBytes = 20;

}  // namespace

void WipeSecret(void* data, std::size_t count) {
  // OPENSSL_cleanse is used because a plain memset of a buffer that is never read again may be
  // optimised away.
  if (data != nullptr && count > 0) OPENSSL_cleanse(data, count);
}

bool PasswordCodeOfNarrow(const unsigned char* bytes, std::size_t count, std::uint32_t* code) {
  if (code == nullptr || (bytes == nullptr && count > 0)) return false;
  static const unsigned char kNothing = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  // With count 0, kNothing supplies a valid pointer and no byte of it is hashed, giving the digest
  // of the empty message.
  const bool ok =
      EVP_Digest(count > 0 ? bytes : &kNothing, count, digest, &digestLength, EVP_sha1(), nullptr) == 1 &&
      digestLength == kSha1DigestBytes;
  if (ok) *code = PasswordCodeOfDigest(digest);
  // Wiped on failure too, when *code keeps its old value.
  WipeSecret(digest, sizeof digest);
  return ok;
}

}  // namespace zel
