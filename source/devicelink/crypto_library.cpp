/*
 * Loads libcrypto on first use and hands out a table of the functions the link calls, or null.
 * Load fills a function-local static table through the system library's Take. Crypto caches Load's
 * answer in its own static, so the load and every lookup run only on the first call.
 */
#include "devicelink/crypto_library.h"

#include <openssl/opensslv.h>

#include "platform/kernel/system_library.h"

namespace devicelink {

namespace {

#define LV_CRYPTO_TEXT(x) #x
// OPENSSL_SHLIB_VERSION is expanded to its value while it passes through LV_CRYPTO_SONAME, before
// LV_CRYPTO_TEXT stringizes it. Stringizing it directly would give the macro's name instead.
#define LV_CRYPTO_SONAME(version) "libcrypto.so." LV_CRYPTO_TEXT(version)
// The name of the library of the headers this was built with.
constexpr char kCryptoSoname[] = LV_CRYPTO_SONAME(OPENSSL_SHLIB_VERSION);

const CryptoLibrary* Load() {
  static const platform::SystemLibrary library(kCryptoSoname, "Link");
  static CryptoLibrary c;
#define LV_TAKE(name) library.Take(#name, &c.name)
  const bool complete = LV_TAKE(EVP_MAC_fetch) && LV_TAKE(EVP_MAC_CTX_new) && LV_TAKE(EVP_MAC_init) &&
                        LV_TAKE(EVP_MAC_update) && LV_TAKE(EVP_MAC_final) && LV_TAKE(EVP_MAC_CTX_free) &&
                        LV_TAKE(OSSL_PARAM_construct_utf8_string) && LV_TAKE(OSSL_PARAM_construct_end) &&
                        LV_TAKE(EVP_PKEY_CTX_new_id) && LV_TAKE(EVP_PKEY_derive_init) &&
                        LV_TAKE(EVP_PKEY_CTX_set_hkdf_md) && LV_TAKE(EVP_PKEY_CTX_set1_hkdf_salt) &&
                        LV_TAKE(EVP_PKEY_CTX_set1_hkdf_key) && LV_TAKE(EVP_PKEY_CTX_add1_hkdf_info) &&
                        LV_TAKE(EVP_PKEY_derive) && LV_TAKE(EVP_PKEY_CTX_free) && LV_TAKE(EVP_sha256) &&
                        LV_TAKE(RAND_bytes) && LV_TAKE(CRYPTO_memcmp);
#undef LV_TAKE
  // The table is handed out only when every lookup in the && chain succeeded.
  if (!library.Complete(complete)) return nullptr;
  return &c;
}

}  // namespace

const CryptoLibrary* Crypto() {
  static const CryptoLibrary* const crypto = Load();
  return crypto;
}

}  // namespace devicelink
