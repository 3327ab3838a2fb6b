// The tests' release key (tests/suite/fixtures/update_test_key.pem, trusted
// by the test program only) and releases signed with it or another key.
#pragma once
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <string>

#include "crypto.h"
#include "update_signature.h"

namespace testing_support {

// The private seed of an Ed25519 key in a PEM file; empty when unreadable.
inline std::string ReadSeed(const std::string& pemPath) {
  std::FILE* file = std::fopen(pemPath.c_str(), "r");
  if (!file) return "";
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  std::fclose(file);
  std::string seed(platform::kEd25519KeySize, '\0');
  size_t length = seed.size();
  if (!key || EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()), &length) != 1)
    return "";
  return seed;
}

inline const std::string& TestReleaseSeed() {
  static const std::string seed = ReadSeed(std::string(TENDARO_TEST_FIXTURES) + "/update_test_key.pem");
  return seed;
}

// A key no program trusts.
inline const std::string& StrangerSeed() {
  static const std::string seed = [] {
    std::string s, p;
    platform::Ed25519NewKey(s, p);
    return s;
  }();
  return seed;
}

// The manifest signed for `fileBytes` with `seed`, for tendaro on linux64
// unless the manifest names another program or system.
inline ojson Signed(ojson manifest, const std::string& fileBytes, const std::string& seed = TestReleaseSeed()) {
  suite::release::SignRelease(manifest, seed, fileBytes, "tendaro", "linux64");
  return manifest;
}

// The manifest as it stands, signed again (its file signature unchanged).
inline ojson Resigned(ojson manifest, const std::string& seed = TestReleaseSeed()) {
  manifest["signature"] =
      platform::Base64Encode(platform::Ed25519Sign(seed, suite::release::ManifestSigningText(manifest)));
  return manifest;
}

}  // namespace testing_support
