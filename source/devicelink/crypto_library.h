// libcrypto's entry points, taken from the library when the link first
// needs them (a pairing, a session's handshake or seal, a random name)
// rather than by the program's link: a desktop that links to no panel never
// maps libcrypto, whose relocated tables alone cost a few hundred KB of
// memory in every process that loads it.
//
// Threads: Crypto() may be called from any thread; the first call loads
// the library, once.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace devicelink {

// The functions the link calls, by their libcrypto names.
struct CryptoLibrary {
  decltype(&::EVP_MAC_fetch) EVP_MAC_fetch;
  decltype(&::EVP_MAC_CTX_new) EVP_MAC_CTX_new;
  decltype(&::EVP_MAC_init) EVP_MAC_init;
  decltype(&::EVP_MAC_update) EVP_MAC_update;
  decltype(&::EVP_MAC_final) EVP_MAC_final;
  decltype(&::EVP_MAC_CTX_free) EVP_MAC_CTX_free;
  decltype(&::OSSL_PARAM_construct_utf8_string) OSSL_PARAM_construct_utf8_string;
  decltype(&::OSSL_PARAM_construct_end) OSSL_PARAM_construct_end;
  decltype(&::EVP_PKEY_CTX_new_id) EVP_PKEY_CTX_new_id;
  decltype(&::EVP_PKEY_derive_init) EVP_PKEY_derive_init;
  decltype(&::EVP_PKEY_CTX_set_hkdf_md) EVP_PKEY_CTX_set_hkdf_md;
  decltype(&::EVP_PKEY_CTX_set1_hkdf_salt) EVP_PKEY_CTX_set1_hkdf_salt;
  decltype(&::EVP_PKEY_CTX_set1_hkdf_key) EVP_PKEY_CTX_set1_hkdf_key;
  decltype(&::EVP_PKEY_CTX_add1_hkdf_info) EVP_PKEY_CTX_add1_hkdf_info;
  decltype(&::EVP_PKEY_derive) EVP_PKEY_derive;
  decltype(&::EVP_PKEY_CTX_free) EVP_PKEY_CTX_free;
  decltype(&::EVP_sha256) EVP_sha256;
  decltype(&::RAND_bytes) RAND_bytes;
  decltype(&::CRYPTO_memcmp) CRYPTO_memcmp;
};

// The library, loaded on the first call; null when it cannot be loaded or
// lacks one of the functions (then nothing that needs it succeeds, and each
// call answers null again without a new try).
const CryptoLibrary* Crypto();

}  // namespace devicelink
