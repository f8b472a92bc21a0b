/*
 * Turns password text into a 32-bit number, and that number into decimal text. Both derive
 * functions narrow their input into a stack buffer, hand it to PasswordCodeOfNarrow, which hashes
 * it and calls PasswordCodeOfDigest, then wipe the buffer whether or not the hashing worked. The
 * two narrowing functions must agree byte for byte on the same text, or one password would give
 * two codes depending on how it was entered.
 */
#include "secure/PasswordCode.h"

#include <cstdio>

namespace zel {

namespace {

constexpr char16_t kFirstNarrowUnit = 0x0001;
constexpr char16_t kLastNarrowUnit = 0x00FF;

// UTF-8 forms of U+0080..U+00FF: lead byte 0xC2 or 0xC3, then one continuation byte.
constexpr unsigned char kLeadOf0080 = 0xC2;
constexpr unsigned char kLeadOf00C0 = 0xC3;
constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuationBits = 0x80;
constexpr unsigned char kContinuationPayload = 0x3F;
constexpr unsigned char kFirstNonAscii = 0x80;
constexpr std::size_t kCodeBytes = 4;

}  // namespace

std::uint32_t PasswordCodeOfDigest(const unsigned char* digest) {
  std::uint32_t value = 0;
  // Runs from byte 3 down to byte 0, so digest bytes 01 02 00 00 give 0x00000201 whatever the
  // host's byte order.
  for (std::size_t i = kCodeBytes; i-- > 0;) value = (value << 8) | digest[i];
  return value;
}

std::size_t NarrowPassword(std::u16string_view password, unsigned char (&out)[kMaxNarrowPasswordBytes]) {
  std::size_t n = 0;
  for (const char16_t unit : password) {
    if (n == kMaxNarrowPasswordBytes || unit < kFirstNarrowUnit || unit > kLastNarrowUnit) break;
    out[n++] = static_cast<unsigned char>(unit);
  }
  return n;
}

std::size_t NarrowPasswordUtf8(std::string_view password, unsigned char (&out)[kMaxNarrowPasswordBytes]) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < password.size() && n < kMaxNarrowPasswordBytes) {
    const auto lead = static_cast<unsigned char>(password[i]);
    if (lead == 0) break;
    if (lead < kFirstNonAscii) {
      out[n++] = lead;
      ++i;
      continue;
    }
    // Leads C0 and C1 end the text too, being overlong forms; the size test keeps the read of the
    // second byte inside the view.
    if ((lead != kLeadOf0080 && lead != kLeadOf00C0) || i + 1 >= password.size()) break;
    const auto next = static_cast<unsigned char>(password[i + 1]);
    if ((next & kContinuationMask) != kContinuationBits) break;
    // C3 A9 gives (3 << 6) | 0x29 = 0xE9, the byte NarrowPassword makes of U+00E9.
    out[n++] = static_cast<unsigned char>(((lead & 0x03u) << 6) | (next & kContinuationPayload));
    i += 2;
  }
  return n;
}

bool DerivePasswordCode(std::u16string_view password, std::uint32_t* code) {
  unsigned char narrow[kMaxNarrowPasswordBytes];
  const std::size_t count = NarrowPassword(password, narrow);
  const bool ok = PasswordCodeOfNarrow(narrow, count, code);
  WipeSecret(narrow, sizeof narrow);
  return ok;
}

bool DerivePasswordCodeUtf8(std::string_view password, std::uint32_t* code) {
  unsigned char narrow[kMaxNarrowPasswordBytes];
  const std::size_t count = NarrowPasswordUtf8(password, narrow);
  const bool ok = PasswordCodeOfNarrow(narrow, count, code);
  WipeSecret(narrow, sizeof narrow);
  return ok;
}

std::size_t FormatArchivePassword(std::uint32_t code, char (&out)[kArchivePasswordBufferBytes]) {
  WipeSecret(out, sizeof out);
  const int length = std::snprintf(out, sizeof out, "%u", static_cast<unsigned>(code));
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

}  // namespace zel
