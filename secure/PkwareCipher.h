#pragma once
// Traditional PKWARE encryption (the ZIP application note's "ZipCrypto"): three 32-bit keys
// set up from the password bytes and updated with every plain byte.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zel {

class PkwareCipher {
 public:
  // Keys initialised from the password bytes.
  explicit PkwareCipher(std::string_view password);
  ~PkwareCipher();
  PkwareCipher(const PkwareCipher&) = default;
  PkwareCipher& operator=(const PkwareCipher&) = default;

  // Encrypts in place; the keys advance over the plain bytes.
  void Encrypt(std::uint8_t* data, std::size_t size);
  // Decrypts in place (used by tests and readers of our own archives).
  void Decrypt(std::uint8_t* data, std::size_t size);

 private:
  void Update(std::uint8_t plain);
  std::uint8_t StreamByte() const;

  std::uint32_t key0_;
  std::uint32_t key1_;
  std::uint32_t key2_;
};

}  // namespace zel
