#include "secure/PkwareCipher.h"

#include "secure/PasswordCode.h"

#include <array>

namespace zel {

namespace {

constexpr std::uint32_t kInitialKey0 = 0x12345678;
constexpr std::uint32_t kInitialKey1 = 0x23456789;
constexpr std::uint32_t kInitialKey2 = 0x34567890;
constexpr std::uint32_t kKey1Multiplier = 134775813;
constexpr std::uint32_t kCrcPolynomial = 0xEDB88320;

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // For n = 128, seven shifts bring the bit down to 1 and the eighth step leaves the polynomial
    // itself, 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (kCrcPolynomial ^ (c >> 1)) : (c >> 1);
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

inline std::uint32_t CrcByte(std::uint32_t crc, std::uint8_t b) {
  return kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

}  // namespace

PkwareCipher::PkwareCipher(std::string_view password)
    : key0_(kInitialKey0), key1_(kInitialKey1), key2_(kInitialKey2) {
  for (char c : password) Update(static_cast<std::uint8_t>(c));
}

PkwareCipher::~PkwareCipher() {
  // The keys stand for the password.
  WipeSecret(&key0_, sizeof key0_);
  WipeSecret(&key1_, sizeof key1_);
  WipeSecret(&key2_, sizeof key2_);
}

inline void PkwareCipher::Update(std::uint8_t plain) {
  key0_ = CrcByte(key0_, plain);
  // Uses the key0_ just updated, as key2_ then uses the new key1_, so the order matters. The
  // arithmetic wraps modulo 2^32.
  key1_ = (key1_ + (key0_ & 0xFF)) * kKey1Multiplier + 1;
  key2_ = CrcByte(key2_, static_cast<std::uint8_t>(key1_ >> 24));
}

inline std::uint8_t PkwareCipher::StreamByte() const {
  // For key2_ = 0x34567890, t is 0x7892 and the result is 0xAB.
  const std::uint32_t t = (key2_ | 2) & 0xFFFF;
  return static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
}

void PkwareCipher::Encrypt(std::uint8_t* data, std::size_t size) {
  // Local copies spare reloading the members after each byte store, which might alias them. The
  // loop must match StreamByte and Update, or Decrypt cannot reverse it.
  std::uint32_t k0 = key0_, k1 = key1_, k2 = key2_;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t plain = data[i];
    const std::uint32_t t = (k2 | 2) & 0xFFFF;
    data[i] = plain ^ static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
    k0 = CrcByte(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * kKey1Multiplier + 1;
    k2 = CrcByte(k2, static_cast<std::uint8_t>(k1 >> 24));
  }
  key0_ = k0;
  key1_ = k1;
  key2_ = k2;
}

void PkwareCipher::Decrypt(std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t plain = data[i] ^ StreamByte();
    data[i] = plain;
    Update(plain);
  }
}

}  // namespace zel
