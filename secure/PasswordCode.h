#pragma once
// The password code: the 32-bit number a package password stands for. The package's archive is
// encrypted with its decimal text, and the unpacking tool on the disc derives it again from what
// the reader types, so every step here is a fixed format:
//   1. narrow form: each UTF-16 code unit U+0001..U+00FF becomes the byte of the same value; the
//      text ends at the first unit above U+00FF (or at U+0000); at most 259 bytes are kept, a
//      longer password is cut there;
//   2. SHA-1 of those bytes;
//   3. digest bytes 0..3 read as a little-endian unsigned 32-bit number.
//
// No Qt and no widgets here: the unpacking tool compiles this file on its own. The digest and the
// wiping come from the platform: PasswordDigest.cpp (OpenSSL) on Linux, PasswordDigestWindows.cpp
// (BCrypt) in the tool's Windows build. Every buffer that held password bytes or the digest is
// wiped before it is released.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zel {

inline constexpr std::size_t kMaxNarrowPasswordBytes = 259;
inline constexpr std::size_t kArchivePasswordBufferBytes = 32;

// Step 1 on UTF-16 code units. Writes at most kMaxNarrowPasswordBytes bytes to `out` and
// returns how many.
std::size_t NarrowPassword(std::u16string_view password, unsigned char (&out)[kMaxNarrowPasswordBytes]);

// Step 1 on UTF-8 text (what a terminal delivers), giving the bytes the same text typed into the
// password dialog would give: a code point above U+00FF, and a byte sequence that is not valid
// UTF-8 (the dialog would hold U+FFFD there), end the text.
std::size_t NarrowPasswordUtf8(std::string_view password, unsigned char (&out)[kMaxNarrowPasswordBytes]);

// Step 3 on a 20-byte SHA-1 digest.
std::uint32_t PasswordCodeOfDigest(const unsigned char* digest);

// Steps 2 and 3 on narrow bytes. False when the digest could not be computed.
bool PasswordCodeOfNarrow(const unsigned char* bytes, std::size_t count, std::uint32_t* code);

// All three steps. False when the digest could not be computed.
bool DerivePasswordCode(std::u16string_view password, std::uint32_t* code);
bool DerivePasswordCodeUtf8(std::string_view password, std::uint32_t* code);

// The archive password of a code: its "%u" text in a zeroed 32-byte buffer. Returns the length.
std::size_t FormatArchivePassword(std::uint32_t code, char (&out)[kArchivePasswordBufferBytes]);

// Overwrites `count` bytes at `data` so the compiler cannot drop the stores.
void WipeSecret(void* data, std::size_t count);

}  // namespace zel
