#include "devicelink/crypto_library.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#include <cstdio>

namespace devicelink {

namespace {

#define LV_CRYPTO_TEXT(x) #x
#define LV_CRYPTO_SONAME(version) "libcrypto.so." LV_CRYPTO_TEXT(version)
// The name of the library of the headers this was built with.
constexpr char kCryptoSoname[] = LV_CRYPTO_SONAME(OPENSSL_SHLIB_VERSION);

template <typename Function>
bool Take(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

const CryptoLibrary* Load() {
  // Kept loaded to the end of the process: what it fetched lives in it.
  void* library = dlopen(kCryptoSoname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    std::fprintf(stderr, "Link: %s could not be loaded: %s\n", kCryptoSoname, why ? why : "");
    return nullptr;
  }
  static CryptoLibrary c;
#define LV_TAKE(name) Take(library, #name, &c.name)
  const bool complete = LV_TAKE(EVP_MAC_fetch) && LV_TAKE(EVP_MAC_CTX_new) && LV_TAKE(EVP_MAC_init) &&
                        LV_TAKE(EVP_MAC_update) && LV_TAKE(EVP_MAC_final) && LV_TAKE(EVP_MAC_CTX_free) &&
                        LV_TAKE(OSSL_PARAM_construct_utf8_string) && LV_TAKE(OSSL_PARAM_construct_end) &&
                        LV_TAKE(EVP_PKEY_CTX_new_id) && LV_TAKE(EVP_PKEY_derive_init) &&
                        LV_TAKE(EVP_PKEY_CTX_set_hkdf_md) && LV_TAKE(EVP_PKEY_CTX_set1_hkdf_salt) &&
                        LV_TAKE(EVP_PKEY_CTX_set1_hkdf_key) && LV_TAKE(EVP_PKEY_CTX_add1_hkdf_info) &&
                        LV_TAKE(EVP_PKEY_derive) && LV_TAKE(EVP_PKEY_CTX_free) && LV_TAKE(EVP_sha256) &&
                        LV_TAKE(RAND_bytes) && LV_TAKE(CRYPTO_memcmp);
#undef LV_TAKE
  if (!complete) {
    std::fprintf(stderr, "Link: %s lacks a function the link needs\n", kCryptoSoname);
    return nullptr;
  }
  return &c;
}

}  // namespace

const CryptoLibrary* Crypto() {
  static const CryptoLibrary* const crypto = Load();
  return crypto;
}

}  // namespace devicelink
